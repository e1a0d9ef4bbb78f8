#pragma once

#include <string_view>

namespace corvane {

// The order a file browser shows names in: letters case-insensitively (ASCII), runs of digits by
// their value ("App 9" before "App 10"); other bytes by value.
bool naturalLess(std::string_view a, std::string_view b);

}  // namespace corvane
