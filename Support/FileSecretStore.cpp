#include "Support/FileSecretStore.h"

#include "Support/Log.h"

#include <sys/stat.h>

namespace corvane {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr fs::perms kFileMode = fs::perms::owner_read | fs::perms::owner_write;
constexpr fs::perms kDirectoryMode = fs::perms::owner_all;

// Group or other access would expose every secret to other local users.
void tighten(const fs::path& path, fs::perms mode)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return;
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) == 0) return;
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
        Log::app().error("{} can be read by other users and its mode cannot be changed", path.string());
        return;
    }
    Log::app().info("restricted {} to its owner (it was readable by other users)", path.string());
}

}  // namespace

FileSecretStore::FileSecretStore(fs::path file) : file_(std::move(file), kFileMode, kDirectoryMode) {}

std::string FileSecretStore::name() const
{
    return file_.path().string();
}

void FileSecretStore::tightenModes()
{
    if (file_.path().has_parent_path()) tighten(file_.path().parent_path(), kDirectoryMode);
    tighten(file_.path(), kFileMode);
}

std::optional<std::string> FileSecretStore::read(std::string_view account)
{
    std::lock_guard lock(mutex_);
    tightenModes();
    const json& object = file_.read();
    auto it = object.find(account);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool FileSecretStore::write(std::string_view account, std::string_view value)
{
    std::lock_guard lock(mutex_);
    tightenModes();
    try {
        file_.update([&](json& object) { object[std::string(account)] = std::string(value); });
        return true;
    } catch (const std::exception& e) {
        // The description names the file and the cause, never the value.
        Log::app().error("cannot store the secret \"{}\": {}", account, e.what());
        return false;
    }
}

bool FileSecretStore::remove(std::string_view account)
{
    std::lock_guard lock(mutex_);
    tightenModes();
    if (!file_.read().contains(account)) return true;
    try {
        file_.update([&](json& object) { object.erase(std::string(account)); });
        return true;
    } catch (const std::exception& e) {
        Log::app().error("cannot remove the secret \"{}\": {}", account, e.what());
        return false;
    }
}

}  // namespace corvane
