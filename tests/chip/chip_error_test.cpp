/*
 * Checks that the early-return macros leave a function only on failure, and that error values keep
 * their numeric codes. Named codes format as their names, while POSIX-range and SDK-range codes
 * format as a range tag followed by eight hex digits.
 */
#include "chip/core/chip_error.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

CHIP_ERROR FailWhenNegative(int value) {
    VerifyOrReturnError(value >= 0, CHIP_ERROR_INVALID_ARGUMENT);
    return CHIP_NO_ERROR;
}

// reached_end is set only when FailWhenNegative succeeds; for -1 the macro returns
// CHIP_ERROR_INVALID_ARGUMENT before reaching it.
CHIP_ERROR Chain(int value, bool* reached_end) {
    ReturnErrorOnFailure(FailWhenNegative(value));
    *reached_end = true;
    return CHIP_NO_ERROR;
}

TEST(ChipError, MacrosReturnEarlyOnlyOnFailure) {
    bool reached = false;
    EXPECT_EQ(Chain(-1, &reached), CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_FALSE(reached);
    EXPECT_EQ(Chain(1, &reached), CHIP_NO_ERROR);
    EXPECT_TRUE(reached);
}

TEST(ChipError, ValuesAndFormatting) {
    EXPECT_TRUE(CHIP_NO_ERROR.IsSuccess());
    EXPECT_EQ(CHIP_NO_ERROR.AsInteger(), 0u);
    EXPECT_EQ(CHIP_ERROR_INVALID_ARGUMENT.AsInteger(), 0x2Fu);
    EXPECT_EQ(CHIP_ERROR_BUFFER_TOO_SMALL.AsInteger(), 0x19u);
    EXPECT_STREQ(CHIP_NO_ERROR.Format(), "CHIP_NO_ERROR");
    EXPECT_STREQ(CHIP_ERROR_END_OF_TLV.Format(), "CHIP_ERROR_END_OF_TLV");
    // errno 11 shows up as 0x0b in the low bits, and the POSIX range accounts for the 0x02000000
    // above them.
    EXPECT_STREQ(CHIP_ERROR_POSIX(11).Format(), "POSIX:0x0200000b");
    EXPECT_EQ(CHIP_ERROR_POSIX(11).GetRange(), chip::ChipError::Range::kPOSIX);
    EXPECT_STREQ(CHIP_CORE_ERROR(0xfff).Format(), "SDK:0x00000fff");
}

}  // namespace
