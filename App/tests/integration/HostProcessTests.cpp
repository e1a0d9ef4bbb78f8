// The real corvane-host binary, started as a user would, checked from outside.

#include "support/FreePorts.h"
#include "support/Process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <regex>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

class HostProcessTest : public ::testing::Test {
protected:
    std::map<std::string, std::string> env() const
    {
        return {{"XDG_CONFIG_HOME", (home.path() / "config").string()},
                {"XDG_DATA_HOME", (home.path() / "data").string()},
                {"HOME", home.path().string()},
                // No Secret Service in these tests: the file store is used.
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
    }

    std::vector<std::string> hostArgs(std::vector<std::string> extra) const
    {
        std::vector<std::string> args{CORVANE_HOST_BINARY, "--headless",  "--listen",
                                      "127.0.0.1",         "--port-base", std::to_string(base)};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    TempDir home;
    std::uint16_t base = freePortBase();
};

TEST_F(HostProcessTest, ListensOnThreePortsAndStopsCleanlyOnSigterm)
{
    ChildProcess host(hostArgs({}), env());
    ASSERT_TRUE(waitForPort(base + 2, 20s)) << host.stderrText();

    auto ports = run({CORVANE_CLIENT_BINARY, "--port-base", std::to_string(base), "--json", "ports"});
    EXPECT_EQ(ports.status, 0) << ports.out << ports.err;
    EXPECT_NE(ports.out.find("\"reachable\":true"), std::string::npos) << ports.out;
    EXPECT_EQ(ports.out.find("\"reachable\":false"), std::string::npos) << ports.out;

    host.signal(SIGTERM);
    auto status = host.wait(10s);
    ASSERT_TRUE(status.has_value()) << "host did not stop on SIGTERM";
    EXPECT_EQ(*status, 0) << host.stderrText();
    auto log = host.stderrText();
    EXPECT_NE(log.find("listening on 127.0.0.1 port " + std::to_string(base) + " for control(8900)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("host stopped"), std::string::npos) << log;
    EXPECT_FALSE(waitForPort(base, 200ms)) << "port still open after stop";
}

TEST_F(HostProcessTest, PasswordShowIsStableSixDigitsAndNeverLogged)
{
    auto first = run({CORVANE_HOST_BINARY, "password", "show"}, env());
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(std::regex_match(first.out, std::regex("[0-9]{6}\n"))) << first.out;
    auto again = run({CORVANE_HOST_BINARY, "password", "show"}, env());
    EXPECT_EQ(again.out, first.out);

    auto secrets = home.path() / "data" / "corvane" / "secrets.json";
    struct stat st {};
    ASSERT_EQ(::stat(secrets.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto regenerated = run({CORVANE_HOST_BINARY, "password", "regenerate"}, env());
    ASSERT_EQ(regenerated.status, 0) << regenerated.err;
    auto after = run({CORVANE_HOST_BINARY, "password", "show"}, env());
    EXPECT_EQ(after.out, regenerated.out);

    // The running host must not print the password anywhere.
    ChildProcess host(hostArgs({"--log-level", "debug"}), env());
    ASSERT_TRUE(waitForPort(base, 20s)) << host.stderrText();
    host.signal(SIGINT);
    ASSERT_TRUE(host.wait(10s).has_value());
    auto password = after.out.substr(0, 6);
    EXPECT_EQ(host.stderrText().find(password), std::string::npos);
    EXPECT_EQ(host.stdoutText().find(password), std::string::npos);
}

TEST_F(HostProcessTest, PortInUseGivesAClearErrorNamingThePort)
{
    ChildProcess first(hostArgs({}), env());
    ASSERT_TRUE(waitForPort(base + 2, 20s)) << first.stderrText();

    auto second = run(hostArgs({}), env(), 20s);
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_NE(second.err.find("port " + std::to_string(base) + " is already in use"), std::string::npos)
        << second.err;

    // The first host is unharmed.
    EXPECT_TRUE(waitForPort(base + 1, 1s));
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(10s), std::optional<int>(0));
}

}  // namespace
}  // namespace corvane::testing
