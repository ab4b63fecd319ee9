/*
 * Unit-tests small helpers: HSV-to-RGB conversion, CRC-32 over buffers, hex digit decoding, the
 * typed string-to-integer parsers, key/value emission through a callback, and the text form of an
 * NWP version record. Table-driven tests loop over a local Case array and tag each expectation
 * with its input, so one run reports every mismatching row instead of stopping at the first. The
 * CRC is checked against a slow bit-at-a-time reference, and every integer parser is adapted to
 * one widened signature so a single table can mix widths and signedness.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "toolbox_k40/crc32_calc.h"
#include "toolbox_k40/hex.h"
#include "toolbox_k40/hsv.h"
#include "toolbox_k40/property_value.h"
#include "formatters/sl_rps/sl_rps.h"
#include "toolbox_k40/strint.h"

namespace {

using toolbox::Color;
using toolbox::color_hsv_to_rgb;
using toolbox::ColorHsv;

// The expected colours show the hue running in 256 steps, so hue 255 lands just short of red
// again, and saturation 0 gives a grey equal to the value whatever the hue.
TEST(ToolboxHsvTest, KnownColours) {
    struct Case {
        ColorHsv hsv;
        Color rgb;
    };
    const Case cases[] = {
        {{0, 255, 255}, {255, 0, 0}},    {{43, 255, 255}, {254, 255, 0}},
        {{85, 255, 255}, {3, 255, 0}},   {{170, 255, 255}, {0, 9, 255}},
        {{255, 255, 255}, {255, 0, 15}},  // last region, back towards red
        {{99, 0, 77}, {77, 77, 77}},     {{0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Color rgb = color_hsv_to_rgb(c.hsv);
        // Comparing the channels as vectors makes a failure print all three channels at once, not
        // only the first that differs.
        EXPECT_EQ((std::vector<int>{rgb.r, rgb.g, rgb.b}),
                  (std::vector<int>{c.rgb.r, c.rgb.g, c.rgb.b}))
            << "h " << int{c.hsv.h} << " s " << int{c.hsv.s} << " v " << int{c.hsv.v};
    }
}

// The value bounds every channel: a dim rainbow stays dim over the whole hue circle.
TEST(ToolboxHsvTest, NoChannelExceedsTheValue) {
    // Three values times three saturations times 256 hues gives 2304 conversions, and even
    // saturation 1 is covered.
    for (int v : {16, 128, 255}) {
        for (int s : {1, 128, 255}) {
            for (int h = 0; h < 256; ++h) {
                const Color rgb = color_hsv_to_rgb(ColorHsv{
                    static_cast<uint8_t>(h), static_cast<uint8_t>(s), static_cast<uint8_t>(v)});
                // ASSERT stops at the first offending hue rather than flooding the output with
                // thousands of failures.
                ASSERT_LE(std::max({rgb.r, rgb.g, rgb.b}), v) << h << " " << s;
            }
        }
    }
}

// Reference CRC-32 that shares no code with crc32_calc: it starts from all ones, shifts one bit at
// a time with the reflected polynomial, and inverts the result at the end.
uint32_t bitwise_crc32(const uint8_t* bytes, size_t size) {
    uint32_t crc = 0xFFFFFFFFU;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            // When the bit about to be shifted out is 1, the polynomial is folded in after the
            // shift.
            crc = (crc & 1U) != 0 ? (crc >> 1) ^ 0xEDB88320U : crc >> 1;
        }
    }
    return ~crc;
}

TEST(ToolboxCrc32Test, CheckValueAndChaining) {
    const char text[] = "123456789";
    // 0xCBF43926 is the published CRC-32 check value for the nine ASCII digits.
    EXPECT_EQ(crc32_calc_buffer(0, text, 9), 0xCBF43926U);
    // Chaining: feeding the finished CRC of "1234" back in as the seed and continuing over "56789"
    // must equal one pass over all nine bytes.
    EXPECT_EQ(crc32_calc_buffer(crc32_calc_buffer(0, text, 4), text + 4, 5), 0xCBF43926U);
    // A zero length never touches the buffer, so a null pointer is accepted, and seed 0 over
    // nothing yields 0.
    EXPECT_EQ(crc32_calc_buffer(0, nullptr, 0), 0U);
    // Zero bytes leave any seed unchanged.
    EXPECT_EQ(crc32_calc_buffer(0xCBF43926U, text, 0), 0xCBF43926U);
}

TEST(ToolboxCrc32Test, MatchesBitwiseComputation) {
    // A fixed seed keeps the data the same on every run, so any failure can be reproduced.
    std::mt19937 random(40);
    std::vector<uint8_t> data(1021);
    for (uint8_t& byte : data) {
        // The generator returns 32-bit values; only the low byte is kept.
        byte = static_cast<uint8_t>(random());
    }
    EXPECT_EQ(crc32_calc_buffer(0, data.data(), data.size()),
              bitwise_crc32(data.data(), data.size()));
}

TEST(ToolboxHexTest, EveryCharacter) {
    const std::string digits = "0123456789abcdefABCDEF";
    // Covers every char value, which includes negative values where char is signed.
    for (int c = CHAR_MIN; c <= CHAR_MAX; ++c) {
        const size_t position = c == 0 ? std::string::npos : digits.find(static_cast<char>(c));
        const bool valid = position != std::string::npos;
        // 0xAA is a sentinel: if it is still there after an invalid character, the decoder did not
        // write its output.
        uint8_t nibble = 0xAA;
        EXPECT_EQ(hex_char_to_hex_nibble(static_cast<char>(c), &nibble), valid) << c;
        // Indices 0 to 15 of digits are already the nibble values, while 'A' to 'F' sit at 16 to
        // 21, so subtracting 6 maps them to 10 to 15; for example 'C' at index 18 gives 12.
        EXPECT_EQ(nibble, !valid ? 0xAA : position < 16 ? position : position - 6) << c;
    }
}

// Every typed parser through one signature: the value it leaves in its output (a sentinel
// stays there when the parser must not write).
using WideParser = StrintParseError (*)(const char*, char**, int64_t*, uint8_t);
// 0x5A (90) fits in every tested type, int8_t included, so it survives the cast into T and back
// and can stand as the expected value of every error row.
constexpr int64_t kUntouched = 0x5A;

// Adapts a typed parser to WideParser: the T output is preset to the sentinel and copied into the
// int64_t even on error, so a parser that writes on failure shows up as a value other than
// kUntouched.
template <typename T, StrintParseError (*parse)(const char*, char**, T*, uint8_t)>
StrintParseError widened(const char* text, char** end, int64_t* value, uint8_t base) {
    T out = static_cast<T>(kUntouched);
    const StrintParseError error = parse(text, end, &out, base);
    *value = out;
    return error;
}

// Each alias is a separate instantiation; being constexpr function pointers, they can sit in the
// constant case table.
constexpr WideParser kInt8 = widened<int8_t, strint_to_int8>;
constexpr WideParser kUint8 = widened<uint8_t, strint_to_uint8>;
constexpr WideParser kUint16 = widened<uint16_t, strint_to_uint16>;
constexpr WideParser kInt32 = widened<int32_t, strint_to_int32>;
constexpr WideParser kUint32 = widened<uint32_t, strint_to_uint32>;

TEST(ToolboxStrintTest, Parsing) {
    struct Case {
        const char* text;
        WideParser parser;
        uint8_t base;
        StrintParseError error;
        int64_t value;   // kUntouched for errors
        size_t end = 0;  // offset of the end position on success
    };
    // Worked rows: "0x10" in base 10 skips the prefix but keeps base 10, giving 10; "09" in base 0
    // picks octal from the leading 0 and stops at '9', giving 0 with end 1; "zz" in base 36 is
    // 35*36+35 = 1295; "-0" is still a sign error for an unsigned type; the whitespace row ends at
    // offset 8, six blanks plus two digits.
    const Case cases[] = {
        {"256", kUint8, 10, StrintParseOverflowError, kUntouched},
        {"255", kUint8, 10, StrintParseNoError, 255, 3},
        {"-128", kInt8, 10, StrintParseNoError, -128, 4},
        {"-129", kInt8, 10, StrintParseOverflowError, kUntouched},
        {"127", kInt8, 10, StrintParseNoError, 127, 3},
        {"128", kInt8, 10, StrintParseOverflowError, kUntouched},
        {"-1", kUint32, 10, StrintParseSignError, kUntouched},
        {"-0", kUint8, 10, StrintParseSignError, kUntouched},
        {"0x1F", kUint32, 0, StrintParseNoError, 31, 4},
        {"0X1f", kUint32, 0, StrintParseNoError, 31, 4},
        {"0", kUint32, 0, StrintParseNoError, 0, 1},
        {"0", kInt32, 10, StrintParseNoError, 0, 1},
        {"", kUint32, 10, StrintParseAbsentError, kUntouched},
        {" \t\r\n", kInt32, 10, StrintParseAbsentError, kUntouched},
        {"-", kInt32, 10, StrintParseAbsentError, kUntouched},
        {"0x", kUint32, 0, StrintParseAbsentError, kUntouched},
        {"--5", kInt32, 10, StrintParseSignError, kUntouched},
        {"+-5", kInt32, 10, StrintParseSignError, kUntouched},
        {"+5", kInt32, 10, StrintParseNoError, 5, 2},
        {"0x10", kUint32, 10, StrintParseNoError, 10, 4},  // prefix skipped, base kept
        {"0b101", kUint8, 0, StrintParseNoError, 5, 5},
        {"017", kUint8, 0, StrintParseNoError, 15, 3},
        {"09", kUint8, 0, StrintParseNoError, 0, 1},  // '9' is no octal digit
        {" \t\v\f\r\n42 rest", kUint16, 10, StrintParseNoError, 42, 8},
        {"12abc", kUint16, 10, StrintParseNoError, 12, 2},
        {"ff", kUint8, 16, StrintParseNoError, 255, 2},
        {"zz", kUint16, 36, StrintParseNoError, 1295, 2},
        {"65535", kUint16, 10, StrintParseNoError, 65535, 5},
        {"65536", kUint16, 10, StrintParseOverflowError, kUntouched},
        {"4294967295", kUint32, 10, StrintParseNoError, 4294967295LL, 10},
        {"4294967296", kUint32, 10, StrintParseOverflowError, kUntouched},
        {"0xFFFFFFFF", kUint32, 0, StrintParseNoError, 4294967295LL, 10},
        {"-2147483648", kInt32, 10, StrintParseNoError, -2147483648LL, 11},
        {"2147483648", kInt32, 10, StrintParseOverflowError, kUntouched},
        {"-2147483649", kInt32, 10, StrintParseOverflowError, kUntouched},
        {"99999999999999999999999", kUint32, 10, StrintParseOverflowError, kUntouched},
    };
    for (const Case& c : cases) {
        char* end = nullptr;
        int64_t value = 0;
        // The value is checked on every row, not only on success, so error rows prove the output
        // kept its sentinel.
        EXPECT_EQ(c.parser(c.text, &end, &value, c.base), c.error)
            << '"' << c.text << "\" base " << int{c.base};
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        // The end position is compared only on success; error rows leave end at its default and
        // expect nothing of it.
        if (c.error == StrintParseNoError) {
            EXPECT_EQ(end, c.text + c.end) << '"' << c.text << '"';
        }
    }
}

// Judging by these calls, the last two arguments are the magnitude limits for negative and for
// positive input: with (100, 50), "-77" passes and "77" overflows.
TEST(ToolboxStrintTest, InternalParserOutputsAreOptional) {
    // All three outputs are null here, and parsing still succeeds.
    EXPECT_EQ(strint_to_uint64_internal("-77", nullptr, nullptr, nullptr, 10, 100, 100),
              StrintParseNoError);
    uint64_t magnitude = 0;
    bool negative = false;
    char* end = nullptr;
    const char text[] = "-77x";
    EXPECT_EQ(strint_to_uint64_internal(text, &end, &magnitude, &negative, 0, 100, 50),
              StrintParseNoError);
    EXPECT_EQ(magnitude, 77U);
    EXPECT_TRUE(negative);
    // Parsing stops at the 'x', so end points at offset 3.
    EXPECT_EQ(end, text + 3);
    // 77 is within the negative limit only.
    EXPECT_EQ(strint_to_uint64_internal("77", nullptr, nullptr, nullptr, 0, 100, 50),
              StrintParseOverflowError);
}

TEST(ToolboxStrintTest, InvalidBaseIsFatal) {
    // The threadsafe style runs the death check in a freshly started copy of the test binary
    // instead of a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    uint32_t value = 0;
    // Bases 1 and 37 lie just outside 2 to 36; base 0, used above for prefix detection, is
    // accepted.
    EXPECT_DEATH(strint_to_uint32("1", nullptr, &value, 1), "kiro_check failed");
    EXPECT_DEATH(strint_to_uint32("1", nullptr, &value, 37), "kiro_check failed");
}

// One callback invocation, recorded with its key, value and last flag.
struct Property {
    std::string key;
    std::string value;
    bool last;
};

// Matches the emitter's callback signature; context is the vector given as the context's last
// member.
void record_property(const char* key, const char* value, bool last, void* context) {
    static_cast<std::vector<Property>*>(context)->push_back(Property{key, value, last});
}

TEST(ToolboxPropertyTest, KeysFromPartsValuesFromTextOrFormat) {
    std::vector<Property> properties;
    // Positional fields: key buffer, value buffer, callback, separator '_', last flag false,
    // callback context.
    PropertyValueContext ctx{kiro_string_alloc(), kiro_string_alloc(), record_property, '_', false,
                             &properties};
    // A null format takes the single trailing argument as text; 3 is the number of key parts,
    // joined by the separator into "sl_firmware_commit".
    property_value_out(&ctx, nullptr, 3, "sl", "firmware", "commit", "1a2b3c4d");
    property_value_out(&ctx, "%d", 3, "sl", "firmware", "target", 40);
    // Separator and last flag are read at each call, so changing them affects only later records.
    ctx.sep = '.';
    ctx.last = true;
    // A key part is copied as is, dots included, so with separator '.' this gives
    // "sl.mbr.variant"; "%02x" with 7 gives "07".
    property_value_out(&ctx, "%02x", 2, "sl", "mbr.variant", 0x7);
    // A single part produces no separator, and an empty text gives an empty value.
    property_value_out(&ctx, nullptr, 1, "solo", "");

    ASSERT_EQ(properties.size(), 4U);
    EXPECT_EQ(properties[0].key, "sl_firmware_commit");
    EXPECT_EQ(properties[0].value, "1a2b3c4d");
    EXPECT_FALSE(properties[0].last);
    EXPECT_EQ(properties[1].key, "sl_firmware_target");
    EXPECT_EQ(properties[1].value, "40");
    EXPECT_EQ(properties[2].key, "sl.mbr.variant");
    EXPECT_EQ(properties[2].value, "07");
    EXPECT_TRUE(properties[2].last);
    EXPECT_EQ(properties[3].key, "solo");
    EXPECT_EQ(properties[3].value, "");
    // The two buffers belong to the caller and are freed after the last emission.
    kiro_string_free(ctx.key);
    kiro_string_free(ctx.value);
}

// From the rows: lowercase unpadded hex chip_id then rom_id, then
// major.minor.security.patch.customer_id.build in decimal; for example chip 0xB and rom 0 give
// "b0", followed by 2.11.0.3.0.14.
TEST(ToolboxSlRpsTest, NwpVersionText) {
    struct Case {
        SlRpsNwpVersion version;
        const char* text;
    };
    const Case cases[] = {
        {{.major = 2,
          .minor = 11,
          .patch = 3,
          .build = 14,
          .security = 0,
          .rom_id = 0,
          .chip_id = 0xB,
          .customer_id = 0},
         "b0.2.11.0.3.0.14"},
        {{.major = 1,
          .minor = 2,
          .patch = 3,
          .build = 255,
          .security = 4,
          .rom_id = 0x1F,
          .chip_id = 0xAC,
          .customer_id = 6},
         "ac1f.1.2.4.3.6.255"},
    };
    // Starting from non-empty contents, and reusing the string for the second row, shows the
    // formatter replaces the text rather than appending to it.
    KiroString* text = kiro_string_alloc_set_str("old contents");
    for (const Case& c : cases) {
        sl_rps_format_nwp_version(text, &c.version);
        EXPECT_STREQ(kiro_string_get_cstr(text), c.text);
    }
    kiro_string_free(text);
}

}  // namespace
