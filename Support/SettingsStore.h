#pragma once

#include "Support/JsonObjectFile.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The host's switches and strings, one JSON object in a file the user may also edit by hand.
// A value of the wrong type reads as absent, so its caller's default applies. Safe from any thread.
// Writes throw std::system_error (std::invalid_argument for text that is not UTF-8) and then leave
// the file as it was.
class SettingsStore {
public:
    // Created with mode 0600 in a directory created with mode 0700.
    explicit SettingsStore(std::filesystem::path file);

    std::filesystem::path path() const;

    std::optional<bool> boolean(std::string_view key) const;
    bool boolOr(std::string_view key, bool fallback) const;
    std::optional<std::string> string(std::string_view key) const;
    std::string stringOr(std::string_view key, std::string_view fallback) const;
    // Whole numbers only; 1.5 or "3" read as absent.
    std::optional<std::int64_t> integer(std::string_view key) const;

    void setBool(std::string_view key, bool value);
    void setString(std::string_view key, std::string_view value);
    void setInteger(std::string_view key, std::int64_t value);
    void remove(std::string_view key);

private:
    template <typename Value>
    void set(std::string_view key, Value value);

    mutable std::mutex mutex_;
    mutable JsonObjectFile file_;
};

}  // namespace corvane
