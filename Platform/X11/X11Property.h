#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <string>
#include <vector>

namespace corvane::x11 {

struct PropertyValue {
    Atom type = None;
    int format = 0;
    std::string bytes;                 // format 8
    std::vector<unsigned long> items;  // format 32 (Xlib hands them out as longs)
};

enum class PropertyRead { ok, missing, tooLarge, failed };

// Reads a whole property in bounded pieces, deleting it once read when `remove` is set (also when it
// is too large, so that its owner stops). Errors (a window that vanished) are trapped.
PropertyRead readProperty(Display* display, Window window, Atom property, bool remove, std::size_t maxBytes,
                          PropertyValue& out);

}  // namespace corvane::x11
