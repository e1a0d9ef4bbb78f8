#include "Support/SystemLanguage.h"

#include <cstdlib>

namespace corvane {

namespace {

std::string withoutCodesetAndModifier(std::string_view value)
{
    return std::string(value.substr(0, value.find_first_of(".@")));
}

bool isPosixLocale(std::string_view name)
{
    return name == "C" || name == "POSIX";
}

void appendLanguage(std::vector<std::string>& out, std::string_view value)
{
    std::string language = withoutCodesetAndModifier(value);
    if (language.empty() || isPosixLocale(language)) return;
    out.push_back(std::move(language));
}

}  // namespace

std::optional<std::string> processEnvironment(std::string_view name)
{
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::vector<std::string> systemPreferredLanguages(const EnvironmentLookup& lookup)
{
    // The message locale: the first of these that is set and not empty; none at all means "C".
    std::string locale;
    for (std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = lookup(name); value && !value->empty()) {
            locale = std::move(*value);
            break;
        }
    }
    std::vector<std::string> languages;
    // gettext ignores LANGUAGE in the "C" locale, so that POSIX-defined output stays untranslated.
    if (!locale.empty() && !isPosixLocale(locale)) {
        if (auto list = lookup("LANGUAGE")) {
            std::string_view rest = *list;
            while (true) {
                const auto colon = rest.find(':');
                appendLanguage(languages, rest.substr(0, colon));
                if (colon == std::string_view::npos) break;
                rest.remove_prefix(colon + 1);
            }
        }
    }
    appendLanguage(languages, locale);
    return languages;
}

}  // namespace corvane
