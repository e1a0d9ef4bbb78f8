#include "Services/MediaConnectionHandler.h"

#include "Input/InputConstants.h"
#include "Network/BinaryFraming.h"
#include "Network/ByteReader.h"
#include "Network/RemoteInput.h"
#include "Protocol/ErrorCode.h"
#include "Protocol/HostError.h"
#include "Protocol/Json.h"
#include "Support/Log.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

namespace corvane {

namespace {

// Numbers of the hello: truncated; none when absent; an error text when not a usable number.
struct Number {
    std::optional<std::int64_t> value;
    bool invalid = false;
};

Number helloNumber(const nlohmann::json& data, std::string_view key)
{
    if (!data.contains(key)) return {};
    auto value = doubleValue(data, key);
    // 2^63 itself does not fit; the bound is exclusive.
    constexpr double kLimit = 9223372036854775808.0;
    if (!value || !std::isfinite(*value) || std::trunc(*value) >= kLimit || std::trunc(*value) < -kLimit)
        return {std::nullopt, true};
    return {static_cast<std::int64_t>(std::trunc(*value)), false};
}

}  // namespace

MediaConnectionHandler::MediaConnectionHandler(TransportConnectionPtr connection,
                                               std::shared_ptr<const MediaContext> context,
                                               std::int64_t streamId)
    : connection_(std::move(connection)),
      context_(std::move(context)),
      streamId_(streamId),
      inputQueue_(boost::asio::make_strand(context_->executor)),
      injector_(context_->input ? std::make_shared<InputInjector>(context_->input, context_->inputHooks)
                                : nullptr)
{
}

MediaConnectionHandler::~MediaConnectionHandler()
{
    // Dropped without a teardown (its owner went first): still leave nothing pressed or attached.
    std::shared_ptr<MediaStreamer> streamer;
    std::optional<std::string> token;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        streamer = std::exchange(streamer_, nullptr);
        token = std::exchange(token_, std::nullopt);
        releaseInput();
    }
    if (streamer) streamer->stop();
    if (token) context_->sessions->detach(*connection_, *token);
}

void MediaConnectionHandler::setOnFinished(std::function<void()> handler)
{
    std::lock_guard lock(mutex_);
    onFinished_ = std::move(handler);
}

std::size_t MediaConnectionHandler::framesInFlight() const
{
    std::lock_guard lock(mutex_);
    return inFlightVideo_;
}

bool MediaConnectionHandler::canAcceptFrame() const
{
    std::lock_guard lock(mutex_);
    return !closed_ && inFlightVideo_ < media::kMaxFramesInFlight;
}

bool MediaConnectionHandler::isFinished() const
{
    std::lock_guard lock(mutex_);
    return closed_;
}

void MediaConnectionHandler::start()
{
    std::weak_ptr<MediaConnectionHandler> weak = weak_from_this();
    connection_->setOnClose([weak](ErrorPtr) {
        if (auto self = weak.lock()) self->teardown();
    });
    connection_->start();
    BinaryFraming::readLoop<MediaFrameHeader>(
        connection_, MediaFrameHeader::kSize, [](ByteView bytes) { return MediaFrameHeader::parse(bytes); },
        [](const MediaFrameHeader& header) { return static_cast<std::int64_t>(header.length); },
        static_cast<std::int64_t>(kMaxMediaPayload),
        [weak](const MediaFrameHeader& header, Bytes payload) {
            auto self = weak.lock();
            return self && self->onFrame(header, std::move(payload));
        },
        [weak](ErrorPtr error) {
            // A refusal has its reply on the way and cancels after a delay; anything else ends now.
            auto self = weak.lock();
            if (!self) return;
            bool refused = false;
            {
                std::lock_guard lock(self->mutex_);
                refused = self->refused_;
            }
            if (error || !refused) self->connection_->cancel();
        });
}

