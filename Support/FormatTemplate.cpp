#include "Support/FormatTemplate.h"

#include <cstddef>

namespace corvane {

namespace {

// More digits than any argument list could need; also keeps the index from overflowing.
constexpr std::size_t kMaxPositionDigits = 6;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

std::string formatTemplate(std::string_view tmpl, const std::vector<std::string>& args)
{
    std::string out;
    out.reserve(tmpl.size());
    std::size_t nextArg = 0;
    std::size_t i = 0;
    while (i < tmpl.size()) {
        if (tmpl[i] != '%') {
            out += tmpl[i++];
            continue;
        }
        const std::size_t start = i++;
        if (i < tmpl.size() && tmpl[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        if (i < tmpl.size() && tmpl[i] == '@') {
            ++i;
            if (nextArg < args.size())
                out += args[nextArg++];
            else
                out += tmpl.substr(start, i - start);
            continue;
        }
        std::size_t digitsEnd = i;
        while (digitsEnd < tmpl.size() && isDigit(tmpl[digitsEnd]) && digitsEnd - i < kMaxPositionDigits)
            ++digitsEnd;
        const bool positional = digitsEnd > i && digitsEnd + 1 < tmpl.size() && tmpl[digitsEnd] == '$' &&
                                tmpl[digitsEnd + 1] == '@';
        if (!positional) {
            out += '%';  // not ours; the following characters are copied by the loop
            continue;
        }
        std::size_t position = 0;
        for (std::size_t d = i; d < digitsEnd; ++d)
            position = position * 10 + static_cast<std::size_t>(tmpl[d] - '0');
        i = digitsEnd + 2;
        if (position >= 1 && position <= args.size())
            out += args[position - 1];
        else
            out += tmpl.substr(start, i - start);
    }
    return out;
}

}  // namespace corvane
