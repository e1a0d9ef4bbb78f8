/*
 * Keeps the table of sessions by token and decides whether a password proof is right. verify()
 * only judges a proof and counts failures; create() issues the token that attach(), detach() and
 * end() later look up. One mutex guards the table, each session's attached_, the failure count and
 * the lock-out time. Methods that change the table release it before they cancel connections or
 * call notify(), which takes it again to build the summaries for the change handler.
 */
#include "Services/SessionManager.h"

#include "Services/ControlConstants.h"
#include "Support/HostSettings.h"
#include "Support/Log.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

namespace corvane {

namespace {

std::optional<crypto::SymmetricKey> sharedPasswordKey()
{
    return HostSettings::shared().passwordKey();
}

ClientSession::TimePoint systemNow()
{
    return std::chrono::system_clock::now();
}

std::string lowerCased(std::string_view text)
{
    std::string lower(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace

// An empty function selects the default. Both members are const, so they are called without
// needing mutex_ for their own sake.
SessionManager::SessionManager(PasswordKeyProvider passwordKey, Clock clock)
    : passwordKey_(passwordKey ? std::move(passwordKey) : PasswordKeyProvider(sharedPasswordKey)),
      clock_(clock ? std::move(clock) : Clock(systemNow))
{
}

Bytes SessionManager::makeNonce()
{
    return crypto::randomBytes(control::kNonceLength);
}

void SessionManager::setOnChange(ChangeHandler handler)
{
    std::lock_guard lock(mutex_);
    onChange_ = std::move(handler);
}

std::optional<crypto::SymmetricKey> SessionManager::passwordKey() const
{
    // A provider that throws a std::exception gives the same result as one that has no password,
    // so callers have a single case to handle.
    try {
        return passwordKey_();
    } catch (const std::exception& e) {
        Log::control().error("cannot read the access password: {}", e.what());
        return std::nullopt;
    }
}

bool SessionManager::verify(std::string_view auth, ByteView nonce)
{
    auto key = passwordKey();
    if (!key) {
        // Checking against the key of the empty text would let anyone in who knows that.
        Log::control().error("no access password can be read; refusing the password proof");
        // Returns before the counter, so an unreadable password cannot bring on a lock-out.
        return false;
    }
    const auto expected = crypto::hexEncode(crypto::hmacSha256(key->bytes(), nonce));
    // Both sides are compared as hexadecimal text, so the given proof is lowered first: "A0FF..."
    // and "a0ff..." are the same proof.
    const auto given = lowerCased(auth);
    const bool matched = crypto::constantTimeEqual(asBytes(expected), asBytes(given));

    bool lockedNow = false;
    {
        std::lock_guard lock(mutex_);
        // Only failures in a row count. If the limit were 3, two failures, a success and two more
        // failures would not lock, but a third one then would; the count restarts at 0 for the
        // next round.
        if (matched) {
            failureCount_ = 0;
        } else if (++failureCount_ >= control::kMaxConsecutiveAuthFailures) {
            // The clock runs under mutex_ here, so a custom clock must not call a method of this
            // class that locks it.
            lockedUntil_ = clock_() + control::kAuthLockoutDuration;
            failureCount_ = 0;
            lockedNow = true;
        }
    }
    if (lockedNow) {
        Log::control().error("too many auth failures, locking for {:f}s",
                             std::chrono::duration<double>(control::kAuthLockoutDuration).count());
    }
    return matched;
}

ClientSessionPtr SessionManager::create(std::string clientName, std::string clientType, std::string remote,
                                        TransportConnectionPtr control)
{
    auto session = std::make_shared<ClientSession>(
        crypto::hexEncode(crypto::randomBytes(control::kSessionTokenBytes)), std::move(clientName),
        std::move(clientType), std::move(remote), clock_(), std::move(control));
    {
        std::lock_guard lock(mutex_);
        sessions_[session->token] = session;
    }
    notify();
    return session;
}

void SessionManager::end(const std::string& token)
{
    std::map<std::string, TransportConnectionPtr> attached;
    {
        std::lock_guard lock(mutex_);
        if (auto it = sessions_.find(token); it != sessions_.end()) {
            // Detaches the connections from the session itself, since others may still hold the
            // ClientSessionPtr. The clear() is needed because a moved-from map has no guaranteed
            // content.
            attached = std::move(it->second->attached_);
            it->second->attached_.clear();
            sessions_.erase(it);
        }
    }
    // Runs without the lock, so a cancel that leads back into detach() does not deadlock; detach()
    // then finds no session and removes nothing.
    for (auto& [id, connection] : attached)
        connection->cancel();
    notify();
}

ClientSessionPtr SessionManager::attach(TransportConnectionPtr connection, const std::string& token)
{
    ClientSessionPtr session;
    {
        std::lock_guard lock(mutex_);
        // Lookup and insertion share one lock, so end() cannot remove the session in between and
        // leave a connection attached to it that nobody cancels.
        auto it = sessions_.find(token);
        if (it == sessions_.end()) return nullptr;
        session = it->second;
        session->attached_[connection->id()] = std::move(connection);
    }
    notify();
    return session;
}

void SessionManager::detach(const TransportConnection& connection, const std::string& token)
{
    TransportConnectionPtr removed;  // released outside the lock: its destructor may do anything
    {
        std::lock_guard lock(mutex_);
        // An unknown token or connection is no error, as end() may already have emptied the entry;
        // the handler is notified either way.
        if (auto it = sessions_.find(token); it != sessions_.end()) {
            auto& attached = it->second->attached_;
            if (auto entry = attached.find(connection.id()); entry != attached.end()) {
                removed = std::move(entry->second);
                attached.erase(entry);
            }
        }
    }
    removed.reset();
    notify();
}

void SessionManager::endAll()
{
    std::map<std::string, ClientSessionPtr> ended;
    std::vector<std::map<std::string, TransportConnectionPtr>> attached;
    {
        std::lock_guard lock(mutex_);
        // Taking the whole table in one step means a session created from now on is not touched by
        // this call.
        ended = std::exchange(sessions_, {});
        for (auto& [token, session] : ended)
            attached.push_back(std::exchange(session->attached_, {}));
    }
    std::size_t index = 0;
    // The attached maps were pushed in the order of `ended`, which has not changed since, so index
    // pairs each session with its own connections.
    for (auto& [token, session] : ended) {
        for (auto& [id, connection] : attached[index++])
            connection->cancel();
        if (session->controlConnection) session->controlConnection->cancel();
    }
    notify();
}

std::vector<SessionSummary> SessionManager::summaries() const
{
    std::lock_guard lock(mutex_);
    return summariesLocked();
}

std::vector<SessionSummary> SessionManager::summariesLocked() const
{
    std::vector<SessionSummary> list;
    list.reserve(sessions_.size());
    for (const auto& [token, session] : sessions_) {
        list.push_back({session->token, session->clientName, session->clientType, session->remote,
                        session->connectedAt, session->attached_.size()});
    }
    // Oldest connection first. The input is in token order and the sort is stable, so sessions
    // with equal times stay in token order and the list does not jump between calls.
    std::stable_sort(list.begin(), list.end(), [](const SessionSummary& a, const SessionSummary& b) {
        return a.connectedAt < b.connectedAt;
    });
    return list;
}

ClientSession::TimePoint SessionManager::lockedUntil() const
{
    std::lock_guard lock(mutex_);
    return lockedUntil_;
}

bool SessionManager::isLockedOut() const
{
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    // The end is exclusive: at exactly lockedUntil_ logins are open again. The initial minimum
    // time gives false.
    return now < lockedUntil_;
}

void SessionManager::notify()
{
    ChangeHandler handler;
    std::vector<SessionSummary> list;
    {
        std::lock_guard lock(mutex_);
        handler = onChange_;
        list = summariesLocked();
    }
    // Called on a copy and outside the lock, so the handler may call summaries() or replace itself
    // through setOnChange().
    if (handler) handler(list);
}

}  // namespace corvane
