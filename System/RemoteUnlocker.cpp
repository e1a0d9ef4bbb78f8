#include "System/RemoteUnlocker.h"

#include "Support/Labels.h"
#include "Support/Log.h"
#include "System/UnlockConstants.h"
#include "System/Utf16.h"

#include <exception>
#include <utility>

namespace corvane {

namespace {

HostError stillLocked()
{
    return HostError(ErrorCode::unlockFailed, std::string(kUnlockStillLockedMessage));
}

// The plaintext password, or nothing when the ciphertext is not ours.
std::optional<WipedBuffer<std::uint8_t>> decrypt(std::string_view ciphertext, const crypto::SymmetricKey& key)
{
    const auto combined = crypto::base64Decode(ciphertext);
    if (!combined) return std::nullopt;
    try {
        const auto box = crypto::SealedBox::fromCombined(*combined);
        return WipedBuffer<std::uint8_t>(
            crypto::chachaOpen(box, key, asBytes(labels::kUnlockAssociatedDataLabel)));
    } catch (const crypto::CryptoError&) {
        return std::nullopt;
    }
}

}  // namespace

RemoteUnlocker::RemoteUnlocker(std::shared_ptr<UnlockPlatform> platform, Hooks hooks)
    : RemoteUnlocker(std::move(platform), std::move(hooks), Clock{})
{
}

RemoteUnlocker::RemoteUnlocker(std::shared_ptr<UnlockPlatform> platform, Hooks hooks, Clock clock)
    : platform_(std::move(platform)),
      hooks_(std::move(hooks)),
      clock_(std::move(clock)),
      worker_("corvane.unlock")
{
}

RemoteUnlocker::~RemoteUnlocker() = default;

crypto::SymmetricKey RemoteUnlocker::sessionKey(const crypto::SymmetricKey& passwordKey, ByteView nonce,
                                                std::string_view sessionToken)
{
    Bytes info = toBytes(labels::kUnlockKeyLabel);
    info.insert(info.end(), sessionToken.begin(), sessionToken.end());
    WipedBuffer<std::uint8_t> derived(
        crypto::hkdfSha256(passwordKey.bytes(), nonce, info, kUnlockSessionKeySize));
    return crypto::SymmetricKey(derived.view());
}

void RemoteUnlocker::unlock(std::string ciphertext, const crypto::SymmetricKey& key, Completion completion)
{
    auto refuse = [&](ErrorCode code, std::string_view message) {
        if (completion) completion(HostError(code, std::string(message)), false);
    };
    if (!hooks_.allowRemoteUnlock || !hooks_.allowRemoteUnlock()) {
        return refuse(ErrorCode::unlockDisabled, kUnlockDisabledMessage);
    }
    if (isLockedOut()) return refuse(ErrorCode::rateLimited, kUnlockLockedOutMessage);

    auto password = decrypt(ciphertext, key);
    if (!password) return refuse(ErrorCode::badRequest, kUnlockUndecryptableMessage);

    std::optional<bool> locked;
    try {
        locked = platform_->screenLocked();
    } catch (const std::exception& error) {
        Log::app().error("remote unlock: cannot read the lock state: {}", error.what());
    }
    if (locked == false) {
        password->wipe();
        if (completion) completion(std::nullopt, true);
        return;
    }
    if (!locked) {
        // Typing a password into an unknown screen could hand it to any focused window.
        password->wipe();
        Log::app().error("remote unlock refused: the lock state cannot be read");
        return refuse(ErrorCode::unlockFailed, kUnlockStillLockedMessage);
    }

    bool alreadyBusy = false;
    {
        std::lock_guard lock(mutex_);
        alreadyBusy = std::exchange(busy_, true);
    }
    if (alreadyBusy) {
        password->wipe();
        return refuse(ErrorCode::rateLimited, kUnlockBusyMessage);
    }
    // The task owns the password from here; the worker runs or drains it even while stopping.
    worker_.post([this, password = std::make_shared<WipedBuffer<std::uint8_t>>(std::move(*password)),
                  completion = std::move(completion)]() mutable {
        attempt(std::move(*password), std::move(completion));
    });
}

std::chrono::system_clock::time_point RemoteUnlocker::lockedUntil() const
{
    std::lock_guard lock(mutex_);
    return lockedUntil_;
}

bool RemoteUnlocker::isLockedOut() const
{
    const auto now = clock_.now();
    std::lock_guard lock(mutex_);
    return now < lockedUntil_;
}

void RemoteUnlocker::attempt(WipedBuffer<std::uint8_t> password, Completion completion)
{
    Outcome outcome;
    try {
        outcome = runAttempt(std::move(password));
    } catch (const std::exception& error) {
        // Platform errors carry no password text.
        Log::app().error("remote unlock failed: {}", error.what());
        outcome = {stillLocked(), false};
    }
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
    // Last: a client retrying at once must not find the attempt still busy, and the completion may
    // release the unlocker itself.
    if (completion) completion(std::move(outcome.error), outcome.alreadyUnlocked);
}

RemoteUnlocker::Outcome RemoteUnlocker::runAttempt(WipedBuffer<std::uint8_t> password)
{
    const WipedBuffer<char16_t> units(utf16FromUtf8Lossy(password.view()));
    password.wipe();

    const auto started = clock_.steadyNow();
    platform_->wakeDisplay();
    pause(kUnlockWakeSettle);

    const auto locked = platform_->screenLocked();
    if (locked == false) {
        platform_->refreshLockState();
        return {std::nullopt, true};
    }
    if (!locked) return unfinished("the lock state cannot be read");
    if (!lockerHoldsKeyboard()) return unfinished("the screen locker does not hold the keyboard");

    for (const char16_t unit : units.view()) {
        // A locker that crashed or let go mid-way would pass the rest, and Return, to another window.
        if (worker_.stopping()) return unfinished("the host is stopping");
        if (!lockerHoldsKeyboard()) return unfinished("the screen locker let go of the keyboard");
        platform_->typeUnit(unit);  // a unit whose event cannot be made is skipped
        pause(kUnlockKeystrokeGap);
    }
    if (worker_.stopping()) return unfinished("the host is stopping");
    if (!lockerHoldsKeyboard()) return unfinished("the screen locker let go of the keyboard");
    platform_->pressReturn();

    const auto deadline = clock_.steadyNow() + kUnlockWatchDuration;
    for (;;) {
        if (worker_.stopping()) return unfinished("the host is stopping");
        if (clock_.steadyNow() >= deadline) return failed();
        pause(kUnlockWatchInterval);
        // Only a positive "not locked" is success; an unreadable state keeps us watching.
        if (platform_->screenLocked() == false) return succeeded(started);
    }
}

bool RemoteUnlocker::lockerHoldsKeyboard()
{
    return platform_->screenLocked() == true && platform_->lockerHoldsKeyboard();
}

RemoteUnlocker::Outcome RemoteUnlocker::succeeded(std::chrono::steady_clock::time_point started)
{
    platform_->refreshLockState();
    {
        std::lock_guard lock(mutex_);
        failures_ = 0;
    }
    const std::chrono::duration<double> elapsed = clock_.steadyNow() - started;
    Log::app().info("remote unlock succeeded in {:.1f}s", elapsed.count());
    if (hooks_.autoPrivacyMode && hooks_.autoPrivacyMode() && hooks_.enablePrivacyShield) {
        hooks_.enablePrivacyShield();
    }
    return {std::nullopt, false};
}

RemoteUnlocker::Outcome RemoteUnlocker::failed()
{
    platform_->refreshLockState();
    recordFailure();
    Log::app().error("remote unlock failed (still locked)");
    return {stillLocked(), false};
}

// The password was not (fully) tried, so this is no wrong password and does not count towards the lock-out.
RemoteUnlocker::Outcome RemoteUnlocker::unfinished(std::string_view reason)
{
    platform_->refreshLockState();
    Log::app().error("remote unlock stopped: {}", reason);
    return {stillLocked(), false};
}

void RemoteUnlocker::recordFailure()
{
    bool lockedOut = false;
    const auto now = clock_.now();
    {
        std::lock_guard lock(mutex_);
        if (++failures_ >= kUnlockMaxFailures) {
            failures_ = 0;
            lockedUntil_ = now + kUnlockLockout;
            lockedOut = true;
        }
    }
    if (!lockedOut) return;
    Log::app().error("remote unlock: too many failures, disabled for {}s", kUnlockLockout.count());
    if (hooks_.broadcastHostState) {
        hooks_.broadcastHostState();
        if (hooks_.schedule) hooks_.schedule(kUnlockLockoutEndBroadcastDelay, hooks_.broadcastHostState);
    }
}

void RemoteUnlocker::pause(std::chrono::milliseconds duration)
{
    if (clock_.sleep) {
        clock_.sleep(duration);
    } else {
        worker_.pause(duration);
    }
}

}  // namespace corvane
