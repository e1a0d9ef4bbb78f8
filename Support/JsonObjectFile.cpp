#include "Support/JsonObjectFile.h"

#include "Support/AtomicFile.h"
#include "Support/Log.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

namespace corvane {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool blank(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Nesting is bounded so that a hostile file cannot exhaust the stack of whoever walks the result.
std::optional<json> parseObject(const std::string& text)
{
    bool tooDeep = false;
    json::parser_callback_t limit = [&tooDeep](int depth, json::parse_event_t, json&) {
        if (depth > JsonObjectFile::kMaxDepth) tooDeep = true;
        return !tooDeep;
    };
    json parsed = json::parse(text, limit, /*allow_exceptions=*/false);
    if (tooDeep || parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

std::string utcStamp()
{
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

}  // namespace

bool JsonObjectFile::Stamp::operator==(const Stamp& other) const
{
    return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

JsonObjectFile::JsonObjectFile(fs::path path, fs::perms fileMode, fs::perms directoryMode)
    : path_(std::move(path)), fileMode_(fileMode), directoryMode_(directoryMode)
{
}

JsonObjectFile::Stamp JsonObjectFile::stampNow() const
{
    struct stat info {};
    Stamp stamp;
    if (::stat(path_.c_str(), &info) != 0) {
        // Something is there but cannot be examined: treat it as present, so it is kept aside.
        stamp.exists = errno != ENOENT && errno != ENOTDIR;
        return stamp;
    }
    stamp.exists = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    return stamp;
}

void JsonObjectFile::refresh()
{
    Stamp now = stampNow();
    if (stamp_ && *stamp_ == now) return;
    load(now);
}

void JsonObjectFile::load(const Stamp& stamp)
{
    stamp_ = stamp;
    object_ = json::object();
    unusable_ = false;
    unusableText_.reset();
    if (!stamp.exists) return;
    std::optional<std::string> text;
    try {
        text = readSmallFile(path_, kMaxBytes);
    } catch (const std::system_error& e) {
        unusable_ = true;
        Log::app().error("{}; reading it as empty", e.what());
        return;
    }
    if (!text || blank(*text)) return;
    if (auto parsed = parseObject(*text)) {
        object_ = std::move(*parsed);
        return;
    }
    unusable_ = true;
    unusableText_ = std::move(text);
    Log::app().error("{} does not hold a JSON object; reading it as empty until it is fixed", path_.string());
}

const json& JsonObjectFile::read()
{
    refresh();
    return object_;
}

void JsonObjectFile::keepAside()
{
    std::string base = path_.filename().string() + ".corrupt-" + utcStamp();
    fs::path aside = path_.parent_path() / base;
    std::error_code ignored;
    for (int n = 2; fs::exists(aside, ignored) || fs::is_symlink(aside, ignored); ++n)
        aside = path_.parent_path() / (base + "-" + std::to_string(n));

    if (unusableText_) {
        writeFileAtomically(aside, *unusableText_, fs::perms::owner_read | fs::perms::owner_write);
    } else if (::rename(path_.c_str(), aside.c_str()) != 0) {
        // Could not even read it: move it instead of copying. Gone meanwhile is fine: nothing to keep.
        if (errno != ENOENT)
            throw std::system_error(errno, std::generic_category(), "cannot move aside " + path_.string());
        return;
    }
    Log::app().error("kept the unusable file {} as {} before writing a new one", path_.string(),
                     aside.string());
}

void JsonObjectFile::update(const std::function<void(json&)>& change)
{
    refresh();
    json next = object_;
    change(next);
    std::string text;
    try {
        text = next.dump(2) + "\n";
    } catch (const json::exception&) {
        throw std::invalid_argument("a value is not valid UTF-8 text");
    }
    if (path_.has_parent_path()) ensureDirectory(path_.parent_path(), directoryMode_);
    if (unusable_) {
        keepAside();
        unusable_ = false;
        unusableText_.reset();
    }
    writeFileAtomically(path_, text, fileMode_);
    object_ = std::move(next);
    // Read back on next use rather than trusting a stat taken after the rename (another writer may
    // have replaced the file in between).
    stamp_.reset();
}

}  // namespace corvane
