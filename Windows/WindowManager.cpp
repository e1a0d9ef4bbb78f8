#include "Windows/WindowManager.h"

#include "Protocol/HostError.h"
#include "Support/L10n.h"
#include "Support/Log.h"
#include "Windows/WindowConstants.h"

#include <algorithm>
#include <utility>

namespace corvane {

namespace {

HostError windowNotFound(std::uint32_t windowId)
{
    return HostError(ErrorCode::notFound, "window " + std::to_string(windowId) + " not found");
}

}  // namespace

WindowManager::WindowManager(std::shared_ptr<WindowSystem> system, BundleIdResolver resolver, pid_t hostPid)
    : system_(std::move(system)), resolver_(std::move(resolver)), hostPid_(hostPid)
{
}

WindowSnapshot WindowManager::snapshot(const WindowInfo& info) const
{
    WindowSnapshot snap;
    snap.windowId = info.id;
    snap.pid = info.pid.value_or(0);
    snap.title = info.title;
    snap.frame = info.frame;
    snap.isOnScreen = info.isOnScreen;
    if (resolver_) snap.bundleId = resolver_(info);
    return snap;
}

std::vector<WindowSnapshot> WindowManager::listWindows(std::optional<std::int32_t> pid,
                                                       const std::optional<std::string>& bundleId) const
{
    std::vector<WindowSnapshot> kept;
    for (const auto& info : system_->listWindows()) {
        if (!info.pid || *info.pid == hostPid_) continue;
        if (pid && *info.pid != *pid) continue;
        if (info.layer != 0) continue;
        if (info.frame.width < windows::kMinListedSide || info.frame.height < windows::kMinListedSide)
            continue;
        auto snap = snapshot(info);
        if (bundleId && snap.bundleId != bundleId) continue;
        kept.push_back(std::move(snap));
    }
    std::stable_partition(kept.begin(), kept.end(), [](const WindowSnapshot& w) { return w.isOnScreen; });
    return kept;
}

std::optional<WindowSnapshot> WindowManager::window(std::uint32_t windowId) const
{
    auto info = system_->window(windowId);
    if (!info) return std::nullopt;
    return snapshot(*info);
}

Rect WindowManager::resize(std::uint32_t windowId, double width, double height,
                           std::optional<std::pair<double, double>> origin) const
{
    if (!system_->canControlWindows()) {
        throw HostError(ErrorCode::permissionDenied, L(windows::kAccessibilityRequiredKey));
    }
    if (!system_->window(windowId)) throw windowNotFound(windowId);

    // Written so that NaN also becomes the minimum.
    const double clampedWidth = width >= windows::kMinResizeSide ? width : windows::kMinResizeSide;
    const double clampedHeight = height >= windows::kMinResizeSide ? height : windows::kMinResizeSide;
    if (origin) system_->move(windowId, origin->first, origin->second);
    if (int status = system_->resize(windowId, clampedWidth, clampedHeight); status != 0) {
        Log::app().error("AX set size failed: {}", status);
    }
    // Some clients move themselves while they take a new size; put the window back where it was asked.
    if (origin) system_->move(windowId, origin->first, origin->second);

    if (auto after = system_->window(windowId)) return after->frame;
    return Rect{origin ? origin->first : 0, origin ? origin->second : 0, clampedWidth, clampedHeight};
}

void WindowManager::activate(std::uint32_t windowId) const
{
    if (!system_->activate(windowId)) throw windowNotFound(windowId);
}

}  // namespace corvane
