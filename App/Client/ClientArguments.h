#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

inline constexpr std::uint16_t kDefaultPortBase = 8900;
inline constexpr double kDefaultTimeoutSeconds = 10;

// Everything the command line can say; filled by CLI11.
struct Arguments {
    std::string host = "127.0.0.1";
    std::uint16_t portBase = kDefaultPortBase;
    std::optional<std::string> password;
    double timeoutSeconds = kDefaultTimeoutSeconds;
    bool json = false;

    bool noIcons = false;
    bool watch = false;
    bool systemApps = false;
    std::optional<std::string> bundleId;
    std::optional<std::string> appPath;
    std::optional<std::int64_t> waitMs;
    std::uint32_t windowId = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::int32_t> x;
    std::optional<std::int32_t> y;
    std::optional<std::string> listPath;
    bool hidden = false;
    std::optional<std::string> clipboardText;
    bool passwordStdin = false;
    std::string privacyState;
    std::vector<std::string> transferPaths;
    std::optional<std::string> destDir;
    std::string conflict = "rename";
    std::string toDirectory = ".";
    bool recursive = false;
    std::optional<int> fps;
    std::optional<int> bitrateKbps;
    std::optional<std::string> maxSize;
    std::optional<std::string> streamOutput;
    bool play = false;
    std::optional<double> durationSeconds;
    double pointX = 0;
    double pointY = 0;
    std::string inputText;
};

// The subcommands, to ask which one was given.
struct Commands {
    CLI::App* ping;
    CLI::App* state;
    CLI::App* apps;
    CLI::App* launch;
    CLI::App* windows;
    CLI::App* resize;
    CLI::App* ls;
    CLI::App* clipboardGet;
    CLI::App* clipboardSet;
    CLI::App* unlock;
    CLI::App* privacy;
    CLI::App* ports;
    CLI::App* upload;
    CLI::App* download;
    CLI::App* stream;
    CLI::App* click;
    CLI::App* type;
};

// Declares the options and subcommands of `corvane` on `app`, storing into `arguments`.
Commands defineCommands(CLI::App& app, Arguments& arguments);

}  // namespace corvane
