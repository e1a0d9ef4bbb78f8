#pragma once

#include "App/Client/ClientError.h"
#include "Network/FileFrame.h"
#include "Support/Bytes.h"
#include "Support/UniqueFd.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// The client end of the file channel, driven synchronously: one connection presenting a session
// token from the control channel, then any number of transfers one after the other. Every digest is
// checked on this side too. Errors: ClientError for the host's abort or a digest or size this side
// disagrees with, ConnectionError for the transport and the protocol.
class FileClient {
public:
    static constexpr std::size_t kChunkSize = 65'536;  // what the host announces; only a sending choice here

    struct Options {
        std::string host = "127.0.0.1";
        std::uint16_t port = 8902;
        std::chrono::milliseconds timeout{10'000};  // per step: connect, each frame
    };

    struct Progress {
        std::string name;
        std::int64_t done = 0;
        std::int64_t total = 0;
    };
    using ProgressHandler = std::function<void(const Progress&)>;

    struct Result {
        std::string path;  // host path (upload) or local path (download)
        std::int64_t size = 0;
        std::string sha256;
    };

    explicit FileClient(Options options);

    // Connects and presents the token; AUTH_REQUIRED from the host throws ClientError.
    void connect(const std::string& sessionToken);

    Result upload(const std::filesystem::path& local, const std::optional<std::string>& destDir,
                  const std::string& conflict, const ProgressHandler& progress);

    struct UploadJob {
        std::filesystem::path local;
        std::optional<std::string> destDir;
    };
    // Called once per job, in job order, with the result or the error (ClientError, system_error)
    // that ended that file.
    using UploadDone = std::function<void(const UploadJob&, const Result*, std::exception_ptr)>;
    // Small files up to this size go out back to back, up to kUploadWindow of them unanswered, instead
    // of waiting two round trips each; larger ones go one at a time, with progressFor()'s handler.
    static constexpr std::int64_t kBatchedMaxSize = 262'144;
    static constexpr std::size_t kUploadWindow = 16;
    // Uploads every job on this connection. A ConnectionError ends the run and is thrown.
    void uploadAll(const std::vector<UploadJob>& jobs, const std::string& conflict,
                   const std::function<ProgressHandler()>& progressFor, const UploadDone& done);
    // Written to a hidden temporary file in `toDirectory` and moved into place only when size and
    // digest match; nothing is left behind on failure.
    Result download(const std::string& remotePath, const std::filesystem::path& toDirectory,
                    const ProgressHandler& progress);

private:
    struct Frame {
        FileFrameHeader header;
        Bytes payload;
        nlohmann::json json() const;
    };

    [[noreturn]] void fail(ConnectionError::Kind kind, const std::string& detail) const;
    void writeAll(ByteView bytes);
    void sendJson(FileFrameType type, std::uint32_t id, const nlohmann::json& object);
    // Waits at most `timeout`; false when nothing arrived (only with `optional`).
    bool readExactly(std::uint8_t* into, std::size_t count, bool optional);
    Frame readFrame();
    // The next frame's payload into `payload`, reusing its storage.
    FileFrameHeader readFrameInto(Bytes& payload);
    // The next frame for `id`; frames of earlier transfers still on their way are passed over.
    Frame readFrameFor(std::uint32_t id);
    std::optional<Frame> pollFrame();  // a frame already on its way, without waiting
    [[noreturn]] void throwAbort(const Frame& frame) const;
    static nlohmann::json uploadBeginRequest(const std::string& name, const struct stat& st,
                                             const std::string& conflict,
                                             const std::optional<std::string>& destDir);
    // Begin, chunks and complete of one small file in a single send; gives its digest.
    std::string sendWhole(const UploadJob& job, std::uint32_t id, const std::string& conflict,
                          std::int64_t& size);

    Options options_;
    std::string endpoint_;
    UniqueFd socket_;
    std::uint32_t nextId_ = 1;
};

}  // namespace corvane
