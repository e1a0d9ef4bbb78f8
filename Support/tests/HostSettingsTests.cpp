#include "Support/HostSettings.h"

#include "LogCapture.h"
#include "Support/AtomicFile.h"
#include "Support/FileSecretStore.h"
#include "Support/Labels.h"
#include "support/Process.h"

#include "fakes/MemorySecretStore.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <thread>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::MemorySecretStore;

crypto::SymmetricKey keyOf(std::string_view password)
{
    auto digest = crypto::sha256(asBytes(password));
    return crypto::SymmetricKey(digest);
}

const std::regex kSixDigits("[0-9]{6}");

class HostSettingsTest : public ::testing::Test {
protected:
    HostSettings make() { return HostSettings(store, secrets); }
    void writeSettings(std::string_view json)
    {
        ensureDirectory(store->path().parent_path(), fs::perms::owner_all);
        writeFileAtomically(store->path(), json, fs::perms(0600));
    }
    std::string& storedPassword() { return secrets->items[std::string(labels::kAccessPasswordAccount)]; }

    TempDir home;
    std::shared_ptr<SettingsStore> store =
        std::make_shared<SettingsStore>(home.path() / "config" / "corvane" / "settings.json");
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
};

TEST_F(HostSettingsTest, FirstStartCreatesASixDigitPasswordUsedForProofsAtOnce)
{
    auto settings = make();
    auto password = settings.accessPassword();
    ASSERT_TRUE(password);
    EXPECT_TRUE(std::regex_match(*password, kSixDigits)) << *password;
    EXPECT_EQ(storedPassword(), *password);
    EXPECT_TRUE(settings.hasAccessPassword());
    ASSERT_TRUE(settings.passwordKey());
    EXPECT_EQ(*settings.passwordKey(), keyOf(*password));
}

TEST_F(HostSettingsTest, AnExistingPasswordIsKeptAndAnEmptyOneReplaced)
{
    storedPassword() = "000042";
    EXPECT_EQ(make().accessPassword(), "000042");

    storedPassword() = "";
    auto settings = make();
    EXPECT_TRUE(std::regex_match(*settings.accessPassword(), kSixDigits));
}

TEST_F(HostSettingsTest, GeneratedPasswordsAreAlwaysSixDigitsWithLeadingZerosKept)
{
    auto settings = make();
    std::set<std::string> seen;
    bool leadingZero = false;
    for (int i = 0; i < 3000; ++i) {
        auto password = settings.regeneratePassword();
        ASSERT_TRUE(std::regex_match(password, kSixDigits)) << password;
        leadingZero = leadingZero || password[0] == '0';
        seen.insert(password);
    }
    // A tenth of all draws start with 0; 3000 draws without one would mean a formatting fault.
    EXPECT_TRUE(leadingZero);
    EXPECT_GT(seen.size(), 2900u);
}

TEST_F(HostSettingsTest, RegeneratingChangesTheKeyOfTheNextProof)
{
    storedPassword() = "271828";
    auto settings = make();
    auto before = *settings.passwordKey();
    std::string fresh = settings.regeneratePassword();
    while (fresh == "271828")
        fresh = settings.regeneratePassword();
    EXPECT_EQ(settings.accessPassword(), fresh);
    EXPECT_EQ(*settings.passwordKey(), keyOf(fresh));
    EXPECT_FALSE(*settings.passwordKey() == before);

    // Another writer (the command line) changes it: the next read sees it, no restart needed.
    storedPassword() = "314159";
    EXPECT_EQ(*settings.passwordKey(), keyOf("314159"));
}

TEST_F(HostSettingsTest, WithoutAReadablePasswordEveryProofIsRefusedNeverTheEmptyKey)
{
    secrets->failWrites = true;
    testing::AppLogCapture log;
    auto settings = make();
    EXPECT_FALSE(settings.hasAccessPassword());
    EXPECT_EQ(settings.accessPassword(), std::nullopt);
    EXPECT_EQ(settings.passwordKey(), std::nullopt);
    EXPECT_NE(log.text().find("refusing every login"), std::string::npos) << log.text();
    EXPECT_THROW(settings.regeneratePassword(), std::runtime_error);
}

