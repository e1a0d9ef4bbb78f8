#include "Files/tests/Sandbox.h"
#include "Network/DirectTransportProvider.h"
#include "Network/IoPool.h"
#include "Network/TCPTransportListener.h"
#include "Network/tests/integration/TcpTestSupport.h"
#include "Services/FileTransferServer.h"
#include "Services/SessionManager.h"
#include "Services/tests/FileTestSupport.h"
#include "fakes/FakeTransportConnection.h"

#include <gtest/gtest.h>

#include <map>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace corvane {
namespace {

using namespace corvane::testing;
namespace fs = std::filesystem;

class FileTransferTcpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uploads = sandbox.home / "up";
        fs::create_directories(uploads);
        FileTransferContext context;
        context.sessions = sessions;
        context.executor = pool.context().get_executor();
        context.defaultUploadDirectory = [this] { return uploads.string(); };
        context.pathContext = [this] { return sandbox.context(); };
        server = std::make_shared<FileTransferServer>(provider, std::move(context));
        server->start();
        port = dynamic_cast<TCPTransportListener&>(*server->listener()).port();
    }

    void TearDown() override
    {
        server->stop();
        sessions->endAll();
    }

    std::unique_ptr<Client> connect()
    {
        auto client = std::make_unique<Client>("127.0.0.1", port);
        EXPECT_TRUE(client->connected());
        return client;
    }

    static std::optional<SentFrame> readFrame(Client& client)
    {
        auto header = client.read(FileFrameHeader::kSize);
        if (header.size() != FileFrameHeader::kSize) return std::nullopt;
        SentFrame frame{FileFrameHeader::parse(header), {}};
        frame.payload = client.read(frame.header.length);
        if (frame.payload.size() != frame.header.length) return std::nullopt;
        return frame;
    }

    static nlohmann::json readJson(Client& client, FileFrameType type, std::uint32_t id)
    {
        auto frame = readFrame(client);
        if (!frame) {
            ADD_FAILURE() << "no frame";
            return {};
        }
        EXPECT_EQ(frame->header.type, rawValue(type)) << toString(frame->payload);
        EXPECT_EQ(frame->header.transferId, id);
        return frame->json();
    }

    std::unique_ptr<Client> attached()
    {
        auto client = connect();
        client->write(jsonFrame(FileFrameType::json, 0, {{"sessionToken", token}}));
        EXPECT_EQ(readJson(*client, FileFrameType::json, 0), nlohmann::json({{"ok", true}}));
        return client;
    }

    static void sendChunks(Client& client, std::uint32_t id, const Bytes& content)
    {
        for (std::size_t off = 0, i = 0; off < content.size(); off += filexfer::kChunkSize, ++i)
            client.write(FileFrameHeader::encode(
                rawValue(FileFrameType::chunk), id, static_cast<std::uint32_t>(i),
                ByteView(content).subspan(off, std::min(filexfer::kChunkSize, content.size() - off))));
    }

    // Gives the host's complete payload, or its abort.
    static nlohmann::json upload(Client& client, std::uint32_t id, const std::string& name,
                                 const Bytes& content, const std::string& dest)
    {
        client.write(jsonFrame(FileFrameType::uploadBegin, id,
                               {{"fileName", name}, {"size", content.size()}, {"destDir", dest}}));
        auto begin = readFrame(client);
        if (!begin) return {};
        if (begin->header.type == rawValue(FileFrameType::abort)) return begin->json();
        sendChunks(client, id, content);
        client.write(jsonFrame(FileFrameType::complete, id, {{"sha256", sha256Hex(content)}}));
        auto done = readFrame(client);
        return done ? done->json() : nlohmann::json();
    }

    static Bytes download(Client& client, std::uint32_t id, const std::string& path,
                          nlohmann::json* end = nullptr)
    {
        client.write(jsonFrame(FileFrameType::downloadBegin, id, {{"path", path}}));
        Bytes bytes;
        for (;;) {
            auto frame = readFrame(client);
            if (!frame) break;
            if (frame->header.type == rawValue(FileFrameType::chunk)) {
                bytes.insert(bytes.end(), frame->payload.begin(), frame->payload.end());
            } else if (frame->header.type == rawValue(FileFrameType::complete) ||
                       frame->header.type == rawValue(FileFrameType::abort)) {
                if (end) *end = frame->json();
                break;
            }
        }
        client.write(jsonFrame(FileFrameType::complete, id, nlohmann::json::object()));
        return bytes;
    }

    Sandbox sandbox;
    fs::path uploads;
    IoPool pool{2};
    DirectTransportProvider provider{pool.context(), "test", {{LogicalChannel::file, 0}}, "127.0.0.1"};
    std::shared_ptr<SessionManager> sessions = std::make_shared<SessionManager>([] {
        return std::optional<crypto::SymmetricKey>(crypto::SymmetricKey(crypto::sha256(toBytes("123456"))));
    });
    std::string token =
        sessions->create("test", "cli", "127.0.0.1:1", std::make_shared<FakeTransportConnection>("control"))
            ->token;
    std::shared_ptr<FileTransferServer> server;
    std::uint16_t port = 0;
};

