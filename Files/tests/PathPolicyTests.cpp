/*
 * Checks which roots a context yields, how a path is compared with them, what client text resolves
 * to or is refused with, and how a file name is reduced to one component. The fixture adds
 * directories and links to a sandbox before each of its tests, and those tests resolve paths
 * against a restricted or unrestricted context taken from it. The root comparison and the file
 * name cleaning work on text alone, so their tests do without the fixture. Most cases sit in
 * tables that pair an input with its exact result or error.
 */
#include "Files/PathPolicy.h"
#include "Files/tests/Sandbox.h"

#include <gtest/gtest.h>

#include <optional>

namespace corvane {
namespace {

using testing::expectHostError;
using testing::Sandbox;
namespace fs = std::filesystem;

class PathPolicyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(box.home / "Documents");
        fs::create_directories(box.home / "Desktop");
        // Lies outside the home although its name begins with "home"; a comparison by characters
        // instead of components could let it in.
        fs::create_directories(box.top / "homework");
        Sandbox::write(box.home / "file.txt", "inside");
        // A relative target counts from the directory holding the link, so this leads to `outside`
        // next to the home.
        fs::create_directory_symlink("../outside", box.home / "escape");
        fs::create_directory_symlink("Documents", box.home / "inner");
        // Nothing is created at the target here. The link must still be resolved to it, because
        // creating a file through the link would put it outside the home.
        fs::create_symlink(box.outside / "planted", box.home / "dangling");
        // The two links point at each other, so following them never ends and only a limit on hops
        // stops the lookup.
        fs::create_symlink("loopB", box.home / "loopA");
        fs::create_symlink("loopA", box.home / "loopB");
    }

    // Expected results are built from this text and compared with resolved paths, so the sandbox's
    // home path must not itself contain a link.
    std::string home() const { return box.home.string(); }

    Sandbox box;
};

TEST_F(PathPolicyTest, RootsAreTheResolvedHomeThenExistingVolumes)
{
    auto context = box.context();
    context.extraRoots.push_back(box.media);  // listed twice, kept once
    EXPECT_EQ(PathPolicy::allowedRoots(context), (std::vector<std::string>{home(), box.media.string()}));
    EXPECT_EQ(PathPolicy::allowedRoots(box.context(false)), std::vector<std::string>{"/"});
}

TEST_F(PathPolicyTest, CurrentContextFollowsHomeVariable)
{
    const char* saved = std::getenv("HOME");
    ::setenv("HOME", home().c_str(), 1);
    // Kept in a variable so that HOME can be put back before the checks: a failing ASSERT leaves
    // the test at once and would skip the restore.
    const auto context = PathPolicy::Context::current(true);
    saved ? ::setenv("HOME", saved, 1) : ::unsetenv("HOME");

    EXPECT_TRUE(context.restrictToHome);
    EXPECT_EQ(context.home, box.home);
    ASSERT_EQ(context.extraRoots.size(), 2u);
    // The last component is the user's name, which differs between machines, so only the parent is
    // compared.
    EXPECT_EQ(context.extraRoots[0].parent_path(), "/media");
    EXPECT_EQ(context.extraRoots[1].parent_path(), "/run/media");
    EXPECT_FALSE(PathPolicy::Context::current(false).restrictToHome);
}

TEST(PathPolicyIsAllowedTest, ComparesWholeComponents)
{
    const std::vector<std::string> roots{"/x/al", "/m"};
    struct Case {
        const char* path;
        bool allowed;
    };
    // The comparison takes the text as it stands. A path with "." or ".." is refused even where it
    // would end up inside, as "/x/al/./b" would, so callers must resolve first. The trailing
    // separator of "/m/" adds no component and does no harm.
    const Case cases[] = {
        {"/x/al", true}, {"/x/al/b", true}, {"/m/", true},         {"/x/alice", false},
        {"/x", false},   {"/", false},      {"/x/al/../b", false}, {"/x/al/./b", false},
        {"x/al", false}, {"", false},       {"/mm", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathPolicy::isAllowed(c.path, roots), c.allowed) << c.path;
    // "/" has no components, so an absolute path cannot fail to match it, whereas an empty list of
    // roots admits nothing.
    EXPECT_TRUE(PathPolicy::isAllowed("/etc/passwd", std::vector<std::string>{"/"}));
    EXPECT_FALSE(PathPolicy::isAllowed("/etc/passwd", std::vector<std::string>{}));
}

TEST_F(PathPolicyTest, ResolvesInsideTheRoots)
{
    struct Case {
        std::optional<std::string> input;
        std::string expected;
    };
    const std::string h = home();
    // Blanks around the text are trimmed, and nothing left means the home. Components that do not
    // exist are kept, yet ".." still removes them: ~/new/../Desktop gives Desktop although `new`
    // is missing. The homelink row is spelled outside the home but accepted, because the resolved
    // path is what gets judged.
    const Case cases[] = {
        {std::nullopt, h},
        {"", h},
        {"~", h},
        {" \t~\r\n", h},
        {"~/", h},
        {"~/Documents/../Desktop", h + "/Desktop"},
        {"~/Documents/", h + "/Documents"},
        {"~//Documents//", h + "/Documents"},
        {"~/./Documents/.", h + "/Documents"},
        {(box.top / "homelink/Documents").string(), h + "/Documents"},
        {"~/inner", h + "/Documents"},
        {"~/inner/upload.bin", h + "/Documents/upload.bin"},  // upload destination not there yet
        {"~/new/dir/file.txt", h + "/new/dir/file.txt"},
        {"~/new/../Desktop", h + "/Desktop"},
        {"~/%2e%2e", h + "/%2e%2e"},  // literal, never decoded
        {"~/~root", h + "/~root"},
        {"  " + box.media.string() + "/usb  ", box.media.string() + "/usb"},
    };
    const auto context = box.context();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.value_or("<none>"));
        EXPECT_EQ(PathPolicy::resolve(c.input, context), c.expected);
    }
}

