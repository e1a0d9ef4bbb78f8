#include "App/Client/FileClient.h"
#include "Protocol/Json.h"
#include "Support/Crypto.h"

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace corvane {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// A file channel on 127.0.0.1 that accepts every upload except names starting with "refused", and
// answers the completes of batched files two at a time in reverse order: answers come out of order.
class ReorderingHost {
public:
    ReorderingHost() : acceptor_(io_, {asio::ip::tcp::v4(), 0})
    {
        acceptor_.listen();
        thread_ = std::thread([this] { serve(); });
    }
    ~ReorderingHost()
    {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::size_t maxUnanswered() const { return maxUnanswered_; }

private:
    struct Upload {
        std::string name;
        crypto::Sha256 hasher;
        std::int64_t bytes = 0;
    };

    void serve()
    {
        boost::system::error_code ec;
        auto socket = acceptor_.accept(ec);
        if (ec) return;
        fd_ = socket.native_handle();
        std::map<std::uint32_t, Upload> uploads;
        std::vector<Bytes> held;
        std::size_t unanswered = 0;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) == 0) {
                // Idle: the client waits for what is held.
                for (auto& answer : held)
                    write(answer);
                unanswered -= held.size();
                held.clear();
                continue;
            }
            Bytes header(FileFrameHeader::kSize);
            if (!read(header)) return;
            const auto h = FileFrameHeader::parse(header);
            Bytes payload(h.length);
            if (!read(payload)) return;
            const auto data = JSON::parseObject(payload).value_or(nlohmann::json::object());
            if (h.type == rawValue(FileFrameType::json)) {
                write(FileFrameHeader::encode(0, 0, 0, JSON::encode({{"ok", true}})));
            } else if (h.type == rawValue(FileFrameType::uploadBegin)) {
                const auto name = stringValue(data, "fileName").value_or("");
                if (name.starts_with("refused")) {
                    abort(h.transferId, "ALREADY_EXISTS", "file exists: " + name);
                } else {
                    uploads[h.transferId].name = name;
                    write(FileFrameHeader::encode(
                        rawValue(FileFrameType::uploadBegin), h.transferId, 0,
                        JSON::encode({{"accepted", true}, {"path", "/host/" + name}, {"chunkSize", 65536}})));
                }
            } else if (h.type == rawValue(FileFrameType::chunk)) {
                auto it = uploads.find(h.transferId);
                if (it == uploads.end()) {
                    abort(h.transferId, "UNKNOWN_TRANSFER", "no such upload");  // a stray answer
                    continue;
                }
                it->second.hasher.update(payload);
                it->second.bytes += h.length;
            } else if (h.type == rawValue(FileFrameType::complete)) {
                auto it = uploads.find(h.transferId);
                if (it == uploads.end()) continue;
                auto answer = FileFrameHeader::encode(
                    rawValue(FileFrameType::complete), h.transferId, 0,
                    JSON::encode({{"ok", true},
                                  {"path", "/host/" + it->second.name},
                                  {"size", it->second.bytes},
                                  {"sha256", crypto::hexEncode(it->second.hasher.finalize())}}));
                uploads.erase(it);
                maxUnanswered_ = std::max(maxUnanswered_.load(), ++unanswered);
                held.push_back(std::move(answer));
                if (held.size() == 2) {
                    write(held[1]);
                    write(held[0]);
                    held.clear();
                    unanswered -= 2;
                }
            }
        }
    }

    void abort(std::uint32_t id, const std::string& code, const std::string& message)
    {
        write(FileFrameHeader::encode(rawValue(FileFrameType::abort), id, 0,
                                      JSON::encode({{"code", code}, {"message", message}})));
    }
    bool read(Bytes& into)
    {
        std::size_t done = 0;
        while (done < into.size()) {
            const auto n = ::recv(fd_, into.data() + done, into.size() - done, 0);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    void write(const Bytes& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const auto n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    int fd_ = -1;
    std::atomic<std::size_t> maxUnanswered_{0};
    std::thread thread_;
};

Bytes pattern(std::size_t size, std::uint8_t seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return bytes;
}

TEST(FileClientBatchTest, ResultsComeInJobOrderWithEachFileItsOwnVerdict)
{
    const auto dir =
        fs::temp_directory_path() / ("corvane-batch-" + crypto::hexEncode(crypto::randomBytes(4)));
    fs::create_directories(dir);
    struct Job {
        std::string name;
        std::size_t size;   // npos: no such local file
        std::string error;  // expected code, or "system" for a local failure
    };
    const std::size_t big = static_cast<std::size_t>(FileClient::kBatchedMaxSize) + 70'000;
    std::vector<Job> jobs;
    for (int i = 0; i < 40; ++i)
        jobs.push_back({"f" + std::to_string(i), static_cast<std::size_t>(i * 997 % 5000), ""});
    jobs[3] = {"refused-a", 100, "ALREADY_EXISTS"};
    jobs[7] = {"missing", std::string::npos, "system"};
    jobs[20] = {"big", big, ""};  // between batched files: sent on its own
    jobs[21] = {"refused-b", 0, "ALREADY_EXISTS"};
    jobs[30] = {"two-chunks", 65'537, ""};

    std::vector<FileClient::UploadJob> uploadJobs;
    std::map<std::string, Bytes> contents;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const auto path = dir / jobs[i].name;
        if (jobs[i].size != std::string::npos) {
            contents[jobs[i].name] = pattern(jobs[i].size, static_cast<std::uint8_t>(i));
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(contents[jobs[i].name].data()),
                       static_cast<std::streamsize>(jobs[i].size));
        }
        uploadJobs.push_back({path, std::nullopt});
    }

    ReorderingHost host;
    {
        FileClient client({"127.0.0.1", host.port(), std::chrono::milliseconds(5000)});
        client.connect("token");
        std::size_t next = 0;
        client.uploadAll(
            uploadJobs, "rename", [] { return FileClient::ProgressHandler(); },
            [&](const FileClient::UploadJob& job, const FileClient::Result* result,
                std::exception_ptr error) {
                ASSERT_LT(next, jobs.size());
                const auto& expected = jobs[next++];
                SCOPED_TRACE(expected.name);
                EXPECT_EQ(job.local.filename().string(), expected.name);
                if (expected.error.empty()) {
                    ASSERT_NE(result, nullptr);
                    EXPECT_EQ(result->path, "/host/" + expected.name);
                    EXPECT_EQ(result->size, static_cast<std::int64_t>(expected.size));
                    EXPECT_EQ(result->sha256, crypto::hexEncode(crypto::sha256(contents[expected.name])));
                    return;
                }
                ASSERT_TRUE(error);
                try {
                    std::rethrow_exception(error);
                } catch (const ClientError& e) {
                    EXPECT_EQ(e.code(), expected.error);
                } catch (const std::system_error&) {
                    EXPECT_EQ(expected.error, "system");
                }
            });
        EXPECT_EQ(next, jobs.size());
    }
    EXPECT_GE(host.maxUnanswered(), 2u);  // the answers really were reordered
    EXPECT_LE(host.maxUnanswered(), FileClient::kUploadWindow);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace corvane
