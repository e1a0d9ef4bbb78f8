#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// An Exec line the host refuses to run; what() says why.
class ExecLineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the field codes of an Exec line stand for. The host never passes files or URLs.
struct ExecContext {
    std::optional<std::string> icon;             // %i → "--icon" ICON
    std::string name;                            // %c
    std::optional<std::string> desktopFilePath;  // %k
};

// Splits an (already unescaped) Exec value into an argument vector and expands its field codes as
// the Desktop Entry Specification says: %f %F %u %U vanish, %i, %c, %k, %% expand, the deprecated
// %d %D %n %N %v %m vanish. An unknown code, a lone '%', an unterminated quote, a quote that does
// not enclose a whole argument, a bad escape inside quotes or an empty command throws ExecLineError.
std::vector<std::string> expandExec(std::string_view exec, const ExecContext& context);

}  // namespace corvane
