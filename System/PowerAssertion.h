#pragma once

#include <memory>

namespace corvane {

// A held power assertion (an idle-sleep inhibitor, a suspended screen saver). Destroying it
// releases it.
class PowerAssertion {
public:
    virtual ~PowerAssertion() = default;
};

using PowerAssertionPtr = std::unique_ptr<PowerAssertion>;

}  // namespace corvane
