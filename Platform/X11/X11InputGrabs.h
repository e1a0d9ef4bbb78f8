#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <string>
#include <vector>

namespace corvane::x11 {

// XInput2 active grabs on every physical slave keyboard and pointer, so that local input goes to
// us alone while the XTEST slaves, which carry the host's injected events, flow on as before. A
// grabbed slave is detached from its master for the grab's duration, so no other client sees it.
// Not thread-safe: the owner serialises every call on the display.
class InputGrabs {
public:
    explicit InputGrabs(Display* display);
    ~InputGrabs();
    InputGrabs(const InputGrabs&) = delete;
    InputGrabs& operator=(const InputGrabs&) = delete;

    bool available() const { return opcode_ != 0; }
    int opcode() const { return opcode_; }

    // True only when every physical slave is grabbed; otherwise nothing stays grabbed.
    bool grabAll();
    void releaseAll();
    bool grabbing() const { return grabbing_; }

    // XI_HierarchyChanged: grabs slaves that appeared (or were enabled) while grabbing.
    void hierarchyChanged();
    // Whether a key press of a grabbed device is the emergency chord.
    bool isEmergencyChord(const XIDeviceEvent& event) const;

private:
    struct Device {
        int id = 0;
        std::string name;
    };
    std::vector<Device> physicalSlaves(bool disabledToo) const;
    bool grab(const Device& device);
    bool isGrabbed(int id) const;
    bool isXTestDevice(int id, const char* name) const;

    Display* display_;
    int opcode_ = 0;
    Atom xtestProperty_ = 0;  // "XTEST Device", which the server puts on its XTEST slaves
    bool grabbing_ = false;
    std::vector<int> grabbed_;
};

}  // namespace corvane::x11
