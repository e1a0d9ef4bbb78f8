#include "App/Client/SecretInput.h"

#include "Support/Crypto.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <utility>

namespace corvane {

SecretText::SecretText()
{
    text_.reserve(kMaxLength);
}

SecretText::SecretText(std::string_view text) : SecretText()
{
    if (text.size() > kMaxLength) throw SecretInputError("password too long");
    text_.assign(text);
}

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept
{
    if (this != &other) {
        crypto::wipe(text_);
        text_ = std::move(other.text_);
    }
    return *this;
}

SecretText::~SecretText()
{
    crypto::wipe(text_);
}

bool SecretText::push(char c)
{
    if (text_.size() >= kMaxLength) return false;
    text_.push_back(c);
    return true;
}

namespace {

// Collects one line from `next` (which yields a character, or -1 at the end of input).
template <typename Next>
SecretText collectLine(Next next)
{
    SecretText secret;
    bool sawAny = false;
    bool pendingCarriageReturn = false;
    for (int c = next(); c >= 0; c = next()) {
        sawAny = true;
        if (c == '\n') return secret;
        if (pendingCarriageReturn && !secret.push('\r')) throw SecretInputError("password too long");
        pendingCarriageReturn = c == '\r';
        if (!pendingCarriageReturn && !secret.push(static_cast<char>(c)))
            throw SecretInputError("password too long");
    }
    if (!sawAny) throw SecretInputError("no password given on standard input");
    return secret;
}

}  // namespace

SecretText readSecretLine(std::istream& in)
{
    return collectLine([&in]() -> int {
        const auto c = in.get();
        return in ? static_cast<unsigned char>(c) : -1;
    });
}

bool standardInputIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

SecretText promptSecret(std::string_view prompt)
{
    termios saved{};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) throw SecretInputError("standard input is not a terminal");
    // Restores echo however the read ends.
    struct EchoGuard {
        const termios& saved;
        ~EchoGuard() { ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved); }
    } guard{saved};
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) throw SecretInputError("cannot switch off echo");

    std::cerr << prompt << std::flush;
    return collectLine([]() -> int {
        unsigned char c = 0;
        for (;;) {
            const auto count = ::read(STDIN_FILENO, &c, 1);
            if (count == 1) return c;
            if (count < 0 && errno == EINTR) continue;
            return -1;
        }
    });
}

}  // namespace corvane
