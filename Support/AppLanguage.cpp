#include "Support/AppLanguage.h"

#include "Support/L10n.h"

namespace corvane {

namespace {

std::string normalized(std::string_view code)
{
    std::string out(code);
    for (char& c : out) {
        if (c == '_') c = '-';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string_view id(AppLanguage language)
{
    switch (language) {
        case AppLanguage::system:
            return "system";
        case AppLanguage::zhHans:
            return "zh-Hans";
        case AppLanguage::zhHant:
            return "zh-Hant";
        case AppLanguage::en:
            return "en";
        case AppLanguage::ja:
            return "ja";
        case AppLanguage::th:
            return "th";
    }
    return "system";
}

std::optional<AppLanguage> appLanguageFromId(std::string_view text)
{
    for (auto language : kAllAppLanguages)
        if (id(language) == text) return language;
    return std::nullopt;
}

std::optional<AppLanguage> supportedLanguage(std::string_view code)
{
    const std::string c = normalized(code);
    // Compare the whole primary subtag: "jv" or "enm" must not pass for Japanese or English.
    const std::string_view primary = std::string_view(c).substr(0, c.find('-'));
    if (primary == "zh") {
        const bool traditional = c.find("hant") != std::string::npos || endsWith(c, "-tw") ||
                                 endsWith(c, "-hk") || endsWith(c, "-mo");
        return traditional ? AppLanguage::zhHant : AppLanguage::zhHans;
    }
    if (primary == "en") return AppLanguage::en;
    if (primary == "ja") return AppLanguage::ja;
    if (primary == "th") return AppLanguage::th;
    return std::nullopt;
}

std::string nativeName(AppLanguage language)
{
    switch (language) {
        case AppLanguage::system:
            return L10n::shared().translate("跟随系统");
        case AppLanguage::zhHans:
            return "简体中文";
        case AppLanguage::zhHant:
            return "繁體中文";
        case AppLanguage::en:
            return "English";
        case AppLanguage::ja:
            return "日本語";
        case AppLanguage::th:
            return "ไทย";
    }
    return {};
}

}  // namespace corvane
