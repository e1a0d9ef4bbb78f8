#pragma once

#include "Apps/XdgDirs.h"
#include "support/Process.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace corvane::testing {

// A private XDG layout: a user data dir, two system data dirs and a bin dir on PATH.
struct AppTestTree {
    TempDir temp;
    std::filesystem::path user = temp.path() / "home/.local/share";
    std::filesystem::path system1 = temp.path() / "sys1";
    std::filesystem::path system2 = temp.path() / "sys2";
    std::filesystem::path bin = temp.path() / "bin";

    AppTestTree()
    {
        for (const auto& dir : {user, system1, system2, bin})
            std::filesystem::create_directories(dir);
    }

    XdgDirs dirs() const
    {
        XdgDirs d;
        d.home = temp.path() / "home";
        d.dataHome = user;
        d.dataDirs = {system1, system2};
        d.configHome = temp.path() / "home/.config";
        d.searchPath = bin.string();
        return d;
    }

    static std::filesystem::path write(const std::filesystem::path& file, const std::string& text)
    {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

    // applications/<relative> under `base`, a plain entry running `exec`.
    static std::filesystem::path entry(const std::filesystem::path& base, const std::string& relative,
                                       const std::string& name, const std::string& exec = "tool",
                                       const std::string& extra = "")
    {
        return write(base / "applications" / relative,
                     "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra);
    }

    std::filesystem::path program(const std::string& name) const
    {
        auto file = write(bin / name, "#!/bin/sh\nexec sleep 30\n");
        ::chmod(file.c_str(), 0755);
        return file;
    }
};

}  // namespace corvane::testing
