#include "Support/OpenSslHandles.h"

#include <openssl/evp.h>

namespace corvane::crypto {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isBase64Symbol(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string hexEncode(ByteView bytes)
{
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        text.push_back(kHexDigits[b >> 4]);
        text.push_back(kHexDigits[b & 0x0f]);
    }
    return text;
}

std::optional<Bytes> hexDecode(std::string_view text)
{
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::string base64Encode(ByteView bytes)
{
    if (bytes.empty()) return {};
    const int inputLength = detail::checkedLength(bytes.size());
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');  // EVP_EncodeBlock adds a NUL
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), inputLength);
    if (written < 0) detail::fail("base64 encode");
    text.resize(static_cast<std::size_t>(written));
    return text;
}

// EVP_DecodeBlock skips surrounding whitespace, accepts stray padding and counts padding as output,
// so the text is checked here first: whole quads, standard alphabet, at most two '=' at the very end.
// Whitespace and line breaks are refused; the peers send single-line values.
std::optional<Bytes> base64Decode(std::string_view text)
{
    if (text.empty()) return Bytes{};
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    if (padding > 2) return std::nullopt;
    for (std::size_t i = 0; i < text.size() - padding; ++i)
        if (!isBase64Symbol(text[i])) return std::nullopt;

    const int inputLength = detail::checkedLength(text.size());
    Bytes bytes(text.size() / 4 * 3);
    const int written =
        EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()), inputLength);
    if (written < 0 || static_cast<std::size_t>(written) != bytes.size()) return std::nullopt;
    bytes.resize(bytes.size() - padding);

    // Only the canonical spelling is accepted: unused low bits before the padding must be zero,
    // so every byte string has exactly one accepted encoding.
    if (base64Encode(bytes) != text) return std::nullopt;
    return bytes;
}

}  // namespace corvane::crypto
