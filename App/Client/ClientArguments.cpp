#include "App/Client/ClientArguments.h"

namespace corvane {

Commands defineCommands(CLI::App& app, Arguments& a)
{
    app.require_subcommand(1);
    // Global options may also follow the command: `corvane ls --json`.
    app.fallthrough();
    app.add_option("--host", a.host, "Host to connect to (default 127.0.0.1)");
    app.add_option("--port-base", a.portBase, "The host's ports are N, N+1, N+2 (default 8900)")
        ->check(CLI::Range(1, 65533));
    app.add_option("--password", a.password,
                   "The host's access password. Command lines are visible to other users of this "
                   "machine: prefer the CORVANE_PASSWORD environment variable");
    app.add_option("--timeout", a.timeoutSeconds, "Seconds to wait for the host at each step (default 10)")
        ->check(CLI::Range(0.001, 86400.0));
    app.add_flag("--json", a.json, "Print the reply's data object as one line of JSON");

    Commands c{};
    c.ping = app.add_subcommand("ping",
                                "Check that the host answers (authenticates only when a password is given)");
    c.state =
        app.add_subcommand("state", "Show the host state: lock, display, privacy screen, remote unlock");
    c.state->add_flag("--watch", a.watch, "Keep printing the state each time the host announces a change");
    c.apps = app.add_subcommand("apps", "List the installed applications");
    c.apps->add_flag("--no-icons", a.noIcons, "Leave out the icons (--json only; never shown in tables)");
    c.apps->add_flag("--system", a.systemApps, "Include system applications");

    c.launch = app.add_subcommand("launch", "Launch an application and wait for its windows");
    auto* bundle = c.launch->add_option("--bundle-id", a.bundleId, "Application identifier");
    auto* path = c.launch->add_option("--path", a.appPath, "Application path");
    bundle->excludes(path);
    c.launch
        ->add_option("--wait-ms", a.waitMs, "Milliseconds the host waits for a window (host default 8000)")
        ->check(CLI::Range(std::int64_t{0}, std::int64_t{600'000}));

    c.windows = app.add_subcommand("windows", "List windows");
    c.windows->add_option("--bundle-id", a.bundleId, "Only windows of this application");

    c.resize = app.add_subcommand("resize", "Resize (and optionally move) a window");
    c.resize->add_option("WINDOW_ID", a.windowId, "Window identifier")->required();
    c.resize->add_option("WIDTH", a.width)->required()->check(CLI::Range(1u, 100'000u));
    c.resize->add_option("HEIGHT", a.height)->required()->check(CLI::Range(1u, 100'000u));
    auto* x = c.resize->add_option("--x", a.x, "New left edge (with --y)");
    auto* y = c.resize->add_option("--y", a.y, "New top edge (with --x)");
    x->needs(y);
    y->needs(x);

    c.ls = app.add_subcommand("ls", "List a directory on the host (default: home)");
    c.ls->add_option("PATH", a.listPath, "Absolute path or one starting with ~");
    c.ls->add_flag("--hidden", a.hidden, "Include hidden entries");

    auto* clipboard = app.add_subcommand("clipboard", "Read or set the host's clipboard text");
    clipboard->require_subcommand(1);
    c.clipboardGet = clipboard->add_subcommand("get", "Print the clipboard text exactly as it is");
    c.clipboardSet = clipboard->add_subcommand("set", "Set the clipboard text (none: empty it)");
    c.clipboardSet->add_option("TEXT", a.clipboardText, "The text, or - to read standard input");

    c.unlock = app.add_subcommand(
        "unlock",
        "Unlock the host's lock screen with your login password, sent encrypted. The login password is "
        "never taken from the command line, which other users can see: it is prompted for on a terminal "
        "or read from standard input");
    c.unlock->add_flag("--password-stdin", a.passwordStdin, "Read the login password from standard input");

    c.privacy = app.add_subcommand("privacy", "Switch the privacy screen on or off");
    c.privacy->add_option("STATE", a.privacyState)->required()->check(CLI::IsMember({"on", "off"}));

    c.ports = app.add_subcommand("ports", "Check that the host's control, media and file ports answer");

    c.upload = app.add_subcommand("upload", "Send files to the host, checked by SHA-256 on both sides");
    c.upload->add_option("LOCAL", a.transferPaths, "Files (directories with -r)")->required();
    c.upload->add_option("--dest", a.destDir, "Host directory (default: the host's upload directory)");
    c.upload
        ->add_option("--conflict", a.conflict, "When the name is taken: rename (default), overwrite or fail")
        ->check(CLI::IsMember({"rename", "overwrite", "fail"}));
    c.upload->add_flag("-r,--recursive", a.recursive,
                       "Walk directories; their subdirectories must already exist below the destination");

    c.download =
        app.add_subcommand("download", "Fetch files from the host, checked by SHA-256 on both sides");
    c.download->add_option("REMOTE", a.transferPaths, "Host paths (absolute or starting with ~)")->required();
    c.download->add_option("--to", a.toDirectory, "Local directory (default: the current one)");
    c.download->add_flag("-r,--recursive", a.recursive, "Fetch directories with everything below them");

    c.stream = app.add_subcommand("stream", "Receive a window as H.264 video (Annex B)");
    c.stream->add_option("WINDOW", a.windowId, "Window identifier")->required();
    c.stream->add_option("--fps", a.fps, "Frames per second (1-60, host default 30)");
    c.stream->add_option("--bitrate", a.bitrateKbps, "Average bit rate in kbit/s (host default 6000)");
    c.stream->add_option("--max-size", a.maxSize, "Largest video size, WIDTHxHEIGHT");
    auto* output =
        c.stream->add_option("-o,--output", a.streamOutput, "Write the stream to this file (- for stdout)");
    auto* play = c.stream->add_flag("--play", a.play, "Show the stream with ffplay");
    output->excludes(play);
    c.stream->add_option("--duration", a.durationSeconds, "Stop after this many seconds")
        ->check(CLI::Range(0.0, 86400.0 * 365));

    c.click = app.add_subcommand("click", "Click in a window through the media channel");
    c.click->add_option("WINDOW", a.windowId, "Window identifier")->required();
    c.click->add_option("X", a.pointX, "Points from the window's left edge")->required();
    c.click->add_option("Y", a.pointY, "Points from the window's top edge")->required();

    c.type = app.add_subcommand("type", "Type text into a window through the media channel");
    c.type->add_option("WINDOW", a.windowId, "Window identifier")->required();
    c.type->add_option("TEXT", a.inputText, "The text")->required();
    return c;
}

}  // namespace corvane
