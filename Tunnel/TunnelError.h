#pragma once

#include <stdexcept>
#include <string>

namespace corvane {

// Errors inside Remote Access. what() is the user-facing text in the current language.
class TunnelError : public std::exception {
public:
    enum class Kind { signaling, server, protocolError, notConfigured, timeout, handshakeFailed, closed };

    static TunnelError signaling(std::string reason) { return {Kind::signaling, std::move(reason)}; }
    static TunnelError server(std::string code) { return {Kind::server, std::move(code)}; }
    static TunnelError protocolError(std::string what) { return {Kind::protocolError, std::move(what)}; }
    static TunnelError notConfigured() { return {Kind::notConfigured, {}}; }
    static TunnelError timeout() { return {Kind::timeout, {}}; }
    static TunnelError handshakeFailed() { return {Kind::handshakeFailed, {}}; }
    static TunnelError closed() { return {Kind::closed, {}}; }

    Kind kind() const { return kind_; }
    // The reason, code or what was malformed; empty for the cases without one.
    const std::string& payload() const { return payload_; }

    // Translated at the time of the call; what() keeps the text of the language at construction.
    std::string errorDescription() const;
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const TunnelError& other) const
    {
        return kind_ == other.kind_ && payload_ == other.payload_;
    }

private:
    TunnelError(Kind kind, std::string payload);

    Kind kind_;
    std::string payload_;
    std::string description_;  // fixed at construction so what() is safe from any thread
};

}  // namespace corvane