bool MediaConnectionHandler::onFrame(const MediaFrameHeader& header, Bytes payload)
{
    bool authenticated = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || refused_) return false;
        authenticated = token_.has_value();
    }
    if (!authenticated) {
        if (header.type != rawValue(MediaFrameType::json)) {
            refuse(wireString(ErrorCode::authRequired), media::text::kHelloExpected);
            return false;
        }
        return handleHello(payload);
    }
    switch (static_cast<MediaFrameType>(header.type)) {
        case MediaFrameType::mouse:
        case MediaFrameType::scroll:
        case MediaFrameType::key:
            queueInput(std::move(payload), header.type);
            break;
        case MediaFrameType::keyframeRequest: {
            std::shared_ptr<MediaStreamer> streamer;
            {
                std::lock_guard lock(mutex_);
                streamer = streamer_;
            }
            if (streamer) streamer->requestKeyframe();
            break;
        }
        case MediaFrameType::ping: {
            {
                std::lock_guard lock(mutex_);
                if (inFlightPings_ >= media::kMaxPingsInFlight) break;
                ++inFlightPings_;
            }
            connection_->send(MediaFrameHeader::encode(header.type, header.timestamp, payload),
                              [weak = weak_from_this()](ErrorPtr) {
                                  if (auto self = weak.lock()) {
                                      std::lock_guard lock(self->mutex_);
                                      --self->inFlightPings_;
                                  }
                              });
            break;
        }
        default:
            break;  // further hellos and unknown types
    }
    return true;
}

void MediaConnectionHandler::refuse(std::string_view code, std::string_view message)
{
    {
        std::lock_guard lock(mutex_);
        if (refused_ || closed_) return;
        refused_ = true;
    }
    sendJson(MediaFrameType::json, {{"ok", false}, {"code", code}, {"message", message}});
    // Cancelling at once could drop the reply still on its way out.
    cancelLater(context_->limits.refusalCloseDelay);
}

