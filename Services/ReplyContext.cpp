/*
 * Turns a command's outcome into control messages on the connection that asked, locking the weak
 * handler anew for each call so that it stays alive just that long.
 */
#include "Services/ReplyContext.h"

#include "Protocol/ControlMessage.h"
#include "Services/ControlConnectionHandler.h"

#include <exception>
#include <utility>

namespace corvane {

ReplyContext::ReplyContext(std::weak_ptr<ControlConnectionHandler> handler, std::optional<std::string> reqId,
                           std::string requestType)
    : handler_(std::move(handler)), reqId_(std::move(reqId)), requestType_(std::move(requestType))
{
}

ClientSessionPtr ReplyContext::session() const
{
    auto handler = handler_.lock();
    return handler ? handler->session() : nullptr;
}

std::optional<crypto::SymmetricKey> ReplyContext::unlockKey() const
{
    auto handler = handler_.lock();
    return handler ? handler->unlockKey() : std::nullopt;
}

bool ReplyContext::isConnected() const
{
    auto handler = handler_.lock();
    // A handler can still exist after it has finished, so both conditions are needed.
    return handler && !handler->isFinished();
}

void ReplyContext::reply(std::string_view type, nlohmann::json data) const
{
    if (auto handler = handler_.lock())
        handler->send(ControlMessage{std::string(type), reqId_, std::move(data)});
}

void ReplyContext::fail(const HostError& error) const
{
    if (auto handler = handler_.lock()) handler->send(ControlMessage::error(error, reqId_, requestType_));
}

void ReplyContext::fail(const ErrorPtr& error) const
{
    // std::rethrow_exception requires a non-null pointer.
    if (!error) return;
    try {
        // Rethrowing recovers the stored exception's type. HostError is caught first so that its
        // own code is kept instead of becoming INTERNAL.
        std::rethrow_exception(error);
    } catch (const HostError& e) {
        fail(e);
    } catch (const std::exception& e) {
        fail(HostError(ErrorCode::internal, e.what()));
    } catch (...) {
        fail(HostError(ErrorCode::internal, "unknown error"));
    }
}

}  // namespace corvane