TEST_F(HostSettingsTest, SwitchesReadTheirDefaultsUnlessAProperBooleanIsStored)
{
    auto settings = make();
    struct Reading {
        const char* name;
        bool (HostSettings::*get)() const;
    };
    const Reading readings[] = {
        {"preventDisplaySleep", &HostSettings::preventDisplaySleep},
        {"allowRemoteUnlock", &HostSettings::allowRemoteUnlock},
        {"autoPrivacyMode", &HostSettings::autoPrivacyMode},
        {"lockOnDisconnect", &HostSettings::lockOnDisconnect},
        {"restrictFileAccessToHome", &HostSettings::restrictFileAccessToHome},
    };
    struct Case {
        const char* file;
        std::array<bool, 5> expected;
    };
    const Case cases[] = {
        {"{}", {true, false, true, true, true}},
        {R"({"preventDisplaySleep":"false","allowRemoteUnlock":1,"autoPrivacyMode":0,"lockOnDisconnect":null,
             "restrictFileAccessToHome":"no"})",
         {true, false, true, true, true}},
        {R"({"preventDisplaySleep":false,"allowRemoteUnlock":true,"autoPrivacyMode":false,"lockOnDisconnect":false,
             "restrictFileAccessToHome":false})",
         {false, true, false, false, false}},
        {"not json at all", {true, false, true, true, true}},
    };
    for (const auto& c : cases) {
        writeSettings(c.file);
        for (std::size_t i = 0; i < std::size(readings); ++i)
            EXPECT_EQ((settings.*readings[i].get)(), c.expected[i]) << readings[i].name << " in " << c.file;
    }
}

TEST_F(HostSettingsTest, SettersStoreTheSwitches)
{
    auto settings = make();
    settings.setPreventDisplaySleep(false);
    settings.setAllowRemoteUnlock(true);
    settings.setAutoPrivacyMode(false);
    settings.setLockOnDisconnect(false);
    EXPECT_FALSE(settings.preventDisplaySleep());
    EXPECT_TRUE(settings.allowRemoteUnlock());
    EXPECT_FALSE(settings.autoPrivacyMode());
    EXPECT_FALSE(settings.lockOnDisconnect());
    EXPECT_EQ(store->boolean("allowRemoteUnlock"), true);
}

TEST_F(HostSettingsTest, UploadDirectoryAndSignalingAddress)
{
    auto settings = make();
    EXPECT_EQ(settings.defaultUploadDirectory(), "~/Downloads");
    EXPECT_EQ(settings.signalingURL(), std::nullopt);
    writeSettings(R"({"defaultUploadDirectory": 7})");
    EXPECT_EQ(settings.defaultUploadDirectory(), "~/Downloads");
    writeSettings(R"({"defaultUploadDirectory": "/srv/incoming"})");
    EXPECT_EQ(settings.defaultUploadDirectory(), "/srv/incoming");

    const std::pair<const char*, const char*> cases[] = {
        {"  wss://relay.example:8443/ \r\n", "wss://relay.example:8443/"},
        {"\trelay.example\n", "relay.example"},
        {"relay.example", "relay.example"},
        {" \t\r\n", ""},
    };
    for (const auto& [given, stored] : cases) {
        settings.setSignalingURL(given);
        EXPECT_EQ(settings.signalingURL(), stored) << given;
        EXPECT_EQ(store->string("signalingURL"), stored);
    }
}

