#pragma once

#include <optional>
#include <string>

namespace corvane {

// The object and member a method call goes to.
struct DBusMethod {
    std::string destination;
    std::string path;
    std::string interface;
    std::string member;
};

// The signals a match selects; empty fields match anything. Values must not contain a quote (bus
// names, object paths and member names cannot).
struct DBusMatchRule {
    std::string sender;
    std::string path;
    std::string interface;
    std::string member;
    std::string arg0;

    // The rule in the bus daemon's syntax; empty when a value would break out of its quotes.
    std::string text() const;
};

// A value read from a reply, or why there is none: a D-Bus error name ("org.freedesktop.DBus.Error.
// ServiceUnknown"), or one of the local reasons below.
template <class T>
struct DBusResult {
    std::optional<T> value;
    std::string error;

    explicit operator bool() const { return value.has_value(); }
};

namespace dbus_errors {
inline constexpr const char* kStopped = "connection stopped";
inline constexpr const char* kNoAnswer = "no answer in time";
inline constexpr const char* kBadReply = "reply not understood";
inline constexpr const char* kOwnThread = "called from the bus thread";
}  // namespace dbus_errors

}  // namespace corvane
