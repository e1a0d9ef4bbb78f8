// corvane upload / download against the real corvane-host, checked with sha256sum.

#include "support/FreePorts.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class FileTransferEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(home.path() / "Downloads");
        fs::create_directories(local);
        fs::create_directories(fetched);
        auto password = run({CORVANE_HOST_BINARY, "password", "show"}, env());
        ASSERT_EQ(password.status, 0) << password.err;
        clientEnv = env();
        clientEnv["CORVANE_PASSWORD"] = password.out.substr(0, password.out.find('\n'));
        host = std::make_unique<ChildProcess>(
            std::vector<std::string>{CORVANE_HOST_BINARY, "--headless", "--listen", "127.0.0.1",
                                     "--port-base", std::to_string(base)},
            env());
        ASSERT_TRUE(waitForPort(base + 2, 20s)) << host->stderrText();
    }

    void TearDown() override
    {
        if (!host) return;
        host->signal(SIGTERM);
        EXPECT_TRUE(host->wait(10s).has_value());
    }

    std::map<std::string, std::string> env() const
    {
        return {{"XDG_CONFIG_HOME", (home.path() / "config").string()},
                {"XDG_DATA_HOME", (home.path() / "data").string()},
                {"HOME", home.path().string()},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
    }

    RunResult client(std::vector<std::string> args)
    {
        std::vector<std::string> argv{CORVANE_CLIENT_BINARY, "--port-base", std::to_string(base)};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, clientEnv, 60s);
    }

    static std::string sha256sum(const fs::path& file)
    {
        auto result = run({"/usr/bin/sha256sum", "--", file.string()});
        return result.out.substr(0, 64);
    }

    static void writeRandom(const fs::path& file, std::size_t size, unsigned seed)
    {
        std::mt19937 engine(seed);
        std::string bytes(size, '\0');
        for (auto& c : bytes)
            c = static_cast<char>(engine());
        std::ofstream(file, std::ios::binary) << bytes;
    }

    TempDir home;
    fs::path local = home.path() / "local";
    fs::path fetched = home.path() / "fetched";
    std::uint16_t base = freePortBase();
    std::map<std::string, std::string> clientEnv;
    std::unique_ptr<ChildProcess> host;
};

TEST_F(FileTransferEndToEndTest, UploadAndDownloadComeBackIdentical)
{
    std::vector<fs::path> files;
    unsigned seed = 1;
    for (std::size_t size : {0u, 1u, 65'535u, 65'536u, 65'537u, 3u * 1024 * 1024}) {
        files.push_back(local / ("fichier é " + std::to_string(size) + ".bin"));
        writeRandom(files.back(), size, seed++);
    }
    std::vector<std::string> upload{"upload", "--dest", "~/Downloads"};
    for (const auto& f : files)
        upload.push_back(f.string());
    auto up = client(upload);
    ASSERT_EQ(up.status, 0) << up.out << up.err << host->stderrText();

    std::vector<std::string> download{"download", "--to", fetched.string()};
    for (const auto& f : files)
        download.push_back("~/Downloads/" + f.filename().string());
    auto down = client(download);
    ASSERT_EQ(down.status, 0) << down.out << down.err;
    for (const auto& f : files) {
        SCOPED_TRACE(f.filename().string());
        EXPECT_EQ(sha256sum(home.path() / "Downloads" / f.filename()), sha256sum(f));
        EXPECT_EQ(sha256sum(fetched / f.filename()), sha256sum(f));
    }
}

TEST_F(FileTransferEndToEndTest, RecursiveDownloadAndFailuresExitNonZero)
{
    fs::create_directories(home.path() / "tree" / "sub");
    writeRandom(home.path() / "tree" / "a.bin", 1000, 7);
    writeRandom(home.path() / "tree" / "sub" / "b.bin", 70'000, 8);
    auto down = client({"download", "-r", "--to", fetched.string(), "~/tree"});
    ASSERT_EQ(down.status, 0) << down.out << down.err;
    EXPECT_EQ(sha256sum(fetched / "tree" / "a.bin"), sha256sum(home.path() / "tree" / "a.bin"));
    EXPECT_EQ(sha256sum(fetched / "tree" / "sub" / "b.bin"),
              sha256sum(home.path() / "tree" / "sub" / "b.bin"));

    auto missing = client({"download", "--to", fetched.string(), "~/nope.bin", "~/tree/a.bin"});
    EXPECT_EQ(missing.status, 1) << missing.out << missing.err;
    EXPECT_NE(missing.err.find("NOT_FOUND: not found: "), std::string::npos) << missing.err;
    EXPECT_NE(missing.out.find("downloaded ~/tree/a.bin"), std::string::npos) << missing.out;

    writeRandom(local / "x.bin", 10, 9);
    auto outside = client({"upload", "--dest", "/", (local / "x.bin").string()});
    EXPECT_EQ(outside.status, 1) << outside.out << outside.err;
    EXPECT_NE(outside.err.find("ACCESS_DENIED"), std::string::npos) << outside.err;

    auto refused = client({"upload", "--conflict", "fail", "--dest", "~/tree", (local / "x.bin").string(),
                           (home.path() / "tree" / "a.bin").string()});
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("ALREADY_EXISTS: file exists: "), std::string::npos) << refused.err;
    EXPECT_TRUE(fs::exists(home.path() / "tree" / "x.bin"));
}

}  // namespace
}  // namespace corvane::testing
