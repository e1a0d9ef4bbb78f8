// Against a real Secret Service: a private D-Bus session bus and a keyring daemon in a temp home.

#include "Platform/Linux/DefaultSecretStore.h"
#include "Platform/Linux/LibsecretStore.h"
#include "Support/AtomicFile.h"
#include "Support/FallbackSecretStore.h"
#include "Support/FileSecretStore.h"
#include "support/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

// Sets (or, with nullopt, removes) one variable of this process while it lives.
class EnvironmentOverride {
public:
    EnvironmentOverride(const char* name, std::optional<std::string> value) : name_(name)
    {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvironmentOverride()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The keyring daemon reads the login keyring's password from stdin, which ChildProcess does not feed.
class KeyringDaemon {
public:
    KeyringDaemon(const fs::path& root, const std::string& busAddress)
    {
        auto passwordFile = root / "keyring-password";
        std::ofstream(passwordFile) << "test-only-keyring-password";
        std::vector<std::string> env{"HOME=" + (root / "home").string(),
                                     "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                     "XDG_DATA_HOME=" + (root / "home" / "data").string(),
                                     "DBUS_SESSION_BUS_ADDRESS=" + busAddress, "PATH=/usr/bin:/bin"};
        std::vector<std::string> args{"/usr/bin/gnome-keyring-daemon", "--foreground", "--components=secrets",
                                      "--unlock"};
        std::vector<char*> envp, argv;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, passwordFile.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (root / "keyring.out").c_str(), O_WRONLY | O_CREAT,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, (root / "keyring.err").c_str(), O_WRONLY | O_CREAT,
                                         0600);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~KeyringDaemon()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    KeyringDaemon(const KeyringDaemon&) = delete;
    KeyringDaemon& operator=(const KeyringDaemon&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// A bus with no service directories: nothing can be activated behind the test's back.
constexpr const char* kBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@BUS@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

class LibsecretStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root_ = new TempDir;
        fs::create_directories(root_->path() / "home");
        ensureDirectory(root_->path() / "run", fs::perms::owner_all);
        std::string config = kBusConfig;
        config.replace(config.find("@BUS@"), 5, (root_->path() / "run" / "bus").string());
        std::ofstream(root_->path() / "bus.conf") << config;
        if (!fs::exists("/usr/bin/dbus-daemon") || !fs::exists("/usr/bin/gnome-keyring-daemon")) {
            skipReason_ = "dbus-daemon or gnome-keyring-daemon is not installed";
            return;
        }
        bus_ = new ChildProcess({"/usr/bin/dbus-daemon", "--nofork", "--print-address=1",
                                 "--config-file=" + (root_->path() / "bus.conf").string()},
                                {{"HOME", (root_->path() / "home").string()}});
        for (int i = 0; i < 100 && address_.empty(); ++i) {
            auto out = bus_->stdoutText();
            if (auto end = out.find('\n'); end != std::string::npos) address_ = out.substr(0, end);
            std::this_thread::sleep_for(50ms);
        }
        if (address_.empty()) {
            skipReason_ = "dbus-daemon did not start: " + bus_->stderrText();
            return;
        }
        busEnv_ = new EnvironmentOverride("DBUS_SESSION_BUS_ADDRESS", address_);
        keyring_ = new KeyringDaemon(root_->path(), address_);
        bool answers = false;
        for (int i = 0; i < 100 && keyring_->started() && !(answers = LibsecretStore::serviceAnswers()); ++i)
            std::this_thread::sleep_for(100ms);
        if (!answers) skipReason_ = "the keyring daemon did not answer on the private bus";
    }

    static void TearDownTestSuite()
    {
        delete keyring_;
        delete busEnv_;
        if (bus_) {
            bus_->signal(SIGTERM);
            bus_->wait(5s);
        }
        delete bus_;
        delete root_;
        keyring_ = nullptr;
        busEnv_ = nullptr;
        bus_ = nullptr;
        root_ = nullptr;
        address_.clear();
        skipReason_.clear();
    }

    void SetUp() override
    {
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    }

    fs::path fileOf(const char* name) const { return scratch.path() / name / "secrets.json"; }

    static inline TempDir* root_ = nullptr;
    static inline ChildProcess* bus_ = nullptr;
    static inline KeyringDaemon* keyring_ = nullptr;
    static inline EnvironmentOverride* busEnv_ = nullptr;
    static inline std::string address_;
    static inline std::string skipReason_;
    TempDir scratch;
};

TEST_F(LibsecretStoreTest, RoundTripsPerAccount)
{
    LibsecretStore store;
    EXPECT_EQ(store.read("never-stored"), std::nullopt);
    ASSERT_TRUE(store.write("round-trip", "098765"));
    ASSERT_TRUE(store.write("round-trip-other", "pässwörd ✓"));
    ASSERT_TRUE(store.write("round-trip", "123456"));
    EXPECT_EQ(store.read("round-trip"), "123456");
    EXPECT_EQ(store.read("round-trip-other"), "pässwörd ✓");
    EXPECT_FALSE(store.write("round-trip", std::string("a\0b", 3)));
    EXPECT_FALSE(store.write("round-trip", "\xff\xfe"));
    EXPECT_EQ(store.read("round-trip"), "123456");
}

TEST_F(LibsecretStoreTest, DefaultStoreReadsKeyringThenFileAndWritesTheKeyring)
{
    auto file = fileOf("order");
    FileSecretStore(file).write("access-password", "111111");  // stored while the keyring was away

    auto store = makeDefaultSecretStore(file);
    EXPECT_EQ(store->name().rfind("the Secret Service", 0), 0u) << store->name();
    EXPECT_EQ(store->read("access-password"), "111111");

    ASSERT_TRUE(store->write("access-password", "222222"));
    EXPECT_EQ(LibsecretStore().read("access-password"), "222222");
    EXPECT_EQ(FileSecretStore(file).read("access-password"), std::nullopt);
    EXPECT_EQ(store->read("access-password"), "222222");
}

TEST(DefaultSecretStoreTest, WithoutAnySessionBusTheFileStoreIsUsed)
{
    TempDir scratch;
    fs::create_directories(scratch.path() / "run");
    EnvironmentOverride noAddress("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    EnvironmentOverride emptyRuntime("XDG_RUNTIME_DIR", (scratch.path() / "run").string());
    auto file = scratch.path() / "data" / "secrets.json";
    auto store = makeDefaultSecretStore(file);
    EXPECT_EQ(store->name(), file.string());
    ASSERT_TRUE(store->write("access-password", "424242"));
    EXPECT_EQ(FileSecretStore(file).read("access-password"), "424242");
}

TEST(DefaultSecretStoreTest, ADeadBusAddressFallsBackToTheFile)
{
    TempDir scratch;
    EnvironmentOverride deadAddress("DBUS_SESSION_BUS_ADDRESS",
                                    "unix:path=" + (scratch.path() / "no-bus-here").string());
    auto file = scratch.path() / "secrets.json";
    EXPECT_EQ(makeDefaultSecretStore(file)->name(), file.string());
}

}  // namespace
}  // namespace corvane
