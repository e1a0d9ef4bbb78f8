#pragma once

#include "Files/PathPolicy.h"
#include "Protocol/HostError.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace corvane::testing {

namespace fs = std::filesystem;

// A throw-away tree standing in for a user's files: a fake home (reached through a link, as homes
// sometimes are), a directory outside it, and a removable-volume root.
class Sandbox {
public:
    Sandbox()
    {
        std::string pattern = (fs::temp_directory_path() / "corvane-files-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        top = fs::canonical(pattern);
        home = top / "home";
        outside = top / "outside";
        media = top / "media";
        fs::create_directories(home);
        fs::create_directories(outside);
        fs::create_directories(media);
        fs::create_directory_symlink(home, top / "homelink");
        write(outside / "secret.txt", "SECRET");
    }
    ~Sandbox()
    {
        std::error_code ignored;
        fs::permissions(top, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(top, ignored);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    PathPolicy::Context context(bool restrict = true) const
    {
        return {restrict, top / "homelink", {media, top / "no-such-volume"}};
    }

    static void write(const fs::path& file, const std::string& text)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    fs::path top, home, outside, media;
};

// Runs `call` and checks that it throws HostError with exactly this code and message.
inline void expectHostError(const std::function<void()>& call, ErrorCode code, const std::string& message)
{
    try {
        call();
        ADD_FAILURE() << "no error, expected " << message;
    } catch (const HostError& e) {
        EXPECT_EQ(e.code(), code) << e.message();
        EXPECT_EQ(e.message(), message);
    }
}

}  // namespace corvane::testing
