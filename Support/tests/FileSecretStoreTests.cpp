/*
 * Tests the file-backed secret store alone and as the second choice behind a keyring. Values go
 * through the store into a JSON file in a private directory, and the tests then look at that file
 * directly: its modes, its contents and any copies set aside. Captured log output shows that
 * problems are reported without the secrets themselves. For the fallback, a fake keyring is
 * switched off and on to check where each value ends up.
 */
#include "Support/FileSecretStore.h"

#include "Support/FallbackSecretStore.h"

#include "LogCapture.h"
#include "Support/AtomicFile.h"
#include "support/Process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

unsigned modeOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The members depend on one another in declaration order, so home must stay before file and file
// before store. The data directory does not exist yet when a test starts, which leaves its
// creation to the first write.
class FileSecretStoreTest : public ::testing::Test {
protected:
    TempDir home;
    fs::path file = home.path() / "data" / "corvane" / "secrets.json";
    FileSecretStore store{file};
};

TEST_F(FileSecretStoreTest, RoundTripsPerAccountInAPrivateFile)
{
    EXPECT_EQ(store.read("access-password"), std::nullopt);
    ASSERT_TRUE(store.write("access-password", "012345"));
    ASSERT_TRUE(store.write("tunnel-secret", std::string(48, 'a')));
    // A second write to the same account must replace the value and leave the other account alone.
    ASSERT_TRUE(store.write("access-password", "999999"));
    EXPECT_EQ(store.read("access-password"), "999999");
    EXPECT_EQ(store.read("tunnel-secret"), std::string(48, 'a'));
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(store.name(), file.string());

    // A second store on the same file (another process) sees the same values, and later changes.
    FileSecretStore other(file);
    EXPECT_EQ(other.read("access-password"), "999999");
    ASSERT_TRUE(other.write("access-password", "123123"));
    // This store wrote 999999 itself, so a value kept in memory would show up here in place of the
    // one now in the file.
    EXPECT_EQ(store.read("access-password"), "123123");

    EXPECT_TRUE(store.remove("access-password"));
    EXPECT_EQ(store.read("access-password"), std::nullopt);
    EXPECT_EQ(store.read("tunnel-secret"), std::string(48, 'a'));
    // Removing an account that was never stored counts as success, since the wanted state already
    // holds.
    EXPECT_TRUE(store.remove("never-stored"));
}

TEST_F(FileSecretStoreTest, LooserModesFoundOnDiskAreTightened)
{
    ASSERT_TRUE(store.write("access-password", "246810"));
    fs::permissions(file.parent_path(), fs::perms(0755));
    fs::permissions(file, fs::perms(0644));
    // Started after the setup, so the text holds just what the read reports. The read itself has
    // to repair both modes and name the file it changed.
    testing::AppLogCapture log;
    EXPECT_EQ(store.read("access-password"), "246810");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_NE(log.text().find(file.string()), std::string::npos) << log.text();
}

TEST_F(FileSecretStoreTest, SecretsNeverReachTheLog)
{
    // Started before the first write, so the success, repair and failure steps below are all
    // covered.
    testing::AppLogCapture log;
    const std::string secret = "713572";
    ASSERT_TRUE(store.write("access-password", secret));
    fs::permissions(file, fs::perms(0644));
    EXPECT_EQ(store.read("access-password"), secret);

    // A failing write (the directory cannot be created under a plain file) and a corrupt file.
    FileSecretStore blocked(file / "below" / "secrets.json");
    EXPECT_FALSE(blocked.write("access-password", secret));
    // The closing brace is left out, so the JSON is invalid but still contains the secret. An
    // error message that quoted the input would carry it into the log.
    writeFileAtomically(file, "{\"access-password\": \"" + secret + "\"", fs::perms(0600));
    EXPECT_EQ(store.read("access-password"), std::nullopt);
    ASSERT_TRUE(store.write("tunnel-secret", "secret-of-the-tunnel-0123456789abcdef"));

    auto text = log.text();
    EXPECT_NE(text.find("access-password"), std::string::npos) << "the failure names the account";
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_EQ(text.find("secret-of-the-tunnel"), std::string::npos) << text;
}

TEST_F(FileSecretStoreTest, CorruptFileIsKeptAsideSoNoSecretIsLost)
{
    const std::string broken = "{\"access-password\": \"555000\",";
    // Needed because writeFileAtomically throws when the parent directory is missing.
    fs::create_directories(file.parent_path());
    writeFileAtomically(file, broken, fs::perms(0600));
    EXPECT_EQ(store.read("access-password"), std::nullopt);
    ASSERT_TRUE(store.write("access-password", "111222"));
    std::vector<fs::path> copies;
    // The copies are matched by prefix because the rest of the name is not fixed here. Exactly one
    // is expected, although both a read and a write met the broken file.
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with("secrets.json.corrupt-"))
            copies.push_back(entry.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readSmallFile(copies[0], 1000), broken);
    EXPECT_EQ(modeOf(copies[0]), 0600u);
    EXPECT_EQ(store.read("access-password"), "111222");
}

// A keyring that can be switched off, as when the Secret Service goes away.
class SwitchableKeyring final : public SecretStore {
public:
    std::optional<std::string> read(std::string_view account) override
    {
        // Being down looks the same to the caller as having no such item. The items are kept, so
        // they reappear when up is set again.
        if (!up) return std::nullopt;
        auto it = items.find(std::string(account));
        return it == items.end() ? std::nullopt : std::optional(it->second);
    }
    bool write(std::string_view account, std::string_view value) override
    {
        if (!up) return false;
        items[std::string(account)] = value;
        return true;
    }
    std::string name() const override { return "the keyring"; }

    bool up = true;
    std::map<std::string, std::string> items;
};

TEST_F(FileSecretStoreTest, FallbackReadsKeyringThenFileAndNeverRevivesAReplacedSecret)
{
    // The test keeps its own pointers to both stores, so it can switch the keyring and look into
    // each one behind the fallback's back.
    auto keyring = std::make_shared<SwitchableKeyring>();
    auto fileStore = std::make_shared<FileSecretStore>(file);
    // Hides the fixture's member of the same name; from here on store means the combined one.
    FallbackSecretStore store(keyring, fileStore);

    // Stored while the keyring was away: still read once it is back.
    keyring->up = false;
    // The keyring refuses the write, so the value has to land in the file for the whole write to
    // succeed.
    ASSERT_TRUE(store.write("access-password", "100001"));
    EXPECT_EQ(fileStore->read("access-password"), "100001");
    keyring->up = true;
    EXPECT_EQ(store.read("access-password"), "100001");

    // A keyring write wins and takes the file's copy away.
    ASSERT_TRUE(store.write("access-password", "200002"));
    EXPECT_EQ(keyring->items["access-password"], "200002");
    // If the file still held 100001, the next keyring outage would bring that old password back.
    EXPECT_EQ(fileStore->read("access-password"), std::nullopt);
    EXPECT_EQ(store.read("access-password"), "200002");
    // The keyring still holds 200002 but cannot be reached, and the file no longer has a copy, so
    // the read must come back empty.
    keyring->up = false;
    EXPECT_EQ(store.read("access-password"), std::nullopt) << "the replaced password must not come back";

    EXPECT_EQ(store.name(), "the keyring, else " + file.string());
}

}  // namespace
}  // namespace corvane
