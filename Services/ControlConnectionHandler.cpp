#include "Services/ControlConnectionHandler.h"

#include "Network/ControlFraming.h"
#include "Protocol/Json.h"
#include "Services/HostIdentity.h"
#include "Support/Log.h"
#include "System/RemoteUnlocker.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <utility>

namespace corvane {

namespace {

bool isCommandType(std::string_view type)
{
    return std::find(control::kCommandTypes.begin(), control::kCommandTypes.end(), type) !=
           control::kCommandTypes.end();
}

// Cut at a character boundary; the JSON parser has already refused invalid UTF-8.
std::string boundedName(std::string name)
{
    if (name.size() <= control::kMaxClientNameBytes) return name;
    std::size_t cut = control::kMaxClientNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    name.resize(cut);
    return name;
}

}  // namespace

ControlConnectionHandler::ControlConnectionHandler(TransportConnectionPtr connection,
                                                   std::shared_ptr<const ControlContext> context,
                                                   std::shared_ptr<PendingHelloGate> gate, Bytes nonce)
    : connection_(std::move(connection)),
      context_(std::move(context)),
      gate_(std::move(gate)),
      nonce_(std::move(nonce)),
      helloTimer_(context_->timerExecutor),
      closeTimer_(context_->timerExecutor)
{
}

ControlConnectionHandler::~ControlConnectionHandler() = default;

void ControlConnectionHandler::setOnFinished(std::function<void()> handler)
{
    std::lock_guard lock(mutex_);
    onFinished_ = std::move(handler);
}

ClientSessionPtr ControlConnectionHandler::session() const
{
    std::lock_guard lock(mutex_);
    return session_;
}

std::optional<crypto::SymmetricKey> ControlConnectionHandler::unlockKey() const
{
    std::lock_guard lock(mutex_);
    return unlockKey_;
}

bool ControlConnectionHandler::isFinished() const
{
    std::lock_guard lock(mutex_);
    return finished_;
}

void ControlConnectionHandler::send(const ControlMessage& message)
{
    connection_->send(ControlFraming::encode(message.encoded()));
}

void ControlConnectionHandler::start()
{
    std::weak_ptr<ControlConnectionHandler> weak = weak_from_this();
    connection_->setOnClose([weak](ErrorPtr) {
        if (auto self = weak.lock()) self->finish();
    });
    connection_->start();

    if (context_->sessions->isLockedOut()) {
        refuse(HostError(ErrorCode::rateLimited, std::string(control::text::kLockedOut)), std::nullopt,
               std::nullopt);
        return;
    }
    auto slot = gate_ ? gate_->tryEnter() : std::nullopt;
    if (gate_ && !slot) {
        if (gate_->takeRefusalLogTurn()) {
            Log::control().error(
                "too many control connections awaiting HELLO, refusing {} (and others for a while)",
                connection_->remoteDescription());
        }
        refuse(HostError(ErrorCode::rateLimited, std::string(control::text::kTooManyPending)), std::nullopt,
               std::nullopt);
        return;
    }

    std::string hostName = context_->hostName ? context_->hostName() : hostDisplayName();
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        hostName_ = hostName;
        helloSlot_ = std::move(slot);
        helloTimer_.expires_after(context_->limits.helloDeadline);
        helloTimer_.async_wait([weak](const boost::system::error_code& ec) {
            if (ec) return;
            if (auto self = weak.lock()) self->helloDeadlinePassed();
        });
    }

    ControlMessage challenge{std::string(control::type::kChallenge)};
    challenge.data = {{"nonce", crypto::base64Encode(nonce_)},
                      {"hostName", hostName},
                      {"protocolVersion", control::kProtocolVersion}};
    send(challenge);

    ControlFraming::readLoop(
        connection_,
        [weak](Bytes payload) {
            auto self = weak.lock();
            return self && self->onFrame(payload);
        },
        [weak](ErrorPtr) {
            if (auto self = weak.lock()) self->connection_->cancel();
        });
}

bool ControlConnectionHandler::onFrame(const Bytes& payload)
{
    {
        std::lock_guard lock(mutex_);
        if (closing_ || finished_) return false;
    }
    auto message = ControlMessage::parse(payload);
    if (!message) {
        send(ControlMessage::error(
            HostError(ErrorCode::badRequest, std::string(control::text::kInvalidEnvelope)), std::nullopt,
            std::nullopt));
        return true;
    }
    try {
        handle(*message);
    } catch (const std::exception& e) {
        // Nothing a client sends may end more than its own request.
        fail(*message, HostError(ErrorCode::internal, e.what()));
    }
    return true;
}

void ControlConnectionHandler::handle(const ControlMessage& request)
{
    if (request.type == control::type::kPing) {
        send(ControlMessage{std::string(control::type::kPong), request.reqId, request.data});
        return;
    }
    if (request.type == control::type::kHello) {
        handleHello(request);
        return;
    }
    if (!session()) {
        fail(request, HostError(ErrorCode::authRequired, std::string(control::text::kSendHelloFirst)));
        return;
    }
    if (isCommandType(request.type) && context_->commands) {
        runCommand(request);
        return;
    }
    fail(request,
         HostError(ErrorCode::unsupported, std::string(control::text::kUnknownTypePrefix) + request.type));
}

void ControlConnectionHandler::runCommand(const ControlMessage& request)
{
    ReplyContext reply(weak_from_this(), request.reqId, request.type);
    try {
        context_->commands->handle(request, reply);
    } catch (...) {
        reply.fail(std::current_exception());
    }
}

void ControlConnectionHandler::fail(const ControlMessage& request, const HostError& error)
{
    send(ControlMessage::error(error, request.reqId, request.type));
}

