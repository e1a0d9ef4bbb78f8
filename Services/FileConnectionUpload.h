#pragma once

#include "Services/FileConnectionHandler.h"
#include "Services/UploadSink.h"
#include "Services/UploadSinkPipeline.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace corvane {

// One running upload; the handler's mutex guards it. While it finishes, the disk work holds the sink
// and pipeline too, so dropping the record mid-flush removes the temporary file once the flush ends.
struct FileConnectionHandler::Upload {
    std::uint32_t id = 0;
    std::uint64_t serial = 0;  // tells a record from a later one under the same identifier
    std::string directory;
    std::string finalName;
    std::string finalPath;
    std::int64_t size = 0;
    std::optional<double> modified;
    UploadConflict conflict = UploadConflict::rename;
    std::shared_ptr<UploadSink> sink;  // dropping it removes the temporary file unless placed
    std::shared_ptr<UploadSinkPipeline> pipeline;
    bool finishing = false;  // complete accepted; flushing and placing off the connection's queue
    std::int64_t received = 0;
    std::uint32_t nextChunk = 0;
    Clock::time_point started = Clock::now();
    std::optional<Clock::time_point> lastReport;
    std::string key;
};

}  // namespace corvane
