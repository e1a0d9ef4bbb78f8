#include "Services/HostIdentity.h"

#include "Network/Utf8.h"
#include "Support/Bytes.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

namespace corvane {

namespace {

// machine-info is a few lines; anything past this is not a file we should trust.
constexpr std::size_t kMaxMachineInfoBytes = 64 * 1024;
constexpr std::string_view kPrettyKey = "PRETTY_HOSTNAME=";

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Shell-style value: "double" (backslash escapes), 'single' (literal) or bare.
std::string unquoted(std::string_view value)
{
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        return std::string(value.substr(1, value.size() - 2));
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            out.push_back(value[i]);
        }
        return out;
    }
    return std::string(value);
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(kMaxMachineInfoBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

}  // namespace

std::optional<std::string> parsePrettyHostname(std::string_view text)
{
    std::optional<std::string> found;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.substr(0, kPrettyKey.size()) != kPrettyKey) continue;
        auto value = decodeUtf8Lossy(asBytes(unquoted(trimmed(line.substr(kPrettyKey.size())))));
        found = value.empty() ? std::nullopt : std::optional(std::move(value));  // the last assignment wins
    }
    return found;
}

std::string hostDisplayName(const std::filesystem::path& machineInfo)
{
    if (auto text = readSmallFile(machineInfo)) {
        if (auto pretty = parsePrettyHostname(*text)) return *pretty;
    }
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) == 0 && name[0] != '\0') {
        return decodeUtf8Lossy(asBytes(std::string_view(name.data())));
    }
    return std::string(kFallbackHostName);
}

std::string resolvedHomeDirectory()
{
    std::string home;
    if (const char* env = std::getenv("HOME"); env && *env) {
        home = env;
    } else {
        std::vector<char> buffer(16 * 1024);
        passwd entry{};
        passwd* result = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
            result->pw_dir) {
            home = result->pw_dir;
        }
    }
    if (home.empty()) return "/";
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(home, ec);
    return ec ? home : resolved.string();
}

}  // namespace corvane
