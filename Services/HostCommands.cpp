#include "Services/HostCommands.h"

#include "Files/FileBrowser.h"
#include "Files/PathPolicy.h"
#include "Protocol/HostError.h"
#include "Protocol/Json.h"
#include "Services/CommandConstants.h"
#include "Services/ControlConstants.h"
#include "Support/HostSettings.h"
#include "Support/L10n.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace corvane {
namespace {

namespace text = control::text;

HostError badRequest(std::string_view message)
{
    return HostError(ErrorCode::badRequest, std::string(message));
}

template <class Component>
const std::shared_ptr<Component>& require(const std::shared_ptr<Component>& component, std::string_view type)
{
    if (!component)
        throw HostError(ErrorCode::unsupported, std::string(type) + std::string(text::kUnavailable));
    return component;
}

// Runs `work` on `executor`; whatever it throws becomes the request's ERROR.
template <class Work>
void runOn(const boost::asio::any_io_executor& executor, ReplyContext context, Work work)
{
    boost::asio::post(executor, [context = std::move(context), work = std::move(work)]() mutable {
        try {
            work(context);
        } catch (...) {
            context.fail(std::current_exception());
        }
    });
}

std::optional<double> finiteValue(const nlohmann::json& data, std::string_view key)
{
    auto value = doubleValue(data, key);
    if (value && !std::isfinite(*value)) return std::nullopt;
    return value;
}

// Absent: the default. Anything present must read as a finite number; it is then truncated and
// held inside [0, kMaxLaunchWaitMs], so no conversion can leave the integer's range.
std::int64_t launchWaitMs(const nlohmann::json& data)
{
    constexpr const char* kKey = "waitForWindowMs";
    const auto member = data.find(kKey);
    if (member == data.end() || member->is_null()) return control::kDefaultLaunchWaitMs;
    auto value = finiteValue(data, kKey);
    if (!value) throw badRequest(text::kInvalidLaunchWait);
    const double clamped = std::clamp(std::trunc(*value), 0.0, double(control::kMaxLaunchWaitMs));
    return static_cast<std::int64_t>(clamped);
}

}  // namespace

