#pragma once

#include "Support/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <exception>

namespace corvane {

class ByteReaderError : public std::exception {
public:
    enum class Kind { outOfBounds };

    static ByteReaderError outOfBounds() { return ByteReaderError(Kind::outOfBounds); }

    Kind kind() const { return kind_; }
    const char* what() const noexcept override { return "out of bounds"; }
    bool operator==(const ByteReaderError& other) const { return kind_ == other.kind_; }

private:
    explicit ByteReaderError(Kind kind) : kind_(kind) {}

    Kind kind_;
};

// Big-endian cursor over a byte buffer. It views the buffer rather than copying it: readers live only
// inside one parse call over a frame that is already its own buffer, so a copy would buy nothing. The
// viewed bytes must outlive the reader.
//
// Every read checks the remaining length first; a failed read throws outOfBounds and consumes nothing.
class ByteReader {
public:
    explicit ByteReader(ByteView data) : data_(data) {}

    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    // IEEE 754 single precision sent as its u32 bit pattern.
    float f32();
    // Negative counts throw outOfBounds.
    Bytes bytes(std::int64_t count);
    // Like bytes(), without the copy; the view points into the reader's buffer.
    ByteView view(std::int64_t count);

    std::int64_t offset() const { return static_cast<std::int64_t>(offset_); }
    std::size_t remaining() const { return data_.size() - offset_; }

private:
    ByteView take(std::int64_t count);

    ByteView data_;
    std::size_t offset_ = 0;
};

}  // namespace corvane
