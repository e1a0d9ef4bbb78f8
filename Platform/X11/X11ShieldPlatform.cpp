#include "Platform/X11/X11ShieldPlatform.h"

#include "Platform/X11/X11ErrorTrap.h"
#include "Platform/X11/X11InputGrabs.h"
#include "Platform/X11/X11ShieldWindows.h"
#include "Support/Log.h"
#include "Support/UniqueFd.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace corvane {

// Every use of the display, by whichever thread, is under `mutex`, held only while Xlib works and
// never while calling out. A hand-off of the calls to the event thread would deadlock: the chord
// callback runs there and turns the shield off through hideWindows() and unblockInput(). A caller
// that reads events into Xlib's queue wakes the event thread afterwards, so none waits unseen.
struct X11ShieldPlatform::Core {
    Core(std::function<void()> lock, const std::string& displayName);
    ~Core();

    void run();
    void wake() const;
    // Runs `work` on the display under the mutex, then lets the event thread see what it read.
    template <class Work>
    auto withDisplay(Work work)
    {
        struct Waker {
            const Core& core;
            ~Waker() { core.wake(); }
        } waker{*this};
        std::lock_guard lock(mutex);
        return work();
    }

    const std::function<void()> lockScreen;
    UniqueFd wakeFd;

    std::mutex mutex;
    x11::DisplayPtr display;  // declared before its users, so that it closes after them
    std::unique_ptr<x11::ShieldWindows> windows;
    std::unique_ptr<x11::InputGrabs> grabs;
    bool stopping = false;

    std::mutex callbackMutex;
    std::function<void()> onChord;  // under callbackMutex

private:
    bool dispatch(XEvent& event);
    void fireChord();
};

X11ShieldPlatform::Core::Core(std::function<void()> lock, const std::string& displayName)
    : lockScreen(std::move(lock)), wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!wakeFd) throw std::system_error(errno, std::generic_category(), "eventfd");
    display = x11::openDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) throw std::runtime_error("privacy shield: cannot open display " + displayName);
    windows = std::make_unique<x11::ShieldWindows>(display.get());
    grabs = std::make_unique<x11::InputGrabs>(display.get());
}

X11ShieldPlatform::Core::~Core()
{
    if (!display || !x11::displayLost(display.get())) return;
    // Xlib waits for ever for replies on a dead connection, so nothing touches it again: its
    // memory and descriptor are left behind rather than hang the host.
    [[maybe_unused]] auto* windowsLeft = windows.release();
    [[maybe_unused]] auto* grabsLeft = grabs.release();
    [[maybe_unused]] auto* displayLeft = display.release();
}

void X11ShieldPlatform::Core::wake() const
{
    const std::uint64_t one = 1;
    // Only a full counter fails, and then the thread is woken already.
    [[maybe_unused]] auto written = ::write(wakeFd.get(), &one, sizeof one);
}

bool X11ShieldPlatform::Core::dispatch(XEvent& event)
{
    Display* d = display.get();
    if (event.type != GenericEvent || !grabs->available() || event.xcookie.extension != grabs->opcode()) {
        windows->handleEvent(event);
        return false;
    }
    bool chord = false;
    if (XGetEventData(d, &event.xcookie)) {
        if (event.xcookie.evtype == XI_HierarchyChanged)
            grabs->hierarchyChanged();
        else if (event.xcookie.evtype == XI_KeyPress)
            chord = grabs->isEmergencyChord(*static_cast<const XIDeviceEvent*>(event.xcookie.data));
        XFreeEventData(d, &event.xcookie);
    }
    return chord;
}

void X11ShieldPlatform::Core::fireChord()
{
    std::function<void()> callback;
    {
        std::lock_guard lock(callbackMutex);
        callback = onChord;
    }
    if (callback) callback();
}

void X11ShieldPlatform::Core::run()
{
    const int connection = ConnectionNumber(display.get());
    for (;;) {
        bool chord = false;
        {
            std::lock_guard lock(mutex);
            if (stopping || x11::displayLost(display.get())) break;
            do {
                while (XPending(display.get()) > 0) {
                    XEvent event;
                    XNextEvent(display.get(), &event);
                    chord = dispatch(event) || chord;
                }
                windows->afterEvents();
                // A rebuild's round trips may have queued events that poll() would never report.
            } while (XQLength(display.get()) > 0);
            XFlush(display.get());
        }
        if (chord) fireChord();
        pollfd fds[2] = {{connection, POLLIN, 0}, {wakeFd.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            Log::app().error("privacy shield: poll failed ({})", errno);
            break;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto drained = ::read(wakeFd.get(), &count, sizeof count);
        }
    }
}

X11ShieldPlatform::X11ShieldPlatform(std::function<void()> lockScreen, const std::string& displayName)
    : core_(std::make_shared<Core>(std::move(lockScreen), displayName))
{
    thread_ = std::thread([core = core_] {
        ::pthread_setname_np(::pthread_self(), "corvane.shield");
        // A write to a server that went away fails with EPIPE here instead of ending the process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        core->run();
    });
}

X11ShieldPlatform::~X11ShieldPlatform()
{
    setOnEmergencyChord({});
    core_->withDisplay([this] {
        core_->stopping = true;
        if (x11::displayLost(core_->display.get())) return 0;
        core_->grabs->releaseAll();
        core_->windows->hide();
        XSync(core_->display.get(), False);
        return 0;
    });
    // The last owner may let go inside the chord callback, on the event thread itself; the thread
    // then ends on its own once the callback returns, holding the state until it does.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

bool X11ShieldPlatform::showWindows(const ShieldNotice& notice)
{
    return core_->withDisplay(
        [&] { return !x11::displayLost(core_->display.get()) && core_->windows->show(notice); });
}

void X11ShieldPlatform::hideWindows()
{
    core_->withDisplay([this] {
        if (!x11::displayLost(core_->display.get())) core_->windows->hide();
        return 0;
    });
}

bool X11ShieldPlatform::blockInput()
{
    return core_->withDisplay(
        [this] { return !x11::displayLost(core_->display.get()) && core_->grabs->grabAll(); });
}

void X11ShieldPlatform::unblockInput()
{
    core_->withDisplay([this] {
        if (!x11::displayLost(core_->display.get())) core_->grabs->releaseAll();
        return 0;
    });
}

void X11ShieldPlatform::lockScreen()
{
    if (core_->lockScreen) core_->lockScreen();
}

void X11ShieldPlatform::setOnEmergencyChord(std::function<void()> callback)
{
    std::lock_guard lock(core_->callbackMutex);
    core_->onChord = std::move(callback);
}

std::size_t X11ShieldPlatform::windowCount() const
{
    return core_->withDisplay([this] { return core_->windows->windowCount(); });
}

}  // namespace corvane