TEST_F(PathPolicyTest, RefusesHostilePaths)
{
    const std::string outsideMessage(PathPolicy::kOutsideRootsMessage);
    const std::string relative(PathPolicy::kRelativePathMessage);
    const std::string top = box.top.string();
    struct Case {
        std::string input;
        ErrorCode code;
        std::string message;
    };
    // The first NUL row is also relative and the overlong path also has an overlong name, so their
    // messages fix the order of checks: NUL before absolute, whole length before single names. The
    // NUL strings need explicit lengths, 7 and 19, since a string built from a bare literal ends
    // at the first NUL. /etc/passwd is canonicalised because the message shows the resolved path,
    // which depends on the machine.
    const Case cases[] = {
        {"~/escape", ErrorCode::accessDenied, outsideMessage + top + "/outside"},
        {"~/escape/secret.txt", ErrorCode::accessDenied, outsideMessage + top + "/outside/secret.txt"},
        {"~/inner/../escape/x", ErrorCode::accessDenied, outsideMessage + top + "/outside/x"},
        {"~/dangling", ErrorCode::accessDenied, outsideMessage + top + "/outside/planted"},
        {"~/..", ErrorCode::accessDenied, outsideMessage + top},
        {"~/../..", ErrorCode::accessDenied, outsideMessage + box.top.parent_path().string()},
        {home() + "/../outside", ErrorCode::accessDenied, outsideMessage + top + "/outside"},
        {top + "/homework", ErrorCode::accessDenied, outsideMessage + top + "/homework"},
        {"/etc/passwd", ErrorCode::accessDenied,
         outsideMessage + fs::weakly_canonical("/etc/passwd").string()},
        {"/", ErrorCode::accessDenied, outsideMessage + "/"},
        {"//", ErrorCode::accessDenied, outsideMessage + "/"},
        {"/../../..", ErrorCode::accessDenied, outsideMessage + "/"},
        {"~/loopA", ErrorCode::badRequest, "too many levels of symbolic links: " + home() + "/loopA"},
        {std::string("foo\0bar", 7), ErrorCode::badRequest, "path contains a NUL character"},
        {std::string("~/file.txt\0/../../x", 19), ErrorCode::badRequest, "path contains a NUL character"},
        {"~root", ErrorCode::badRequest, relative},
        {"~root/.ssh", ErrorCode::badRequest, relative},
        {"%2e%2e", ErrorCode::badRequest, relative},
        {"relative/path", ErrorCode::badRequest, relative},
        {"./file.txt", ErrorCode::badRequest, relative},
        {"~/" + std::string(PathPolicy::kMaxNameBytes + 1, 'a'), ErrorCode::badRequest, "file name too long"},
        {"/" + std::string(PathPolicy::kMaxPathBytes, 'a'), ErrorCode::badRequest, "path too long"},
    };
    const auto context = box.context();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        expectHostError([&] { PathPolicy::resolve(c.input, context); }, c.code, c.message);
    }
}

TEST_F(PathPolicyTest, LongestAcceptedNamesPass)
{
    // Exactly the limit, the counterpart of the refused name one byte longer; the file need not
    // exist.
    const std::string name(PathPolicy::kMaxNameBytes, 'n');
    EXPECT_EQ(PathPolicy::resolve("~/" + name, box.context()), home() + "/" + name);
}

TEST_F(PathPolicyTest, UnrestrictedAllowsAnyAbsolutePath)
{
    const auto context = box.context(false);
    EXPECT_EQ(PathPolicy::resolve("/", context), "/");
    EXPECT_EQ(PathPolicy::resolve("//etc/../", context), "/");
    // Links are resolved without the restriction too; the same input is refused when the context
    // is restricted. A relative path stays an error either way.
    EXPECT_EQ(PathPolicy::resolve("~/escape/secret.txt", context), (box.outside / "secret.txt").string());
    expectHostError([&] { PathPolicy::resolve("etc", context); }, ErrorCode::badRequest,
                    std::string(PathPolicy::kRelativePathMessage));
}

TEST(PathPolicySanitizeTest, KeepsOneSafeName)
{
    struct Case {
        std::string input;
        std::optional<std::string> expected;
    };
    // In the first row the last component is "report:v2.txt ", which loses its trailing blank and
    // has the colon replaced by an underscore. "a/.." gives no value instead of falling back to
    // "a", and a name over the limit is refused, not shortened.
    const Case cases[] = {
        {"../x/report:v2.txt ", "report_v2.txt"},
        {"photo.jpg", "photo.jpg"},
        {"dir/sub/", "sub"},
        {" .hidden ", ".hidden"},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"a/..", std::nullopt},
        {"   \n", std::nullopt},
        {"", std::nullopt},
        {"///", std::nullopt},
        {std::string("x\0y", 3), std::nullopt},
        {std::string(PathPolicy::kMaxNameBytes + 1, 'a'), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathPolicy::sanitizeFileName(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace corvane
