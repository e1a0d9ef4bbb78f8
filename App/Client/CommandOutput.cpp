#include "App/Client/CommandOutput.h"

#include "Protocol/Json.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

namespace corvane::CommandOutput {

namespace {

using Row = std::vector<std::string>;

// Columns padded to their widest cell (by bytes; good enough for the ASCII columns that come first),
// the last column left unpadded.
void table(std::ostream& out, const std::vector<Row>& rows)
{
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        out << line << "\n";
    }
}

std::string text(const nlohmann::json& data, std::string_view key)
{
    return printable(stringValue(data, key).value_or(""));
}

// Integers as integers, whatever number form the host chose; "-" when absent.
std::string number(const nlohmann::json& data, std::string_view key)
{
    auto value = doubleValue(data, key);
    if (!value || !std::isfinite(*value)) return "-";
    if (std::nearbyint(*value) == *value && std::fabs(*value) < 9.0e15)
        return std::to_string(static_cast<long long>(*value));
    std::ostringstream formatted;
    formatted << *value;
    return formatted.str();
}

std::string yesNo(const nlohmann::json& data, std::string_view key)
{
    return boolValue(data, key).value_or(false) ? "yes" : "no";
}

const nlohmann::json& array(const nlohmann::json& data, std::string_view key)
{
    static const nlohmann::json kEmpty = nlohmann::json::array();
    if (!data.is_object()) return kEmpty;
    auto found = data.find(key);
    return found != data.end() && found->is_array() ? *found : kEmpty;
}

const nlohmann::json& object(const nlohmann::json& data, std::string_view key)
{
    static const nlohmann::json kEmpty = nlohmann::json::object();
    if (!data.is_object()) return kEmpty;
    auto found = data.find(key);
    return found != data.end() && found->is_object() ? *found : kEmpty;
}

std::string size(const nlohmann::json& frame)
{
    return number(frame, "width") + "x" + number(frame, "height");
}

}  // namespace

std::string printable(std::string_view input)
{
    std::string result;
    result.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto c = static_cast<unsigned char>(input[i]);
        if (c < 0x20 || c == 0x7f) {
            result += '?';
        } else if (c == 0xc2 && i + 1 < input.size() && static_cast<unsigned char>(input[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(input[i + 1]) <= 0x9f) {
            result += '?';  // U+0080..U+009F: C1 controls, CSI among them
            ++i;
        } else {
            result += static_cast<char>(c);
        }
    }
    return result;
}

void hostState(std::ostream& out, const nlohmann::json& data)
{
    table(out, {{"locked:", yesNo(data, "locked")},
                {"display asleep:", yesNo(data, "displayAsleep")},
                {"privacy screen:", yesNo(data, "privacyMode")},
                {"local input blocked:", yesNo(data, "privacyInputBlocked")},
                {"remote unlock enabled:", yesNo(data, "remoteUnlockEnabled")},
                {"remote unlock rate limited:", yesNo(data, "remoteUnlockRateLimited")}});
}

void apps(std::ostream& out, const nlohmann::json& data)
{
    std::vector<Row> rows{{"NAME", "BUNDLE ID", "RUNNING"}};
    for (const auto& app : array(data, "apps"))
        rows.push_back({text(app, "name"), text(app, "bundleId"), yesNo(app, "isRunning")});
    table(out, rows);
}

void windows(std::ostream& out, const nlohmann::json& data)
{
    std::vector<Row> rows{{"ID", "PID", "SIZE", "TITLE"}};
    for (const auto& window : array(data, "windows"))
        rows.push_back({number(window, "windowId"), number(window, "pid"), size(object(window, "frame")),
                        text(window, "title")});
    table(out, rows);
}

void launched(std::ostream& out, const nlohmann::json& data)
{
    out << "launched " << text(data, "bundleId") << " (pid " << number(data, "pid") << ")\n";
    if (!array(data, "windows").empty()) windows(out, data);
}

void resized(std::ostream& out, const nlohmann::json& data)
{
    const auto& frame = object(data, "frame");
    out << "window " << number(data, "windowId") << ": " << size(frame) << " at " << number(frame, "x") << ","
        << number(frame, "y") << "\n";
}

void listing(std::ostream& out, const nlohmann::json& data)
{
    std::vector<Row> rows{{"TYPE", "SIZE", "NAME"}};
    for (const auto& entry : array(data, "entries")) {
        const bool isDir = boolValue(entry, "isDir").value_or(false);
        rows.push_back({isDir ? "dir" : "file", isDir ? "-" : number(entry, "size"), text(entry, "name")});
    }
    out << text(data, "path") << ":\n";
    table(out, rows);
    if (boolValue(data, "truncated").value_or(false)) out << "(listing truncated by the host)\n";
}

void unlocked(std::ostream& out, const nlohmann::json& data)
{
    out << (boolValue(data, "alreadyUnlocked").value_or(false) ? "the screen was not locked\n"
                                                               : "screen unlocked\n");
}

void privacy(std::ostream& out, const nlohmann::json& data)
{
    const bool enabled = boolValue(data, "enabled").value_or(false);
    out << "privacy screen " << (enabled ? "on" : "off");
    if (enabled)
        out << (boolValue(data, "inputBlocked").value_or(false) ? ", local input blocked"
                                                                : ", local input not blocked");
    out << "\n";
}

}  // namespace corvane::CommandOutput
