#pragma once

#include "Services/FileConnectionHandler.h"
#include "Services/UploadSink.h"
#include "Support/Crypto.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace corvane {

// One running upload; the handler's mutex guards it.
struct FileConnectionHandler::Upload {
    std::uint32_t id = 0;
    std::string directory;
    std::string finalName;
    std::string finalPath;
    std::int64_t size = 0;
    std::optional<double> modified;
    UploadConflict conflict = UploadConflict::rename;
    std::unique_ptr<UploadSink> sink;  // dropping it removes the temporary file unless placed
    crypto::Sha256 hasher;
    std::int64_t received = 0;
    std::uint32_t nextChunk = 0;
    Clock::time_point started = Clock::now();
    std::optional<Clock::time_point> lastReport;
    std::string key;
};

}  // namespace corvane
