// corvane-host: the host program, and its password commands for users without a tray.

#include "App/HeadlessHost.h"
#include "App/SharedServices.h"
#include "Support/HostSettings.h"
#include "Support/Log.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

using namespace corvane;

namespace {

int showPassword()
{
    auto password = HostSettings::shared().accessPassword();
    if (!password) {
        std::cerr << "corvane-host: no access password could be read from " << secretStoreDescription()
                  << "\n";
        return 1;
    }
    std::cout << *password << "\n";
    return 0;
}

int regeneratePassword()
{
    try {
        std::cout << HostSettings::shared().regeneratePassword() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "corvane-host: the new password could not be stored (the old one stays): " << e.what()
                  << "\n";
        return 1;
    }
    std::cerr << "corvane-host: new access password stored; clients must use it from their next connection\n";
    return 0;
}

int runHost(HostOptions options)
{
    if (!options.headless) {
        // The tray application comes later; until then every start is headless.
        Log::app().info("no tray interface in this build: running headless");
        options.headless = true;
    }
    try {
        HeadlessHost host(options);
        host.start();
        host.runUntilStopped();
    } catch (const std::exception& e) {
        std::cerr << "corvane-host: cannot start: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // A write to an X server that went away must fail as an error, not kill the host.
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app{"CorvaneHost: lets your phone or another computer use this desktop remotely."};
    app.set_version_flag("--version", std::string("corvane-host ") + CORVANE_VERSION);

    HostOptions options;
    app.add_flag("--headless", options.headless, "Run without the tray interface (servers, CI, systemd)");
    app.add_option("--port-base", options.portBase,
                   "Listen on N, N+1, N+2 instead of 8900, 8901, 8902 (control, media, file)")
        ->check(CLI::Range(1, 65533));
    app.add_option("--listen", options.listenAddress, "Address to listen on (default: every address)");
    std::string logLevel;
    app.add_option("--log-level", logLevel, "debug, info or error (default info; also CORVANE_LOG_LEVEL)")
        ->check(CLI::IsMember({"debug", "info", "error"}));

    auto* password = app.add_subcommand("password", "Show or replace the access password");
    password->require_subcommand(1);
    auto* show = password->add_subcommand("show", "Print the access password");
    auto* regenerate = password->add_subcommand("regenerate", "Replace the access password with a new one");

    CLI11_PARSE(app, argc, argv);
    if (!logLevel.empty()) Log::setLevel(spdlog::level::from_str(logLevel));

    try {
        installSharedServices();
    } catch (const std::exception& e) {
        std::cerr << "corvane-host: cannot read the settings: " << e.what() << "\n";
        return 1;
    }
    if (show->parsed()) return showPassword();
    if (regenerate->parsed()) return regeneratePassword();
    return runHost(options);
}
