#pragma once

#include <string>

namespace corvane {

// The desktop's text clipboard. Only plain text is read or written; setting replaces whatever the
// clipboard held, in every format.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // The clipboard's text, "" when it holds none or holds something that is not text. Always valid
    // UTF-8. Throws HostError when the clipboard cannot be reached.
    virtual std::string text() = 0;

    // Throws HostError on failure.
    virtual void setText(std::string text) = 0;
};

}  // namespace corvane
