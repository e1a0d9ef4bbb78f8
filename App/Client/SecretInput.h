#pragma once

#include <cstddef>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvane {

class SecretInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A password held in memory: its capacity is reserved up front so no reallocation leaves a copy
// behind, and it is overwritten when it goes away.
class SecretText {
public:
    static constexpr std::size_t kMaxLength = 4096;

    SecretText();
    explicit SecretText(std::string_view text);  // throws SecretInputError past kMaxLength
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText();

    std::string_view view() const { return text_; }
    bool empty() const { return text_.empty(); }
    // False once kMaxLength characters are held.
    bool push(char c);

private:
    std::string text_;
};

// One line without its "\n" or "\r\n". Throws SecretInputError when the input ends before any
// character or the line is longer than SecretText::kMaxLength.
SecretText readSecretLine(std::istream& in);

// Prompts on stderr and reads one line from the terminal on standard input with echo switched off
// (restored on every path).
SecretText promptSecret(std::string_view prompt);

bool standardInputIsTerminal();

}  // namespace corvane
