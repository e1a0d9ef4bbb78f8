#include "Platform/X11/X11Property.h"

#include "Platform/X11/X11ErrorTrap.h"
#include "Platform/X11/X11SelectionConstants.h"

#include <X11/Xatom.h>

#include <memory>

namespace corvane::x11 {

namespace {

struct XFreeDeleter {
    void operator()(unsigned char* data) const { XFree(data); }
};

}  // namespace

PropertyRead readProperty(Display* display, Window window, Atom property, bool remove, std::size_t maxBytes,
                          PropertyValue& out)
{
    out = PropertyValue{};
    ErrorTrap trap(display);
    long offset = 0;  // in 32-bit units, as the protocol counts
    std::size_t total = 0;
    while (true) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* raw = nullptr;
        const int status =
            XGetWindowProperty(display, window, property, offset, kPropertyReadLongs, remove ? True : False,
                               AnyPropertyType, &type, &format, &count, &after, &raw);
        std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
        if (status != Success || trap.error() != 0) return PropertyRead::failed;
        if (type == None) return PropertyRead::missing;
        if (offset == 0) {
            out.type = type;
            out.format = format;
        } else if (type != out.type || format != out.format) {
            return PropertyRead::failed;  // replaced while we were reading it
        }
        const std::size_t bytes = count * static_cast<std::size_t>(format / 8);
        total += bytes;
        if (total + after > maxBytes) {
            if (remove) XDeleteProperty(display, window, property);
            return PropertyRead::tooLarge;
        }
        if (format == 8) {
            out.bytes.append(reinterpret_cast<const char*>(data.get()), count);
        } else if (format == 32) {
            const auto* items = reinterpret_cast<const unsigned long*>(data.get());
            out.items.insert(out.items.end(), items, items + count);
        } else if (format != 16) {
            return PropertyRead::failed;
        }
        if (after == 0) break;
        // Every piece but the last is a whole number of 32-bit units.
        offset += static_cast<long>(bytes / 4);
    }
    return trap.sync() == 0 ? PropertyRead::ok : PropertyRead::failed;
}

}  // namespace corvane::x11
