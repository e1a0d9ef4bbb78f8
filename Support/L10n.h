#pragma once

#include "Support/AppLanguage.h"
#include "Support/FormatTemplate.h"
#include "Support/LanguagePreferenceStore.h"
#include "Support/SystemLanguage.h"

#include <array>
#include <charconv>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace corvane {

// Every text the host shows or sends is keyed by its Simplified Chinese wording; this holds the
// translations, the user's choice and the language it resolves to. Safe from any thread.
class L10n {
public:
    using SystemLanguages = std::function<std::vector<std::string>()>;

    // The process-wide instance; it keeps its choice in memory until installShared() gives it a store.
    static L10n& shared();
    // Moves the shared instance onto the real store and reloads the choice from it (observers are told).
    static void installShared(
        std::shared_ptr<LanguagePreferenceStore> store,
        SystemLanguages systemLanguages = [] { return systemPreferredLanguages(); });

    explicit L10n(
        std::shared_ptr<LanguagePreferenceStore> store,
        SystemLanguages systemLanguages = [] { return systemPreferredLanguages(); });
    L10n(const L10n&) = delete;
    L10n& operator=(const L10n&) = delete;

    std::string translate(std::string_view key) const;

    // Rows "key<TAB>en<TAB>ja<TAB>th<TAB>zh-Hant", merged over earlier rows; empty cells keep old texts.
    void registerTable(std::string_view text);

    // Stores the choice (removing it for `system`) and switches to it. If the store throws, nothing changes.
    void setPreference(AppLanguage preference);
    AppLanguage preference() const;
    // Never `system`.
    AppLanguage language() const;
    // The identifier for a locale of the current language ("zh-Hant", "en", …).
    std::string localeName() const;

    // Called, outside every lock, after the preference or the resolved language changed. The callback
    // may run once more after removeObserver() returns if a change is being announced at that moment.
    int addObserver(std::function<void()> observer);
    void removeObserver(int token);

    // `system` becomes the first system language if we ship it, else English; other choices stay as they are.
    static AppLanguage resolve(AppLanguage preference, const std::vector<std::string>& systemLanguages);

private:
    // Translation columns of a table row, after the key.
    static constexpr std::array<AppLanguage, 4> kColumns{AppLanguage::en, AppLanguage::ja, AppLanguage::th,
                                                         AppLanguage::zhHant};
    using Row = std::array<std::optional<std::string>, kColumns.size()>;

    static std::optional<std::size_t> columnOf(AppLanguage language);
    void install(std::shared_ptr<LanguagePreferenceStore> store, SystemLanguages systemLanguages);
    AppLanguage loadPreference(LanguagePreferenceStore& store);
    using Observers = std::vector<std::function<void()>>;
    // Sets the new state; returns the observers to call once every lock is released.
    Observers apply(AppLanguage preference, AppLanguage language);
    static void notify(const Observers& observers);

    std::mutex changeMutex_;                          // orders store writes with the state they belong to
    std::shared_ptr<LanguagePreferenceStore> store_;  // under changeMutex_
    SystemLanguages systemLanguages_;                 // under changeMutex_

    mutable std::mutex mutex_;
    std::map<std::string, Row, std::less<>> tables_;
    AppLanguage preference_ = AppLanguage::system;
    AppLanguage language_ = AppLanguage::en;
    std::map<int, std::function<void()>> observers_;
    int nextObserver_ = 1;
};

// The built-in table: every key the host uses, with its English, Japanese, Thai and Traditional Chinese.
std::string_view builtInTable();

namespace detail {

template <class T>
std::string l10nArgument(const T& value)
{
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return std::string(std::string_view(value));
    } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, char>) {
        static_assert(!sizeof(T), "say what a flag or a character should read as, and pass the text");
    } else if constexpr (std::is_integral_v<T> || std::is_floating_point_v<T>) {
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        return std::string(buffer, result.ptr);
    } else {
        static_assert(!sizeof(T), "message arguments are text or numbers");
    }
}

}  // namespace detail

// The translation of `key`; with arguments, the translation filled like a printf template (see
// formatTemplate).
template <class... Args>
std::string L(std::string_view key, const Args&... args)
{
    std::string text = L10n::shared().translate(key);
    if constexpr (sizeof...(Args) == 0) {
        return text;
    } else {
        return formatTemplate(text, std::vector<std::string>{detail::l10nArgument(args)...});
    }
}

}  // namespace corvane
