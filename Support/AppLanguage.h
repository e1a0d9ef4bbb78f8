#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// What the user can pick; `system` follows the desktop's language.
enum class AppLanguage { system, zhHans, zhHant, en, ja, th };

// Picker order.
inline constexpr std::array<AppLanguage, 6> kAllAppLanguages{AppLanguage::system, AppLanguage::zhHans,
                                                             AppLanguage::zhHant, AppLanguage::en,
                                                             AppLanguage::ja,     AppLanguage::th};

// The stored form: "system", "zh-Hans", "zh-Hant", "en", "ja", "th".
std::string_view id(AppLanguage language);
std::optional<AppLanguage> appLanguageFromId(std::string_view id);

// Maps a system language code ("zh_TW", "en-GB", "ja") to one we ship; none when we have no table for it.
std::optional<AppLanguage> supportedLanguage(std::string_view code);

// Each language's own name; `system` is shown in the current language.
std::string nativeName(AppLanguage language);

}  // namespace corvane
