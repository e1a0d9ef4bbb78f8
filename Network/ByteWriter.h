#pragma once

#include "Support/Bytes.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace corvane {

// Big-endian appends, the counterpart of ByteReader.

inline void appendU8(Bytes& out, std::uint8_t value)
{
    out.push_back(value);
}

inline void appendU16(Bytes& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

inline void appendU32(Bytes& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

inline void appendF32(Bytes& out, float value)
{
    appendU32(out, std::bit_cast<std::uint32_t>(value));
}

inline void appendBytes(Bytes& out, ByteView bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A length that must fit a 32-bit wire field; a silent truncation would desynchronise the peer.
inline std::uint32_t checkedLength32(std::size_t size)
{
    if (size > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("payload of " + std::to_string(size) + " bytes does not fit a 32-bit length");
    return static_cast<std::uint32_t>(size);
}

}  // namespace corvane
