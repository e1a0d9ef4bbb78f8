#include "App/Client/ClientCli.h"

#include "App/Client/ClientArguments.h"
#include "App/Client/ClientAuth.h"
#include "App/Client/ClientError.h"
#include "App/Client/CommandOutput.h"
#include "App/Client/ControlClient.h"
#include "App/Client/MediaCommands.h"
#include "App/Client/PortCheck.h"
#include "App/Client/TransferCommands.h"
#include "Network/ControlFraming.h"
#include "Network/RemoteInput.h"
#include "Network/Utf8.h"
#include "Protocol/Json.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <stdexcept>

namespace corvane {

namespace {

constexpr std::int64_t kHostDefaultLaunchWaitMs = 8000;
constexpr std::chrono::milliseconds kPortCheckTimeout{3000};
constexpr const char* kPasswordVariable = "CORVANE_PASSWORD";

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string readAll(std::istream& in)
{
    std::string text;
    char chunk[64 * 1024];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > ControlFraming::kMaxFrameLength)
            throw UsageError("standard input is larger than the host accepts");
    }
    return text;
}

int reportPorts(const Arguments& a, const ClientEnvironment& env)
{
    nlohmann::json report = nlohmann::json::array();
    bool allReachable = true;
    for (const auto& entry : checkPorts(a.host, a.portBase, kPortCheckTimeout)) {
        allReachable = allReachable && entry.failure.empty();
        report.push_back({{"channel", entry.channel},
                          {"port", entry.port},
                          {"reachable", entry.failure.empty()},
                          {"error", entry.failure}});
        if (!a.json)
            env.out << entry.channel << "  " << a.host << ":" << entry.port << "  "
                    << (entry.failure.empty() ? "reachable" : "not reachable: " + entry.failure) << "\n";
    }
    if (a.json) env.out << report.dump() << "\n";
    return allReachable ? kExitSuccess : kExitConnection;
}

// None for a ping without any password given: PING needs no authentication.
std::optional<SecretText> accessPassword(Arguments& a, const ClientEnvironment& env, bool required)
{
    if (a.password) {
        SecretText secret(*a.password);
        crypto::wipe(*a.password);
        return secret;
    }
    if (auto fromEnvironment = env.variable(kPasswordVariable)) {
        SecretText secret(*fromEnvironment);
        crypto::wipe(*fromEnvironment);
        return secret;
    }
    if (!required) return std::nullopt;
    if (env.stdinIsTerminal()) return env.promptSecret("Access password: ");
    throw UsageError("no access password: give --password or set CORVANE_PASSWORD");
}

SecretText loginPassword(const Arguments& a, const ClientEnvironment& env)
{
    if (a.passwordStdin) return readSecretLine(env.in);
    if (env.stdinIsTerminal()) return env.promptSecret("Login password: ");
    throw UsageError("unlock: standard input is not a terminal; use --password-stdin");
}

// The reply of the expected type, or a protocol error naming what came instead.
ControlMessage expect(ControlClient& client, const std::string& type, nlohmann::json data,
                      const std::string& replyType,
                      std::chrono::milliseconds extraWait = std::chrono::milliseconds(0))
{
    auto reply = client.request(type, std::move(data), extraWait);
    if (reply.type != replyType)
        throw ConnectionError(ConnectionError::Kind::protocol, client.endpoint(),
                              "expected " + replyType + " in answer to " + type + ", got " + reply.type);
    return reply;
}

void print(const Arguments& a, const ClientEnvironment& env, const nlohmann::json& data,
           void (*human)(std::ostream&, const nlohmann::json&))
{
    if (a.json)
        env.out << toString(JSON::encode(data)) << "\n";
    else
        human(env.out, data);
}

