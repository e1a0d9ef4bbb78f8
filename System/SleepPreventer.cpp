#include "System/SleepPreventer.h"

#include "Support/L10n.h"
#include "Support/Log.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace corvane {

namespace {

constexpr const char* kInhibitorOwner = "CorvaneHost";
constexpr const char* kReasonKey = "CorvaneHost 正在提供远程控制服务";
// The platform only says yes or no; the log lines keep the result code operators know.
constexpr int kAssertionRefused = 1;

// A platform that throws refused the assertion; the host keeps serving either way.
template <class Take>
PowerAssertionPtr attempt(Take&& take)
{
    try {
        return take();
    } catch (const std::exception& error) {
        Log::app().error("power assertion: {}", error.what());
        return nullptr;
    }
}

}  // namespace

SleepPreventer::SleepPreventer(std::shared_ptr<SessionPlatform> session,
                               std::shared_ptr<DisplayPowerPlatform> display)
    : session_(std::move(session)), displayPlatform_(std::move(display))
{
    if (!session_ || !displayPlatform_) throw std::invalid_argument("SleepPreventer needs both platforms");
}

void SleepPreventer::enable(bool preventDisplaySleep)
{
    release();
    const std::string reason = L(kReasonKey);

    system_ = attempt([&] { return session_->inhibitIdleSleep(kInhibitorOwner, reason); });
    if (!system_) Log::app().error("IOPMAssertion(system) failed: {}", kAssertionRefused);

    if (preventDisplaySleep) {
        display_ = attempt([&] { return displayPlatform_->preventDisplaySleep(); });
        if (!display_) Log::app().error("IOPMAssertion(display) failed: {}", kAssertionRefused);
    }
    Log::app().info("sleep prevention enabled (display: {})", preventsDisplaySleep());
}

void SleepPreventer::release()
{
    system_.reset();
    display_.reset();
}

}  // namespace corvane
