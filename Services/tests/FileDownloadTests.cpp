#include "Services/FileTransferServer.h"
#include "Services/tests/ControlTestSupport.h"
#include "Services/tests/FileHandlerFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace corvane {
namespace {

using namespace corvane::testing;
namespace fs = std::filesystem;

// --- downloads

TEST_F(FileTransferTest, DownloadSendsChunksAndCompleteAndKeepsTheIdUntilAcknowledged)
{
    attach();
    const auto content = randomBytes(65'537, 3);
    writeFile(sandbox.home / "big.bin", content);
    auto got = download(4, "~/big.bin");
    EXPECT_EQ(got.begin["fileName"], "big.bin");
    EXPECT_EQ(got.begin["size"], 65'537);
    EXPECT_EQ(got.begin["chunkSize"], 65'536);
    EXPECT_EQ(got.begin["totalChunks"], 2);
    EXPECT_TRUE(got.begin["modified"].is_number_integer());
    EXPECT_EQ(got.indexes, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(got.bytes, content);
    EXPECT_EQ(got.last.header.type, rawValue(FileFrameType::complete));
    EXPECT_EQ(got.last.json(), nlohmann::json({{"sha256", sha256Hex(content)}, {"size", 65'537}}));
    EXPECT_TRUE(progress.empty());

    deliver(FileFrameType::downloadBegin, 4, {{"path", "~/big.bin"}});
    expectAbort(takeOne(), 4, "BAD_REQUEST", "transferId in use");
    deliver(FileFrameType::complete, 4, nlohmann::json::object());
    EXPECT_EQ(download(4, "~/big.bin").bytes, content);
}

TEST_F(FileTransferTest, EmptyFileDownloadsAsNoChunks)
{
    attach();
    writeFile(sandbox.home / "empty", {});
    auto got = download(1, "~/empty");
    EXPECT_EQ(got.begin["totalChunks"], 0);
    EXPECT_TRUE(got.indexes.empty());
    EXPECT_EQ(got.last.json(), nlohmann::json({{"sha256", sha256Hex({})}, {"size", 0}}));
}

TEST_F(FileTransferTest, RefusedDownloadsGiveTheirCode)
{
    fs::create_directory_symlink(sandbox.outside / "secret.txt", sandbox.home / "secret-link");
    ::mkfifo((sandbox.home / "pipe").c_str(), 0600);
    const std::string home = sandbox.home.string(), top = sandbox.top.string();
    const std::vector<BeginCase> cases = {
        {"missing", {{"path", "~/nope.txt"}}, "NOT_FOUND", "not found: " + home + "/nope.txt"},
        {"under a file", {{"path", "~/pipe/x"}}, "NOT_FOUND", "not found: " + home + "/pipe/x"},
        {"directory", {{"path", "~/up"}}, "BAD_REQUEST", "directories cannot be downloaded directly"},
        {"no path is home, a directory", nlohmann::json::object(), "BAD_REQUEST",
         "directories cannot be downloaded directly"},
        {"outside",
         {{"path", top + "/outside/secret.txt"}},
         "ACCESS_DENIED",
         "access outside allowed directories: " + top + "/outside/secret.txt"},
        {"link outside",
         {{"path", "~/secret-link"}},
         "ACCESS_DENIED",
         "access outside allowed directories: " + top + "/outside/secret.txt"},
        {"fifo", {{"path", "~/pipe"}}, "ACCESS_DENIED", "cannot read " + home + "/pipe"},
        {"NUL in path", {{"path", std::string("~/a\0b", 5)}}, "BAD_REQUEST", "path contains a NUL character"},
    };
    attach();
    Sandbox::write(sandbox.home / "ok.txt", "ok");
    std::uint32_t id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        deliver(FileFrameType::downloadBegin, id, c.payload);
        expectAbort(takeOne(), id, c.code, c.message);
        EXPECT_EQ(download(id + 1, "~/ok.txt").bytes, toBytes("ok"));
        id += 2;
    }
}

TEST_F(FileTransferTest, UnreadableFileIsAccessDenied)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root reads anything";
    Sandbox::write(sandbox.home / "locked", "x");
    fs::permissions(sandbox.home / "locked", fs::perms::none);
    attach();
    deliver(FileFrameType::downloadBegin, 1, {{"path", "~/locked"}});
    expectAbort(takeOne(), 1, "ACCESS_DENIED", "cannot read " + (sandbox.home / "locked").string());
}

TEST_F(FileTransferTest, FileChangingDuringDownloadEndsWithSizeMismatch)
{
    for (bool grow : {false, true}) {
        SCOPED_TRACE(grow ? "grows" : "shrinks");
        open(std::make_shared<StalledConnection>());
        auto stalled = std::static_pointer_cast<StalledConnection>(conn);
        attach();
        stalled->releaseAll();
        writeFile(sandbox.home / "moving.bin", randomBytes(10 * filexfer::kChunkSize, 4));
        deliver(FileFrameType::downloadBegin, 1, {{"path", "~/moving.bin"}});
        if (grow) {
            std::ofstream(sandbox.home / "moving.bin", std::ios::app) << "more";
        } else {
            fs::resize_file(sandbox.home / "moving.bin", 5 * filexfer::kChunkSize + 3);
        }
        for (int i = 0; i < 20 && stalled->held() > 0; ++i) {
            stalled->releaseAll();
            drain();
        }
        auto got = collect(1, take());
        expectAbort(got.last, 1, "SIZE_MISMATCH", "file changed during transfer");
        EXPECT_LE(got.bytes.size(), 10 * filexfer::kChunkSize);
        EXPECT_TRUE(progress.empty());
    }
}

TEST_F(FileTransferTest, DownloadKeepsAtMostFourChunksInFlight)
{
    open(std::make_shared<StalledConnection>());
    auto stalled = std::static_pointer_cast<StalledConnection>(conn);
    attach();
    stalled->releaseAll();
    writeFile(sandbox.home / "big.bin", randomBytes(40 * filexfer::kChunkSize, 5));
    deliver(FileFrameType::downloadBegin, 1, {{"path", "~/big.bin"}});
    auto frames = take();
    EXPECT_EQ(collect(1, frames).indexes.size(), std::size_t(filexfer::kMaxChunksInFlight));
    stalled->releaseAll();
    drain();
    EXPECT_EQ(collect(1, take()).indexes, (std::vector<std::uint32_t>{4, 5, 6, 7}));
}

TEST_F(FileTransferTest, CompleteOrAbortOfARunningDownloadStopsItsPump)
{
    const auto first = randomBytes(30 * filexfer::kChunkSize, 6);
    const auto second = randomBytes(70'000, 7);
    writeFile(sandbox.home / "first.bin", first);
    writeFile(sandbox.home / "second.bin", second);
    for (auto type : {FileFrameType::complete, FileFrameType::abort}) {
        SCOPED_TRACE(rawValue(type));
        open(std::make_shared<StalledConnection>());
        auto stalled = std::static_pointer_cast<StalledConnection>(conn);
        attach();
        stalled->releaseAll();
        deliver(FileFrameType::downloadBegin, 9, {{"path", "~/first.bin"}});
        ASSERT_FALSE(collect(9, take()).indexes.empty());
        deliver(type, 9, nlohmann::json::object());
        // The reused identifier at once, while the old pump still has sends to complete.
        deliver(FileFrameType::downloadBegin, 9, {{"path", "~/second.bin"}});
        for (int i = 0; i < 20 && stalled->held() > 0; ++i) {
            stalled->releaseAll();
            drain();
        }
        auto got = collect(9, take());
        EXPECT_EQ(got.begin["size"], second.size());
        EXPECT_EQ(got.indexes, (std::vector<std::uint32_t>{0, 1}));
        EXPECT_EQ(got.bytes, second);
        EXPECT_EQ(got.last.json()["sha256"], sha256Hex(second));
        EXPECT_TRUE(progress.empty());
    }
}

TEST_F(FileTransferTest, ClosingDuringDownloadStopsThePumpAndWithdrawsProgress)
{
    open(std::make_shared<StalledConnection>());
    auto stalled = std::static_pointer_cast<StalledConnection>(conn);
    attach();
    stalled->releaseAll();
    writeFile(sandbox.home / "big.bin", randomBytes(20 * filexfer::kChunkSize, 8));
    deliver(FileFrameType::downloadBegin, 1, {{"path", "~/big.bin"}});
    take();
    conn->endInput();
    conn->run();
    stalled->releaseAll();
    drain();
    EXPECT_TRUE(collect(1, take()).indexes.empty());
    EXPECT_TRUE(progress.empty());
    EXPECT_FALSE(ended.empty());
}

TEST_F(FileTransferTest, InterleavedTransfersOnOneConnection)
{
    attach();
    const auto a = randomBytes(3 * filexfer::kChunkSize + 5, 10);
    const auto b = randomBytes(2 * filexfer::kChunkSize, 11);
    const auto d = randomBytes(150'000, 12);
    writeFile(sandbox.home / "d.bin", d);
    deliver(FileFrameType::uploadBegin, 1, {{"fileName", "a.bin"}, {"size", a.size()}});
    deliver(FileFrameType::uploadBegin, 2, {{"fileName", "b.bin"}, {"size", b.size()}});
    conn->feed(jsonFrame(FileFrameType::downloadBegin, 3, {{"path", "~/d.bin"}}));
    for (std::uint32_t i = 0; i < 4; ++i) {
        auto off = i * filexfer::kChunkSize;
        conn->feed(FileFrameHeader::encode(
            rawValue(FileFrameType::chunk), 1, i,
            ByteView(a).subspan(off, std::min(filexfer::kChunkSize, a.size() - off))));
        if (i < 2)
            conn->feed(FileFrameHeader::encode(rawValue(FileFrameType::chunk), 2, i,
                                               ByteView(b).subspan(off, filexfer::kChunkSize)));
    }
    conn->run();
    drain();
    deliver(FileFrameType::complete, 2, {{"sha256", sha256Hex(b)}});
    deliver(FileFrameType::complete, 1, {{"sha256", sha256Hex(a)}});
    auto frames = take();
    EXPECT_EQ(collect(3, frames).bytes, d);
    EXPECT_EQ(collect(1, frames).last.json()["ok"], true);
    EXPECT_EQ(collect(2, frames).last.json()["ok"], true);
    EXPECT_EQ(readFile(uploads / "a.bin"), a);
    EXPECT_EQ(readFile(uploads / "b.bin"), b);
}

// --- server

TEST(FileTransferServerTest, AcceptsConnectionsAndStopEndsThem)
{
    boost::asio::io_context io;
    FakeProvider provider;
    FileTransferContext context;
    context.sessions = std::make_shared<SessionManager>();
    context.executor = io.get_executor();
    auto server = std::make_shared<FileTransferServer>(provider, context);
    server->start();
    ASSERT_TRUE(provider.last);
    auto connection = std::make_shared<FakeTransportConnection>();
    provider.last->connect(connection);
    EXPECT_EQ(server->handlerCount(), 1u);
    EXPECT_EQ(connection->startCount, 1);
    server->stop();
    EXPECT_EQ(server->handlerCount(), 0u);
    EXPECT_TRUE(connection->closed());
    EXPECT_EQ(provider.last->stopCount, 1);

    FakeProvider failing;
    failing.failStart = true;
    auto refused = std::make_shared<FileTransferServer>(failing, context);
    EXPECT_THROW(refused->start(), TransportError);
    EXPECT_FALSE(refused->listener());
}

}  // namespace
}  // namespace corvane
