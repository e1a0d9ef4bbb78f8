#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace corvane {

// A JSON object kept in one file that others may change too (the user's editor, a second process):
// re-read whenever the file changed on disk, written whole and atomically. A file that cannot be used
// (not a JSON object, unreadable, too large) reads as the empty object and is kept aside before the
// first write replaces it, so nothing the user wrote is lost. Not synchronised: the owner serialises.
class JsonObjectFile {
public:
    static constexpr std::size_t kMaxBytes = 1 << 20;
    static constexpr int kMaxDepth = 32;

    JsonObjectFile(std::filesystem::path path, std::filesystem::perms fileMode,
                   std::filesystem::perms directoryMode);

    const std::filesystem::path& path() const { return path_; }

    // The object as it is on disk now.
    const nlohmann::json& read();

    // Applies `change` to the current object and writes the result, creating the directory when needed.
    // Throws std::system_error when the file (or the copy of an unusable one) cannot be written, and
    // std::invalid_argument when the result cannot be written as JSON (text that is not UTF-8); the file
    // is then unchanged.
    void update(const std::function<void(nlohmann::json&)>& change);

private:
    struct Stamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        bool operator==(const Stamp& other) const;
    };

    Stamp stampNow() const;
    void refresh();
    void load(const Stamp& stamp);
    void keepAside();

    std::filesystem::path path_;
    std::filesystem::perms fileMode_;
    std::filesystem::perms directoryMode_;
    std::optional<Stamp> stamp_;  // of the contents in object_; none forces a read
    nlohmann::json object_ = nlohmann::json::object();
    bool unusable_ = false;
    std::optional<std::string> unusableText_;  // what to keep aside; none when it could not be read
};

}  // namespace corvane
