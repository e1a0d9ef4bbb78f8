#include "Platform/X11/X11InputGrabs.h"

#include "Platform/X11/X11ErrorTrap.h"
#include "Platform/X11/X11ShieldChord.h"
#include "Support/Log.h"

#include <X11/XKBlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace corvane::x11 {

namespace {

struct DeviceInfoDeleter {
    void operator()(XIDeviceInfo* info) const { XIFreeDeviceInfo(info); }
};
struct XFreeDeleter {
    void operator()(void* data) const { XFree(data); }
};

constexpr int kMinKeycode = 8, kMaxKeycode = 255;

}  // namespace

InputGrabs::InputGrabs(Display* display) : display_(display)
{
    int opcode = 0, eventBase = 0, errorBase = 0;
    int major = 2, minor = 0;
    if (XQueryExtension(display_, "XInputExtension", &opcode, &eventBase, &errorBase) &&
        XIQueryVersion(display_, &major, &minor) == Success && major >= 2)
        opcode_ = opcode;
    if (!available()) {
        Log::app().error("privacy shield: no XInput2, local input cannot be blocked");
        return;
    }
    xtestProperty_ = XInternAtom(display_, "XTEST Device", False);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_HierarchyChanged);
    XIEventMask mask{XIAllDevices, sizeof bits, bits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    XFlush(display_);
}

InputGrabs::~InputGrabs()
{
    releaseAll();
}

bool InputGrabs::isXTestDevice(int id, const char* name) const
{
    // The name alone could be chosen by whoever plugs in a device; the server's own property cannot.
    if (!name || !std::strstr(name, "XTEST")) return false;
    ErrorTrap trap(display_);
    int count = 0;
    std::unique_ptr<Atom, XFreeDeleter> properties(XIListProperties(display_, id, &count));
    if (trap.sync() != 0 || !properties) return false;
    return std::find(properties.get(), properties.get() + std::max(count, 0), xtestProperty_) !=
           properties.get() + std::max(count, 0);
}

std::vector<InputGrabs::Device> InputGrabs::physicalSlaves(bool disabledToo) const
{
    std::vector<Device> devices;
    int count = 0;
    std::unique_ptr<XIDeviceInfo, DeviceInfoDeleter> info(XIQueryDevice(display_, XIAllDevices, &count));
    for (int i = 0; info && i < count; ++i) {
        const XIDeviceInfo& device = info.get()[i];
        const bool slave =
            device.use == XISlavePointer || device.use == XISlaveKeyboard || device.use == XIFloatingSlave;
        // A disabled device sends nothing; it is grabbed once the hierarchy says it is enabled.
        if (!slave || (!device.enabled && !disabledToo) || isXTestDevice(device.deviceid, device.name))
            continue;
        devices.push_back(Device{device.deviceid, device.name ? device.name : ""});
    }
    return devices;
}

bool InputGrabs::isGrabbed(int id) const
{
    return std::find(grabbed_.begin(), grabbed_.end(), id) != grabbed_.end();
}

bool InputGrabs::grab(const Device& device)
{
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (int type : {XI_KeyPress, XI_KeyRelease, XI_ButtonPress, XI_ButtonRelease, XI_Motion})
        XISetMask(bits, type);
    XIEventMask mask{device.id, sizeof bits, bits};
    ErrorTrap trap(display_);
    // The root window stays viewable whatever happens to the shield windows, so the grab does too.
    const Status status = XIGrabDevice(display_, device.id, DefaultRootWindow(display_), CurrentTime, None,
                                       GrabModeAsync, GrabModeAsync, False, &mask);
    const int error = trap.sync();
    if (status != GrabSuccess || error != 0) {
        Log::app().error("privacy shield: cannot grab input device {} \"{}\" (status {}, error {})",
                         device.id, device.name, status, error);
        return false;
    }
    grabbed_.push_back(device.id);
    return true;
}

bool InputGrabs::grabAll()
{
    if (!available()) return false;
    if (grabbing_) return true;
    grabbing_ = true;
    for (const Device& device : physicalSlaves(false)) {
        if (!grab(device)) {
            // Partly blocked is not blocked: the caller must not report it so.
            releaseAll();
            return false;
        }
    }
    return true;
}

void InputGrabs::releaseAll()
{
    if (!grabbed_.empty()) {
        ErrorTrap trap(display_);  // a device unplugged meanwhile answers BadDevice
        for (int id : grabbed_)
            XIUngrabDevice(display_, id, CurrentTime);
        trap.sync();
    }
    grabbed_.clear();
    grabbing_ = false;
}

void InputGrabs::hierarchyChanged()
{
    if (!grabbing_) return;
    // A removed device took its grab with it. A disabled one keeps it, so it stays on the list
    // to be released with the others.
    const auto present = physicalSlaves(true);
    std::erase_if(grabbed_, [&](int id) {
        return std::none_of(present.begin(), present.end(), [id](const Device& d) { return d.id == id; });
    });
    for (const Device& device : physicalSlaves(false))
        if (!isGrabbed(device.id)) grab(device);
}

bool InputGrabs::isEmergencyChord(const XIDeviceEvent& event) const
{
    if (!grabbing_ || event.evtype != XI_KeyPress || !isGrabbed(event.deviceid)) return false;
    if (event.detail < kMinKeycode || event.detail > kMaxKeycode) return false;
    // Level 0 of the first group: Escape is Escape in every layout, whatever else is held.
    const KeySym keysym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(event.detail), 0, 0);
    return x11::isEmergencyChord(static_cast<std::uint32_t>(event.mods.effective),
                                 static_cast<std::uint32_t>(keysym));
}

}  // namespace corvane::x11
