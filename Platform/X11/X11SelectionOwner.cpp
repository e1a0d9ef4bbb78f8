#include "Platform/X11/X11SelectionOwner.h"

#include "Platform/X11/X11ErrorTrap.h"
#include "Platform/X11/X11Property.h"
#include "System/Utf8.h"

#include <X11/Xatom.h>

#include <algorithm>

namespace corvane::x11 {

namespace {

std::size_t chunkSize(Display* display)
{
    long units = XExtendedMaxRequestSize(display);
    if (units == 0) units = XMaxRequestSize(display);
    const auto bytes = static_cast<std::size_t>(units) * 4;
    return std::min(kMaxSelectionChunkBytes,
                    bytes > 2 * kRequestHeaderBytes ? bytes - kRequestHeaderBytes : 1024);
}

}  // namespace

X11SelectionOwner::X11SelectionOwner(Display* display, Window window, const SelectionAtoms& atoms)
    : display_(display), window_(window), atoms_(atoms), chunk_(chunkSize(display))
{
}

void X11SelectionOwner::own(std::string text, Time time)
{
    text_ = std::make_shared<const std::string>(std::move(text));
    time_ = time;
}

void X11SelectionOwner::forget()
{
    text_.reset();
}

void X11SelectionOwner::handleRequest(const XSelectionRequestEvent& request)
{
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display_;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    // A request stamped before we took the selection was meant for the previous owner.
    const bool ours = owns() && request.selection == atoms_.clipboard &&
                      (request.time == CurrentTime || notBefore(request.time, time_));
    if (ours) {
        if (request.target == atoms_.multiple) {
            if (request.property != None && answerMultiple(request.requestor, request.property)) {
                reply.xselection.property = request.property;
            }
        } else {
            // Pre-ICCCM requestors leave the property None and expect the target's name.
            const Atom property = request.property == None ? request.target : request.property;
            if (answer(request.requestor, request.target, property)) reply.xselection.property = property;
        }
    }
    ErrorTrap trap(display_);
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
}

bool X11SelectionOwner::answer(Window requestor, Atom target, Atom property)
{
    if (target == atoms_.targets) {
        const unsigned long targets[] = {atoms_.targets,      atoms_.multiple, atoms_.timestamp,
                                         atoms_.utf8String,   XA_STRING,       atoms_.text,
                                         atoms_.textPlainUtf8};
        ErrorTrap trap(display_);
        XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(targets), std::size(targets));
        return trap.sync() == 0;
    }
    if (target == atoms_.timestamp) {
        const unsigned long time = time_;
        ErrorTrap trap(display_);
        XChangeProperty(display_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&time), 1);
        return trap.sync() == 0;
    }
    if (target == atoms_.utf8String || target == atoms_.textPlainUtf8) {
        return writeText(requestor, property, target, text_);
    }
    if (target == atoms_.text) return writeText(requestor, property, atoms_.utf8String, text_);
    if (target == XA_STRING) {
        // Text with characters beyond Latin-1 is refused rather than served with holes in it.
        auto latin1 = latin1FromUtf8(*text_);
        if (!latin1) return false;
        return writeText(requestor, property, XA_STRING,
                         std::make_shared<const std::string>(std::move(*latin1)));
    }
    return false;
}

bool X11SelectionOwner::answerMultiple(Window requestor, Atom property)
{
    PropertyValue pairs;
    if (readProperty(display_, requestor, property, false, kMaxMultiplePairs * 2 * 4, pairs) !=
            PropertyRead::ok ||
        pairs.format != 32 || pairs.items.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < pairs.items.size(); i += 2) {
        const Atom target = pairs.items[i];
        const Atom into = pairs.items[i + 1];
        if (target == atoms_.multiple || into == None || !answer(requestor, target, into))
            pairs.items[i + 1] = None;
    }
    ErrorTrap trap(display_);
    XChangeProperty(display_, requestor, property, atoms_.atomPair, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pairs.items.data()),
                    static_cast<int>(pairs.items.size()));
    return trap.sync() == 0;
}

bool X11SelectionOwner::writeText(Window requestor, Atom property, Atom type,
                                  std::shared_ptr<const std::string> data)
{
    for (std::size_t i = 0; i < transfers_.size(); ++i) {
        if (transfers_[i].requestor == requestor && transfers_[i].property == property) {
            drop(i);
            break;
        }
    }
    ErrorTrap trap(display_);
    if (data->size() <= chunk_) {
        XChangeProperty(display_, requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data->data()), static_cast<int>(data->size()));
        return trap.sync() == 0;
    }
    // INCR: the requestor deletes the property for each chunk, so we must see its property changes.
    if (requestor != window_) XSelectInput(display_, requestor, PropertyChangeMask);
    const unsigned long lowerBound = data->size();
    XChangeProperty(display_, requestor, property, atoms_.incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&lowerBound), 1);
    if (trap.sync() != 0) return false;
    transfers_.push_back({requestor, property, type, std::move(data), 0, Clock::now() + kIncrSendTimeout});
    return true;
}

void X11SelectionOwner::handlePropertyDelete(const XPropertyEvent& event)
{
    if (event.state != PropertyDelete) return;
    for (std::size_t i = 0; i < transfers_.size(); ++i) {
        Transfer& transfer = transfers_[i];
        if (transfer.requestor != event.window || transfer.property != event.atom) continue;
        // The last chunk is empty and tells the requestor the text is complete.
        const std::size_t size = std::min(chunk_, transfer.data->size() - transfer.offset);
        ErrorTrap trap(display_);
        XChangeProperty(display_, transfer.requestor, transfer.property, transfer.type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(transfer.data->data() + transfer.offset),
                        static_cast<int>(size));
        transfer.offset += size;
        transfer.deadline = Clock::now() + kIncrSendTimeout;
        if (trap.sync() != 0 || size == 0) drop(i);
        return;
    }
}

void X11SelectionOwner::expire(Clock::time_point now)
{
    for (std::size_t i = transfers_.size(); i-- > 0;) {
        if (transfers_[i].deadline <= now) drop(i);
    }
}

std::optional<X11SelectionOwner::Clock::time_point> X11SelectionOwner::nextDeadline() const
{
    std::optional<Clock::time_point> next;
    for (const auto& transfer : transfers_) {
        if (!next || transfer.deadline < *next) next = transfer.deadline;
    }
    return next;
}

void X11SelectionOwner::drop(std::size_t index)
{
    const Window requestor = transfers_[index].requestor;
    transfers_.erase(transfers_.begin() + static_cast<std::ptrdiff_t>(index));
    const bool stillTransferring = std::any_of(transfers_.begin(), transfers_.end(),
                                               [&](const Transfer& t) { return t.requestor == requestor; });
    if (!stillTransferring && requestor != window_) {
        ErrorTrap trap(display_);
        XSelectInput(display_, requestor, NoEventMask);
    }
}

}  // namespace corvane::x11