TEST_F(FileTransferTcpTest, RoundTripsComeBackBitIdenticalOnOneConnection)
{
    auto client = attached();
    std::uint32_t id = 1;
    for (std::size_t size : {0u, 1u, 65'535u, 65'536u, 65'537u, 8u * 1024 * 1024 + 3}) {
        SCOPED_TRACE(size);
        const auto content = randomBytes(size, static_cast<std::uint32_t>(size) + 1);
        const std::string name = "résumé 日本 " + std::to_string(size) + ".bin";
        auto placed = upload(*client, id, name, content, uploads.string());
        ASSERT_EQ(placed["ok"], true) << placed.dump();
        EXPECT_EQ(placed["sha256"], sha256Hex(content));
        nlohmann::json end;
        auto back = download(*client, id + 1, placed["path"], &end);
        EXPECT_EQ(end, nlohmann::json({{"sha256", sha256Hex(content)}, {"size", size}}));
        EXPECT_EQ(sha256Hex(back), sha256Hex(content));
        id += 2;
    }
    EXPECT_TRUE(tempFilesIn(uploads).empty());
}

TEST_F(FileTransferTcpTest, RefusalReachesTheClientBeforeTheClose)
{
    auto client = connect();
    client->write(jsonFrame(FileFrameType::json, 0, {{"sessionToken", std::string(32, '0')}}));
    EXPECT_EQ(
        readJson(*client, FileFrameType::json, 0),
        nlohmann::json({{"ok", false}, {"code", "AUTH_REQUIRED"}, {"message", "invalid sessionToken"}}));
    EXPECT_TRUE(client->seesEnd());
}

TEST_F(FileTransferTcpTest, StoppingTheServerMidUploadLeavesNoTemporaryFile)
{
    auto client = attached();
    client->write(jsonFrame(FileFrameType::uploadBegin, 1, {{"fileName", "half.bin"}, {"size", 1'000'000}}));
    readJson(*client, FileFrameType::uploadBegin, 1);
    sendChunks(*client, 1, randomBytes(100'000, 2));
    client->write(jsonFrame(FileFrameType::uploadBegin, 2, {{"fileName", "sync"}, {"size", 0}}));
    readJson(*client, FileFrameType::uploadBegin, 2);  // every chunk before it has been written
    EXPECT_EQ(tempFilesIn(uploads).size(), 2u);
    server->stop();
    EXPECT_TRUE(client->seesEnd());
    EXPECT_TRUE(tempFilesIn(uploads).empty());
    EXPECT_FALSE(fs::exists(uploads / "half.bin"));
}

// A small tmpfs of our own; skipped where mounting is not permitted.
class SmallVolume {
public:
    SmallVolume(const fs::path& where, const char* options) : where_(where)
    {
        fs::create_directories(where);
        if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options) == 0) {
            mounted_ = true;
        } else {
            error_ = std::strerror(errno);
        }
    }
    ~SmallVolume()
    {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    fs::path where_;
    bool mounted_ = false;
    std::string error_;
};

TEST_F(FileTransferTcpTest, FullDiskGivesDiskFullAndLeavesNothingBehind)
{
    const auto volume = sandbox.home / "small";
    SmallVolume mount(volume, "size=1m");
    if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.error();
    auto client = attached();

    client->write(jsonFrame(FileFrameType::uploadBegin, 1,
                            {{"fileName", "big"}, {"size", 4 * 1024 * 1024}, {"destDir", volume.string()}}));
    EXPECT_EQ(readJson(*client, FileFrameType::abort, 1),
              nlohmann::json({{"code", "DISK_FULL"}, {"message", "not enough disk space"}}));

    // Each fits alone, both together do not: the writes themselves run out of space.
    const auto content = randomBytes(700 * 1024, 3);
    for (std::uint32_t id : {2u, 3u}) {
        client->write(jsonFrame(FileFrameType::uploadBegin, id,
                                {{"fileName", "f" + std::to_string(id)},
                                 {"size", content.size()},
                                 {"destDir", volume.string()}}));
        readJson(*client, FileFrameType::uploadBegin, id);
    }
    sendChunks(*client, 2, content);
    sendChunks(*client, 3, content);
    client->write(jsonFrame(FileFrameType::complete, 2, {{"sha256", sha256Hex(content)}}));
    // The failing chunk aborts the upload; its later chunks name no upload any more.
    std::vector<nlohmann::json> aborts;
    nlohmann::json completed;
    for (int i = 0; i < 100 && completed.is_null(); ++i) {
        auto next = readFrame(*client);
        ASSERT_TRUE(next.has_value());
        if (next->header.transferId == 3) {
            aborts.push_back(next->json());
        } else {
            completed = next->json();
        }
    }
    ASSERT_FALSE(aborts.empty());
    EXPECT_EQ(aborts.front(), nlohmann::json({{"code", "DISK_FULL"}, {"message", std::strerror(ENOSPC)}}));
    for (std::size_t i = 1; i < aborts.size(); ++i)
        EXPECT_EQ(aborts[i]["code"], "UNKNOWN_TRANSFER");
    EXPECT_EQ(completed["ok"], true) << completed.dump();
    EXPECT_EQ(readFile(volume / "f2"), content);
    EXPECT_FALSE(fs::exists(volume / "f3"));
    EXPECT_TRUE(tempFilesIn(volume).empty());
    // The connection still serves.
    EXPECT_EQ(upload(*client, 4, "after", toBytes("ok"), uploads.string())["ok"], true);
}

// Large uploads are written on a thread of their own: a failed write still ends that upload with
// DISK_FULL, at a later chunk or at its completion, and leaves nothing behind.
TEST_F(FileTransferTcpTest, FullDiskDuringALargeUploadGivesDiskFull)
{
    const auto volume = sandbox.home / "small";
    SmallVolume mount(volume, "size=2m");
    if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.error();
    auto client = attached();
    const auto content = randomBytes(1'200'000, 4);
    // Both begin while there is room; then one after the other, since two uploads written at once
    // could each take half the space and both fail.
    for (std::uint32_t id : {1u, 2u}) {
        client->write(jsonFrame(FileFrameType::uploadBegin, id,
                                {{"fileName", "f" + std::to_string(id)},
                                 {"size", content.size()},
                                 {"destDir", volume.string()}}));
        readJson(*client, FileFrameType::uploadBegin, id);
    }
    std::map<std::uint32_t, nlohmann::json> answers;
    for (std::uint32_t id : {1u, 2u}) {
        sendChunks(*client, id, content);
        client->write(jsonFrame(FileFrameType::complete, id, {{"sha256", sha256Hex(content)}}));
        for (int i = 0; i < 100 && !answers.count(id); ++i) {
            auto next = readFrame(*client);
            ASSERT_TRUE(next.has_value());
            if (next->header.transferId == id) answers[id] = next->json();
        }
    }
    const auto& placed = answers[1];
    const auto& refused = answers[2];
    EXPECT_EQ(placed["ok"], true) << placed.dump();
    EXPECT_EQ(refused, nlohmann::json({{"code", "DISK_FULL"}, {"message", std::strerror(ENOSPC)}}));
    EXPECT_EQ(readFile(volume / "f1"), content);
    EXPECT_FALSE(fs::exists(volume / "f2"));
    EXPECT_TRUE(tempFilesIn(volume).empty());
}

TEST_F(FileTransferTcpTest, ReadOnlyVolumeIsNotWritable)
{
    const auto volume = sandbox.home / "ro";
    SmallVolume mount(volume, "size=1m");
    if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.error();
    ASSERT_EQ(::mount(nullptr, volume.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=1m"), 0)
        << std::strerror(errno);
    auto client = attached();
    client->write(jsonFrame(FileFrameType::uploadBegin, 1,
                            {{"fileName", "a"}, {"size", 1}, {"destDir", volume.string()}}));
    EXPECT_EQ(readJson(*client, FileFrameType::abort, 1),
              nlohmann::json(
                  {{"code", "ACCESS_DENIED"}, {"message", "directory not writable: " + volume.string()}}));
}

}  // namespace
}  // namespace corvane
