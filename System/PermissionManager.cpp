#include "System/PermissionManager.h"

#include "Support/Log.h"

#include <mutex>

namespace corvane {

namespace {

std::mutex& checksMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<PermissionChecks>& installedChecks()
{
    static std::shared_ptr<PermissionChecks> checks;
    return checks;
}

// The checks run outside the lock: they may wait on the display server.
std::shared_ptr<PermissionChecks> checks()
{
    std::lock_guard lock(checksMutex());
    return installedChecks();
}

void explain(const char* needs, const std::string& problem)
{
    if (problem.empty())
        Log::app().info("{}", needs);
    else
        Log::app().info("{} ({})", needs, problem);
}

}  // namespace

void PermissionManager::install(std::shared_ptr<PermissionChecks> checks)
{
    std::lock_guard lock(checksMutex());
    installedChecks() = std::move(checks);
}

PermissionStatus PermissionManager::current()
{
    auto installed = checks();
    if (!installed) return {};
    return {installed->screenRecording(), installed->accessibility()};
}

void PermissionManager::requestScreenRecording()
{
    auto installed = checks();
    if (installed && installed->screenRecording()) return;
    explain(kScreenRecordingNeeds,
            installed ? installed->screenRecordingProblem() : "no display checks installed");
}

void PermissionManager::requestAccessibility()
{
    auto installed = checks();
    if (installed && installed->accessibility()) return;
    explain(kAccessibilityNeeds,
            installed ? installed->accessibilityProblem() : "no display checks installed");
}

}  // namespace corvane
