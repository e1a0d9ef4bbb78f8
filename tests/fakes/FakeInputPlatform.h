#pragma once

#include "Input/InputPlatform.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace corvane::testing {

// Records every call as one line ("move 10 20", "down left", "key+ 65507", "type 97", ...) and
// tracks what is held as X does (a key or button is down or up; pressing it again changes nothing),
// so tests can see both the sequence and that nothing stays pressed.
class FakeInputPlatform : public InputPlatform {
public:
    void movePointer(int x, int y) override { record("move " + std::to_string(x) + " " + std::to_string(y)); }
    void buttonDown(MouseButton button) override
    {
        record("down " + name(button));
        std::lock_guard lock(mutex_);
        buttons_.insert(button);
    }
    void buttonUp(MouseButton button) override
    {
        record("up " + name(button));
        std::lock_guard lock(mutex_);
        buttons_.erase(button);
    }
    void scroll(std::int32_t vertical, std::int32_t horizontal) override
    {
        record("scroll " + std::to_string(vertical) + " " + std::to_string(horizontal));
    }
    void keyDown(std::uint32_t keysym) override
    {
        record("key+ " + std::to_string(keysym));
        std::lock_guard lock(mutex_);
        keys_.insert(keysym);
    }
    void keyUp(std::uint32_t keysym) override
    {
        record("key- " + std::to_string(keysym));
        std::lock_guard lock(mutex_);
        keys_.erase(keysym);
    }
    void typeCharacter(char32_t character) override
    {
        record("type " + std::to_string(static_cast<std::uint32_t>(character)));
    }

    std::vector<std::string> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    // How many buttons and keys are down now.
    int buttonsHeld() const
    {
        std::lock_guard lock(mutex_);
        return static_cast<int>(buttons_.size());
    }
    int keysHeld() const
    {
        std::lock_guard lock(mutex_);
        return static_cast<int>(keys_.size());
    }

private:
    static std::string name(MouseButton button)
    {
        switch (button) {
            case MouseButton::left:
                return "left";
            case MouseButton::right:
                return "right";
            case MouseButton::other:
                return "other";
        }
        return "?";
    }
    void record(std::string line)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(line));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::set<MouseButton> buttons_;
    std::set<std::uint32_t> keys_;
};

}  // namespace corvane::testing