void ControlConnectionHandler::handleHello(const ControlMessage& request)
{
    if (session()) {
        fail(request, HostError(ErrorCode::badRequest, std::string(control::text::kAlreadyAuthenticated)));
        return;
    }
    auto& sessions = *context_->sessions;
    // A connection opened before a lock-out must not keep a guess after it.
    if (sessions.isLockedOut()) {
        Log::control().error("HELLO from {} during the auth lock-out, refused",
                             connection_->remoteDescription());
        refuse(HostError(ErrorCode::rateLimited, std::string(control::text::kLockedOut)), request.reqId,
               request.type);
        return;
    }
    auto auth = stringValue(request.data, "auth");
    if (!auth || !sessions.verify(*auth, nonce_)) {
        Log::control().error("auth failed from {}", connection_->remoteDescription());
        refuse(HostError(ErrorCode::authFailed, std::string(control::text::kInvalidPassword)), request.reqId,
               request.type);
        return;
    }

    auto name = boundedName(
        stringValue(request.data, "clientName").value_or(std::string(control::text::kUnknownClientName)));
    auto type = boundedName(
        stringValue(request.data, "clientType").value_or(std::string(control::text::kUnknownClientType)));
    auto session = sessions.create(name, type, connection_->remoteDescription(), connection_);
    std::string hostName;
    bool kept = false;
    {
        std::lock_guard lock(mutex_);
        if (!finished_) {
            session_ = session;
            helloSlot_.reset();
            helloTimer_.cancel();
            hostName = hostName_;
            kept = true;
        }
    }
    if (!kept) {  // the connection ended while the session was being made
        sessions.end(session->token);
        return;
    }
    Log::control().info("authenticated: {} ({})", name, type);

    const auto permissions = context_->permissions ? context_->permissions() : PermissionManager::current();
    ControlMessage ack{std::string(control::type::kHelloAck), request.reqId};
    ack.data = {
        {"sessionToken", session->token},
        {"hostName", hostName},
        {"protocolVersion", control::kProtocolVersion},
        {"ports",
         {{"control", control::kAnnouncedControlPort},
          {"media", control::kAnnouncedMediaPort},
          {"file", control::kAnnouncedFilePort}}},
        {"permissions",
         {{"screenRecording", permissions.screenRecording}, {"accessibility", permissions.accessibility}}},
        {"homeDirectory", context_->homeDirectory ? context_->homeDirectory() : resolvedHomeDirectory()},
    };
    send(ack);

    if (auto passwordKey = sessions.passwordKey()) {
        auto key = RemoteUnlocker::sessionKey(*passwordKey, nonce_, session->token);
        std::lock_guard lock(mutex_);
        unlockKey_ = std::move(key);
    }
    if (context_->wakeDisplay) context_->wakeDisplay();

    if (context_->notifier) {
        std::weak_ptr<ControlConnectionHandler> weak = weak_from_this();
        auto token = context_->notifier->subscribe([weak] {
            if (auto self = weak.lock()) self->pushHostState();
        });
        bool keep = false;
        {
            std::lock_guard lock(mutex_);
            if (!finished_) {
                stateObserver_ = token;
                keep = true;
            }
        }
        if (!keep) context_->notifier->unsubscribe(token);
    }
    pushHostState();
}

void ControlConnectionHandler::refuse(const HostError& error, std::optional<std::string> reqId,
                                      std::optional<std::string> requestType)
{
    send(ControlMessage::error(error, std::move(reqId), std::move(requestType)));
    std::lock_guard lock(mutex_);
    if (finished_ || closing_) return;
    closing_ = true;
    helloTimer_.cancel();
    // Cancelling at once could drop the reply still on its way out.
    closeTimer_.expires_after(context_->limits.refusalCloseDelay);
    closeTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->connection_->cancel();
    });
}

void ControlConnectionHandler::helloDeadlinePassed()
{
    {
        std::lock_guard lock(mutex_);
        if (session_ || closing_ || finished_) return;
    }
    Log::control().info("no HELLO from {} in time, closing", connection_->remoteDescription());
    refuse(HostError(ErrorCode::timeout, std::string(control::text::kHelloTimeout)), std::nullopt,
           std::nullopt);
}

void ControlConnectionHandler::pushHostState()
{
    boost::asio::post(context_->mainQueue, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->session()) return;
        HostState state;
        try {
            if (self->context_->hostState) state = self->context_->hostState->current();
        } catch (const std::exception& e) {
            Log::control().error("cannot read the host state: {}", e.what());
            return;
        }
        self->send(ControlMessage{std::string(control::type::kHostState), std::nullopt, state.json()});
    });
}

void ControlConnectionHandler::stop()
{
    connection_->cancel();
    finish();
}

void ControlConnectionHandler::finish()
{
    auto self = shared_from_this();  // onFinished may drop the last owner
    std::optional<HostStateNotifier::Token> observer;
    ClientSessionPtr session;
    std::optional<PendingHelloGate::Slot> slot;
    std::function<void()> onFinished;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        observer = std::exchange(stateObserver_, std::nullopt);
        session = std::exchange(session_, nullptr);
        slot = std::exchange(helloSlot_, std::nullopt);
        unlockKey_.reset();
        onFinished = std::exchange(onFinished_, nullptr);
        helloTimer_.cancel();
        closeTimer_.cancel();
    }
    if (observer && context_->notifier) context_->notifier->unsubscribe(*observer);
    if (session) {
        Log::control().info("session ended: {}", session->clientName);
        context_->sessions->end(session->token);
    }
    slot.reset();
    if (onFinished) onFinished();
}

}  // namespace corvane
