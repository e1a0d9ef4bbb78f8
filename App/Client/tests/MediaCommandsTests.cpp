#include "App/Client/MediaCommands.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace corvane {
namespace {

TEST(StreamRequest, MaxSizeMustBeWidthByHeight)
{
    const char* good[] = {"1280x720", "64x64", "3840x2160"};
    const char* bad[] = {"1280",       "x720",  "1280x",     "0x720",   "1280x0",
                         "1280x720x3", "-5x10", "12 80x720", "1e3x720", "200000x100"};
    for (const char* size : good) {
        StreamRequest request;
        request.maxSize = size;
        EXPECT_NO_THROW(checkStreamRequest(request)) << size;
    }
    for (const char* size : bad) {
        StreamRequest request;
        request.maxSize = size;
        EXPECT_THROW(checkStreamRequest(request), std::invalid_argument) << size;
    }
}

}  // namespace
}  // namespace corvane
