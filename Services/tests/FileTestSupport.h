#pragma once

#include "Network/FileFrame.h"
#include "Protocol/Json.h"
#include "Support/Bytes.h"
#include "Support/Crypto.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace corvane::testing {

struct SentFrame {
    FileFrameHeader header;
    Bytes payload;

    nlohmann::json json() const { return JSON::parseObject(payload).value_or(nlohmann::json()); }
};

// Splits a byte stream into file frames; stops at an incomplete frame and says where.
inline std::vector<SentFrame> splitFrames(ByteView bytes, std::size_t* consumed = nullptr)
{
    std::vector<SentFrame> frames;
    std::size_t pos = 0;
    while (bytes.size() - pos >= FileFrameHeader::kSize) {
        auto header = FileFrameHeader::parse(bytes.subspan(pos, FileFrameHeader::kSize));
        if (bytes.size() - pos - FileFrameHeader::kSize < header.length) break;
        auto start = bytes.begin() + static_cast<std::ptrdiff_t>(pos + FileFrameHeader::kSize);
        frames.push_back({header, Bytes(start, start + header.length)});
        pos += FileFrameHeader::kSize + header.length;
    }
    if (consumed) *consumed = pos;
    return frames;
}

inline Bytes jsonFrame(FileFrameType type, std::uint32_t id, const nlohmann::json& object)
{
    return FileFrameHeader::encode(rawValue(type), id, 0, JSON::encode(object));
}

inline Bytes randomBytes(std::size_t count, std::uint32_t seed)
{
    std::mt19937 engine(seed);
    Bytes bytes(count);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(engine());
    return bytes;
}

inline std::string sha256Hex(ByteView bytes)
{
    return crypto::hexEncode(crypto::sha256(bytes));
}

inline Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::filesystem::path& path, ByteView bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Names in a directory that look like an upload's hidden temporary file.
inline std::vector<std::string> tempFilesIn(const std::filesystem::path& directory)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with(".") && name.ends_with(".cvpart")) found.push_back(name);
    }
    return found;
}

}  // namespace corvane::testing
