#pragma once

#include <systemd/sd-bus.h>

#include <memory>
#include <string>

namespace corvane {

// Owners of sd-bus handles. sd-bus objects are not thread-safe: every handle is created, used and
// released on the thread that runs its bus (DBusConnection), or by a single-threaded owner.
struct SdBusClose {
    // No flush: flushing a bus that is still authenticating (a wedged daemon) waits out the 90-second
    // authentication timeout, and every message we send is one whose reply we wait for anyway.
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using SdBusPtr = std::unique_ptr<sd_bus, SdBusClose>;

struct SdBusMessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using SdBusMessagePtr = std::unique_ptr<sd_bus_message, SdBusMessageUnref>;

struct SdBusSlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using SdBusSlotPtr = std::unique_ptr<sd_bus_slot, SdBusSlotUnref>;

// An sd_bus_error that frees itself.
class SdBusError {
public:
    SdBusError() = default;
    ~SdBusError() { sd_bus_error_free(&error_); }
    SdBusError(const SdBusError&) = delete;
    SdBusError& operator=(const SdBusError&) = delete;

    sd_bus_error* get() { return &error_; }
    bool isSet() const { return sd_bus_error_is_set(&error_) != 0; }
    std::string name() const { return error_.name ? error_.name : ""; }
    std::string message() const { return error_.message ? error_.message : ""; }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

}  // namespace corvane
