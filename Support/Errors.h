#pragma once

#include <exception>
#include <string>

namespace corvane {

// Type-erased error passed to completion and end handlers; null means "no error".
// Every error type of the host derives from std::exception, and what() is its description.
using ErrorPtr = std::exception_ptr;

std::string describe(const ErrorPtr& error);

template <typename E>
bool holds(const ErrorPtr& error)
{
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace corvane