bool MediaConnectionHandler::handleHello(ByteView payload)
{
    auto data = JSON::parseObject(payload);
    auto token = data ? stringValue(*data, media::key::kSessionToken) : std::nullopt;
    if (!token || !context_->sessions->attach(connection_, *token)) {
        Log::media().error("media hello with an invalid session token from {}",
                           connection_->remoteDescription());
        refuse(wireString(ErrorCode::authRequired), media::text::kInvalidToken);
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        if (closed_) {  // ended while attaching: undo it here, teardown has run already
            context_->sessions->detach(*connection_, *token);
            return false;
        }
        token_ = *token;
    }
    if (!data->contains(media::key::kWindowId)) {
        refuse(wireString(ErrorCode::badRequest), media::text::kWindowIdRequired);
        return false;
    }
    auto windowId = integerValue(*data, media::key::kWindowId, 0, std::numeric_limits<std::uint32_t>::max());
    if (!windowId) {
        refuse(wireString(ErrorCode::badRequest),
               std::string(media::text::kInvalidValuePrefix) + std::string(media::key::kWindowId));
        return false;
    }
    struct Field {
        std::string_view key;
        std::int64_t fallback;
        std::int64_t min;
        std::int64_t max;
        int* target;
    };
    MediaStreamer::Options options;
    const Field fields[] = {
        {media::key::kFps, media::kDefaultFps, media::kMinFps, media::kMaxFps, &options.fps},
        {media::key::kBitrateKbps, media::kDefaultBitrateKbps, media::kMinBitrateKbps, media::kMaxBitrateKbps,
         &options.bitrateKbps},
        {media::key::kMaxWidth, media::kDefaultMaxWidth, media::kMinVideoSide, media::kDefaultMaxWidth,
         &options.maxWidth},
        {media::key::kMaxHeight, media::kDefaultMaxHeight, media::kMinVideoSide, media::kDefaultMaxHeight,
         &options.maxHeight},
    };
    for (const auto& field : fields) {
        auto number = helloNumber(*data, field.key);
        if (number.invalid) {
            refuse(wireString(ErrorCode::badRequest),
                   std::string(media::text::kInvalidValuePrefix) + std::string(field.key));
            return false;
        }
        std::int64_t value = number.value.value_or(field.fallback);
        if (field.target == &options.maxWidth || field.target == &options.maxHeight) {
            // Below 64 means "no limit"; above the default is allowed as asked.
            if (value < media::kMinVideoSide) value = field.fallback;
            value = std::min<std::int64_t>(value, std::numeric_limits<int>::max());
        } else {
            value = std::clamp(value, field.min, field.max);
        }
        *field.target = static_cast<int>(value);
    }
    const bool focus = boolValue(*data, media::key::kFocusOnInput).value_or(true);

    std::shared_ptr<MediaStreamer> streamer;
    try {
        streamer = context_->makeStreamer(static_cast<std::uint32_t>(*windowId), streamId_, options);
    } catch (const std::exception& e) {
        sendJson(MediaFrameType::json, {{"ok", true}, {"streamId", streamId_}});
        close(std::string(media::reason::kCaptureFailed), e.what());
        return true;
    }
    if (!streamer) return false;
    std::weak_ptr<MediaConnectionHandler> weak = weak_from_this();
    MediaStreamer::Callbacks callbacks;
    callbacks.canAcceptFrame = [weak] {
        auto self = weak.lock();
        return self && self->canAcceptFrame();
    };
    callbacks.onVideo = [weak](ByteView data, bool isKey, std::uint32_t timestamp) {
        if (auto self = weak.lock()) self->sendVideo(data, isKey, timestamp);
    };
    callbacks.onInfo = [weak](const nlohmann::json& info) {
        if (auto self = weak.lock()) self->sendJson(MediaFrameType::info, info);
    };
    callbacks.onEnded = [weak](const std::string& reason, const std::string& message) {
        if (auto self = weak.lock()) self->close(reason, message);
    };
    streamer->setCallbacks(std::move(callbacks));

    std::shared_ptr<MediaStreamer> previous;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        previous = std::exchange(streamer_, streamer);
        windowId_ = static_cast<std::uint32_t>(*windowId);
        focusOnInput_ = focus;
        starting_ = true;
    }
    if (previous) previous->stop();
    boost::asio::post(context_->executor, [weak, streamer] {
        if (auto self = weak.lock()) self->runStreamStart(streamer);
    });
    return true;
}

void MediaConnectionHandler::runStreamStart(std::shared_ptr<MediaStreamer> streamer)
{
    sendJson(MediaFrameType::json, {{"ok", true}, {"streamId", streamId_}});
    std::optional<std::pair<std::string, std::string>> failure;
    try {
        streamer->start();
    } catch (const HostError& e) {
        failure.emplace(e.code() == ErrorCode::permissionDenied ? media::reason::kPermissionDenied
                                                                : media::reason::kCaptureFailed,
                        e.message());
    } catch (const std::exception& e) {
        failure.emplace(media::reason::kCaptureFailed, e.what());
    }
    bool closed = false;
    {
        std::lock_guard lock(mutex_);
        starting_ = false;
        closed = closed_;
    }
    if (closed) {
        streamer->stop();
        return;
    }
    if (failure) {
        Log::media().error("stream start failed: {}", failure->second);
        close(failure->first, failure->second);
    }
}

void MediaConnectionHandler::queueInput(Bytes payload, std::uint8_t type)
{
    std::optional<RemoteInputEvent> event;
    try {
        event = parseRemoteInputEvent(type, payload);
    } catch (const std::exception&) {
        return;  // truncated: dropped without reply
    }
    if (!event || !injector_) return;
    // Posted under the lock that teardown takes to queue the release: no event can land behind it.
    std::lock_guard lock(mutex_);
    if (closed_ || !streamer_) return;
    boost::asio::post(inputQueue_,
                      [weak = weak_from_this(), streamer = streamer_, event = std::move(*event)] {
                          if (auto self = weak.lock()) self->injectInput(streamer, event);
                      });
}

