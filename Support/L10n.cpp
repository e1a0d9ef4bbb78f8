#include "Support/L10n.h"

#include "Support/Log.h"

#include <utility>

namespace corvane {

namespace {

// Cell escapes: "\n" line break, "\t" tab, a backslash before anything else yields that character,
// and a backslash at the very end stays.
std::string unescapeCell(std::string_view cell)
{
    std::string out;
    out.reserve(cell.size());
    for (std::size_t i = 0; i < cell.size(); ++i) {
        if (cell[i] != '\\' || i + 1 == cell.size()) {
            out += cell[i];
            continue;
        }
        const char next = cell[++i];
        out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    }
    return out;
}

std::vector<std::string_view> splitColumns(std::string_view line)
{
    std::vector<std::string_view> columns;
    while (true) {
        const auto tab = line.find('\t');
        columns.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
    }
    return columns;
}

}  // namespace

L10n& L10n::shared()
{
    static L10n instance(std::make_shared<MemoryLanguagePreferenceStore>());
    return instance;
}

void L10n::installShared(std::shared_ptr<LanguagePreferenceStore> store, SystemLanguages systemLanguages)
{
    shared().install(std::move(store), std::move(systemLanguages));
}

L10n::L10n(std::shared_ptr<LanguagePreferenceStore> store, SystemLanguages systemLanguages)
{
    registerTable(builtInTable());
    install(std::move(store), std::move(systemLanguages));
}

void L10n::install(std::shared_ptr<LanguagePreferenceStore> store, SystemLanguages systemLanguages)
{
    Observers toNotify;
    {
        std::lock_guard change(changeMutex_);
        store_ = std::move(store);
        systemLanguages_ = std::move(systemLanguages);
        const AppLanguage preference = loadPreference(*store_);
        toNotify = apply(preference, resolve(preference, systemLanguages_()));
    }
    notify(toNotify);
}

AppLanguage L10n::loadPreference(LanguagePreferenceStore& store)
{
    try {
        if (auto code = store.load()) {
            if (auto language = appLanguageFromId(*code)) return *language;
            Log::app().info("unknown language preference {}, following the system", *code);
        }
    } catch (const std::exception& error) {
        Log::app().error("cannot read the language preference: {}", error.what());
    }
    return AppLanguage::system;
}

std::string L10n::translate(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    if (language_ == AppLanguage::zhHans) return std::string(key);
    const auto row = tables_.find(key);
    if (row == tables_.end()) return std::string(key);
    if (const auto column = columnOf(language_); column && row->second[*column]) return *row->second[*column];
    // Traditional Chinese readers get the Simplified key rather than English.
    if (language_ != AppLanguage::zhHant && row->second[0]) return *row->second[0];
    return std::string(key);
}

void L10n::registerTable(std::string_view text)
{
    std::vector<std::pair<std::string, Row>> rows;
    while (!text.empty()) {
        const auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // a table saved with CRLF
        if (line.empty() || line.front() == '#') continue;
        const auto columns = splitColumns(line);
        if (columns.size() < 2) continue;
        std::string key = unescapeCell(columns[0]);
        if (key.empty()) continue;
        Row row;
        for (std::size_t c = 0; c < kColumns.size() && c + 1 < columns.size(); ++c)
            if (!columns[c + 1].empty()) row[c] = unescapeCell(columns[c + 1]);
        rows.emplace_back(std::move(key), std::move(row));
    }
    std::lock_guard lock(mutex_);
    for (auto& [key, row] : rows) {
        Row& target = tables_[key];
        for (std::size_t c = 0; c < row.size(); ++c)
            if (row[c]) target[c] = std::move(row[c]);
    }
}

void L10n::setPreference(AppLanguage preference)
{
    Observers toNotify;
    {
        std::lock_guard change(changeMutex_);
        store_->save(preference == AppLanguage::system ? std::nullopt
                                                       : std::optional<std::string>(id(preference)));
        toNotify = apply(preference, resolve(preference, systemLanguages_()));
    }
    notify(toNotify);
}

L10n::Observers L10n::apply(AppLanguage preference, AppLanguage language)
{
    std::lock_guard lock(mutex_);
    if (preference == preference_ && language == language_) return {};
    preference_ = preference;
    language_ = language;
    Observers toNotify;
    for (const auto& entry : observers_)
        toNotify.push_back(entry.second);
    return toNotify;
}

void L10n::notify(const Observers& observers)
{
    for (const auto& observer : observers)
        observer();
}

AppLanguage L10n::preference() const
{
    std::lock_guard lock(mutex_);
    return preference_;
}

AppLanguage L10n::language() const
{
    std::lock_guard lock(mutex_);
    return language_;
}

std::string L10n::localeName() const
{
    return std::string(id(language()));
}

int L10n::addObserver(std::function<void()> observer)
{
    std::lock_guard lock(mutex_);
    const int token = nextObserver_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void L10n::removeObserver(int token)
{
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

AppLanguage L10n::resolve(AppLanguage preference, const std::vector<std::string>& systemLanguages)
{
    if (preference != AppLanguage::system) return preference;
    const std::string_view first = systemLanguages.empty() ? std::string_view("en") : systemLanguages.front();
    return supportedLanguage(first).value_or(AppLanguage::en);
}

std::optional<std::size_t> L10n::columnOf(AppLanguage language)
{
    for (std::size_t c = 0; c < kColumns.size(); ++c)
        if (kColumns[c] == language) return c;
    return std::nullopt;
}

}  // namespace corvane