int execute(const Commands& c, Arguments& a, const ClientEnvironment& env)
{
    if (c.ports->parsed()) return reportPorts(a, env);
    if (c.launch->parsed() && !a.bundleId && !a.appPath)
        throw UsageError("launch: give --bundle-id or --path");

    // Secrets are gathered before connecting, so a prompt does not eat into the timeout.
    auto password = accessPassword(a, env, !c.ping->parsed());
    std::optional<SecretText> login;
    if (c.unlock->parsed()) {
        login = loginPassword(a, env);
        if (login->empty()) throw UsageError("unlock: empty login password");
    }
    std::optional<std::string> clipboardText;
    if (c.clipboardSet->parsed())
        clipboardText = a.clipboardText == "-" ? readAll(env.in) : a.clipboardText.value_or("");
    // Checked here rather than failing after the handshake: JSON carries only UTF-8.
    if (clipboardText && decodeUtf8Lossy(asBytes(*clipboardText)) != *clipboardText)
        throw UsageError("clipboard text is not valid UTF-8");

    ControlClient::Options options;
    options.host = a.host;
    options.port = a.portBase;
    options.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(a.timeoutSeconds * 1000.0));
    options.clientName = "corvane CLI on " + env.machineName;
    ControlClient client(options);
    client.connect();
    std::optional<crypto::SymmetricKey> passwordKey;
    if (password) {
        passwordKey = ClientAuth::passwordKey(password->view());
        password.reset();
        client.hello(*passwordKey);
    }

    if (c.ping->parsed()) {
        auto reply = expect(client, "PING", nlohmann::json::object(), "PONG");
        if (a.json)
            env.out << toString(JSON::encode(reply.data)) << "\n";
        else
            env.out << "pong from " << client.endpoint() << " ("
                    << CommandOutput::printable(client.challenge().hostName) << ")\n";
    } else if (c.state->parsed()) {
        print(a, env, client.waitForHostState(), CommandOutput::hostState);
        // Until the host goes away or the user interrupts; the host keeps an idle session open.
        constexpr auto kForever = std::chrono::hours(24 * 365);
        while (a.watch) {
            env.out.flush();
            print(a, env, client.waitForHostState(ControlClient::Clock::now() + kForever),
                  CommandOutput::hostState);
        }
    } else if (c.apps->parsed()) {
        // Tables never show icons, so they are not fetched for them.
        nlohmann::json data = {{"includeIcons", a.json && !a.noIcons}, {"includeSystemApps", a.systemApps}};
        print(a, env, expect(client, "GET_APPS", std::move(data), "APP_LIST").data, CommandOutput::apps);
    } else if (c.launch->parsed()) {
        nlohmann::json data = nlohmann::json::object();
        if (a.bundleId) data["bundleId"] = *a.bundleId;
        if (a.appPath) data["path"] = *a.appPath;
        if (a.waitMs) data["waitForWindowMs"] = *a.waitMs;
        // The host answers only after its own wait for a window.
        const std::chrono::milliseconds wait(a.waitMs.value_or(kHostDefaultLaunchWaitMs));
        print(a, env, expect(client, "LAUNCH_APP", std::move(data), "APP_LAUNCHED", wait).data,
              CommandOutput::launched);
    } else if (c.windows->parsed()) {
        nlohmann::json data = nlohmann::json::object();
        if (a.bundleId) data["bundleId"] = *a.bundleId;
        print(a, env, expect(client, "LIST_WINDOWS", std::move(data), "WINDOW_LIST").data,
              CommandOutput::windows);
    } else if (c.resize->parsed()) {
        nlohmann::json data = {{"windowId", a.windowId}, {"width", a.width}, {"height", a.height}};
        if (a.x && a.y) {
            data["x"] = *a.x;
            data["y"] = *a.y;
        }
        print(a, env, expect(client, "RESIZE_WINDOW", std::move(data), "WINDOW_RESIZED").data,
              CommandOutput::resized);
    } else if (c.ls->parsed()) {
        nlohmann::json data = {{"showHidden", a.hidden}};
        if (a.listPath) data["path"] = *a.listPath;
        print(a, env, expect(client, "LIST_DIR", std::move(data), "DIR_CONTENT").data,
              CommandOutput::listing);
    } else if (c.clipboardGet->parsed()) {
        auto reply = expect(client, "GET_CLIPBOARD", nlohmann::json::object(), "CLIPBOARD");
        // Exact text, no newline added: `clipboard get | clipboard set -` round-trips.
        if (a.json)
            env.out << toString(JSON::encode(reply.data)) << "\n";
        else
            env.out << stringValue(reply.data, "text").value_or("");
    } else if (c.clipboardSet->parsed()) {
        auto reply = expect(client, "SET_CLIPBOARD", {{"text", *clipboardText}}, "CLIPBOARD_SET");
        if (a.json)
            env.out << toString(JSON::encode(reply.data)) << "\n";
        else
            env.out << "clipboard set\n";
    } else if (c.unlock->parsed()) {
        auto key = ClientAuth::unlockKey(*passwordKey, client.challenge().nonce, client.sessionToken());
        auto ciphertext = ClientAuth::sealLoginPassword(login->view(), key);
        login.reset();
        print(a, env, expect(client, "UNLOCK_SCREEN", {{"ciphertext", ciphertext}}, "UNLOCK_RESULT").data,
              CommandOutput::unlocked);
    } else if (c.stream->parsed() || c.click->parsed() || c.type->parsed()) {
        MediaClient media({a.host, static_cast<std::uint16_t>(a.portBase + 1), options.timeout});
        if (c.click->parsed())
            return runClick(media, client.sessionToken(), a.windowId, a.pointX, a.pointY, env.err);
        if (c.type->parsed()) {
            if (decodeUtf8Lossy(asBytes(a.inputText)) != a.inputText)
                throw UsageError("type: text is not valid UTF-8");
            if (a.inputText.size() > kMaxKeyTextBytes)
                throw UsageError("type: text longer than the host accepts");
            return runType(media, client.sessionToken(), a.windowId, a.inputText, env.err);
        }
        StreamRequest stream{a.windowId,     a.fps,  a.bitrateKbps,    a.maxSize,
                             a.streamOutput, a.play, a.durationSeconds};
        if (!stream.output && !stream.play)
            throw UsageError("stream: give -o FILE (or -o - for stdout) or --play");
        try {
            checkStreamRequest(stream);
        } catch (const std::invalid_argument& e) {
            throw UsageError(e.what());
        }
        return runStream(media, client.sessionToken(), stream, env.out, env.err);
    } else if (c.upload->parsed() || c.download->parsed()) {
        TransferRequest transfer;
        transfer.host = a.host;
        transfer.upload = c.upload->parsed();
        transfer.paths = a.transferPaths;
        transfer.destDir = a.destDir;
        transfer.conflict = a.conflict;
        transfer.toDirectory = a.toDirectory;
        transfer.recursive = a.recursive;
        transfer.showBar = &env.err == &std::cerr && ::isatty(STDERR_FILENO);
        return runTransfers(transfer, client, static_cast<std::uint16_t>(a.portBase + 2), options.timeout,
                            env);
    } else if (c.privacy->parsed()) {
        print(a, env,
              expect(client, "SET_PRIVACY_MODE", {{"enabled", a.privacyState == "on"}}, "PRIVACY_MODE_SET")
                  .data,
              CommandOutput::privacy);
    }
    return kExitSuccess;
}

}  // namespace

