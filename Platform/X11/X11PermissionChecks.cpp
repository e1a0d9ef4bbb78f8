#include "Platform/X11/X11PermissionChecks.h"

#include "Platform/X11/X11ErrorTrap.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <cstdlib>
#include <vector>

namespace corvane {

namespace {

struct Opened {
    x11::DisplayPtr display;
    std::string problem;
};

Opened open(const std::optional<std::string>& fixed)
{
    std::string name;
    if (fixed) {
        name = *fixed;
    } else if (const char* env = std::getenv("DISPLAY")) {
        name = env;
    }
    if (name.empty()) return {nullptr, "DISPLAY is not set"};
    auto display = x11::openDisplay(name.c_str());
    if (!display) return {nullptr, "cannot open the display " + name};
    return {std::move(display), {}};
}

std::string join(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

X11PermissionChecks::X11PermissionChecks() = default;

X11PermissionChecks::X11PermissionChecks(std::string display) : display_(std::move(display)) {}

X11PermissionChecks::Result X11PermissionChecks::checkScreenRecording() const
{
    auto opened = open(display_);
    if (!opened.display) return {false, opened.problem};
    Display* display = opened.display.get();
    int event = 0, error = 0;
    std::vector<std::string> missing;
    if (XCompositeQueryExtension(display, &event, &error)) {
        int major = 0, minor = 4;  // the newest version we know; the server answers with its own
        if (!XCompositeQueryVersion(display, &major, &minor) || (major == 0 && minor < 2))
            missing.push_back("Composite 0.2");
    } else {
        missing.push_back("Composite");
    }
    if (!XDamageQueryExtension(display, &event, &error)) missing.push_back("DAMAGE");
    if (!XFixesQueryExtension(display, &event, &error)) missing.push_back("XFIXES");
    if (!XShmQueryExtension(display)) missing.push_back("MIT-SHM");
    if (missing.empty()) return {true, {}};
    return {false, "the display lacks " + join(missing)};
}

X11PermissionChecks::Result X11PermissionChecks::checkAccessibility() const
{
    auto opened = open(display_);
    if (!opened.display) return {false, opened.problem};
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(opened.display.get(), &event, &error, &major, &minor))
        return {false, "the display lacks XTEST"};
    return {true, {}};
}

bool X11PermissionChecks::screenRecording()
{
    return checkScreenRecording().granted;
}

bool X11PermissionChecks::accessibility()
{
    return checkAccessibility().granted;
}

std::string X11PermissionChecks::screenRecordingProblem()
{
    return checkScreenRecording().problem;
}

std::string X11PermissionChecks::accessibilityProblem()
{
    return checkAccessibility().problem;
}

}  // namespace corvane
