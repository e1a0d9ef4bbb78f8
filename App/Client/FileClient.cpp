#include "App/Client/FileClient.h"
#include "App/Client/ClientIo.h"

#include "Files/FileHashWorker.h"

#include "Files/PathPolicy.h"
#include "Protocol/Json.h"
#include "Support/Crypto.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace corvane {

namespace {

constexpr std::int64_t kMaxModifiedSeconds = 100'000'000'000;
constexpr off_t kWritebackStep = 8 * 1'048'576;

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The local half-written file of a download; removed unless kept.
class PartialFile {
public:
    PartialFile(const std::filesystem::path& directory, const std::string& name)
    {
        const auto tag = crypto::hexEncode(crypto::randomBytes(4));
        path_ = directory / ("." + name + "." + tag + ".cvpart");
        fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd_) throw std::system_error(errno, std::generic_category(), path_.string());
    }
    ~PartialFile()
    {
        fd_.reset();
        if (!kept_) ::unlink(path_.c_str());
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    void write(ByteView bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const auto n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::system_error(errno ? errno : EIO, std::generic_category(), path_.string());
            done += static_cast<std::size_t>(n);
        }
        written_ += static_cast<off_t>(bytes.size());
        if (written_ - writtenBack_ >= kWritebackStep) {
            // Only starts the writeback, so the fsync before the rename has little left to do.
            ::sync_file_range(fd_.get(), writtenBack_, written_ - writtenBack_, SYNC_FILE_RANGE_WRITE);
            writtenBack_ = written_;
        }
    }
    void keepAs(const std::filesystem::path& final)
    {
        if (::fsync(fd_.get()) != 0) throw std::system_error(errno, std::generic_category(), path_.string());
        fd_.reset();
        if (::rename(path_.c_str(), final.c_str()) != 0)
            throw std::system_error(errno, std::generic_category(), final.string());
        kept_ = true;
    }

private:
    std::filesystem::path path_;
    UniqueFd fd_;
    off_t written_ = 0;
    off_t writtenBack_ = 0;
    bool kept_ = false;
};

}  // namespace

nlohmann::json FileClient::uploadBeginRequest(const std::string& name, const struct stat& st,
                                              const std::string& conflict,
                                              const std::optional<std::string>& destDir)
{
    nlohmann::json begin = {
        {"fileName", name}, {"size", static_cast<std::int64_t>(st.st_size)}, {"conflict", conflict}};
    if (destDir) begin["destDir"] = *destDir;
    if (st.st_mtim.tv_sec > -kMaxModifiedSeconds && st.st_mtim.tv_sec < kMaxModifiedSeconds)
        begin["modified"] = static_cast<double>(st.st_mtim.tv_sec);
    return begin;
}

nlohmann::json FileClient::Frame::json() const
{
    return JSON::parseObject(payload).value_or(nlohmann::json::object());
}

FileClient::FileClient(Options options)
    : options_(std::move(options)), endpoint_(formatEndpoint(options_.host, options_.port))
{
}

void FileClient::fail(ConnectionError::Kind kind, const std::string& detail) const
{
    throw ConnectionError(kind, endpoint_, detail);
}

void FileClient::connect(const std::string& sessionToken)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status =
        ::getaddrinfo(options_.host.c_str(), std::to_string(options_.port).c_str(), &hints, &found);
    if (status != 0) fail(ConnectionError::Kind::connect, ::gai_strerror(status));
    std::string lastError = "no address";
    for (auto* a = found; a; a = a->ai_next) {
        UniqueFd fd(::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) continue;
        const auto ms = options_.timeout.count();
        timeval timeout{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        // Begin and complete are small frames each waiting for an answer: no coalescing delay.
        int one = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) {
            socket_ = std::move(fd);
            break;
        }
        lastError = std::strerror(errno);
    }
    ::freeaddrinfo(found);
    if (!socket_) fail(ConnectionError::Kind::connect, lastError);

    sendJson(FileFrameType::json, 0, {{"sessionToken", sessionToken}});
    auto reply = readFrame().json();
    if (boolValue(reply, "ok") != true)
        throw ClientError(stringValue(reply, "code").value_or("AUTH_REQUIRED"),
                          stringValue(reply, "message").value_or(""));
}

