#include "Services/tests/FileHandlerFixture.h"

#include "Services/UploadSink.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane {
namespace {

using namespace corvane::testing;
namespace fs = std::filesystem;

// --- hello

struct HelloCase {
    const char* name;
    Bytes frame;
};

TEST_F(FileTransferTest, EveryBadHelloIsRefusedAndTheConnectionCancelled)
{
    const std::vector<HelloCase> cases = {
        {"unknown token", jsonFrame(FileFrameType::json, 0, {{"sessionToken", std::string(32, 'a')}})},
        {"missing token", jsonFrame(FileFrameType::json, 0, {{"token", token}})},
        {"token not a string", jsonFrame(FileFrameType::json, 0, {{"sessionToken", 5}})},
        {"not JSON", FileFrameHeader::encode(0, 0, 0, toBytes("{nope"))},
        {"chunk before hello", FileFrameHeader::encode(rawValue(FileFrameType::chunk), 1, 0, toBytes("abc"))},
        {"upload before hello", jsonFrame(FileFrameType::uploadBegin, 1, {{"sessionToken", token}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(std::make_shared<FakeTransportConnection>());
        deliver(c.frame);
        auto reply = take();
        ASSERT_EQ(reply.size(), 1u);
        EXPECT_EQ(reply[0].header.type, rawValue(FileFrameType::json));
        EXPECT_EQ(
            reply[0].json(),
            nlohmann::json({{"ok", false}, {"code", "AUTH_REQUIRED"}, {"message", "invalid sessionToken"}}));
        // The fake completes the refusal's send at once, which cancels.
        EXPECT_TRUE(conn->closed());
        EXPECT_FALSE(handler->isAttached());
    }
}

TEST_F(FileTransferTest, HelloAttachesToTheSessionAndCloseDetaches)
{
    attach();
    EXPECT_EQ(sessions->summaries().at(0).streams, 1u);
    conn->endInput();
    conn->run();
    EXPECT_EQ(sessions->summaries().at(0).streams, 0u);
}

TEST_F(FileTransferTest, EndingTheSessionCancelsTheFileConnection)
{
    attach();
    sessions->end(token);
    EXPECT_TRUE(conn->closed());
}

// --- uploads

TEST_F(FileTransferTest, UploadsOfEdgeSizesArePlacedWithTheirDigest)
{
    attach();
    std::uint32_t id = 1;
    // The last size crosses the point where written data is first handed to the disk.
    const std::size_t pastWriteback = UploadSink::kWritebackStep + 65'537;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65'535}, std::size_t{65'536},
                             std::size_t{65'537}, std::size_t{200'000}, pastWriteback}) {
        SCOPED_TRACE(size);
        const auto content = randomBytes(size, static_cast<std::uint32_t>(size));
        const auto name = "f" + std::to_string(size) + ".bin";
        auto reply = upload(id++, name, content);
        const auto path = (uploads / name).string();
        EXPECT_EQ(reply, nlohmann::json(
                             {{"ok", true}, {"path", path}, {"size", size}, {"sha256", sha256Hex(content)}}));
        EXPECT_EQ(readFile(path), content);
    }
    EXPECT_TRUE(tempFilesIn(uploads).empty());
    EXPECT_TRUE(progress.empty());
}

TEST_F(FileTransferTest, UploadBeginAnnouncesPathAndChunkSizeAndSetsModifiedTime)
{
    attach();
    deliver(FileFrameType::uploadBegin, 3,
            {{"fileName", "a b ü.txt"}, {"size", 2}, {"modified", 1'600'000'000.5}});
    auto begin = takeOne();
    EXPECT_EQ(begin.json(),
              nlohmann::json(
                  {{"accepted", true}, {"path", (uploads / "a b ü.txt").string()}, {"chunkSize", 65536}}));
    ASSERT_EQ(progress.size(), 1u);
    const auto& entry = progress.begin()->second;
    EXPECT_TRUE(entry.id.starts_with("up-FAKE-127.0.0.1:50000-3"));
    EXPECT_TRUE(entry.isUpload);
    EXPECT_EQ(entry.total, 2);
    chunk(3, 0, toBytes("hi"));
    deliver(FileFrameType::complete, 3, {{"sha256", sha256Hex(toBytes("hi"))}});
    take();
    struct stat st {};
    ASSERT_EQ(::stat((uploads / "a b ü.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
    EXPECT_TRUE(progress.empty());
}

TEST_F(FileTransferTest, DigestIsAcceptedInUpperCase)
{
    attach();
    deliver(FileFrameType::uploadBegin, 1, {{"fileName", "x"}, {"size", 1}});
    take();
    chunk(1, 0, toBytes("x"));
    auto digest = sha256Hex(toBytes("x"));
    std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
    deliver(FileFrameType::complete, 1, {{"sha256", digest}});
    EXPECT_EQ(takeOne().json()["ok"], true);
}

TEST_F(FileTransferTest, RefusedUploadBeginsGiveTheirCodeAndTheConnectionKeepsServing)
{
    fs::create_directories(sandbox.home / "ro");
    Sandbox::write(uploads / "taken.txt", "old");
    Sandbox::write(sandbox.home / "plain", "x");
    fs::create_directory_symlink(sandbox.outside, sandbox.home / "escape");
    const std::string up = uploads.string();
    const std::string top = sandbox.top.string();
    const std::string badRequest = "BAD_REQUEST", invalid = "fileName and size required";
    const std::vector<BeginCase> cases = {
        {"name only slashes", {{"fileName", "///"}, {"size", 1}}, badRequest, invalid},
        {"name dot dot", {{"fileName", ".."}, {"size", 1}}, badRequest, invalid},
        {"name with NUL", {{"fileName", std::string("a\0b", 3)}, {"size", 1}}, badRequest, invalid},
        {"empty name", {{"fileName", ""}, {"size", 1}}, badRequest, invalid},
        {"blank name", {{"fileName", "   "}, {"size", 1}}, badRequest, invalid},
        {"name not a string", {{"fileName", 7}, {"size", 1}}, badRequest, invalid},
        {"no size", {{"fileName", "a"}}, badRequest, invalid},
        {"negative size", {{"fileName", "a"}, {"size", -1}}, badRequest, invalid},
        {"huge size", {{"fileName", "a"}, {"size", 1e30}}, badRequest, invalid},
        {"size 2^63", {{"fileName", "a"}, {"size", 9223372036854775808.0}}, badRequest, invalid},
        {"fractional size", {{"fileName", "a"}, {"size", 1.5}}, badRequest, invalid},
        {"size as NaN text", {{"fileName", "a"}, {"size", "nan"}}, badRequest, invalid},
        {"size infinite", {{"fileName", "a"}, {"size", "1e999"}}, badRequest, invalid},
        {"modified huge", {{"fileName", "a"}, {"size", 1}, {"modified", 1e30}}, badRequest, invalid},
        {"modified very negative",
         {{"fileName", "a"}, {"size", 1}, {"modified", -1e300}},
         badRequest,
         invalid},
        {"modified NaN", {{"fileName", "a"}, {"size", 1}, {"modified", "nan"}}, badRequest, invalid},
        {"modified infinite", {{"fileName", "a"}, {"size", 1}, {"modified", "-inf"}}, badRequest, invalid},
        {"outside the roots",
         {{"fileName", "a"}, {"size", 1}, {"destDir", top + "/outside"}},
         "ACCESS_DENIED",
         "access outside allowed directories: " + top + "/outside"},
        {"dot dot out of home",
         {{"fileName", "a"}, {"size", 1}, {"destDir", "~/../outside"}},
         "ACCESS_DENIED",
         "access outside allowed directories: " + top + "/outside"},
        {"link out of home",
         {{"fileName", "a"}, {"size", 1}, {"destDir", "~/escape"}},
         "ACCESS_DENIED",
         "access outside allowed directories: " + top + "/outside"},
        {"relative path",
         {{"fileName", "a"}, {"size", 1}, {"destDir", "up"}},
         badRequest,
         "path must be absolute or start with ~"},
        {"missing directory",
         {{"fileName", "a"}, {"size", 1}, {"destDir", "~/nope"}},
         "NOT_FOUND",
         "destination directory not found: " + (sandbox.home / "nope").string()},
        {"file as directory",
         {{"fileName", "a"}, {"size", 1}, {"destDir", "~/plain"}},
         "NOT_FOUND",
         "destination directory not found: " + (sandbox.home / "plain").string()},
        {"taken with fail",
         {{"fileName", "taken.txt"}, {"size", 1}, {"conflict", "fail"}},
         "ALREADY_EXISTS",
         "file exists: " + up + "/taken.txt"},
        {"more than the disk",
         {{"fileName", "a"}, {"size", 9'000'000'000'000'000'000}},
         "DISK_FULL",
         "not enough disk space"},
    };
    attach();
    std::uint32_t id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        deliver(FileFrameType::uploadBegin, id, c.payload);
        expectAbort(takeOne(), id, c.code, c.message);
        ++id;
        EXPECT_EQ(upload(id, "ok.txt", toBytes("fine"), {{"conflict", "overwrite"}})["ok"], true);
        ++id;
    }
    EXPECT_EQ(readFile(uploads / "taken.txt"), toBytes("old"));
    EXPECT_FALSE(fs::exists(sandbox.outside / "a"));
    EXPECT_TRUE(tempFilesIn(uploads).empty());
}

TEST_F(FileTransferTest, UnwritableDirectoryIsRefused)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes anywhere; the read-only mount case runs in integration";
    fs::create_directories(sandbox.home / "ro");
    fs::permissions(sandbox.home / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    attach();
    deliver(FileFrameType::uploadBegin, 1, {{"fileName", "a"}, {"size", 1}, {"destDir", "~/ro"}});
    expectAbort(takeOne(), 1, "ACCESS_DENIED", "directory not writable: " + (sandbox.home / "ro").string());
}

TEST_F(FileTransferTest, IdentifierInUseIsRefusedForUploadsAndDownloads)
{
    attach();
    Sandbox::write(sandbox.home / "d.txt", "data");
    deliver(FileFrameType::uploadBegin, 5, {{"fileName", "a"}, {"size", 3}});
    take();
    deliver(FileFrameType::uploadBegin, 5, {{"fileName", "b"}, {"size", 3}});
    expectAbort(takeOne(), 5, "BAD_REQUEST", "transferId in use");
    deliver(FileFrameType::downloadBegin, 5, {{"path", "~/d.txt"}});
    expectAbort(takeOne(), 5, "BAD_REQUEST", "transferId in use");
    // The first upload is untouched by the refusals.
    chunk(5, 0, toBytes("abc"));
    deliver(FileFrameType::complete, 5, {{"sha256", sha256Hex(toBytes("abc"))}});
    EXPECT_EQ(takeOne().json()["ok"], true);
}

struct ChunkCase {
    const char* name;
    std::function<void(FileTransferTest&)> act;  // after a begin of id 1, size 10
    std::string code;
    std::string message;
};

TEST_F(FileTransferTest, FailedUploadsLeaveNoFileAndTheConnectionKeepsServing)
{
    const auto ten = toBytes("0123456789");
    const std::string tenDigest = sha256Hex(ten);
    auto emptyDigest = sha256Hex({});
    const std::vector<ChunkCase> cases = {
        {"chunk 1 before 0", [](FileTransferTest& t) { t.chunk(1, 1, toBytes("56789")); }, "OUT_OF_ORDER",
         "expected chunk 0, got 1"},
        {"repeated chunk",
         [](FileTransferTest& t) {
             t.chunk(1, 0, toBytes("01234"));
             t.chunk(1, 0, toBytes("56789"));
         },
         "OUT_OF_ORDER", "expected chunk 1, got 0"},
        {"size overrun", [](FileTransferTest& t) { t.chunk(1, 0, toBytes("0123456789A")); }, "SIZE_MISMATCH",
         "received more than declared size"},
        {"short at complete",
         [&](FileTransferTest& t) {
             t.chunk(1, 0, toBytes("01234"));
             t.deliver(FileFrameType::complete, 1, {{"sha256", tenDigest}});
         },
         "SIZE_MISMATCH", "expected 10 bytes, got 5"},
        {"no digest",
         [&](FileTransferTest& t) {
             t.chunk(1, 0, toBytes("0123456789"));
             t.deliver(FileFrameType::complete, 1, nlohmann::json::object());
         },
         "CHECKSUM_MISMATCH", "sha256 mismatch (host " + tenDigest + ")"},
        {"digest not a string",
         [&](FileTransferTest& t) {
             t.chunk(1, 0, toBytes("0123456789"));
             t.deliver(FileFrameType::complete, 1, {{"sha256", 12}});
         },
         "CHECKSUM_MISMATCH", "sha256 mismatch (host " + tenDigest + ")"},
        {"wrong digest",
         [&](FileTransferTest& t) {
             t.chunk(1, 0, toBytes("0123456789"));
             t.deliver(FileFrameType::complete, 1, {{"sha256", emptyDigest}});
         },
         "CHECKSUM_MISMATCH", "sha256 mismatch (host " + tenDigest + ")"},
    };
    attach();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        deliver(FileFrameType::uploadBegin, 1, {{"fileName", "ten.txt"}, {"size", 10}});
        take();
        EXPECT_EQ(tempFilesIn(uploads).size(), 1u);
        c.act(*this);
        expectAbort(take().back(), 1, c.code, c.message);
        EXPECT_TRUE(tempFilesIn(uploads).empty());
        EXPECT_FALSE(fs::exists(uploads / "ten.txt"));
        EXPECT_TRUE(progress.empty());
        // The identifier is free again and the connection still works.
        EXPECT_EQ(upload(1, "after.txt", ten, {{"conflict", "overwrite"}})["ok"], true);
    }
}

TEST_F(FileTransferTest, ChunkForNoUploadIsUnknownTransfer)
{
    attach();
    chunk(99, 0, toBytes("x"));
    expectAbort(takeOne(), 99, "UNKNOWN_TRANSFER", "no such upload");
    EXPECT_EQ(upload(1, "a", toBytes("a"))["ok"], true);
}

TEST_F(FileTransferTest, ConflictRulesRenameOverwriteAndFail)
{
    attach();
    EXPECT_EQ(upload(1, "report.pdf", toBytes("one"))["path"], (uploads / "report.pdf").string());
    EXPECT_EQ(upload(2, "report.pdf", toBytes("two"))["path"], (uploads / "report (1).pdf").string());
    EXPECT_EQ(upload(3, "report.pdf", toBytes("3"), {{"conflict", "whatever"}})["path"],
              (uploads / "report (2).pdf").string());
    EXPECT_EQ(upload(4, "README", toBytes("r"))["path"], (uploads / "README").string());
    EXPECT_EQ(upload(5, "README", toBytes("r"))["path"], (uploads / "README (1)").string());
    EXPECT_EQ(upload(6, "report.pdf", toBytes("new"), {{"conflict", "overwrite"}})["path"],
              (uploads / "report.pdf").string());
    EXPECT_EQ(readFile(uploads / "report.pdf"), toBytes("new"));
    EXPECT_EQ(readFile(uploads / "report (1).pdf"), toBytes("two"));
}

TEST_F(FileTransferTest, FileAppearingDuringUploadIsNeverOverwrittenUnlessAsked)
{
    attach();
    for (const char* conflict : {"rename", "fail"}) {
        SCOPED_TRACE(conflict);
        fs::remove_all(uploads);
        fs::create_directories(uploads);
        deliver(FileFrameType::uploadBegin, 1,
                {{"fileName", "race.txt"}, {"size", 3}, {"conflict", conflict}});
        take();
        Sandbox::write(uploads / "race.txt", "theirs");
        Sandbox::write(uploads / "race (1).txt", "theirs too");
        chunk(1, 0, toBytes("new"));
        deliver(FileFrameType::complete, 1, {{"sha256", sha256Hex(toBytes("new"))}});
        EXPECT_EQ(takeOne().json()["path"], (uploads / "race (2).txt").string());
        EXPECT_EQ(readFile(uploads / "race.txt"), toBytes("theirs"));
        EXPECT_EQ(readFile(uploads / "race (1).txt"), toBytes("theirs too"));
        EXPECT_EQ(readFile(uploads / "race (2).txt"), toBytes("new"));
    }
    deliver(FileFrameType::uploadBegin, 2,
            {{"fileName", "late.txt"}, {"size", 3}, {"conflict", "overwrite"}});
    take();
    Sandbox::write(uploads / "late.txt", "theirs");
    chunk(2, 0, toBytes("new"));
    deliver(FileFrameType::complete, 2, {{"sha256", sha256Hex(toBytes("new"))}});
    EXPECT_EQ(takeOne().json()["path"], (uploads / "late.txt").string());
    EXPECT_EQ(readFile(uploads / "late.txt"), toBytes("new"));
}

TEST_F(FileTransferTest, CancelAndCloseDuringUploadRemoveTheTemporaryFile)
{
    attach();
    deliver(FileFrameType::uploadBegin, 1, {{"fileName", "c.bin"}, {"size", 100}});
    chunk(1, 0, randomBytes(50, 1));
    take();
    deliver(FileFrameType::abort, 1, nlohmann::json::object());
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(tempFilesIn(uploads).empty());
    EXPECT_FALSE(fs::exists(uploads / "c.bin"));
    EXPECT_TRUE(progress.empty());

    deliver(FileFrameType::abort, 77, nlohmann::json::object());  // unknown: ignored
    deliver(FileFrameType::uploadBegin, 2, {{"fileName", "d.bin"}, {"size", 100}});
    chunk(2, 0, randomBytes(50, 1));
    EXPECT_EQ(tempFilesIn(uploads).size(), 1u);
    conn->endInput();
    conn->run();
    EXPECT_TRUE(tempFilesIn(uploads).empty());
    EXPECT_FALSE(fs::exists(uploads / "d.bin"));
    EXPECT_TRUE(progress.empty());
}

TEST_F(FileTransferTest, UnknownFrameTypeIsIgnored)
{
    attach();
    deliver(FileFrameHeader::encode(42, 1, 0, toBytes("junk")));
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(upload(1, "a", toBytes("a"))["ok"], true);
}

}  // namespace
}  // namespace corvane
