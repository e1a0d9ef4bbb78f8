#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace corvane::x11 {

// Each answer we wait for: the server's timestamp, the owner's SelectionNotify, every INCR chunk.
inline constexpr auto kSelectionReplyTimeout = std::chrono::seconds(2);
// A whole read, however many INCR chunks it takes.
inline constexpr auto kSelectionReadTimeout = std::chrono::seconds(20);
// A requestor that stops taking our INCR chunks is dropped after this.
inline constexpr auto kIncrSendTimeout = std::chrono::seconds(5);
// How long a caller waits for the event loop: longer than any read, so it only fires on a stuck server.
inline constexpr auto kClipboardCallTimeout = std::chrono::seconds(30);

// Text read from another owner beyond this is refused.
inline constexpr std::size_t kMaxClipboardReadBytes = std::size_t{64} << 20;
// Largest property we write at once; larger texts go by INCR. Also bounded by the server's request size.
inline constexpr std::size_t kMaxSelectionChunkBytes = std::size_t{256} << 10;
// Room left in a request for its header when sizing a chunk.
inline constexpr std::size_t kRequestHeaderBytes = 1024;
// Bytes fetched by one XGetWindowProperty call.
inline constexpr long kPropertyReadLongs = 1 << 16;
// MULTIPLE requests with more conversions than this are refused.
inline constexpr std::size_t kMaxMultiplePairs = 256;

inline constexpr const char* kTransferPropertyName = "CORVANE_SELECTION";
inline constexpr const char* kStampPropertyName = "CORVANE_TIMESTAMP";

struct SelectionAtoms {
    Atom clipboard;
    Atom targets;
    Atom multiple;
    Atom timestamp;
    Atom utf8String;
    Atom text;
    Atom textPlainUtf8;
    Atom incr;
    Atom atomPair;
    Atom transfer;  // property of our window that receives conversions
    Atom stamp;     // property of our window touched to learn the server's time

    static SelectionAtoms intern(Display* display);
};

// X server times wrap after 49 days; compare them as the protocol does.
inline bool notBefore(Time time, Time reference)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(time) -
                                     static_cast<std::uint32_t>(reference)) >= 0;
}

}  // namespace corvane::x11
