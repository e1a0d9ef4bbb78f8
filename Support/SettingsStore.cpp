#include "Support/SettingsStore.h"

#include <limits>

namespace corvane {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr fs::perms kFileMode = fs::perms::owner_read | fs::perms::owner_write;
constexpr fs::perms kDirectoryMode = fs::perms::owner_all;

}  // namespace

SettingsStore::SettingsStore(fs::path file) : file_(std::move(file), kFileMode, kDirectoryMode) {}

fs::path SettingsStore::path() const
{
    return file_.path();
}

std::optional<bool> SettingsStore::boolean(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    const json& object = file_.read();
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

bool SettingsStore::boolOr(std::string_view key, bool fallback) const
{
    return boolean(key).value_or(fallback);
}

std::optional<std::string> SettingsStore::string(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    const json& object = file_.read();
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string SettingsStore::stringOr(std::string_view key, std::string_view fallback) const
{
    auto value = string(key);
    return value ? std::move(*value) : std::string(fallback);
}

std::optional<std::int64_t> SettingsStore::integer(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    const json& object = file_.read();
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

template <typename Value>
void SettingsStore::set(std::string_view key, Value value)
{
    std::lock_guard lock(mutex_);
    file_.update([&](json& object) { object[std::string(key)] = value; });
}

void SettingsStore::setBool(std::string_view key, bool value)
{
    set(key, value);
}

void SettingsStore::setString(std::string_view key, std::string_view value)
{
    set(key, std::string(value));
}

void SettingsStore::setInteger(std::string_view key, std::int64_t value)
{
    set(key, value);
}

void SettingsStore::remove(std::string_view key)
{
    std::lock_guard lock(mutex_);
    if (!file_.read().contains(key)) return;
    file_.update([&](json& object) { object.erase(std::string(key)); });
}

}  // namespace corvane
