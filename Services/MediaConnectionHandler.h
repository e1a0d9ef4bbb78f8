#pragma once

#include "Input/InputInjector.h"
#include "Network/MediaFrame.h"
#include "Network/Transport.h"
#include "Services/MediaContext.h"

#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvane {

// One media connection: the channel hello, one window stream with at most three video frames in
// flight, input injected in arrival order on the connection's "media.input" strand, keyframe
// requests, ping echo, close notices, and a teardown that releases whatever this client still
// holds pressed. Create with std::make_shared; every callback holds the handler weakly.
class MediaConnectionHandler : public std::enable_shared_from_this<MediaConnectionHandler> {
public:
    MediaConnectionHandler(TransportConnectionPtr connection, std::shared_ptr<const MediaContext> context,
                           std::int64_t streamId);
    ~MediaConnectionHandler();

    MediaConnectionHandler(const MediaConnectionHandler&) = delete;
    MediaConnectionHandler& operator=(const MediaConnectionHandler&) = delete;

    // Set before start(); called once, at teardown.
    void setOnFinished(std::function<void()> handler);
    void start();
    // Sends {"reason", "message"} and cancels the connection closeDelay later. Nothing once torn down.
    void close(const std::string& reason, const std::string& message);

    std::int64_t streamId() const { return streamId_; }
    const TransportConnectionPtr& connection() const { return connection_; }
    std::size_t framesInFlight() const;
    bool canAcceptFrame() const;
    bool isFinished() const;

    // One step of the frame handler; gives whether to keep reading. Public for the fuzz target.
    bool onFrame(const MediaFrameHeader& header, Bytes payload);

private:
    struct Hello;
    bool handleHello(ByteView payload);
    void refuse(std::string_view code, std::string_view message);
    void runStreamStart(std::shared_ptr<MediaStreamer> streamer);
    void queueInput(Bytes payload, std::uint8_t type);
    void injectInput(const std::shared_ptr<MediaStreamer>& streamer, const RemoteInputEvent& event);
    void sendVideo(ByteView accessUnit, bool isKey, std::uint32_t timestamp);
    void sendJson(MediaFrameType type, const nlohmann::json& object);
    void cancelLater(std::chrono::milliseconds delay);
    void teardown();
    void releaseInput();  // under mutex_

    const TransportConnectionPtr connection_;
    const std::shared_ptr<const MediaContext> context_;
    const std::int64_t streamId_;
    boost::asio::strand<boost::asio::any_io_executor> inputQueue_;  // "media.input"
    // Used only on inputQueue_.
    const std::shared_ptr<InputInjector> injector_;

    mutable std::mutex mutex_;
    std::optional<std::string> token_;
    std::shared_ptr<MediaStreamer> streamer_;
    std::uint32_t windowId_ = 0;
    bool focusOnInput_ = true;
    bool starting_ = false;  // the stream start runs; it stops the streamer itself if torn down meanwhile
    bool refused_ = false;
    std::size_t inFlightVideo_ = 0;
    std::size_t inFlightPings_ = 0;
    bool closed_ = false;
    std::function<void()> onFinished_;
};

}  // namespace corvane
