#include "Support/SettingsStore.h"

#include "LogCapture.h"
#include "Support/AtomicFile.h"
#include "support/Process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>
#include <thread>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

unsigned modeOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::vector<fs::path> asideCopies(const fs::path& directory)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(directory))
        if (entry.path().filename().string().starts_with("settings.json.corrupt-"))
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

class SettingsStoreTest : public ::testing::Test {
protected:
    void writeRaw(std::string_view text) { writeFileAtomically(file, text, fs::perms(0600)); }
    json onDisk() const { return json::parse(*readSmallFile(file, 1 << 20)); }

    TempDir home;
    fs::path file = home.path() / "config" / "corvane" / "settings.json";
    SettingsStore store{file};
};

TEST_F(SettingsStoreTest, ReadsWithoutAFileGiveDefaultsAndCreateNothing)
{
    EXPECT_TRUE(store.boolOr("preventDisplaySleep", true));
    EXPECT_FALSE(store.boolOr("allowRemoteUnlock", false));
    EXPECT_EQ(store.string("signalingURL"), std::nullopt);
    EXPECT_EQ(store.stringOr("defaultUploadDirectory", "~/Downloads"), "~/Downloads");
    store.remove("anything");
    EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST_F(SettingsStoreTest, WritesCreatePrivateDirectoryAndFileAndRoundTrip)
{
    store.setBool("lockOnDisconnect", false);
    store.setString("app.language", "ja");
    store.setInteger("count", -5);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(store.boolean("lockOnDisconnect"), false);
    EXPECT_EQ(store.string("app.language"), "ja");
    EXPECT_EQ(store.integer("count"), -5);
    EXPECT_EQ(onDisk(), json::parse(R"({"lockOnDisconnect":false,"app.language":"ja","count":-5})"));

    store.remove("app.language");
    EXPECT_EQ(store.string("app.language"), std::nullopt);
    EXPECT_FALSE(onDisk().contains("app.language"));
    // Only the settings file itself, no temp files next to it.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SettingsStoreTest, WrongTypedValuesReadAsAbsent)
{
    store.setBool("placeholder", true);
    writeRaw(R"({"s":"true","n":1,"z":null,"a":[true],"o":{"x":true},"f":1.5,"big":18446744073709551615,
                "t":true,"str":"text"})");
    for (const char* key : {"s", "n", "z", "a", "o", "f", "big", "str", "missing"}) {
        EXPECT_EQ(store.boolean(key), std::nullopt) << key;
        EXPECT_TRUE(store.boolOr(key, true)) << key;
        EXPECT_FALSE(store.boolOr(key, false)) << key;
    }
    for (const char* key : {"n", "t", "a", "z"})
        EXPECT_EQ(store.string(key), std::nullopt) << key;
    for (const char* key : {"s", "f", "big", "t"})
        EXPECT_EQ(store.integer(key), std::nullopt) << key;
    EXPECT_EQ(store.boolean("t"), true);
    EXPECT_EQ(store.string("s"), "true");
    EXPECT_EQ(store.integer("n"), 1);
}

TEST_F(SettingsStoreTest, HandEditsTakeEffectAndAreKeptByTheNextWrite)
{
    store.setBool("restrictFileAccessToHome", true);
    EXPECT_EQ(store.boolean("restrictFileAccessToHome"), true);

    writeRaw(R"({"restrictFileAccessToHome": false, "defaultUploadDirectory": "/srv/in"})");
    EXPECT_EQ(store.boolean("restrictFileAccessToHome"), false);

    store.setBool("autoPrivacyMode", false);
    EXPECT_EQ(onDisk(), json::parse(R"({"restrictFileAccessToHome":false,"defaultUploadDirectory":"/srv/in",
                                        "autoPrivacyMode":false})"));

    std::filesystem::remove(file);
    EXPECT_EQ(store.boolean("autoPrivacyMode"), std::nullopt);
}

TEST_F(SettingsStoreTest, UnusableFileReadsAsDefaultsAndIsKeptAsideBeforeTheFirstWrite)
{
    const std::string deep = "{\"k\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
    const std::string cases[] = {"{\"preventDisplaySleep\": false,",
                                 "[false]",
                                 "\"text\"",
                                 "{} trailing",
                                 "{\"k\":\"\xff\xfe\"}",
                                 deep};
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        fs::remove_all(file.parent_path());
        fs::create_directories(file.parent_path());
        writeRaw(text);
        testing::AppLogCapture log;

        EXPECT_TRUE(store.boolOr("preventDisplaySleep", true));
        EXPECT_EQ(readSmallFile(file, 1 << 20), text) << "a read must not touch the file";

        store.setBool("lockOnDisconnect", false);
        auto copies = asideCopies(file.parent_path());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_TRUE(std::regex_match(copies[0].filename().string(),
                                     std::regex(R"(settings\.json\.corrupt-\d{8}T\d{6}Z)")))
            << copies[0];
        EXPECT_EQ(readSmallFile(copies[0], 1 << 20), text);
        EXPECT_EQ(modeOf(copies[0]), 0600u);
        EXPECT_EQ(onDisk(), json::parse(R"({"lockOnDisconnect":false})"));
        EXPECT_NE(log.text().find(copies[0].string()), std::string::npos) << log.text();
        EXPECT_NE(log.text().find("[error]"), std::string::npos) << log.text();
    }
}

TEST_F(SettingsStoreTest, RepeatedCorruptionNeverOverwritesAnEarlierCopy)
{
    store.setBool("a", true);
    for (const char* text : {"first broken", "second broken", "third broken"}) {
        writeRaw(text);
        store.setBool("a", true);
    }
    auto copies = asideCopies(file.parent_path());
    ASSERT_EQ(copies.size(), 3u);
    std::set<std::string> kept;
    for (const auto& copy : copies)
        kept.insert(*readSmallFile(copy, 100));
    EXPECT_EQ(kept, (std::set<std::string>{"first broken", "second broken", "third broken"}));
}

TEST_F(SettingsStoreTest, UnreadablePathIsMovedAsideNotDeleted)
{
    // A directory where the file should be, and a file larger than any settings file: both unreadable.
    fs::create_directories(file / "inside");
    EXPECT_TRUE(store.boolOr("preventDisplaySleep", true));
    store.setBool("preventDisplaySleep", false);
    EXPECT_EQ(store.boolean("preventDisplaySleep"), false);
    auto copies = asideCopies(file.parent_path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(fs::is_directory(copies[0] / "inside"));

    writeRaw("{\"pad\":\"" + std::string(JsonObjectFile::kMaxBytes, 'x') + "\"}");
    EXPECT_EQ(store.boolean("preventDisplaySleep"), std::nullopt);
    store.setBool("preventDisplaySleep", true);
    EXPECT_EQ(asideCopies(file.parent_path()).size(), 2u);
}

TEST_F(SettingsStoreTest, TextThatIsNotUtf8IsRefusedAndTheFileIsUnchanged)
{
    store.setString("signalingURL", "wss://relay.example");
    EXPECT_THROW(store.setString("signalingURL", "wss://\xc3"), std::invalid_argument);
    EXPECT_EQ(store.string("signalingURL"), "wss://relay.example");
    EXPECT_EQ(onDisk(), json::parse(R"({"signalingURL":"wss://relay.example"})"));
}

TEST_F(SettingsStoreTest, ConcurrentWritersLoseNoKey)
{
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([this, t] {
            for (int i = 0; i < 10; ++i)
                store.setInteger("k" + std::to_string(t) + "-" + std::to_string(i), i);
        });
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(onDisk().size(), 40u);
}

}  // namespace
}  // namespace corvane
