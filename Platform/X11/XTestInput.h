#pragma once

#include "Input/InputPlatform.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace corvane {

// Synthetic input through XTest on its own display connection, under one mutex. Events come from
// the XTEST slave devices, which is what marks them as the host's own. Keysyms are mapped to
// keycodes through the keyboard map; one that no key produces is bound for the time being to a
// spare (unused) keycode, and every spare is restored when the object goes. Keys still held then are
// released. Xlib stays out of this header: its macros break other code.
class XTestInput final : public InputPlatform {
public:
    // `displayName` empty: $DISPLAY. Throws std::runtime_error without a display or without XTEST.
    explicit XTestInput(const std::string& displayName = {});
    ~XTestInput() override;

    void movePointer(int x, int y) override;
    void buttonDown(MouseButton button) override;
    void buttonUp(MouseButton button) override;
    void scroll(std::int32_t vertical, std::int32_t horizontal) override;
    void keyDown(std::uint32_t keysym) override;
    void keyUp(std::uint32_t keysym) override;
    void typeCharacter(char32_t character) override;

    // Whether the window manager names this window as the active one (_NET_ACTIVE_WINDOW).
    bool isActiveWindow(std::uint32_t windowId);

private:
    struct State;
    std::mutex mutex_;
    std::unique_ptr<State> state_;  // under mutex_
};

}  // namespace corvane
