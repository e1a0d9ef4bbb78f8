/*
 * Keeps a list of windows behind the WindowSystem interface, so code that arranges windows can run
 * without a desktop. Move, resize and activate requests are logged first; moves and resizes may
 * then be applied to the stored frames, so a later window() or listWindows() returns the new
 * geometry. One mutex guards the list, the log and the switches, which lets a test thread steer
 * the fake while another thread uses it.
 */
#pragma once

#include "Windows/WindowSystem.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::testing {

// An in-memory window manager: tests set the windows and read back what was asked of it.
class FakeWindowSystem : public WindowSystem {
public:
    // For a move, a and b hold x and y; for a resize, width and height; for an activate, zeros.
    // Comparison is exact on the doubles, so expected values must be the very numbers passed in.
    struct Call {
        std::string op;  // "move", "resize", "activate"
        std::uint32_t id = 0;
        double a = 0;
        double b = 0;
        bool operator==(const Call&) const = default;
    };

    void setWindows(std::vector<WindowInfo> windows)
    {
        std::lock_guard lock(mutex_);
        windows_ = std::move(windows);
    }
    void setCanControl(bool value)
    {
        std::lock_guard lock(mutex_);
        canControl_ = value;
    }
    void setResizeStatus(int status)
    {
        std::lock_guard lock(mutex_);
        resizeStatus_ = status;
    }
    // When true, a resize really changes the stored frame (as a cooperative window manager would).
    void setApplyChanges(bool value)
    {
        std::lock_guard lock(mutex_);
        applyChanges_ = value;
    }
    std::vector<Call> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int listCount() const
    {
        std::lock_guard lock(mutex_);
        return listCount_;
    }

    std::vector<WindowInfo> listWindows() override
    {
        std::lock_guard lock(mutex_);
        ++listCount_;
        return windows_;
    }
    std::optional<WindowInfo> window(std::uint32_t id) override
    {
        std::lock_guard lock(mutex_);
        auto* found = find(id);
        if (!found) return std::nullopt;
        return *found;
    }
    bool canControlWindows() override
    {
        std::lock_guard lock(mutex_);
        return canControl_;
    }
    int move(std::uint32_t id, double x, double y) override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back({"move", id, x, y});
        // An unknown id is still logged and still answered with 0; only the frame update is
        // skipped.
        if (auto* w = find(id); w && applyChanges_) {
            w->frame.x = x;
            w->frame.y = y;
        }
        return 0;
    }
    int resize(std::uint32_t id, double width, double height) override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back({"resize", id, width, height});
        // A nonzero status leaves the frame as it was, like a refused resize, but the call stays
        // in the log.
        if (auto* w = find(id); w && applyChanges_ && resizeStatus_ == 0) {
            w->frame.width = width;
            w->frame.height = height;
        }
        return resizeStatus_;
    }
    bool activate(std::uint32_t id) override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back({"activate", id, 0, 0});
        return find(id) != nullptr;
    }

private:
    // Call with mutex_ held: the pointer goes into windows_ and dangles once setWindows replaces
    // the list. Among duplicate ids the first wins.
    WindowInfo* find(std::uint32_t id)
    {
        auto it =
            std::find_if(windows_.begin(), windows_.end(), [&](const WindowInfo& w) { return w.id == id; });
        return it == windows_.end() ? nullptr : &*it;
    }

    mutable std::mutex mutex_;
    std::vector<WindowInfo> windows_;
    std::vector<Call> calls_;
    bool canControl_ = true;
    bool applyChanges_ = true;
    int resizeStatus_ = 0;
    int listCount_ = 0;
};

}  // namespace corvane::testing
