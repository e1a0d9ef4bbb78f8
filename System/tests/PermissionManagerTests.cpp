#include "System/PermissionManager.h"

#include "Support/tests/LogCapture.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

class FixedChecks final : public PermissionChecks {
public:
    FixedChecks(bool screen, bool input) : screen_(screen), input_(input) {}
    bool screenRecording() override { return screen_; }
    bool accessibility() override { return input_; }
    std::string screenRecordingProblem() override { return screen_ ? "" : "the display lacks MIT-SHM"; }

private:
    bool screen_;
    bool input_;
};

class PermissionManagerTest : public ::testing::Test {
protected:
    ~PermissionManagerTest() override { PermissionManager::install(nullptr); }
};

TEST_F(PermissionManagerTest, CurrentReflectsTheInstalledChecksAndNothingWithoutThem)
{
    EXPECT_EQ(PermissionManager::current(), (PermissionStatus{false, false}));
    for (bool screen : {false, true})
        for (bool input : {false, true}) {
            PermissionManager::install(std::make_shared<FixedChecks>(screen, input));
            EXPECT_EQ(PermissionManager::current(), (PermissionStatus{screen, input}));
        }
}

TEST_F(PermissionManagerTest, RequestsExplainOnlyWhatIsMissing)
{
    PermissionManager::install(std::make_shared<FixedChecks>(false, true));
    testing::AppLogCapture log;
    PermissionManager::requestScreenRecording();
    PermissionManager::requestAccessibility();
    auto text = log.text();
    EXPECT_NE(
        text.find(std::string(PermissionManager::kScreenRecordingNeeds) + " (the display lacks MIT-SHM)"),
        std::string::npos)
        << text;
    EXPECT_EQ(text.find(PermissionManager::kAccessibilityNeeds), std::string::npos) << text;

    PermissionManager::install(nullptr);
    PermissionManager::requestAccessibility();
    EXPECT_NE(log.text().find(PermissionManager::kAccessibilityNeeds), std::string::npos);
}

}  // namespace
}  // namespace corvane
