#include "Support/Errors.h"

namespace corvane {

std::string describe(const ErrorPtr& error)
{
    if (!error) return "no error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace corvane
