#include "System/SleepPreventer.h"

#include "Support/L10n.h"
#include "Support/tests/LogCapture.h"
#include "fakes/FakeDisplayPowerPlatform.h"
#include "fakes/FakeSessionPlatform.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace corvane {
namespace {

using testing::FakeDisplayPowerPlatform;
using testing::FakeSessionPlatform;

class SleepPreventerTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeSessionPlatform> session = std::make_shared<FakeSessionPlatform>();
    std::shared_ptr<FakeDisplayPowerPlatform> display = std::make_shared<FakeDisplayPowerPlatform>();
    std::unique_ptr<SleepPreventer> preventer = std::make_unique<SleepPreventer>(session, display);
};

TEST_F(SleepPreventerTest, EnablingTwiceHoldsOnePair)
{
    preventer->enable(true);
    preventer->enable(true);
    EXPECT_EQ(session->heldInhibitors(), 1);
    EXPECT_EQ(display->heldAssertions(), 1);
    EXPECT_TRUE(preventer->isActive());
    EXPECT_TRUE(preventer->preventsDisplaySleep());
    EXPECT_EQ(session->lastWho(), "CorvaneHost");
    EXPECT_EQ(session->lastWhy(), L("CorvaneHost 正在提供远程控制服务"));
}

TEST_F(SleepPreventerTest, DisplayPreventionOffAfterOnReleasesTheDisplayAssertion)
{
    preventer->enable(true);
    preventer->enable(false);
    EXPECT_EQ(display->heldAssertions(), 0);
    EXPECT_EQ(session->heldInhibitors(), 1);
    EXPECT_TRUE(preventer->isActive());
    EXPECT_FALSE(preventer->preventsDisplaySleep());
}

TEST_F(SleepPreventerTest, ReleaseAndDestructionLetGoOfEverything)
{
    preventer->enable(true);
    preventer->release();
    EXPECT_EQ(session->heldInhibitors(), 0);
    EXPECT_EQ(display->heldAssertions(), 0);
    EXPECT_FALSE(preventer->isActive());
    EXPECT_FALSE(preventer->preventsDisplaySleep());

    preventer->enable(true);
    preventer.reset();
    EXPECT_EQ(session->heldInhibitors(), 0);
    EXPECT_EQ(display->heldAssertions(), 0);
}

TEST_F(SleepPreventerTest, RefusalsAreLoggedAndNeverReportedAsHeld)
{
    const struct {
        const char* name;
        bool canInhibit;
        bool canPrevent;
        bool requestDisplay;
        bool active;
        bool preventsDisplay;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    } cases[] = {
        {"all granted",
         true,
         true,
         true,
         true,
         true,
         {"[info] sleep prevention enabled (display: true)"},
         {"failed"}},
        {"display not asked",
         true,
         false,
         false,
         true,
         false,
         {"[info] sleep prevention enabled (display: false)"},
         {"failed"}},
        {"system refused",
         false,
         true,
         true,
         true,
         true,
         {"[error] IOPMAssertion(system) failed: 1", "[info] sleep prevention enabled (display: true)"},
         {"IOPMAssertion(display)"}},
        {"display refused",
         true,
         false,
         true,
         true,
         false,
         {"[error] IOPMAssertion(display) failed: 1", "[info] sleep prevention enabled (display: false)"},
         {"IOPMAssertion(system)"}},
        {"both refused",
         false,
         false,
         true,
         false,
         false,
         {"[error] IOPMAssertion(system) failed: 1", "[error] IOPMAssertion(display) failed: 1"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = std::make_shared<FakeSessionPlatform>();
        auto d = std::make_shared<FakeDisplayPowerPlatform>();
        s->setCanInhibit(c.canInhibit);
        d->setCanPrevent(c.canPrevent);
        SleepPreventer p(s, d);
        testing::AppLogCapture log;
        p.enable(c.requestDisplay);
        EXPECT_EQ(p.isActive(), c.active);
        EXPECT_EQ(p.preventsDisplaySleep(), c.preventsDisplay);
        EXPECT_EQ(d->preventCalls(), c.requestDisplay ? 1 : 0);
        const auto text = log.text();
        for (const auto& line : c.lines)
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        for (const auto& line : c.absent)
            EXPECT_EQ(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

}  // namespace
}  // namespace corvane
