#include "Platform/X11/X11SelectionReader.h"

#include "Platform/X11/X11ErrorTrap.h"
#include "Platform/X11/X11Property.h"
#include "Protocol/HostError.h"
#include "System/Utf8.h"

#include <X11/Xatom.h>

#include <algorithm>

namespace corvane::x11 {

namespace {

X11SelectionReader::Outcome failure(ErrorCode code, std::string message)
{
    return {{}, std::make_exception_ptr(HostError(code, std::move(message)))};
}

X11SelectionReader::Outcome tooLarge()
{
    return failure(ErrorCode::unsupported, "clipboard text is larger than 64 MiB");
}

}  // namespace

X11SelectionReader::X11SelectionReader(Display* display, Window window, const SelectionAtoms& atoms)
    : display_(display), window_(window), atoms_(atoms)
{
}

void X11SelectionReader::start(Time time)
{
    time_ = time;
    target_ = atoms_.utf8String;
    data_.clear();
    readDeadline_ = Clock::now() + kSelectionReadTimeout;
    convert();
}

void X11SelectionReader::convert()
{
    ErrorTrap trap(display_);
    XDeleteProperty(display_, window_, atoms_.transfer);
    XConvertSelection(display_, atoms_.clipboard, target_, atoms_.transfer, window_, time_);
    phase_ = Phase::converting;
    replyDeadline_ = Clock::now() + kSelectionReplyTimeout;
}

std::optional<X11SelectionReader::Outcome> X11SelectionReader::handleSelectionNotify(
    const XSelectionEvent& event)
{
    // Some owners answer with CurrentTime instead of echoing ours.
    if (phase_ != Phase::converting || event.requestor != window_ || event.selection != atoms_.clipboard ||
        event.target != target_ || (event.time != time_ && event.time != CurrentTime)) {
        return std::nullopt;
    }
    if (event.property != atoms_.transfer) return refused();
    PropertyValue value;
    switch (readProperty(display_, window_, atoms_.transfer, true, kMaxClipboardReadBytes, value)) {
        case PropertyRead::ok:
            break;
        case PropertyRead::tooLarge:
            return finish(tooLarge());
        case PropertyRead::missing:
        case PropertyRead::failed:
            return refused();
    }
    if (value.type == atoms_.incr) {
        // Deleting the INCR property (done by the read) asks the owner for the first chunk.
        phase_ = Phase::incremental;
        incrType_ = None;
        incrFormat_ = 0;
        replyDeadline_ = Clock::now() + kSelectionReplyTimeout;
        return std::nullopt;
    }
    return finish({decode(value.type, value.format, value.bytes), nullptr});
}

std::optional<X11SelectionReader::Outcome> X11SelectionReader::handlePropertyNewValue(
    const XPropertyEvent& event)
{
    if (phase_ != Phase::incremental || event.window != window_ || event.atom != atoms_.transfer ||
        event.state != PropertyNewValue) {
        return std::nullopt;
    }
    PropertyValue value;
    switch (readProperty(display_, window_, atoms_.transfer, true, kMaxClipboardReadBytes - data_.size(),
                         value)) {
        case PropertyRead::ok:
            break;
        case PropertyRead::tooLarge:
            return finish(tooLarge());
        case PropertyRead::missing:
            return std::nullopt;  // our own deletion raced with the owner's write; its next write notifies
                                  // again
        case PropertyRead::failed:
            return finish(failure(ErrorCode::internal, "clipboard transfer failed"));
    }
    if (incrType_ == None) {
        incrType_ = value.type;
        incrFormat_ = value.format;
    }
    if (value.bytes.empty() && value.items.empty())
        return finish({decode(incrType_, incrFormat_, data_), nullptr});
    data_ += value.bytes;
    replyDeadline_ = Clock::now() + kSelectionReplyTimeout;
    return std::nullopt;
}

std::optional<X11SelectionReader::Outcome> X11SelectionReader::expire(Clock::time_point now)
{
    if (phase_ == Phase::idle || (now < replyDeadline_ && now < readDeadline_)) return std::nullopt;
    return finish(failure(ErrorCode::timeout, "clipboard owner did not answer"));
}

std::optional<X11SelectionReader::Clock::time_point> X11SelectionReader::nextDeadline() const
{
    if (phase_ == Phase::idle) return std::nullopt;
    return std::min(replyDeadline_, readDeadline_);
}

std::optional<X11SelectionReader::Outcome> X11SelectionReader::refused()
{
    if (target_ == atoms_.utf8String) {
        target_ = XA_STRING;
        convert();
        return std::nullopt;
    }
    return finish({});
}

X11SelectionReader::Outcome X11SelectionReader::finish(Outcome outcome)
{
    phase_ = Phase::idle;
    data_.clear();
    data_.shrink_to_fit();
    // An owner still sending INCR chunks stops when nobody deletes the property.
    ErrorTrap trap(display_);
    XDeleteProperty(display_, window_, atoms_.transfer);
    return outcome;
}

std::string X11SelectionReader::decode(Atom type, int format, const std::string& bytes) const
{
    if (format != 8) return {};
    if (type == XA_STRING) return utf8FromLatin1(bytes);
    if (type == atoms_.utf8String || type == atoms_.textPlainUtf8 || type == atoms_.text)
        return repairUtf8(bytes);
    return {};
}

}  // namespace corvane::x11
