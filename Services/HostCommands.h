#pragma once

#include "Apps/AppLauncher.h"
#include "Apps/AppScanner.h"
#include "Services/BlockingPool.h"
#include "Services/ControlCommands.h"
#include "System/Clipboard.h"
#include "System/PermissionManager.h"
#include "System/PrivacyShield.h"
#include "System/RemoteUnlocker.h"
#include "Windows/WindowManager.h"

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>

namespace corvane {

// The control commands of an authenticated client: each reads its fields, hands the work to the
// queue it belongs on and answers through its ReplyContext, so handle() returns at once and
// replies may come back in any order.
class HostCommands : public ControlCommands {
public:
    struct Dependencies {
        // A missing component makes its commands fail with UNSUPPORTED.
        std::shared_ptr<AppScanner> scanner;
        std::shared_ptr<AppLauncher> launcher;
        std::shared_ptr<WindowManager> windows;
        std::shared_ptr<RemoteUnlocker> unlocker;
        std::shared_ptr<PrivacyShield> shield;
        std::shared_ptr<Clipboard> clipboard;
        // The main queue (a strand): window changes, the clipboard and the privacy shield. Required.
        boost::asio::any_io_executor mainQueue;
        // Directory listings and window lists, which may block. Required.
        boost::asio::any_io_executor background;
        std::function<PermissionStatus()> permissions;  // default PermissionManager::current()
        // Default HostSettings::shared().restrictFileAccessToHome(), read for every listing.
        std::function<bool()> restrictToHome;
    };

    explicit HostCommands(Dependencies dependencies);
    HostCommands(const HostCommands&) = delete;
    HostCommands& operator=(const HostCommands&) = delete;
    // Stops pending launches and waits for the running ones to notice.
    ~HostCommands() override;

    void handle(const ControlMessage& request, ReplyContext context) override;

private:
    void getApps(const ControlMessage& request, ReplyContext context);
    void launchApp(const ControlMessage& request, ReplyContext context);
    void listWindows(const ControlMessage& request, ReplyContext context);
    void resizeWindow(const ControlMessage& request, ReplyContext context);
    void listDir(const ControlMessage& request, ReplyContext context);
    void setClipboard(const ControlMessage& request, ReplyContext context);
    void getClipboard(const ControlMessage& request, ReplyContext context);
    void unlockScreen(const ControlMessage& request, ReplyContext context);
    void setPrivacyMode(const ControlMessage& request, ReplyContext context);

    Dependencies deps_;
    BlockingPool launches_;  // last: joined first, while the rest is still alive
};

}  // namespace corvane
