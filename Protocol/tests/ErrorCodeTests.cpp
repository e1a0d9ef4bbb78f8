#include "Protocol/ErrorCode.h"
#include "Protocol/HostError.h"

#include <gtest/gtest.h>

#include <string_view>

namespace corvane {
namespace {

// Declaration order matters to anyone persisting or comparing raw values; keep it with the wire table.
constexpr std::string_view kExpectedWire[] = {
    "BAD_REQUEST",       "AUTH_REQUIRED", "AUTH_FAILED",      "RATE_LIMITED",      "NOT_FOUND",
    "PERMISSION_DENIED", "ACCESS_DENIED", "TIMEOUT",          "INTERNAL",          "UNSUPPORTED",
    "ALREADY_EXISTS",    "DISK_FULL",     "IO_ERROR",         "CHECKSUM_MISMATCH", "SIZE_MISMATCH",
    "OUT_OF_ORDER",      "CANCELLED",     "UNKNOWN_TRANSFER", "UNLOCK_FAILED",     "UNLOCK_DISABLED",
};

TEST(ErrorCodeTest, WireStringsInDeclarationOrderAndRoundTrip)
{
    ASSERT_EQ(std::size(kExpectedWire), kAllErrorCodes.size());
    for (std::size_t i = 0; i < kAllErrorCodes.size(); ++i) {
        const auto code = kAllErrorCodes[i];
        EXPECT_EQ(static_cast<std::size_t>(code), i);
        EXPECT_EQ(wireString(code), kExpectedWire[i]);
        EXPECT_EQ(errorCodeFromWire(kExpectedWire[i]), code);
    }
}

TEST(ErrorCodeTest, UnknownWireStringsGiveNoCode)
{
    for (std::string_view text : {"", "bad_request", "BAD_REQUEST ", "badRequest", "NOPE"}) {
        EXPECT_FALSE(errorCodeFromWire(text)) << text;
    }
    EXPECT_FALSE(errorCodeFromWire(std::string_view("BAD_REQUEST\0", 12)));
}

TEST(HostErrorTest, DescriptionIsWireStringColonMessage)
{
    const HostError error(ErrorCode::badRequest, "windowId, width, height required");
    EXPECT_EQ(error.code(), ErrorCode::badRequest);
    EXPECT_EQ(error.message(), "windowId, width, height required");
    EXPECT_STREQ(error.what(), "BAD_REQUEST: windowId, width, height required");

    const HostError empty(ErrorCode::unlockDisabled, "");
    EXPECT_STREQ(empty.what(), "UNLOCK_DISABLED: ");
}

}  // namespace
}  // namespace corvane
