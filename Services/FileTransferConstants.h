#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Numbers and wire texts of the file channel's transfer protocol.
namespace corvane::filexfer {

inline constexpr std::size_t kChunkSize = 65'536;  // announced to clients as "chunkSize"
// Download chunks handed to the transport whose send has not completed; bounds memory per download.
inline constexpr int kMaxChunksInFlight = 4;
inline constexpr std::chrono::milliseconds kProgressInterval{500};
// Time for the refusal of a bad hello to leave before the connection is cancelled regardless.
inline constexpr std::chrono::milliseconds kRefusalCloseDelay{300};
inline constexpr double kMinRateSeconds = 0.001;
// Uploads finishing at once per host, and finishes waiting for a thread; past that a connection
// finishes its upload itself, which holds back its reads.
inline constexpr std::size_t kDiskThreads = 8;
inline constexpr std::size_t kMaxQueuedFinishes = 64;

// "modified" beyond this many seconds either side of 1970 is refused (about year 5138).
inline constexpr double kMaxModifiedSeconds = 1e11;

inline constexpr std::string_view kTempPrefix = ".";
inline constexpr std::string_view kTempSuffix = ".cvpart";
inline constexpr std::size_t kTempTagLength = 8;
inline constexpr std::string_view kDefaultDestination = "~/Downloads";

inline constexpr std::string_view kUploadKeyPrefix = "up-";
inline constexpr std::string_view kDownloadKeyPrefix = "down-";

namespace text {
inline constexpr std::string_view kInvalidToken = "invalid sessionToken";
inline constexpr std::string_view kTransferIdInUse = "transferId in use";
inline constexpr std::string_view kNameAndSizeRequired = "fileName and size required";
inline constexpr std::string_view kDestinationNotFound = "destination directory not found: ";
inline constexpr std::string_view kDirectoryNotWritable = "directory not writable: ";
inline constexpr std::string_view kNotEnoughSpace = "not enough disk space";
inline constexpr std::string_view kFileExists = "file exists: ";
inline constexpr std::string_view kCannotCreate = "cannot create file in ";
inline constexpr std::string_view kNoSuchUpload = "no such upload";
inline constexpr std::string_view kExpectedChunk = "expected chunk ";
inline constexpr std::string_view kGot = ", got ";
inline constexpr std::string_view kReceivedTooMuch = "received more than declared size";
inline constexpr std::string_view kExpected = "expected ";
inline constexpr std::string_view kBytesGot = " bytes, got ";
inline constexpr std::string_view kChecksumMismatch = "sha256 mismatch (host ";
inline constexpr std::string_view kNotFound = "not found: ";
inline constexpr std::string_view kDirectoryDownload = "directories cannot be downloaded directly";
inline constexpr std::string_view kCannotRead = "cannot read ";
inline constexpr std::string_view kFileChanged = "file changed during transfer";
}  // namespace text

}  // namespace corvane::filexfer
