#pragma once

#include "System/ShieldPlatform.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace corvane {

// The privacy shield on X11: black override-redirect windows over every monitor of every screen,
// which injected clicks pass through, and XInput2 grabs of the physical keyboards and pointers,
// watched for Control-Alt-Super-Escape. Its own display connection, served by its own event
// thread. Xlib stays out of this header: its macros break other code.
class X11ShieldPlatform final : public ShieldPlatform {
public:
    // `lockScreen` locks the session (the emergency exit's last step). `displayName` empty: $DISPLAY.
    // Throws std::runtime_error when the display cannot be opened.
    explicit X11ShieldPlatform(std::function<void()> lockScreen, const std::string& displayName = {});
    // Releases every grab and removes every window.
    ~X11ShieldPlatform() override;
    X11ShieldPlatform(const X11ShieldPlatform&) = delete;
    X11ShieldPlatform& operator=(const X11ShieldPlatform&) = delete;

    bool showWindows(const ShieldNotice& notice) override;
    void hideWindows() override;
    bool blockInput() override;
    void unblockInput() override;
    void lockScreen() override;
    // The callback runs on the event thread, outside every lock of this object.
    void setOnEmergencyChord(std::function<void()> callback) override;

    // How many shield windows are up (one per monitor), for tests and logs.
    std::size_t windowCount() const;

private:
    struct Core;
    // Shared with the event thread, which may outlive this object by the end of a chord callback
    // that dropped the last owner.
    std::shared_ptr<Core> core_;
    std::thread thread_;
};

}  // namespace corvane
