#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace corvane {

// Where the user's language choice survives a restart. None means "follow the system".
class LanguagePreferenceStore {
public:
    virtual ~LanguagePreferenceStore() = default;
    virtual std::optional<std::string> load() = 0;
    // nullopt removes the stored choice. Throws when the choice cannot be stored.
    virtual void save(std::optional<std::string> code) = 0;
};

// Until the settings file is wired in, and for tests.
class MemoryLanguagePreferenceStore final : public LanguagePreferenceStore {
public:
    explicit MemoryLanguagePreferenceStore(std::optional<std::string> code = std::nullopt)
        : code_(std::move(code))
    {
    }

    std::optional<std::string> load() override
    {
        std::lock_guard lock(mutex_);
        return code_;
    }

    void save(std::optional<std::string> code) override
    {
        std::lock_guard lock(mutex_);
        code_ = std::move(code);
    }

private:
    std::mutex mutex_;
    std::optional<std::string> code_;
};

}  // namespace corvane
