#include "App/Client/FileClient.h"
#include "Protocol/Json.h"
#include "Support/Crypto.h"

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <filesystem>
#include <functional>
#include <thread>

namespace corvane {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

Bytes frame(FileFrameType type, std::uint32_t id, std::uint32_t index, ByteView payload)
{
    return FileFrameHeader::encode(rawValue(type), id, index, payload);
}

Bytes json(FileFrameType type, std::uint32_t id, const nlohmann::json& object)
{
    return frame(type, id, 0, JSON::encode(object));
}

// A file channel on 127.0.0.1 that accepts the hello, reads one request and answers with `reply`.
class LyingHost {
public:
    explicit LyingHost(std::function<Bytes(std::uint32_t id)> reply)
        : acceptor_(io_, {asio::ip::tcp::v4(), 0})
    {
        acceptor_.listen();
        thread_ = std::thread([this, reply = std::move(reply)] {
            boost::system::error_code ec;
            auto socket = acceptor_.accept(ec);
            if (ec) return;
            auto readFrame = [&] {
                Bytes header(FileFrameHeader::kSize);
                asio::read(socket, asio::buffer(header), ec);
                auto parsed = FileFrameHeader::parse(header);
                Bytes payload(ec ? 0 : parsed.length);
                asio::read(socket, asio::buffer(payload), ec);
                return parsed;
            };
            readFrame();
            asio::write(socket, asio::buffer(json(FileFrameType::json, 0, {{"ok", true}})), ec);
            auto request = readFrame();
            asio::write(socket, asio::buffer(reply(request.transferId)), ec);
            readFrame();  // the acknowledgement, or the end
        });
    }
    ~LyingHost()
    {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
};

class FileClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("corvane-fileclient-" + crypto::hexEncode(crypto::randomBytes(4)));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    FileClient::Result fetch(LyingHost& host)
    {
        FileClient client({"127.0.0.1", host.port(), std::chrono::milliseconds(5000)});
        client.connect("token");
        return client.download("~/x", dir, {});
    }

    fs::path dir;
};

TEST_F(FileClientTest, DigestOrSizeThatDisagreeLeaveNoFile)
{
    const auto data = toBytes("payload");
    struct Case {
        const char* name;
        std::string digest;
        std::int64_t size;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"wrong digest", crypto::hexEncode(crypto::sha256(toBytes("other"))), 7, "CHECKSUM_MISMATCH"},
        {"short of the announced size", crypto::hexEncode(crypto::sha256(data)), 7, "SIZE_MISMATCH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool shortBy = c.code == "SIZE_MISMATCH";
        LyingHost host([&](std::uint32_t id) {
            auto out =
                json(FileFrameType::downloadBegin, id, {{"fileName", "f.bin"}, {"size", shortBy ? 9 : 7}});
            auto chunk = frame(FileFrameType::chunk, id, 0, data);
            out.insert(out.end(), chunk.begin(), chunk.end());
            auto done = json(FileFrameType::complete, id, {{"sha256", c.digest}, {"size", c.size}});
            out.insert(out.end(), done.begin(), done.end());
            return out;
        });
        try {
            fetch(host);
            ADD_FAILURE() << "no error";
        } catch (const ClientError& e) {
            EXPECT_EQ(e.code(), c.code) << e.what();
        }
        EXPECT_TRUE(fs::is_empty(dir));
    }
}

TEST_F(FileClientTest, HostFileNameNeverLeavesTheTargetDirectory)
{
    const auto data = toBytes("abc");
    LyingHost host([&](std::uint32_t id) {
        auto out = json(FileFrameType::downloadBegin, id, {{"fileName", "../../evil"}, {"size", 3}});
        auto chunk = frame(FileFrameType::chunk, id, 0, data);
        out.insert(out.end(), chunk.begin(), chunk.end());
        auto done = json(FileFrameType::complete, id,
                         {{"sha256", crypto::hexEncode(crypto::sha256(data))}, {"size", 3}});
        out.insert(out.end(), done.begin(), done.end());
        return out;
    });
    auto result = fetch(host);
    EXPECT_EQ(result.path, (dir / "evil").string());
    EXPECT_TRUE(fs::exists(dir / "evil"));
    EXPECT_FALSE(fs::exists(dir.parent_path().parent_path() / "evil"));
}

}  // namespace
}  // namespace corvane
