#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace corvane {

// One running transfer as the host's window shows it.
struct TransferProgress {
    std::string id;  // the progress key: "up-" or "down-", connection id, "-", transfer id
    std::string fileName;
    bool isUpload = false;
    std::int64_t total = 0;
    std::int64_t done = 0;
    double bytesPerSecond = 0;

    bool operator==(const TransferProgress&) const = default;
};

// No progress means the transfer under that key has ended.
using ProgressHandler = std::function<void(const std::optional<TransferProgress>&, const std::string& key)>;

}  // namespace corvane

template <>
struct std::hash<corvane::TransferProgress> {
    std::size_t operator()(const corvane::TransferProgress& p) const noexcept
    {
        std::size_t seed = 0;
        auto mix = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
        mix(std::hash<std::string>{}(p.id));
        mix(std::hash<std::string>{}(p.fileName));
        mix(std::hash<bool>{}(p.isUpload));
        mix(std::hash<std::int64_t>{}(p.total));
        mix(std::hash<std::int64_t>{}(p.done));
        mix(std::hash<double>{}(p.bytesPerSecond));
        return seed;
    }
};
