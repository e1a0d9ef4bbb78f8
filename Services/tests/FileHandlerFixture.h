#pragma once

#include "Files/tests/Sandbox.h"
#include "Services/FileConnectionHandler.h"
#include "Services/SessionManager.h"
#include "Services/tests/FileTestSupport.h"
#include "fakes/FakeTransportConnection.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace corvane::testing {

namespace fs = std::filesystem;

// Holds send completions until the test releases them: a client that does not read.
class StalledConnection : public FakeTransportConnection {
public:
    std::size_t held() const { return held_.size(); }
    void releaseAll()
    {
        auto held = std::exchange(held_, {});
        for (auto& done : held)
            if (done) done(nullptr);
    }

protected:
    void doSend(Bytes data, SendHandler completion) override
    {
        FakeTransportConnection::doSend(std::move(data), {});
        held_.push_back(std::move(completion));
    }

private:
    std::vector<SendHandler> held_;
};

// A handler on a fake connection, attached to a real session, inside a sandbox home; pumps run on
// the test thread through drain().
class FileTransferTest : public ::testing::Test {
public:
    void SetUp() override { open(std::make_shared<FakeTransportConnection>()); }

    void open(std::shared_ptr<FakeTransportConnection> connection)
    {
        uploads = sandbox.home / "up";
        fs::create_directories(uploads);
        FileTransferContext context;
        context.sessions = sessions;
        context.executor = io.get_executor();
        context.defaultUploadDirectory = [this] { return uploads.string(); };
        context.pathContext = [this] { return sandbox.context(); };
        auto shared = std::make_shared<const FileTransferContext>(std::move(context));
        conn = std::move(connection);
        handler = std::make_shared<FileConnectionHandler>(conn, shared);
        handler->setOnProgress([this](const std::optional<TransferProgress>& p, const std::string& key) {
            if (p) {
                progress[key] = *p;
            } else {
                progress.erase(key);
                ended.push_back(key);
            }
        });
        handler->start();
        consumed = 0;
    }

    // Runs every pump step and send completion that is ready.
    void drain()
    {
        for (int i = 0; i < 100'000; ++i) {
            io.restart();
            if (io.poll() == 0) return;
        }
        FAIL() << "the pumps never settled";
    }

    void deliver(const Bytes& frame)
    {
        conn->deliver(frame);
        drain();
    }
    void deliver(FileFrameType type, std::uint32_t id, const nlohmann::json& object)
    {
        deliver(jsonFrame(type, id, object));
    }
    void chunk(std::uint32_t id, std::uint32_t index, ByteView bytes)
    {
        deliver(FileFrameHeader::encode(rawValue(FileFrameType::chunk), id, index, bytes));
    }

    // Frames sent since the last call.
    std::vector<SentFrame> take()
    {
        const auto& bytes = conn->sentBytes();
        std::size_t used = 0;
        auto frames = splitFrames(ByteView(bytes).subspan(consumed), &used);
        consumed += used;
        return frames;
    }

    SentFrame takeOne()
    {
        auto frames = take();
        EXPECT_EQ(frames.size(), 1u);
        return frames.empty() ? SentFrame{} : frames.front();
    }

    void attach()
    {
        deliver(FileFrameType::json, 0, {{"sessionToken", token}});
        auto reply = takeOne();
        ASSERT_EQ(reply.json(), nlohmann::json({{"ok", true}}));
    }

    void expectAbort(const SentFrame& frame, std::uint32_t id, const std::string& code,
                     const std::string& message)
    {
        EXPECT_EQ(frame.header.type, rawValue(FileFrameType::abort));
        EXPECT_EQ(frame.header.transferId, id);
        EXPECT_EQ(frame.json(), nlohmann::json({{"code", code}, {"message", message}}));
    }

    // A whole upload on this connection; gives the host's complete reply.
    nlohmann::json upload(std::uint32_t id, const std::string& name, const Bytes& content,
                          nlohmann::json extra = nlohmann::json::object())
    {
        extra["fileName"] = name;
        extra["size"] = content.size();
        deliver(FileFrameType::uploadBegin, id, extra);
        auto begin = takeOne();
        EXPECT_EQ(begin.header.type, rawValue(FileFrameType::uploadBegin)) << toString(begin.payload);
        for (std::size_t off = 0, i = 0; off < content.size(); off += filexfer::kChunkSize, ++i)
            chunk(id, static_cast<std::uint32_t>(i),
                  ByteView(content).subspan(off, std::min(filexfer::kChunkSize, content.size() - off)));
        deliver(FileFrameType::complete, id, {{"sha256", sha256Hex(content)}});
        return takeOne().json();
    }

    // A whole download; gives the bytes of its chunks and the frames that framed them.
    struct Downloaded {
        nlohmann::json begin;
        Bytes bytes;
        std::vector<std::uint32_t> indexes;
        SentFrame last;
    };
    Downloaded download(std::uint32_t id, const std::string& path)
    {
        deliver(FileFrameType::downloadBegin, id, {{"path", path}});
        return collect(id, take());
    }
    static Downloaded collect(std::uint32_t id, const std::vector<SentFrame>& frames)
    {
        Downloaded result;
        for (const auto& f : frames) {
            if (f.header.transferId != id) continue;
            if (f.header.type == rawValue(FileFrameType::downloadBegin)) result.begin = f.json();
            if (f.header.type == rawValue(FileFrameType::chunk)) {
                result.bytes.insert(result.bytes.end(), f.payload.begin(), f.payload.end());
                result.indexes.push_back(f.header.chunkIndex);
            }
            result.last = f;
        }
        return result;
    }

    Sandbox sandbox;
    fs::path uploads;
    boost::asio::io_context io;
    std::shared_ptr<SessionManager> sessions = std::make_shared<SessionManager>([] {
        return std::optional<crypto::SymmetricKey>(crypto::SymmetricKey(crypto::sha256(toBytes("123456"))));
    });
    std::shared_ptr<FakeTransportConnection> control = std::make_shared<FakeTransportConnection>("control");
    std::string token = sessions->create("test", "cli", "127.0.0.1:1", control)->token;
    std::shared_ptr<FakeTransportConnection> conn;
    std::shared_ptr<FileConnectionHandler> handler;
    std::size_t consumed = 0;
    std::map<std::string, TransferProgress> progress;
    std::vector<std::string> ended;
};

struct BeginCase {
    const char* name;
    nlohmann::json payload;
    std::string code;
    std::string message;  // "$UP" stands for the upload directory, "$TOP" for the sandbox
};

}  // namespace corvane::testing
