/*
 * Builds files, directories and links in a sandbox, runs FileBrowser::list on them and checks the
 * JSON it returns or the HostError it throws. The fixture's list passes on the sandbox's context,
 * restricted unless a test asks otherwise, and the free helpers pull names, field names or a
 * single entry out of the listing. Name comparison is also tested directly, without files.
 * GoogleTest constructs a new fixture for each test, so what one test creates in its sandbox
 * object is not carried over to the next.
 */
#include "Files/FileBrowser.h"
#include "Files/tests/Sandbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace corvane {
namespace {

using nlohmann::json;
using testing::expectHostError;
using testing::Sandbox;
namespace fs = std::filesystem;

// Keeps the order of the array, so comparing the result with a vector checks the sorting as well
// as the content.
std::vector<std::string> names(const json& listing)
{
    std::vector<std::string> out;
    for (const auto& entry : listing.at("entries"))
        out.push_back(entry.at("name").get<std::string>());
    return out;
}

// A set, because the order of fields carries no meaning; an extra field still fails the
// comparison, as a missing one does.
std::set<std::string> keys(const json& object)
{
    std::set<std::string> out;
    for (const auto& item : object.items())
        out.insert(item.key());
    return out;
}

// The pointer leads into `listing`, so keep the listing in a variable for as long as the entry is
// used; passing the result of list() directly would leave it dangling. Null when no entry has the
// name.
const json* entryNamed(const json& listing, const std::string& name)
{
    for (const auto& entry : listing.at("entries"))
        if (entry.at("name") == name) return &entry;
    return nullptr;
}

class FileBrowserTest : public ::testing::Test {
protected:
    json list(const std::optional<std::string>& path, bool showHidden = false, bool restrict = true)
    {
        return FileBrowser::list(path, showHidden, box.context(restrict));
    }

