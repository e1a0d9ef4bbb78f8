#pragma once

#include "Platform/X11/X11SelectionConstants.h"
#include "Support/Errors.h"

#include <chrono>
#include <optional>
#include <string>

namespace corvane::x11 {

// Reads another program's CLIPBOARD text into our window: UTF-8 first, Latin-1 STRING when the
// owner refuses that, INCR for large texts. Runs on the clipboard's event-loop thread only.
class X11SelectionReader {
public:
    using Clock = std::chrono::steady_clock;

    // The text (valid UTF-8, "" when the owner has no text) or the error.
    struct Outcome {
        std::string text;
        ErrorPtr error;
    };

    X11SelectionReader(Display* display, Window window, const SelectionAtoms& atoms);

    // `time` is a fresh server time: owners echo it, which tells a late answer to an earlier,
    // abandoned read apart from the answer to this one.
    void start(Time time);
    bool active() const { return phase_ != Phase::idle; }

    std::optional<Outcome> handleSelectionNotify(const XSelectionEvent& event);
    std::optional<Outcome> handlePropertyNewValue(const XPropertyEvent& event);
    std::optional<Outcome> expire(Clock::time_point now);
    std::optional<Clock::time_point> nextDeadline() const;

private:
    enum class Phase { idle, converting, incremental };

    void convert();
    std::optional<Outcome> refused();
    Outcome finish(Outcome outcome);
    std::string decode(Atom type, int format, const std::string& bytes) const;

    Display* display_;
    Window window_;
    const SelectionAtoms& atoms_;
    Phase phase_ = Phase::idle;
    Time time_ = CurrentTime;
    Atom target_ = None;
    Atom incrType_ = None;
    int incrFormat_ = 0;
    std::string data_;
    Clock::time_point replyDeadline_;
    Clock::time_point readDeadline_;
};

}  // namespace corvane::x11
