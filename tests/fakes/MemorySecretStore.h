/*
 * Holds account and value pairs in a map behind the SecretStore interface, with read() and write()
 * taking the mutex. The map, the failure switch and the read counter are public, so tests reach
 * them directly, without that lock.
 */
#pragma once

#include "Support/SecretStore.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace corvane::testing {

// Secrets in memory; writes can be made to fail.
class MemorySecretStore final : public SecretStore {
public:
    std::optional<std::string> read(std::string_view account) override
    {
        std::lock_guard lock(mutex_);
        // Lookups that find nothing count too.
        ++reads;
        auto it = items.find(std::string(account));
        if (it == items.end()) return std::nullopt;
        return it->second;
    }
    bool write(std::string_view account, std::string_view value) override
    {
        std::lock_guard lock(mutex_);
        // A failed write leaves an earlier value for the account in place.
        if (failWrites) return false;
        items[std::string(account)] = value;
        return true;
    }
    std::string name() const override { return "memory"; }

    std::mutex mutex_;
    std::map<std::string, std::string> items;
    bool failWrites = false;
    int reads = 0;
};

}  // namespace corvane::testing
