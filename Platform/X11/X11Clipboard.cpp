#include "Platform/X11/X11Clipboard.h"

#include "Platform/X11/X11ErrorTrap.h"
#include "Platform/X11/X11SelectionConstants.h"
#include "Platform/X11/X11SelectionOwner.h"
#include "Platform/X11/X11SelectionReader.h"
#include "Protocol/HostError.h"
#include "Support/Log.h"
#include "Support/UniqueFd.h"
#include "System/Utf8.h"

#include <X11/Xatom.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace corvane {

namespace x11 {

SelectionAtoms SelectionAtoms::intern(Display* display)
{
    const char* names[] = {"CLIPBOARD",
                           "TARGETS",
                           "MULTIPLE",
                           "TIMESTAMP",
                           "UTF8_STRING",
                           "TEXT",
                           "text/plain;charset=utf-8",
                           "INCR",
                           "ATOM_PAIR",
                           kTransferPropertyName,
                           kStampPropertyName};
    Atom atoms[std::size(names)] = {};
    XInternAtoms(display, const_cast<char**>(names), static_cast<int>(std::size(names)), False, atoms);
    return {atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5],
            atoms[6], atoms[7], atoms[8], atoms[9], atoms[10]};
}

}  // namespace x11

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kNoDisplay = "clipboard unavailable: no X display";
constexpr const char* kConnectionLost = "clipboard unavailable: X connection lost";
constexpr const char* kClosed = "clipboard unavailable: closed";

// Destroyed before the display closes; a lost connection has taken the window with it.
struct WindowHandle {
    Display* display = nullptr;
    Window window = None;
    ~WindowHandle()
    {
        if (window != None && !x11::displayLost(display)) XDestroyWindow(display, window);
    }
};

}  // namespace

class X11Clipboard::Loop {
public:
    explicit Loop(const std::string& displayName);
    ~Loop();

    std::string call(bool set, std::string text);
    bool available() const
    {
        std::lock_guard lock(mutex_);
        return unavailable_.empty();
    }

private:
    struct Request {
        bool set = false;
        std::string text;
        std::promise<std::string> done;
    };
    enum class Phase { idle, awaitingStamp, reading };

    void run();
    bool takeRequest();
    void begin();
    void dispatch(XEvent& event);
    void stampArrived(Time time);
    void expire(Clock::time_point now);
    int pollTimeoutMs(Clock::time_point now) const;
    void complete(std::string text);
    void fail(ErrorPtr error);
    void close(const char* reason);

    x11::DisplayPtr display_;
    WindowHandle window_;
    x11::SelectionAtoms atoms_{};
    std::unique_ptr<x11::X11SelectionOwner> owner_;
    std::unique_ptr<x11::X11SelectionReader> reader_;
    UniqueFd wake_;

    mutable std::mutex mutex_;
    std::deque<Request> queue_;  // under mutex_
    bool stopping_ = false;      // under mutex_
    std::string unavailable_;    // under mutex_; why calls fail, empty while usable

    // Event-loop thread only.
    std::optional<Request> active_;
    Phase phase_ = Phase::idle;
    Clock::time_point stampDeadline_;

    std::thread thread_;  // last: starts once everything above exists
};

X11Clipboard::Loop::Loop(const std::string& displayName)
    : display_(x11::openDisplay(displayName.empty() ? nullptr : displayName.c_str()))
{
    if (!display_) {
        unavailable_ = kNoDisplay;
        return;
    }
    Display* d = display_.get();
    wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    atoms_ = x11::SelectionAtoms::intern(d);
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    {
        x11::ErrorTrap trap(d);
        window_.display = d;
        window_.window = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, InputOnly,
                                       CopyFromParent, CWEventMask, &attributes);
        if (trap.sync() != 0) window_.window = None;
    }
    if (!wake_ || window_.window == None || x11::displayLost(d)) {
        unavailable_ = kNoDisplay;
        return;
    }
    owner_ = std::make_unique<x11::X11SelectionOwner>(d, window_.window, atoms_);
    reader_ = std::make_unique<x11::X11SelectionReader>(d, window_.window, atoms_);
    thread_ = std::thread([this] { run(); });
}

X11Clipboard::Loop::~Loop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
        thread_.join();
    }
}

std::string X11Clipboard::Loop::call(bool set, std::string text)
{
    std::future<std::string> result;
    {
        std::lock_guard lock(mutex_);
        if (!unavailable_.empty()) throw HostError(ErrorCode::internal, unavailable_);
        Request request;
        request.set = set;
        request.text = std::move(text);
        result = request.done.get_future();
        queue_.push_back(std::move(request));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
    if (result.wait_for(x11::kClipboardCallTimeout) != std::future_status::ready) {
        throw HostError(ErrorCode::timeout, "clipboard did not answer");
    }
    return result.get();
}

void X11Clipboard::Loop::run()
{
    Display* d = display_.get();
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
        }
        while (!active_ && !x11::displayLost(d) && takeRequest())
            begin();
        // XPending flushes what we sent and reads what has arrived.
        while (!x11::displayLost(d) && XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            dispatch(event);
            while (!active_ && !x11::displayLost(d) && takeRequest())
                begin();
        }
        if (x11::displayLost(d)) {
            Log::app().error("clipboard: X connection lost");
            close(kConnectionLost);
            window_.window = None;
            display_.reset();
            return;
        }
        expire(Clock::now());
        // Round trips (XGetSelectionOwner, the traps' XSync) queue events that poll cannot see; only
        // sleep when Xlib holds none and has sent everything.
        if (!x11::displayLost(d) && XPending(d) == 0) ::poll(fds, 2, pollTimeoutMs(Clock::now()));
        std::uint64_t count = 0;
        [[maybe_unused]] auto read = ::read(wake_.get(), &count, sizeof count);
    }
    close(kClosed);
}