TEST_F(HostSettingsTest, DeviceIdIsReplacedUnlessNineDecimalDigits)
{
    auto settings = make();
    const std::regex nineDigits("[1-9][0-9]{8}");
    const char* replaced[] = {"{}",
                              R"({"tunnelDeviceId":"12345678"})",
                              R"({"tunnelDeviceId":"1234567890"})",
                              R"({"tunnelDeviceId":"12345678a"})",
                              R"({"tunnelDeviceId":" 12345678"})",
                              R"({"tunnelDeviceId":123456789})"};
    for (const char* file : replaced) {
        writeSettings(file);
        auto id = settings.deviceId();
        EXPECT_TRUE(std::regex_match(id, nineDigits)) << id << " from " << file;
        EXPECT_EQ(store->string("tunnelDeviceId"), id) << file;
        EXPECT_EQ(settings.deviceId(), id) << "stable after the first read";
    }
    writeSettings(R"({"tunnelDeviceId":"012345678"})");
    EXPECT_EQ(settings.deviceId(), "012345678");

    settings.setDeviceId("987654321");
    EXPECT_EQ(settings.deviceId(), "987654321");
    for (const char* bad : {"", "98765432", "9876543210", "98765432x", "-98765432"})
        EXPECT_THROW(settings.setDeviceId(bad), std::invalid_argument) << bad;
    EXPECT_EQ(settings.deviceId(), "987654321");
}

TEST_F(HostSettingsTest, ConcurrentFirstReadsAgreeOnOneDeviceId)
{
    auto settings = make();
    std::vector<std::string> ids(6);
    std::vector<std::thread> readers;
    for (auto& id : ids)
        readers.emplace_back([&settings, &id] { id = settings.deviceId(); });
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
}

TEST_F(HostSettingsTest, TunnelSecretIsKeptFromThirtyTwoCharacters)
{
    auto settings = make();
    auto secret = settings.tunnelSecret();
    EXPECT_TRUE(std::regex_match(secret, std::regex("[0-9a-f]{48}"))) << secret;
    EXPECT_EQ(settings.tunnelSecret(), secret);

    auto& stored = secrets->items[std::string(labels::kTunnelSecretAccount)];
    stored = std::string(31, 'k');
    auto fresh = settings.tunnelSecret();
    EXPECT_EQ(fresh.size(), 48u);
    EXPECT_EQ(stored, fresh);

    stored = std::string(32, 'k');
    EXPECT_EQ(settings.tunnelSecret(), std::string(32, 'k'));

    secrets->failWrites = true;
    stored.clear();
    EXPECT_EQ(settings.tunnelSecret().size(), 48u) << "an unstored secret is still usable";
}

TEST_F(HostSettingsTest, SecretsNeverReachTheLog)
{
    testing::AppLogCapture log;
    auto fileSecrets = std::make_shared<FileSecretStore>(home.path() / "data" / "corvane" / "secrets.json");
    HostSettings settings(store, fileSecrets);
    std::vector<std::string> secretsSeen{*settings.accessPassword(), settings.regeneratePassword(),
                                         settings.tunnelSecret()};
    settings.passwordKey();
    settings.deviceId();
    auto text = log.text();
    EXPECT_FALSE(text.empty());
    for (const auto& secret : secretsSeen)
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

TEST(HostSettingsSharedTest, MustBeInstalledBeforeUse)
{
    HostSettings::installShared(nullptr);
    EXPECT_THROW(HostSettings::shared(), std::logic_error);
    TempDir home;
    auto settings = std::make_shared<HostSettings>(std::make_shared<SettingsStore>(home.path() / "s.json"),
                                                   std::make_shared<MemorySecretStore>());
    HostSettings::installShared(settings);
    EXPECT_EQ(&HostSettings::shared(), settings.get());
    HostSettings::installShared(nullptr);
}

TEST(HostSettingsPathsTest, FollowTheXdgDirectories)
{
    EXPECT_EQ(HostSettings::defaultSettingsPath().filename(), "settings.json");
    EXPECT_EQ(HostSettings::defaultSettingsPath().parent_path().filename(), "corvane");
    EXPECT_EQ(HostSettings::defaultSecretsPath().filename(), "secrets.json");
    EXPECT_TRUE(HostSettings::defaultSecretsPath().is_absolute());
}

}  // namespace
}  // namespace corvane
