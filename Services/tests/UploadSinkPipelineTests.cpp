#include "Services/UploadSinkPipeline.h"
#include "Services/tests/FileTestSupport.h"

#include "Files/tests/Sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <csignal>

namespace corvane {
namespace {

using namespace corvane::testing;
namespace fs = std::filesystem;

struct Mode {
    const char* name;
    bool threaded;
};
const Mode kModes[] = {{"inline", false}, {"threaded", true}};

class UploadSinkPipelineTest : public ::testing::Test {
public:
    std::shared_ptr<UploadSink> makeSink()
    {
        UniqueFd dir(::open(sandbox.home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        return std::make_shared<UploadSink>(std::move(dir), sandbox.home.string(), "x.bin");
    }

    Sandbox sandbox;
};

TEST_F(UploadSinkPipelineTest, WritesAndHashesEveryChunkInOrder)
{
    for (const auto& mode : kModes) {
        SCOPED_TRACE(mode.name);
        auto sink = makeSink();
        Bytes all;
        {
            UploadSinkPipeline pipeline(sink, mode.threaded);
            // More chunks than the queue holds, of uneven sizes.
            for (std::uint32_t i = 0; i < 3 * UploadSinkPipeline::kQueuedChunks + 5; ++i) {
                auto chunk = randomBytes(1 + i * 997 % 70'000, i);
                all.insert(all.end(), chunk.begin(), chunk.end());
                pipeline.push(std::make_shared<const Bytes>(std::move(chunk)));
            }
            EXPECT_EQ(crypto::hexEncode(pipeline.drain()), sha256Hex(all));
        }
        EXPECT_EQ(readFile(sink->tempPath()), all);
    }
}

TEST_F(UploadSinkPipelineTest, FirstWriteFailureIsReportedAndNothingIsWrittenAfterIt)
{
    // Writes past the file-size limit fail with EFBIG, as a full disk fails with ENOSPC.
    constexpr rlim_t kLimit = 300'000;
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    for (const auto& mode : kModes) {
        SCOPED_TRACE(mode.name);
        auto sink = makeSink();
        rlimit limited = previous;
        limited.rlim_cur = kLimit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        std::error_code failure;
        {
            UploadSinkPipeline pipeline(sink, mode.threaded);
            try {
                for (std::uint32_t i = 0; i < 20; ++i)
                    pipeline.push(std::make_shared<const Bytes>(randomBytes(65'536, i)));
                pipeline.drain();
            } catch (const std::system_error& e) {
                failure = e.code();
            }
            // Later calls keep reporting it.
            EXPECT_THROW(pipeline.push(std::make_shared<const Bytes>(Bytes(1))), std::system_error);
        }
        ::setrlimit(RLIMIT_FSIZE, &previous);
        EXPECT_EQ(failure.value(), EFBIG) << failure.message();
        EXPECT_LE(fs::file_size(sink->tempPath()), kLimit);
    }
    std::signal(SIGXFSZ, previousHandler);
}

TEST_F(UploadSinkPipelineTest, DroppingItMidStreamStopsTheThreadsAndTheSinkRemovesItsFile)
{
    auto sink = makeSink();
    const auto temp = sink->tempPath();
    {
        UploadSinkPipeline pipeline(sink, true);
        for (std::uint32_t i = 0; i < UploadSinkPipeline::kQueuedChunks; ++i)
            pipeline.push(std::make_shared<const Bytes>(randomBytes(65'536, i)));
    }
    EXPECT_TRUE(fs::exists(temp));
    sink.reset();
    EXPECT_FALSE(fs::exists(temp));
}

}  // namespace
}  // namespace corvane
