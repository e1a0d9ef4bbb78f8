#pragma once

#include "System/Clipboard.h"

#include <memory>
#include <string>

namespace corvane {

// The X11 CLIPBOARD selection, without a toolkit: an unmapped window of our own owns the selection
// while we hold the text. Xlib is not thread-safe, so the object's display connection belongs to one
// event-loop thread; callers hand it their requests and wait for its answer. Without a display, or
// after the connection is lost, every call throws HostError (INTERNAL).
// Xlib stays out of this header: its macros (None, Bool, Status) break other code.
class X11Clipboard : public Clipboard {
public:
    // `displayName` empty: $DISPLAY. Never throws; check available().
    explicit X11Clipboard(const std::string& displayName = {});
    ~X11Clipboard() override;
    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    std::string text() override;
    void setText(std::string text) override;

    bool available() const;

private:
    class Loop;
    std::unique_ptr<Loop> loop_;
};

}  // namespace corvane