    Sandbox box;
};

TEST_F(FileBrowserTest, DescribesEachMember)
{
    Sandbox::write(box.home / "notes.txt", "12345");
    // The second element is the modification time. Its fraction of 0.9 s shows that `modified` is
    // cut to whole seconds: rounding would give 1'700'000'001.
    const timespec times[2] = {{1'700'000'000, 900'000'000}, {1'700'000'000, 900'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (box.home / "notes.txt").c_str(), times, 0), 0);
    fs::create_directory(box.home / "Music");
    fs::create_symlink(box.outside / "gone", box.home / "dangling");
    // This target is an existing directory, so a lookup that followed the link would report isDir
    // as true.
    fs::create_directory_symlink(box.outside, box.home / "out");

    const json listing = list("~");
    EXPECT_EQ(keys(listing), (std::set<std::string>{"path", "parent", "entries"}));
    EXPECT_EQ(listing.at("path"), box.home.string());
    EXPECT_TRUE(listing.at("parent").is_null());  // the home is a root

    const json* notes = entryNamed(listing, "notes.txt");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(*notes, (json{{"name", "notes.txt"},
                            {"path", (box.home / "notes.txt").string()},
                            {"isDir", false},
                            {"size", 5},
                            {"modified", 1'700'000'000},
                            {"isHidden", false},
                            {"isPackage", false}}));
    // nlohmann::json treats 5 and 5.0 as equal, so the comparison above would let a floating-point
    // number through.
    EXPECT_TRUE(notes->at("size").is_number_integer());
    EXPECT_TRUE(notes->at("modified").is_number_integer());

    const json* music = entryNamed(listing, "Music");
    ASSERT_NE(music, nullptr);
    EXPECT_TRUE(music->at("isDir").get<bool>());
    // A directory reports 0, not the size the file system keeps for it.
    EXPECT_EQ(music->at("size"), 0);

    // Links are listed as themselves, never followed outside.
    for (const char* link : {"dangling", "out"}) {
        const json* entry = entryNamed(listing, link);
        ASSERT_NE(entry, nullptr) << link;
        EXPECT_FALSE(entry->at("isDir").get<bool>()) << link;
        EXPECT_EQ(entry->at("size"), 0) << link;
    }
}

TEST_F(FileBrowserTest, ParentIsNullOnlyAtARootOrWhereTheClientMayNotGo)
{
    fs::create_directories(box.home / "a/b");
    fs::create_directories(box.media / "usb");
    struct Case {
        std::string path;
        bool restrict;
        json parent;
    };
    // The trailing separator in "~/a/b/" must not count as a component, or the parent would come
    // out as a/b itself. The home appears twice: restricted it is a root and has no parent,
    // unrestricted its parent is the sandbox's top.
    const Case cases[] = {
        {"~", true, nullptr},
        {"~/a", true, box.home.string()},
        {"~/a/b/", true, (box.home / "a").string()},
        {box.media.string(), true, nullptr},
        {(box.media / "usb").string(), true, box.media.string()},
        {"/", false, nullptr},
        {box.home.string(), false, box.top.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(list(c.path, false, c.restrict).at("parent"), c.parent);
    }
}

TEST_F(FileBrowserTest, ListsTheFileSystemRootWhenUnrestricted)
{
    const json listing = list("/", false, false);
    EXPECT_EQ(listing.at("path"), "/");
    // Without this, an empty listing would pass the loop below unchecked. The loop guards the join
    // at the root, where adding a separator to "/" would give "//name".
    ASSERT_FALSE(listing.at("entries").empty());
    for (const auto& entry : listing.at("entries"))
        EXPECT_EQ(entry.at("path"), "/" + entry.at("name").get<std::string>());
}

TEST_F(FileBrowserTest, DirectoriesFirstThenNamesIgnoringCaseWithNumbersByValue)
{
    for (const char* dir : {"b", "B10", "A", "B9"})
        fs::create_directory(box.home / dir);
    for (const char* file : {"img10", "Img2", "a", "file10", "file2", "file02", "Zeta", "_x", "a.txt"})
        Sandbox::write(box.home / file, "");

    // B9 precedes B10 because 9 < 10, though '1' sorts before '9' as text. _x comes before a, as
    // it does when letters are compared in lower case; in upper case 'A' would precede '_'. file02
    // and file2 have equal numbers, so a tie-break decides, and the one with the leading zero goes
    // first.
    const std::vector<std::string> expected{"A",      "b",     "B9",     "B10",  "_x",    "a",   "a.txt",
                                            "file02", "file2", "file10", "Img2", "img10", "Zeta"};
    EXPECT_EQ(names(list("~")), expected);
}

TEST_F(FileBrowserTest, NamePrecedesTotalOrder)
{
    struct Case {
        const char* a;
        const char* b;
    };
    // {"B", "b"} differ only in case and still need a fixed order. x00010 counts as 10, so it
    // follows x9. The last pair has 20 and 21 digits, more than a 64-bit integer holds, so digit
    // runs cannot be compared by converting them to one.
    const Case ordered[] = {
        {"file2", "file10"}, {"Img2", "img10"}, {"a", "B"},
        {"B", "b"},          {"x9", "x00010"},  {"v1.2", "v1.10"},
        {"", "a"},           {"a", "a0"},       {"99999999999999999999", "100000000000000000000"},
    };
    // Checking both directions catches a comparison that answers true for both, which std::sort
    // does not allow; the same holds for a name compared with itself.
    for (const auto& c : ordered) {
        EXPECT_TRUE(FileBrowser::namePrecedes(c.a, c.b)) << c.a << " < " << c.b;
        EXPECT_FALSE(FileBrowser::namePrecedes(c.b, c.a)) << c.b << " < " << c.a;
    }
    EXPECT_FALSE(FileBrowser::namePrecedes("same", "same"));
}

TEST_F(FileBrowserTest, HiddenMembersOnlyWhenAsked)
{
    Sandbox::write(box.home / ".profile", "");
    Sandbox::write(box.home / "visible", "");

    EXPECT_EQ(names(list("~")), std::vector<std::string>{"visible"});
    const json shown = list("~", true);
    const json* profile = entryNamed(shown, ".profile");
    ASSERT_NE(profile, nullptr);
    EXPECT_TRUE(profile->at("isHidden").get<bool>());
    EXPECT_FALSE(entryNamed(shown, "visible")->at("isHidden").get<bool>());
}

TEST_F(FileBrowserTest, SkipsNamesThatCannotTravelAsText)
{
    // The byte 0xff never occurs in valid UTF-8, though Linux accepts it in a file name. The entry
    // is left out and the rest of the listing survives.
    Sandbox::write(box.home / "bad\xff", "");
    Sandbox::write(box.home / "good", "");
    EXPECT_EQ(names(list("~")), std::vector<std::string>{"good"});
}

TEST_F(FileBrowserTest, KeepsTheFirstEntriesInDisplayOrder)
{
    const fs::path big = box.home / "big";
    fs::create_directory(big);
    // Written in reverse so the cut can only be right if the sort runs before it.
    for (std::size_t i = FileBrowser::kMaxEntries + 1; i >= 1; --i)
        Sandbox::write(big / ("f" + std::to_string(i)), "");

    // One file over the limit. Numbers sort by value, so the entry cut is the one with the highest
    // number, and f1 up to f<kMaxEntries> remain.
    const json over = list("~/big");
    ASSERT_EQ(over.at("entries").size(), FileBrowser::kMaxEntries);
    EXPECT_EQ(over.at("truncated"), true);
    EXPECT_EQ(over.at("entries").front().at("name"), "f1");
    EXPECT_EQ(over.at("entries").back().at("name"), "f" + std::to_string(FileBrowser::kMaxEntries));

    // Exactly at the limit nothing is cut, and the `truncated` key is then absent, not false.
    fs::remove(big / ("f" + std::to_string(FileBrowser::kMaxEntries + 1)));
    const json exact = list("~/big");
    EXPECT_EQ(exact.at("entries").size(), FileBrowser::kMaxEntries);
    EXPECT_FALSE(exact.contains("truncated"));
}

TEST_F(FileBrowserTest, FailsWithTheCodeAndMessageOfEachSituation)
{
    Sandbox::write(box.home / "file.txt", "x");
    fs::create_directory_symlink(box.outside, box.home / "escape");
    const std::string h = box.home.string();
    struct Case {
        std::string path;
        ErrorCode code;
        std::string message;
    };
    // A path below a regular file counts as not found, while the file itself is a bad request. The
    // messages carry the resolved path, so ~/escape is reported by its target and not by the
    // link's own name.
    const Case cases[] = {
        {"~/missing", ErrorCode::notFound, "not found: " + h + "/missing"},
        {"~/file.txt/below", ErrorCode::notFound, "not found: " + h + "/file.txt/below"},
        {"~/file.txt", ErrorCode::badRequest, "not a directory: " + h + "/file.txt"},
        {"~/escape", ErrorCode::accessDenied,
         std::string(PathPolicy::kOutsideRootsMessage) + box.outside.string()},
        {"relative/path", ErrorCode::badRequest, std::string(PathPolicy::kRelativePathMessage)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        expectHostError([&] { list(c.path); }, c.code, c.message);
    }
}

TEST_F(FileBrowserTest, UnreadableDirectoryIsRefused)
{
    // Root may read a directory whatever its permission bits say, so the refusal below would not
    // happen.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    fs::create_directory(box.home / "locked");
    fs::permissions(box.home / "locked", fs::perms::none);
    expectHostError([&] { list("~/locked"); }, ErrorCode::accessDenied,
                    "cannot read directory: Permission denied");
    // Gives access back, since a recursive removal has to open the directory to empty it.
    fs::permissions(box.home / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace corvane