void FileClient::writeAll(ByteView bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::send(socket_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            fail(ConnectionError::Kind::timeout, "sending");
        if (n <= 0) fail(ConnectionError::Kind::closed, std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
}

void FileClient::sendJson(FileFrameType type, std::uint32_t id, const nlohmann::json& object)
{
    writeAll(FileFrameHeader::encode(rawValue(type), id, 0, JSON::encode(object)));
}

bool FileClient::readExactly(std::uint8_t* into, std::size_t count, bool optional)
{
    std::size_t done = 0;
    while (done < count) {
        // The socket first: while data streams in, waiting would cost a system call per read.
        const auto n = ::recv(socket_.get(), into + done, count - done, MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) fail(ConnectionError::Kind::closed, "the host closed the file connection");
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            fail(ConnectionError::Kind::closed, "the host closed the file connection");
        if (optional && done == 0) return false;
        pollfd p{socket_.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(options_.timeout.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) fail(ConnectionError::Kind::timeout, "waiting for the host");
    }
    return true;
}

FileClient::Frame FileClient::readFrame()
{
    Frame frame;
    frame.header = readFrameInto(frame.payload);
    return frame;
}

FileFrameHeader FileClient::readFrameInto(Bytes& payload)
{
    std::uint8_t header[FileFrameHeader::kSize];
    readExactly(header, sizeof header, false);
    const auto parsed = FileFrameHeader::parse(ByteView(header, sizeof header));
    if (parsed.length > kMaxFilePayload)
        fail(ConnectionError::Kind::protocol, "frame of " + std::to_string(parsed.length) + " bytes");
    payload.resize(parsed.length);
    readExactly(payload.data(), payload.size(), false);
    return parsed;
}

std::optional<FileClient::Frame> FileClient::pollFrame()
{
    std::uint8_t header[FileFrameHeader::kSize];
    if (!readExactly(header, 1, true)) return std::nullopt;
    readExactly(header + 1, sizeof header - 1, false);
    Frame frame{FileFrameHeader::parse(ByteView(header, sizeof header)), {}};
    if (frame.header.length > kMaxFilePayload)
        fail(ConnectionError::Kind::protocol, "frame of " + std::to_string(frame.header.length) + " bytes");
    frame.payload.resize(frame.header.length);
    readExactly(frame.payload.data(), frame.payload.size(), false);
    return frame;
}

FileClient::Frame FileClient::readFrameFor(std::uint32_t id)
{
    for (;;) {
        auto frame = readFrame();
        if (frame.header.transferId == id) return frame;
    }
}

void FileClient::throwAbort(const Frame& frame) const
{
    auto data = frame.json();
    throw ClientError(stringValue(data, "code").value_or("INTERNAL"),
                      stringValue(data, "message").value_or(""));
}

FileClient::Result FileClient::upload(const std::filesystem::path& local,
                                      const std::optional<std::string>& destDir, const std::string& conflict,
                                      const ProgressHandler& progress)
{
    UniqueFd file(::open(local.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) throw std::system_error(errno, std::generic_category(), local.string());
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw std::system_error(EINVAL, std::generic_category(), local.string() + ": not a regular file");
    const std::int64_t size = st.st_size;
    const auto name = local.filename().string();

    const auto id = nextId_++;
    sendJson(FileFrameType::uploadBegin, id, uploadBeginRequest(name, st, conflict, destDir));
    auto accepted = readFrameFor(id);
    if (accepted.header.type == rawValue(FileFrameType::abort)) throwAbort(accepted);
    if (accepted.header.type != rawValue(FileFrameType::uploadBegin) || accepted.header.transferId != id)
        fail(ConnectionError::Kind::protocol, "unexpected answer to an upload");

    // The file is read straight in behind the header: one send per chunk, no copy; the digest is
    // worked out beside the reads and sends.
    FileHashWorker hasher(size > FileHashWorker::kThreadedAbove);
    std::int64_t sent = 0;
    for (std::uint32_t index = 0; sent < size; ++index) {
        Bytes& frame = hasher.take();
        frame.resize(FileFrameHeader::kSize + kChunkSize);
        std::uint8_t* const body = frame.data() + FileFrameHeader::kSize;
        ssize_t n = 0;
        do {
            n = ::read(file.get(), body, std::min<std::int64_t>(kChunkSize, size - sent));
        } while (n < 0 && errno == EINTR);
        if (n < 0) throw std::system_error(errno, std::generic_category(), local.string());
        if (n == 0) break;  // shrank: the host reports the size mismatch
        const auto length = static_cast<std::size_t>(n);
        const auto header = FileFrameHeader::encodeHeader(rawValue(FileFrameType::chunk), id, index,
                                                          static_cast<std::uint32_t>(length));
        std::copy(header.begin(), header.end(), frame.begin());
        hasher.submit(frame, FileFrameHeader::kSize, length);
        writeAll(ByteView(frame.data(), FileFrameHeader::kSize + length));
        sent += n;
        if (progress) progress({name, sent, size});
        // An abort (a full disk, say) ends the upload early instead of after every chunk.
        if (auto early = pollFrame()) {
            if (early->header.type == rawValue(FileFrameType::abort) && early->header.transferId == id)
                throwAbort(*early);
        }
    }
    const auto digest = crypto::hexEncode(hasher.finish());
    sendJson(FileFrameType::complete, id, {{"sha256", digest}});
    for (;;) {
        auto reply = readFrame();
        if (reply.header.transferId != id) continue;
        if (reply.header.type == rawValue(FileFrameType::abort)) throwAbort(reply);
        if (reply.header.type != rawValue(FileFrameType::complete)) continue;
        auto data = reply.json();
        Result result{stringValue(data, "path").value_or(""), size,
                      lower(stringValue(data, "sha256").value_or(""))};
        if (result.sha256 != digest)
            throw ClientError("CHECKSUM_MISMATCH",
                              "sha256 mismatch (host " + result.sha256 + ", local " + digest + ")");
        return result;
    }
}

FileClient::Result FileClient::download(const std::string& remotePath,
                                        const std::filesystem::path& toDirectory,
                                        const ProgressHandler& progress)
{
    const auto id = nextId_++;
    sendJson(FileFrameType::downloadBegin, id, {{"path", remotePath}});
    auto begin = readFrameFor(id);
    if (begin.header.type == rawValue(FileFrameType::abort)) throwAbort(begin);
    if (begin.header.type != rawValue(FileFrameType::downloadBegin) || begin.header.transferId != id)
        fail(ConnectionError::Kind::protocol, "unexpected answer to a download");
    const auto info = begin.json();
    // The host's name is outside input too: never a path.
    auto name = PathPolicy::sanitizeFileName(stringValue(info, "fileName").value_or(""));
    if (!name) name = PathPolicy::sanitizeFileName(std::filesystem::path(remotePath).filename().string());
    if (!name) fail(ConnectionError::Kind::protocol, "the host sent no usable file name");
    const auto size = integerValue(info, "size", 0, INT64_MAX).value_or(0);

    PartialFile partial(toDirectory, *name);
    // Chunks are received into the worker's buffers and hashed there while this thread writes them.
    FileHashWorker hasher(size > FileHashWorker::kThreadedAbove);
    std::int64_t received = 0;
    std::uint32_t expected = 0;
    for (;;) {
        Bytes& buffer = hasher.take();
        const auto header = readFrameInto(buffer);
        if (header.transferId != id) {
            hasher.submit(buffer, 0, 0);
            continue;
        }
        if (header.type == rawValue(FileFrameType::chunk)) {
            hasher.submit(buffer, 0, buffer.size());
            if (header.chunkIndex != expected++) fail(ConnectionError::Kind::protocol, "chunk out of order");
            partial.write(buffer);
            received += static_cast<std::int64_t>(buffer.size());
            if (progress) progress({*name, received, size});
            continue;
        }
        Frame frame{header, buffer};
        hasher.submit(buffer, 0, 0);
        if (header.type == rawValue(FileFrameType::abort)) throwAbort(frame);
        if (header.type != rawValue(FileFrameType::complete)) continue;
        sendJson(FileFrameType::complete, id, nlohmann::json::object());
        const auto data = frame.json();
        const auto digest = crypto::hexEncode(hasher.finish());
        const auto hostDigest = lower(stringValue(data, "sha256").value_or(""));
        if (hostDigest != digest)
            throw ClientError("CHECKSUM_MISMATCH",
                              "sha256 mismatch (host " + hostDigest + ", local " + digest + ")");
        if (received != size || integerValue(data, "size", 0, INT64_MAX) != received)
            throw ClientError("SIZE_MISMATCH",
                              "expected " + std::to_string(size) + " bytes, got " + std::to_string(received));
        const auto final = toDirectory / *name;
        partial.keepAs(final);
        return Result{final.string(), received, digest};
    }
}

}  // namespace corvane
