#pragma once

#include "Files/PathPolicy.h"
#include "Support/UniqueFd.h"

#include <sys/types.h>

#include <string>

// Opening a path that PathPolicy::resolve accepted, without a window between check and use: a link
// swapped in after the check makes the open fail instead of leading outside the roots.
namespace corvane::SafeOpen {

enum class Lookup {
    preferKernel,  // openat2 confined beneath the root, the component walk where the kernel lacks it
    walk,          // always the component walk
};

// Opens `resolved` (flags and mode as for openat; O_NOFOLLOW and O_CLOEXEC are always added) relative
// to the allowed root holding it, following no link on the way, and checks that the descriptor is
// inside a root before returning it. A path outside every root, a link met on the way or a descriptor
// that ended up outside throws HostError accessDenied "access outside allowed directories: " + resolved;
// any other failure throws std::system_error with the errno of the failing step.
UniqueFd openInsideRoots(const std::string& resolved, int flags, mode_t mode,
                         const PathPolicy::Context& context, Lookup lookup = Lookup::preferKernel);

}  // namespace corvane::SafeOpen