int runClient(int argc, const char* const* argv, const ClientEnvironment& env)
{
    CLI::App app{"corvane: control a CorvaneHost from the command line."};
    app.set_version_flag("--version", "corvane " + env.version);
    Arguments arguments;
    const auto commands = defineCommands(app, arguments);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error, env.out, env.err);
        return status == 0 ? kExitSuccess : kExitUsage;
    }

    try {
        const int status = execute(commands, arguments, env);
        env.out.flush();
        return status;
    } catch (const ClientError& error) {
        env.err << CommandOutput::printable(error.what()) << "\n";
        return kExitHostError;
    } catch (const ConnectionError& error) {
        env.err << "corvane: " << CommandOutput::printable(error.what()) << "\n";
        return kExitConnection;
    } catch (const UsageError& error) {
        env.err << "corvane: " << error.what() << "\n";
        return kExitUsage;
    } catch (const SecretInputError& error) {
        env.err << "corvane: " << error.what() << "\n";
        return kExitUsage;
    } catch (const RequestEncodingError& error) {
        env.err << "corvane: " << error.what() << "\n";
        return kExitUsage;
    } catch (const std::exception& error) {
        env.err << "corvane: " << error.what() << "\n";
        return kExitConnection;
    }
}

ClientEnvironment processEnvironment(std::string version)
{
    char name[256] = {};
    std::string machine = ::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0' ? name : "unknown";
    return ClientEnvironment{std::cin,
                             std::cout,
                             std::cerr,
                             [](const std::string& variable) -> std::optional<std::string> {
                                 const char* value = std::getenv(variable.c_str());
                                 if (!value) return std::nullopt;
                                 return std::string(value);
                             },
                             [] { return standardInputIsTerminal(); },
                             [](std::string_view prompt) { return promptSecret(prompt); },
                             std::move(machine),
                             std::move(version)};
}

}  // namespace corvane