void MediaConnectionHandler::injectInput(const std::shared_ptr<MediaStreamer>& streamer,
                                         const RemoteInputEvent& event)
{
    std::uint32_t windowId = 0;
    bool focusOnInput = false;
    {
        std::lock_guard lock(mutex_);
        windowId = windowId_;
        focusOnInput = focusOnInput_;
    }
    Rect frame;
    bool focus = false;
    if (const auto* mouse = std::get_if<RemoteMouseEvent>(&event)) {
        if (mouse->action == input::kMouseMove) {
            frame = streamer->frame();
        } else {
            frame = streamer->refreshFrame();
            focus = mouse->action != input::kMouseUp && focusOnInput;
        }
    } else if (std::holds_alternative<RemoteScrollEvent>(event)) {
        frame = streamer->refreshFrame();
    } else {
        frame = streamer->frame();
        focus = std::get<RemoteKeyEvent>(event).action != input::kKeyUp && focusOnInput;
    }
    if (focus && context_->focusWindow && context_->focusWindow(windowId))
        std::this_thread::sleep_for(context_->limits.activationPause);
    // Events that arrived before the connection ended still apply; the release comes after them.
    injector_->inject(event, frame);
}

void MediaConnectionHandler::sendVideo(ByteView accessUnit, bool isKey, std::uint32_t timestamp)
{
    Bytes payload;
    payload.reserve(accessUnit.size() + 1);
    payload.push_back(isKey ? kVideoFlagKeyframe : kVideoFlagNone);
    payload.insert(payload.end(), accessUnit.begin(), accessUnit.end());
    Bytes frame;
    try {
        frame = MediaFrameHeader::encode(rawValue(MediaFrameType::video), timestamp, payload);
    } catch (const std::exception& e) {
        Log::media().error("stream {}: frame not sent: {}", streamId_, e.what());
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        ++inFlightVideo_;
    }
    connection_->send(std::move(frame), [weak = weak_from_this()](ErrorPtr) {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            --self->inFlightVideo_;
        }
    });
}

void MediaConnectionHandler::sendJson(MediaFrameType type, const nlohmann::json& object)
{
    connection_->send(MediaFrameHeader::encode(rawValue(type), 0, JSON::encode(object)));
}

void MediaConnectionHandler::close(const std::string& reason, const std::string& message)
{
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
    }
    sendJson(MediaFrameType::close, {{"reason", reason}, {"message", message}});
    cancelLater(context_->limits.closeDelay);
}

void MediaConnectionHandler::cancelLater(std::chrono::milliseconds delay)
{
    // Holds the handler: the server may already have let go of it, and its teardown must still run.
    auto timer = std::make_shared<boost::asio::steady_timer>(context_->executor, delay);
    timer->async_wait([timer, self = shared_from_this()](const boost::system::error_code&) {
        self->connection_->cancel();
        self->teardown();
    });
}

void MediaConnectionHandler::releaseInput()
{
    if (!injector_) return;
    // Called under mutex_, behind every event already queued.
    boost::asio::post(inputQueue_, [injector = injector_] { injector->releaseAll(); });
}

void MediaConnectionHandler::teardown()
{
    auto self = shared_from_this();  // onFinished may drop the last owner
    std::shared_ptr<MediaStreamer> streamer;
    std::optional<std::string> token;
    std::function<void()> onFinished;
    bool stopStreamer = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        streamer = std::exchange(streamer_, nullptr);
        token = std::exchange(token_, std::nullopt);
        onFinished = std::exchange(onFinished_, nullptr);
        stopStreamer = !starting_;
        releaseInput();
    }
    // Outside the lock: stop() waits for a callback in progress, which may take it.
    if (streamer && stopStreamer) streamer->stop();
    if (token) context_->sessions->detach(*connection_, *token);
    if (onFinished) onFinished();
}

}  // namespace corvane
