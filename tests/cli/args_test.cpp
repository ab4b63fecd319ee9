// Reading command arguments.
#include <gtest/gtest.h>

#include <string>

#include "cli/args.h"
#include "kiro/core/string.h"

namespace {

// When ok is false, value is not checked; rest is the text the arguments must hold after the call.
struct IntCase {
    const char* args;
    bool ok;
    int32_t value;
    const char* rest;
};

// Success consumes the number and the whitespace after it, and failure leaves the text unchanged.
// 2147483648 is one past INT32_MAX and is rejected, while INT32_MIN is accepted. A leading space
// makes the first word empty, so reading fails.
TEST(Args, ReadIntAndTrim) {
    const IntCase cases[] = {
        {"12 34", true, 12, "34"},
        {"x1", false, 0, "x1"},
        {"-7", true, -7, ""},
        {"12abc 3", false, 0, "12abc 3"},  // the whole word must be a number
        {"2147483648", false, 0, "2147483648"},
        {"-2147483648 \t\r\n", true, INT32_MIN, ""},
        {" 5", false, 0, " 5"},  // an empty first word
        {"", false, 0, ""},
        {"1000  more words ", true, 1000, "more words"},
    };
    for (const IntCase& c : cases) {
        KiroString* args = kiro_string_alloc_set_str(c.args);
        int32_t value = 0;
        // Streaming c.args into each expectation names the failing case in the output.
        EXPECT_EQ(args_read_int_and_trim(args, &value), c.ok) << c.args;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.args;
        }
        EXPECT_STREQ(kiro_string_get_cstr(args), c.rest) << c.args;
        kiro_string_free(args);
    }
}

// The word length stops at the first space ("first" gives 5). Reading skips the double space and
// drops the trailing CR LF, so a third read fails and the length is 0.
TEST(Args, ReadStringAndTrim) {
    KiroString* args = kiro_string_alloc_set_str("first  second\r\n");
    KiroString* word = kiro_string_alloc();
    EXPECT_EQ(args_get_first_word_length(args), 5u);
    ASSERT_TRUE(args_read_string_and_trim(args, word));
    EXPECT_STREQ(kiro_string_get_cstr(word), "first");
    ASSERT_TRUE(args_read_string_and_trim(args, word));
    EXPECT_STREQ(kiro_string_get_cstr(word), "second");
    EXPECT_FALSE(args_read_string_and_trim(args, word));
    EXPECT_EQ(args_get_first_word_length(args), 0u);
    kiro_string_free(word);
    kiro_string_free(args);
}

// The first word must be exactly two hex digits per byte: too few, too many or a non-hex digit
// fails. Case is ignored, and later words are allowed. Unlike the other readers, this one never
// consumes the text.
TEST(Args, ReadHexBytes) {
    struct Case {
        const char* args;
        bool ok;
    };
    const Case cases[] = {
        {"0aFF", true}, {"0aF", false}, {"0aFF00", false}, {"0aFG", false}, {"0aFF tail", true},
    };
    for (const Case& c : cases) {
        KiroString* args = kiro_string_alloc_set_str(c.args);
        uint8_t bytes[2] = {};
        EXPECT_EQ(args_read_hex_bytes(args, bytes, 2), c.ok) << c.args;
        if (c.ok) {
            EXPECT_EQ(bytes[0], 0x0A);
            EXPECT_EQ(bytes[1], 0xFF);
        }
        EXPECT_STREQ(kiro_string_get_cstr(args), c.args) << "not consumed";
        kiro_string_free(args);
    }
    uint8_t byte = 0;
    // The first character is the high nibble: 'a' then '5' gives 0xA5.
    EXPECT_TRUE(args_char_to_hex('a', '5', &byte));
    EXPECT_EQ(byte, 0xA5);
    EXPECT_FALSE(args_char_to_hex('a', 'z', &byte));
}

}  // namespace
