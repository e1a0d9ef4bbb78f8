#include "Capture/AnnexB.h"

namespace corvane {
namespace {

void appendUnit(Bytes& out, ByteView unit)
{
    out.insert(out.end(), kAnnexBStartCode.begin(), kAnnexBStartCode.end());
    out.insert(out.end(), unit.begin(), unit.end());
}

bool startsWithStartCode(ByteView data)
{
    if (data.size() >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) return true;
    return data.size() >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1;
}

std::uint8_t nalType(ByteView unit)
{
    return unit[0] & h264::kNalTypeMask;
}

}  // namespace

std::vector<ByteView> splitLengthPrefixed(ByteView block, int lengthSize)
{
    std::vector<ByteView> units;
    if (lengthSize != 1 && lengthSize != 2 && lengthSize != 4) return units;
    const auto size = static_cast<std::size_t>(lengthSize);
    std::size_t offset = 0;
    while (block.size() - offset >= size) {
        std::size_t length = 0;
        for (std::size_t i = 0; i < size; ++i)
            length = (length << 8) | block[offset + i];
        offset += size;
        if (length == 0 || length > block.size() - offset) break;
        units.push_back(block.subspan(offset, length));
        offset += length;
    }
    return units;
}

Bytes lengthPrefixedToAnnexB(ByteView block)
{
    Bytes out;
    out.reserve(block.size());
    for (ByteView unit : splitLengthPrefixed(block, 4))
        appendUnit(out, unit);
    return out;
}

std::vector<ByteView> splitAnnexB(ByteView stream)
{
    std::vector<ByteView> units;
    // Offsets just past each 00 00 01; a 4-byte start code is a zero byte ending the previous
    // unit, which the trailing-zero trim removes.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 2 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    for (std::size_t k = 0; k < starts.size(); ++k) {
        std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        std::size_t begin = starts[k];
        while (end > begin && stream[end - 1] == 0)
            --end;
        if (end > begin) units.push_back(stream.subspan(begin, end - begin));
    }
    return units;
}

bool AnnexBWriter::setExtradata(ByteView extradata)
{
    std::vector<ByteView> sets;
    int lengthSize = 0;
    if (startsWithStartCode(extradata)) {
        sets = splitAnnexB(extradata);
    } else if (!extradata.empty() && extradata[0] == h264::kAvcConfigurationVersion) {
        // avcC: version, profile, compatibility, level, 6 bits reserved + length size - 1,
        // 3 bits reserved + SPS count, each SPS behind a 16-bit length, PPS count, each PPS likewise.
        if (extradata.size() < 7) return false;
        lengthSize = (extradata[4] & 0x03) + 1;
        if (lengthSize == 3) return false;
        std::size_t offset = 5;
        for (int list = 0; list < 2; ++list) {
            if (offset >= extradata.size()) return false;
            const int count = list == 0 ? (extradata[offset] & 0x1f) : extradata[offset];
            ++offset;
            for (int i = 0; i < count; ++i) {
                if (extradata.size() - offset < 2) return false;
                const std::size_t length = (std::size_t{extradata[offset]} << 8) | extradata[offset + 1];
                offset += 2;
                if (length == 0 || length > extradata.size() - offset) return false;
                sets.push_back(extradata.subspan(offset, length));
                offset += length;
            }
        }
    } else {
        return false;
    }
    std::vector<Bytes> sps;
    std::vector<Bytes> pps;
    for (ByteView unit : sets) {
        if (nalType(unit) == h264::kNalSps) sps.emplace_back(unit.begin(), unit.end());
        if (nalType(unit) == h264::kNalPps) pps.emplace_back(unit.begin(), unit.end());
    }
    if (sps.empty() || pps.empty()) return false;
    sps_ = std::move(sps);
    pps_ = std::move(pps);
    lengthSize_ = lengthSize;
    return true;
}

std::vector<ByteView> AnnexBWriter::split(ByteView packet) const
{
    if (lengthSize_ > 0) return splitLengthPrefixed(packet, lengthSize_);
    if (startsWithStartCode(packet)) return splitAnnexB(packet);
    return splitLengthPrefixed(packet, 4);
}

Bytes AnnexBWriter::accessUnit(ByteView packet, bool isKey)
{
    std::vector<ByteView> sps;
    std::vector<ByteView> pps;
    std::vector<ByteView> body;
    for (ByteView unit : split(packet)) {
        switch (nalType(unit)) {
            case h264::kNalSps:
                sps.push_back(unit);
                break;
            case h264::kNalPps:
                pps.push_back(unit);
                break;
            // A delimiter must open its access unit; the parameter sets put in front would break that.
            case h264::kNalAccessUnitDelimiter:
                break;
            default:
                body.push_back(unit);
                break;
        }
    }
    if (body.empty()) return {};
    if (!sps.empty()) {
        sps_.clear();
        for (ByteView unit : sps)
            sps_.emplace_back(unit.begin(), unit.end());
    }
    if (!pps.empty()) {
        pps_.clear();
        for (ByteView unit : pps)
            pps_.emplace_back(unit.begin(), unit.end());
    }

    Bytes out;
    out.reserve(packet.size() + 64);
    if (isKey) {
        for (const Bytes& unit : sps_)
            appendUnit(out, unit);
        for (const Bytes& unit : pps_)
            appendUnit(out, unit);
    } else {
        for (ByteView unit : sps)
            appendUnit(out, unit);
        for (ByteView unit : pps)
            appendUnit(out, unit);
    }
    for (ByteView unit : body)
        appendUnit(out, unit);
    return out;
}

}  // namespace corvane
