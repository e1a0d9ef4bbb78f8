#include "Apps/ExecLine.h"

namespace corvane {

namespace {

struct Word {
    std::string text;
    bool quoted = false;
};

std::vector<Word> split(std::string_view exec)
{
    std::vector<Word> words;
    std::size_t i = 0;
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    while (i < exec.size()) {
        if (isSpace(exec[i])) {
            ++i;
            continue;
        }
        Word word;
        if (exec[i] == '"') {
            word.quoted = true;
            ++i;
            bool closed = false;
            while (i < exec.size()) {
                const char c = exec[i];
                if (c == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (c == '\\') {
                    if (i + 1 == exec.size())
                        throw ExecLineError("backslash at the end of a quoted argument");
                    const char next = exec[i + 1];
                    if (next != '"' && next != '`' && next != '$' && next != '\\') {
                        throw ExecLineError("invalid escape inside a quoted argument");
                    }
                    word.text += next;
                    i += 2;
                    continue;
                }
                word.text += c;
                ++i;
            }
            if (!closed) throw ExecLineError("unterminated quote");
            if (i < exec.size() && !isSpace(exec[i])) throw ExecLineError("quote does not end its argument");
        } else {
            while (i < exec.size() && !isSpace(exec[i])) {
                if (exec[i] == '"') throw ExecLineError("quote inside an unquoted argument");
                word.text += exec[i++];
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace

std::vector<std::string> expandExec(std::string_view exec, const ExecContext& context)
{
    std::vector<std::string> argv;
    for (const auto& word : split(exec)) {
        const std::string& text = word.text;
        if (!word.quoted && text == "%i") {
            if (context.icon) {
                argv.emplace_back("--icon");
                argv.push_back(*context.icon);
            }
            continue;
        }
        std::string out;
        bool onlyVanishingCodes = !text.empty();
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%') {
                out += text[i];
                onlyVanishingCodes = false;
                continue;
            }
            if (i + 1 == text.size()) throw ExecLineError("lone % at the end of an argument");
            const char code = text[++i];
            switch (code) {
                case '%':
                    out += '%';
                    onlyVanishingCodes = false;
                    break;
                case 'f':
                case 'F':
                case 'u':
                case 'U':
                case 'd':
                case 'D':
                case 'n':
                case 'N':
                case 'v':
                case 'm':
                    break;
                case 'c':
                    out += context.name;
                    onlyVanishingCodes = false;
                    break;
                case 'k':
                    if (context.desktopFilePath) {
                        out += *context.desktopFilePath;
                        onlyVanishingCodes = false;
                    }
                    break;
                case 'i':
                    throw ExecLineError("%i must be an argument of its own");
                default:
                    throw ExecLineError(std::string("unknown field code %") + code);
            }
        }
        // "%U" alone names no argument at all when there are no URLs; "" written out stays an argument.
        if (onlyVanishingCodes && !word.quoted) continue;
        argv.push_back(std::move(out));
    }
    if (argv.empty() || argv.front().empty()) throw ExecLineError("empty command");
    return argv;
}

}  // namespace corvane