bool X11Clipboard::Loop::takeRequest()
{
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    active_.emplace(std::move(queue_.front()));
    queue_.pop_front();
    return true;
}

void X11Clipboard::Loop::begin()
{
    Display* d = display_.get();
    if (!active_->set) {
        const Window owner = XGetSelectionOwner(d, atoms_.clipboard);
        if (owner == window_.window && owner_->owns()) return complete(owner_->text());
        if (owner == None) return complete({});
    }
    // Ownership needs a real server time (CurrentTime would let a stale request win), and so does a read,
    // to tell its answer apart: a zero-length append makes the server send one in a PropertyNotify.
    XChangeProperty(d, window_.window, atoms_.stamp, atoms_.stamp, 8, PropModeAppend, nullptr, 0);
    phase_ = Phase::awaitingStamp;
    stampDeadline_ = Clock::now() + x11::kSelectionReplyTimeout;
}

void X11Clipboard::Loop::dispatch(XEvent& event)
{
    const Window window = window_.window;
    std::optional<x11::X11SelectionReader::Outcome> outcome;
    switch (event.type) {
        case PropertyNotify: {
            const XPropertyEvent& property = event.xproperty;
            if (property.window == window && property.atom == atoms_.stamp) {
                if (property.state == PropertyNewValue && phase_ == Phase::awaitingStamp)
                    stampArrived(property.time);
            } else if (property.window == window) {
                outcome = reader_->handlePropertyNewValue(property);
            } else {
                owner_->handlePropertyDelete(property);
            }
            break;
        }
        case SelectionRequest:
            owner_->handleRequest(event.xselectionrequest);
            break;
        case SelectionNotify:
            outcome = reader_->handleSelectionNotify(event.xselection);
            break;
        case SelectionClear: {
            const XSelectionClearEvent& clear = event.xselectionclear;
            // A clear older than our latest ownership belongs to an earlier one.
            if (clear.window == window && clear.selection == atoms_.clipboard && owner_->owns() &&
                x11::notBefore(clear.time, owner_->time())) {
                owner_->forget();
            }
            break;
        }
        default:
            break;
    }
    if (outcome && phase_ == Phase::reading) {
        if (outcome->error) return fail(outcome->error);
        complete(std::move(outcome->text));
    }
}

void X11Clipboard::Loop::stampArrived(Time time)
{
    Display* d = display_.get();
    if (!active_->set) {
        phase_ = Phase::reading;
        reader_->start(time);
        return;
    }
    XSetSelectionOwner(d, atoms_.clipboard, window_.window, time);
    if (XGetSelectionOwner(d, atoms_.clipboard) != window_.window) {
        return fail(std::make_exception_ptr(HostError(ErrorCode::internal, "clipboard ownership refused")));
    }
    owner_->own(std::move(active_->text), time);
    complete({});
}

void X11Clipboard::Loop::expire(Clock::time_point now)
{
    owner_->expire(now);
    if (phase_ == Phase::awaitingStamp && now >= stampDeadline_) {
        return fail(std::make_exception_ptr(HostError(ErrorCode::timeout, "X server did not answer")));
    }
    if (phase_ == Phase::reading) {
        if (auto outcome = reader_->expire(now)) fail(outcome->error);
    }
}

int X11Clipboard::Loop::pollTimeoutMs(Clock::time_point now) const
{
    std::optional<Clock::time_point> next = owner_->nextDeadline();
    auto earlier = [&](std::optional<Clock::time_point> t) {
        if (t && (!next || *t < *next)) next = t;
    };
    if (phase_ == Phase::awaitingStamp) earlier(stampDeadline_);
    if (phase_ == Phase::reading) earlier(reader_->nextDeadline());
    if (!next) return -1;
    if (*next <= now) return 0;
    // Rounded up, so that the deadline has passed when poll returns.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*next - now).count());
}

void X11Clipboard::Loop::complete(std::string text)
{
    phase_ = Phase::idle;
    auto request = std::move(*active_);
    active_.reset();
    request.done.set_value(std::move(text));
}

void X11Clipboard::Loop::fail(ErrorPtr error)
{
    phase_ = Phase::idle;
    auto request = std::move(*active_);
    active_.reset();
    request.done.set_exception(std::move(error));
}

void X11Clipboard::Loop::close(const char* reason)
{
    std::deque<Request> pending;
    {
        std::lock_guard lock(mutex_);
        unavailable_ = reason;
        pending.swap(queue_);
    }
    const auto error = std::make_exception_ptr(HostError(ErrorCode::internal, reason));
    if (active_) fail(error);
    for (auto& request : pending)
        request.done.set_exception(error);
}

X11Clipboard::X11Clipboard(const std::string& displayName) : loop_(std::make_unique<Loop>(displayName)) {}

X11Clipboard::~X11Clipboard() = default;

std::string X11Clipboard::text()
{
    return loop_->call(false, {});
}

void X11Clipboard::setText(std::string text)
{
    // What we serve as UTF8_STRING must be UTF-8.
    loop_->call(true, repairUtf8(text));
}

bool X11Clipboard::available() const
{
    return loop_->available();
}

}  // namespace corvane
