#pragma once

#include <filesystem>

namespace corvane::xdg {

// XDG Base Directory Specification: the variable when it holds an absolute path, else the home
// directory's default ($HOME, else the password database). Throws std::runtime_error without a home.
std::filesystem::path configHome();  // $XDG_CONFIG_HOME or ~/.config
std::filesystem::path dataHome();    // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path homeDirectory();

}  // namespace corvane::xdg
