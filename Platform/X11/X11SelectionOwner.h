#pragma once

#include "Platform/X11/X11SelectionConstants.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::x11 {

// Our side of the CLIPBOARD selection while we own it: answers other programs' requests for our
// text, sending large texts in INCR chunks. Runs on the clipboard's event-loop thread only.
class X11SelectionOwner {
public:
    using Clock = std::chrono::steady_clock;

    X11SelectionOwner(Display* display, Window window, const SelectionAtoms& atoms);

    // Called once the server has made our window the owner at `time`.
    void own(std::string text, Time time);
    // Another program took the selection. Transfers in flight finish with the text they started with.
    void forget();
    bool owns() const { return text_ != nullptr; }
    Time time() const { return time_; }
    const std::string& text() const { return *text_; }

    void handleRequest(const XSelectionRequestEvent& request);
    // A requestor deleted a property: it took an INCR chunk and wants the next.
    void handlePropertyDelete(const XPropertyEvent& event);
    void expire(Clock::time_point now);
    std::optional<Clock::time_point> nextDeadline() const;

private:
    struct Transfer {
        Window requestor;
        Atom property;
        Atom type;
        std::shared_ptr<const std::string> data;
        std::size_t offset;
        Clock::time_point deadline;
    };

    bool answer(Window requestor, Atom target, Atom property);
    bool answerMultiple(Window requestor, Atom property);
    bool writeText(Window requestor, Atom property, Atom type, std::shared_ptr<const std::string> data);
    void drop(std::size_t index);

    Display* display_;
    Window window_;
    const SelectionAtoms& atoms_;
    std::size_t chunk_;
    std::shared_ptr<const std::string> text_;
    Time time_ = CurrentTime;
    std::vector<Transfer> transfers_;
};

}  // namespace corvane::x11
