// The batched half of FileClient: many small uploads with their frames sent back to back.
#include "App/Client/FileClient.h"

#include "Protocol/Json.h"
#include "Support/Crypto.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <deque>
#include <system_error>

namespace corvane {

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

void appendFrame(Bytes& out, FileFrameType type, std::uint32_t id, std::uint32_t index, ByteView payload)
{
    const auto header =
        FileFrameHeader::encodeHeader(rawValue(type), id, index, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), payload.begin(), payload.end());
}

}  // namespace

std::string FileClient::sendWhole(const UploadJob& job, std::uint32_t id, const std::string& conflict,
                                  std::int64_t& size)
{
    UniqueFd file(::open(job.local.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) throw std::system_error(errno, std::generic_category(), job.local.string());
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw std::system_error(EINVAL, std::generic_category(), job.local.string() + ": not a regular file");
    // Only what was declared is read: a file that grew meanwhile cannot overrun its upload.
    Bytes content(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
    std::size_t have = 0;
    while (have < content.size()) {
        const auto n = ::read(file.get(), content.data() + have, content.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), job.local.string());
        if (n == 0) break;  // shrank: the host reports the size mismatch
        have += static_cast<std::size_t>(n);
    }
    content.resize(have);
    size = static_cast<std::int64_t>(st.st_size);

    Bytes frames;
    frames.reserve(content.size() + content.size() / kChunkSize * FileFrameHeader::kSize + 1024);
    appendFrame(frames, FileFrameType::uploadBegin, id, 0,
                JSON::encode(uploadBeginRequest(job.local.filename().string(), st, conflict, job.destDir)));
    std::uint32_t index = 0;
    for (std::size_t at = 0; at < content.size(); at += kChunkSize)
        appendFrame(frames, FileFrameType::chunk, id, index++,
                    ByteView(content).subspan(at, std::min(kChunkSize, content.size() - at)));
    const auto digest = crypto::hexEncode(crypto::sha256(content));
    appendFrame(frames, FileFrameType::complete, id, 0, JSON::encode({{"sha256", digest}}));
    writeAll(frames);
    return digest;
}

void FileClient::uploadAll(const std::vector<UploadJob>& jobs, const std::string& conflict,
                           const std::function<ProgressHandler()>& progressFor, const UploadDone& done)
{
    struct Pending {
        std::size_t job = 0;
        std::uint32_t id = 0;
        std::string digest;
        std::int64_t size = 0;
        bool finished = false;
        std::optional<Result> result;
        std::exception_ptr error;
    };
    std::deque<Pending> pending;  // in job order; answers may come in any order
    std::size_t unanswered = 0;

    // Results leave in job order, so the output does not depend on which file the host finished first.
    auto flush = [&] {
        while (!pending.empty() && pending.front().finished) {
            const auto& p = pending.front();
            done(jobs[p.job], p.result ? &*p.result : nullptr, p.error);
            pending.pop_front();
        }
    };
    auto settle = [&](Pending& p, std::optional<Result> result, std::exception_ptr error) {
        p.finished = true;
        p.result = std::move(result);
        p.error = std::move(error);
        --unanswered;
    };
    // One frame from the host, applied to the transfer it names; frames of transfers already settled
    // (the "no such upload" for the chunks of a refused begin, say) are passed over.
    auto awaitOne = [&] {
        auto frame = readFrame();
        auto it = std::find_if(pending.begin(), pending.end(), [&](const Pending& p) {
            return !p.finished && p.id == frame.header.transferId;
        });
        if (it == pending.end()) return;
        const auto data = frame.json();
        if (frame.header.type == rawValue(FileFrameType::abort)) {
            settle(*it, std::nullopt,
                   std::make_exception_ptr(ClientError(stringValue(data, "code").value_or("INTERNAL"),
                                                       stringValue(data, "message").value_or(""))));
        } else if (frame.header.type == rawValue(FileFrameType::complete)) {
            Result result{stringValue(data, "path").value_or(""), it->size,
                          lower(stringValue(data, "sha256").value_or(""))};
            if (result.sha256 != it->digest) {
                settle(*it, std::nullopt,
                       std::make_exception_ptr(ClientError(
                           "CHECKSUM_MISMATCH",
                           "sha256 mismatch (host " + result.sha256 + ", local " + it->digest + ")")));
            } else {
                settle(*it, std::move(result), nullptr);
            }
        }
    };
    auto awaitAll = [&] {
        while (unanswered > 0)
            awaitOne();
        flush();
    };

    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const auto& job = jobs[i];
        struct stat st {};
        const bool small =
            ::stat(job.local.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kBatchedMaxSize;
        if (!small) {
            // Large (or not a plain file, which upload() reports): on its own, with early aborts and
            // progress.
            awaitAll();
            try {
                const auto result = upload(job.local, job.destDir, conflict, progressFor());
                done(job, &result, nullptr);
            } catch (const ClientError&) {
                done(job, nullptr, std::current_exception());
            } catch (const std::system_error&) {
                done(job, nullptr, std::current_exception());
            }
            continue;
        }
        while (unanswered >= kUploadWindow)
            awaitOne();
        flush();
        Pending p;
        p.job = i;
        p.id = nextId_++;
        try {
            p.digest = sendWhole(job, p.id, conflict, p.size);
            ++unanswered;
        } catch (const std::system_error&) {
            p.finished = true;
            p.error = std::current_exception();
        }
        pending.push_back(std::move(p));
        flush();
    }
    awaitAll();
}

}  // namespace corvane
