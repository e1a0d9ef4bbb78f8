/*
 * A value for where a listener stands, built by factories and compared field by field, so two
 * failures with different reasons are unequal.
 */
#pragma once

#include <string>
#include <utility>

namespace corvane {

struct TransportListenerState {
    enum class Kind { failed, starting, ready, stopped };

    // A default-constructed state therefore equals stopped().
    Kind kind = Kind::stopped;
    std::string reason;  // only for failed

    static TransportListenerState failed(std::string why) { return {Kind::failed, std::move(why)}; }
    static TransportListenerState starting() { return {Kind::starting, {}}; }
    static TransportListenerState ready() { return {Kind::ready, {}}; }
    static TransportListenerState stopped() { return {Kind::stopped, {}}; }

    bool operator==(const TransportListenerState&) const = default;
};

}  // namespace corvane
