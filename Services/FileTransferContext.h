#pragma once

#include "Files/PathPolicy.h"
#include "Services/BlockingPool.h"
#include "Services/FileTransferConstants.h"
#include "Services/SessionManager.h"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace corvane {

// Everything the file server and its handlers use from the rest of the host.
struct FileTransferContext {
    std::shared_ptr<SessionManager> sessions;  // required
    // Runs the download pumps (a strand each) and the delayed cancel of a refused hello. Required.
    boost::asio::any_io_executor executor;
    // Where an upload without "destDir" goes; default "~/Downloads".
    std::function<std::string()> defaultUploadDirectory;
    // The roots client paths must stay in; default PathPolicy::Context::current(true).
    std::function<PathPolicy::Context()> pathContext;
    std::chrono::milliseconds refusalCloseDelay = filexfer::kRefusalCloseDelay;
    // Finishes uploads (waits for their writes, flushes, places) off the connection's queue, so that
    // the flushes of several files overlap. The server makes one when none is given; without one
    // the work is posted to `executor`.
    std::shared_ptr<BlockingPool> diskPool;
};

}  // namespace corvane
