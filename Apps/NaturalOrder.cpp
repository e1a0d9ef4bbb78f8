#include "Apps/NaturalOrder.h"

#include <cctype>

namespace corvane {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
unsigned char fold(char c)
{
    return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
}

}  // namespace

bool naturalLess(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Compare digit runs by value without converting (runs may be longer than any integer).
            while (i < a.size() && a[i] == '0')
                ++i;
            while (j < b.size() && b[j] == '0')
                ++j;
            std::size_t endA = i, endB = j;
            while (endA < a.size() && isDigit(a[endA]))
                ++endA;
            while (endB < b.size() && isDigit(b[endB]))
                ++endB;
            if (endA - i != endB - j) return endA - i < endB - j;
            const auto cmp = a.substr(i, endA - i).compare(b.substr(j, endB - j));
            if (cmp != 0) return cmp < 0;
            i = endA;
            j = endB;
            continue;
        }
        if (fold(a[i]) != fold(b[j])) return fold(a[i]) < fold(b[j]);
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

}  // namespace corvane
