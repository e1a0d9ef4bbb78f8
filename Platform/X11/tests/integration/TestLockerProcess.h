#pragma once

#include "support/XSession.h"

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::testing {

// corvane-test-locker on a session, and the lines it printed.
class TestLockerProcess {
public:
    TestLockerProcess(const XSession& session, const std::string& password,
                      const std::vector<std::string>& extraArgs = {},
                      const std::map<std::string, std::string>& extraEnv = {})
    {
        std::vector<std::string> argv{CORVANE_TEST_LOCKER, "--password", password};
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        process_ = session.spawn(argv, extraEnv);
    }

    // How often the locker printed exactly this line.
    int count(const std::string& line) const
    {
        std::istringstream out(process_->stdoutText());
        int seen = 0;
        for (std::string printed; std::getline(out, printed);)
            if (printed == line) ++seen;
        return seen;
    }
    bool said(const std::string& line) const { return count(line) > 0; }
    bool waitFor(const std::string& line, int times = 1) const
    {
        return eventually([&] { return count(line) >= times; });
    }

    ChildProcess& process() { return *process_; }
    std::string log() const
    {
        return "stdout:\n" + process_->stdoutText() + "stderr:\n" + process_->stderrText();
    }

private:
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace corvane::testing