HostCommands::HostCommands(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      launches_("commands.launch", control::kLaunchThreads, control::kMaxQueuedLaunches)
{
    if (!deps_.permissions) deps_.permissions = [] { return PermissionManager::current(); };
    if (!deps_.restrictToHome) {
        deps_.restrictToHome = [] { return HostSettings::shared().restrictFileAccessToHome(); };
    }
}

HostCommands::~HostCommands() = default;

void HostCommands::handle(const ControlMessage& request, ReplyContext context)
{
    namespace command = control::command;
    const std::string_view type = request.type;
    if (type == command::kGetApps) return getApps(request, std::move(context));
    if (type == command::kLaunchApp) return launchApp(request, std::move(context));
    if (type == command::kListWindows) return listWindows(request, std::move(context));
    if (type == command::kResizeWindow) return resizeWindow(request, std::move(context));
    if (type == command::kListDir) return listDir(request, std::move(context));
    if (type == command::kSetClipboard) return setClipboard(request, std::move(context));
    if (type == command::kGetClipboard) return getClipboard(request, std::move(context));
    if (type == command::kUnlockScreen) return unlockScreen(request, std::move(context));
    if (type == command::kSetPrivacyMode) return setPrivacyMode(request, std::move(context));
    throw HostError(ErrorCode::unsupported, std::string(control::text::kUnknownTypePrefix) + request.type);
}

void HostCommands::getApps(const ControlMessage& request, ReplyContext context)
{
    const auto& scanner = require(deps_.scanner, request.type);
    const bool includeIcons = boolValue(request.data, "includeIcons").value_or(true);
    const bool includeSystemApps = boolValue(request.data, "includeSystemApps").value_or(false);
    scanner->scan(includeIcons, includeSystemApps, [context = std::move(context)](nlohmann::json records) {
        context.reply(control::reply::kAppList, {{"apps", std::move(records)}});
    });
}

void HostCommands::launchApp(const ControlMessage& request, ReplyContext context)
{
    auto launcher = require(deps_.launcher, request.type);
    auto bundleId = stringValue(request.data, "bundleId");
    auto path = stringValue(request.data, "path");
    const auto waitMs = launchWaitMs(request.data);
    const bool queued = launches_.post([launcher, bundleId = std::move(bundleId), path = std::move(path),
                                        waitMs, context](std::stop_token stop) {
        try {
            // A launch still queued when the host stops must not start a program.
            if (stop.stop_requested()) throw HostError(ErrorCode::cancelled, "host is stopping");
            auto result = launcher->launch(bundleId, path, waitMs, stop);
            context.reply(control::reply::kAppLaunched, corvane::json(result));
        } catch (...) {
            context.fail(std::current_exception());
        }
    });
    if (!queued) throw HostError(ErrorCode::rateLimited, std::string(text::kTooManyLaunches));
}

void HostCommands::listWindows(const ControlMessage& request, ReplyContext context)
{
    auto windows = require(deps_.windows, request.type);
    auto bundleId = stringValue(request.data, "bundleId");
    runOn(deps_.background, std::move(context),
          [windows, bundleId = std::move(bundleId), permissions = deps_.permissions](ReplyContext& reply) {
              if (!permissions().screenRecording) {
                  throw HostError(ErrorCode::permissionDenied, L(text::kScreenRecordingRequiredKey));
              }
              reply.reply(control::reply::kWindowList,
                          {{"windows", corvane::json(windows->listWindows(std::nullopt, bundleId))}});
          });
}

void HostCommands::resizeWindow(const ControlMessage& request, ReplyContext context)
{
    auto windows = require(deps_.windows, request.type);
    const auto& data = request.data;
    const auto windowId = integerValue(data, "windowId", 0, control::kMaxWindowId);
    const auto width = finiteValue(data, "width");
    const auto height = finiteValue(data, "height");
    if (!windowId || !width || !height) throw badRequest(text::kResizeFieldsRequired);

    std::optional<std::pair<double, double>> origin;
    const auto x = doubleValue(data, "x");
    const auto y = doubleValue(data, "y");
    if (x && y) {
        if (!std::isfinite(*x) || !std::isfinite(*y)) throw badRequest(text::kInvalidOrigin);
        origin.emplace(*x, *y);
    }

    const auto id = static_cast<std::uint32_t>(*windowId);
    runOn(deps_.mainQueue, std::move(context),
          [windows, id, width = *width, height = *height, origin](ReplyContext& reply) {
              const Rect frame = windows->resize(id, width, height, origin);
              reply.reply(control::reply::kWindowResized, {{"windowId", id}, {"frame", jsonObject(frame)}});
          });
}

void HostCommands::listDir(const ControlMessage& request, ReplyContext context)
{
    auto path = stringValue(request.data, "path");
    const bool showHidden = boolValue(request.data, "showHidden").value_or(false);
    runOn(deps_.background, std::move(context),
          [path = std::move(path), showHidden, restrictToHome = deps_.restrictToHome](ReplyContext& reply) {
              const auto policy = PathPolicy::Context::current(restrictToHome());
              reply.reply(control::reply::kDirContent, FileBrowser::list(path, showHidden, policy));
          });
}

void HostCommands::setClipboard(const ControlMessage& request, ReplyContext context)
{
    auto clipboard = require(deps_.clipboard, request.type);
    auto value = stringValue(request.data, "text").value_or(std::string());
    runOn(deps_.mainQueue, std::move(context),
          [clipboard, value = std::move(value)](ReplyContext& reply) mutable {
              clipboard->setText(std::move(value));
              reply.reply(control::reply::kClipboardSet);  // an empty object: the envelope carries no "data"
          });
}

void HostCommands::getClipboard(const ControlMessage& request, ReplyContext context)
{
    auto clipboard = require(deps_.clipboard, request.type);
    runOn(deps_.mainQueue, std::move(context), [clipboard](ReplyContext& reply) {
        reply.reply(control::reply::kClipboard, {{"text", clipboard->text()}});
    });
}

void HostCommands::unlockScreen(const ControlMessage& request, ReplyContext context)
{
    const auto& unlocker = require(deps_.unlocker, request.type);
    const auto key = context.unlockKey();
    auto ciphertext = stringValue(request.data, "ciphertext");
    if (!key || !ciphertext || ciphertext->empty()) throw badRequest(text::kCiphertextRequired);
    // The context holds the connection weakly: a reply after it has gone is dropped.
    unlocker->unlock(std::move(*ciphertext), *key,
                     [context = std::move(context)](std::optional<HostError> error, bool alreadyUnlocked) {
                         if (error) {
                             context.fail(*error);
                             return;
                         }
                         context.reply(control::reply::kUnlockResult,
                                       {{"unlocked", true}, {"alreadyUnlocked", alreadyUnlocked}});
                     });
}

void HostCommands::setPrivacyMode(const ControlMessage& request, ReplyContext context)
{
    auto shield = require(deps_.shield, request.type);
    const auto enabled = boolValue(request.data, "enabled");
    if (!enabled) throw badRequest(text::kEnabledRequired);
    runOn(deps_.mainQueue, std::move(context),
          [shield, enable = *enabled, permissions = deps_.permissions](ReplyContext& reply) {
              if (enable) {
                  if (!permissions().accessibility) {
                      throw HostError(ErrorCode::permissionDenied, L(text::kPrivacyNeedsAccessibilityKey));
                  }
                  shield->enable();
              } else {
                  shield->disable();
              }
              reply.reply(control::reply::kPrivacyModeSet,
                          {{"enabled", shield->isActive()}, {"inputBlocked", shield->inputBlocked()}});
          });
}

}  // namespace corvane
