// The engine against the host C library over generated tables of directives and values, plus
// hand-written cases for what the host library does not share with it (%b, %p sign flags).
#include "print/printf_tiny.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace {

// Collects disagreements with the host library so one failing test shows a handful of them
// instead of thousands of lines.
class Comparison {
public:
    // Runs when a test's Comparison goes out of scope, so each test fails at most once with one
    // summary rather than once per directive.
    ~Comparison() {
        EXPECT_EQ(mismatches_, 0U) << "of " << checked_ << " directives; first ones:\n" << report_;
    }

    template <typename... Args>
    void check(const std::string& format, Args... args) {
        check_against(format, format, args...);
    }

    // The engine with `format` against the host library with `host_format`.
    template <typename... Args>
    void check_against(const std::string& format, const std::string& host_format, Args... args) {
        // Both outputs go into equal 2048-byte buffers, so a long result is cut the same way on
        // both sides and the returned lengths still carry the full size.
        char expected[2048];
        char actual[2048];
        const int expected_length =
            std::snprintf(expected, sizeof expected, host_format.c_str(), args...);
        const int actual_length =
            printf_tiny_snprintf(actual, sizeof actual, format.c_str(), args...);
        ++checked_;
        // Length and text must both match; strcmp compares only up to the first NUL.
        if (expected_length == actual_length && std::strcmp(expected, actual) == 0) {
            return;
        }
        // Only the first 20 mismatches are described, but all of them are counted.
        if (++mismatches_ <= 20) {
            report_ += "  \"" + format + "\": host [" + expected + "] " +
                       std::to_string(expected_length) + ", engine [" + actual + "] " +
                       std::to_string(actual_length) + "\n";
        }
    }

private:
    size_t checked_ = 0;
    size_t mismatches_ = 0;
    std::string report_;
};

// glibc drops the zeros "%#g" must keep when rounding carries into the exponential form
// ("%#.3g" of 999.6 gives "1.e+03" where C asks for "1.00e+03"). That form is by definition
// "%#.<precision - 1>e", so the host prints it that way for the comparison.
void check_alternate_g(Comparison& comparison, int precision, double value) {
    const std::string format = "%#." + std::to_string(precision) + "g";
    char host[2048];
    std::snprintf(host, sizeof host, format.c_str(), value);
    // A finite value whose host output contains 'e' took the exponential form; infinities and NaNs
    // keep the original format.
    const bool exponential = std::isfinite(value) && std::strchr(host, 'e') != nullptr;
    const std::string host_format =
        exponential ? "%#." + std::to_string(std::max(precision, 1) - 1) + "e" : format;
    comparison.check_against(format, host_format, value);
}

// Every subset of the five flags, in a fixed order.
std::vector<std::string> all_flag_combinations() {
    std::vector<std::string> combinations;
    const char flags[] = "-+ #0";
    // Each of the 32 masks picks the flags of its set bits: mask 0 gives the empty set, mask 5
    // gives "- " and mask 31 all five flags.
    for (unsigned mask = 0; mask < 32; ++mask) {
        std::string combination;
        for (unsigned bit = 0; bit < 5; ++bit) {
            if (mask & (1U << bit)) {
                combination += flags[bit];
            }
        }
        combinations.push_back(combination);
    }
    return combinations;
}

// Directive heads ("%" flags width precision) for every combination of the given parts.
std::vector<std::string> directive_heads(std::initializer_list<const char*> widths,
                                         std::initializer_list<const char*> precisions) {
    std::vector<std::string> heads;
    for (const std::string& flags : all_flag_combinations()) {
        for (const char* width : widths) {
            for (const char* precision : precisions) {
                // For example the flags "-0", width "5" and precision ".1" give the head "%-05.1".
                heads.push_back("%" + flags + width + precision);
            }
        }
    }
    return heads;
}

const std::vector<std::string>& integer_heads() {
    // 32 flag sets times 4 widths times 5 precisions make 640 heads.
    static const std::vector<std::string> heads =
        directive_heads({"", "1", "5", "25"}, {"", ".0", ".1", ".5", ".22"});
    return heads;
}

template <typename Signed, typename Unsigned>
void check_integer_length(Comparison& comparison, const char* length,
                          std::initializer_list<Signed> signed_values,
                          std::initializer_list<Unsigned> unsigned_values) {
    // Signed values go through d and i, unsigned values through u, x, X and o, each under every
    // head with the given length modifier.
    for (const std::string& head : integer_heads()) {
        for (const char* conversion : {"d", "i"}) {
            for (Signed value : signed_values) {
                comparison.check(head + length + conversion, value);
            }
        }
        for (const char* conversion : {"u", "x", "X", "o"}) {
            for (Unsigned value : unsigned_values) {
                comparison.check(head + length + conversion, value);
            }
        }
    }
}

TEST(PrintfTinyTest, IntegersMatchHostLibraryForEveryFlagWidthPrecisionAndLength) {
    Comparison comparison;
    // hh and h arrive promoted to int: values outside the narrow type check the conversion.
    check_integer_length<int, unsigned>(comparison, "hh", {0, 1, -1, 127, -128, 300, -129},
                                        {0U, 1U, 255U, 256U, 0xFFFFFFFFU});
    // Here %hd of 70000 must print 4464, that is 70000 - 65536, matching the host.
    check_integer_length<int, unsigned>(comparison, "h", {0, 7, -7, 32767, -32768, 70000},
                                        {0U, 65535U, 65536U, 0x12345U});
    check_integer_length<int, unsigned>(comparison, "", {0, 1, -1, 42, INT_MAX, INT_MIN},
                                        {0U, 1U, 8U, 0xDEADBEEFU, UINT_MAX});
    check_integer_length<long, unsigned long>(comparison, "l", {0L, -5L, LONG_MAX, LONG_MIN},
                                              {0UL, 9UL, ULONG_MAX});
    check_integer_length<long long, unsigned long long>(
        comparison, "ll", {0LL, 123456789012LL, LLONG_MAX, LLONG_MIN}, {0ULL, 1ULL, ULLONG_MAX});
    check_integer_length<intmax_t, uintmax_t>(comparison, "j", {INTMAX_MIN, -1, INTMAX_MAX},
                                              {UINTMAX_MAX, 64});
    // With z the signed conversions take ptrdiff_t and the unsigned ones size_t.
    check_integer_length<ptrdiff_t, size_t>(comparison, "z", {-1, PTRDIFF_MAX}, {0, SIZE_MAX});
    check_integer_length<ptrdiff_t, size_t>(comparison, "t", {PTRDIFF_MIN, 3}, {SIZE_MAX, 10});
}

TEST(PrintfTinyTest, StarWidthAndPrecisionComeFromTheArguments) {
    Comparison comparison;
    // Negative star widths mean left-justify with the magnitude, and negative precisions count as
    // none, so both sides must handle these arguments the same way.
    for (int width : {-12, -1, 0, 3, 12}) {
        for (int precision : {-3, 0, 2, 8}) {
            comparison.check("[%*.*d]", width, precision, -42);
            comparison.check("[%0*.*x]", width, precision, 0xBEEFU);
            comparison.check("[%*.*s]", width, precision, "firmware");
            comparison.check("[%-*.*f]", width, precision, 2.71828);
            // Negative widths here test that the '-' they imply wins over the '0' flag.
            comparison.check("[%0*lu]", width, 77UL);
        }
    }
}

TEST(PrintfTinyTest, StringsAndCharactersMatchHostLibrary) {
    Comparison comparison;
    // 32 flag sets times 4 widths times 6 precisions make 768 heads.
    const std::vector<std::string> heads =
        directive_heads({"", "1", "4", "30"}, {"", ".0", ".2", ".5", ".6", ".40"});
    for (const std::string& head : heads) {
        for (const char* text : {"", "a", "hello", "exactly six", "IntercomSrv"}) {
            comparison.check(head + "s", text);
        }
        // A null %s argument is compared too, so the engine must print what the host prints for it
        // under every head.
        comparison.check(head + "s", static_cast<const char*>(nullptr));
        // Flags such as '+', '#' and precision on %c are compared with the host as well.
        for (int character : {int{'A'}, int{' '}, int{'%'}, 0x7F}) {
            comparison.check("<" + head + "c>", character);
        }
    }
    // "%.*s" must stop at the precision even without a terminator.
    const char unterminated[3] = {'a', 'b', 'c'};
    // The precision of 3 lets both sides read just the three bytes of the array.
    comparison.check("%.*s|", 3, unterminated);
    // A NUL from %c is part of the output and of the count.
    char buffer[8];
    // The returned 3 counts the NUL from %c; comparing 4 bytes covers the terminator after 'b'.
    EXPECT_EQ(printf_tiny_snprintf(buffer, sizeof buffer, "a%cb", 0), 3);
    EXPECT_EQ(std::memcmp(buffer, "a\0b", 4), 0);
}

TEST(PrintfTinyTest, PointersMatchHostLibraryWithoutSignFlags) {
    Comparison comparison;
    const std::vector<std::string> heads = directive_heads({"", "4", "24"}, {"", ".0", ".12"});
    for (const std::string& head : heads) {
        // Heads with '+' or ' ' are left out because the host adds a sign there.
        if (head.find_first_of("+ ") != std::string::npos) {
            continue;  // see PointerIgnoresSignFlags
        }
        // Null, the smallest non-null value, a typical address and the largest value.
        for (const void* pointer :
             {static_cast<const void*>(nullptr), reinterpret_cast<const void*>(0x1),
              reinterpret_cast<const void*>(0x20001A40),
              reinterpret_cast<const void*>(UINTPTR_MAX)}) {
            comparison.check(head + "p", pointer);
        }
    }
}

// glibc prints "+0x..." for "%+p"; a pointer has no sign, so the engine leaves them out.
TEST(PrintfTinyTest, PointerIgnoresSignFlags) {
    char buffer[32];
    const void* pointer = reinterpret_cast<const void*>(0x2000);
    printf_tiny_snprintf(buffer, sizeof buffer, "[%+p][% p][%+8p]", pointer, pointer, pointer);
    // Both sign flags are dropped, while the width of 8 still pads the six-character "0x2000" with
    // two spaces.
    EXPECT_STREQ(buffer, "[0x2000][0x2000][  0x2000]");
}

TEST(PrintfTinyTest, PercentUnknownConversionsAndCutDirectives) {
    Comparison comparison;
    comparison.check("100%%");
    // Widths and flags on "%%" are compared with the host, so they must be treated the same way.
    comparison.check("[%5%][%-5%][%05%]");
    char buffer[32];
    // Not a conversion: copied as written, consuming no argument.
    EXPECT_EQ(printf_tiny_snprintf(buffer, sizeof buffer, "%y %-5q %d", 7), 9);
    EXPECT_STREQ(buffer, "%y %-5q 7");
    // Cut short by the end of the format: nothing printed for it.
    for (const char* format : {"abc%", "abc%-08", "abc%ll", "abc%.*"}) {
        EXPECT_EQ(printf_tiny_snprintf(buffer, sizeof buffer, format, 1), 3) << format;
        EXPECT_STREQ(buffer, "abc") << format;
    }
}

TEST(PrintfTinyTest, BinaryConversion) {
    struct Case {
        const char* format;
        unsigned long long value;
        const char* expected;
    };
    const Case cases[] = {
        {"%b", 0, "0"},
        {"%b", 5, "101"},
        {"%#b", 5, "0b101"},
        {"%#B", 5, "%#B"},  // only the lower-case conversion exists
        {"%#b", 0, "0"},
        {"%.0b", 0, ""},
        {"%08b", 5, "00000101"},
        {"%#010b", 5, "0b00000101"},
        {"%-6b|", 6, "110   |"},
        {"%.6b", 3, "000011"},
        {"%+b", 3, "11"},
        {"%hhb", 0x1FF, "11111111"},
        {"%hb", 0x10001, "1"},
        {"%llb", ULLONG_MAX, "1111111111111111111111111111111111111111111111111111111111111111"},
    };
    for (const Case& c : cases) {
        char buffer[80];
        // Formats with "ll" take unsigned long long; the rest take unsigned, so %hhb of 0x1FF
        // keeps the low 8 bits (eight ones) and %hb of 0x10001 keeps only 1.
        const int length = std::strstr(c.format, "ll") != nullptr
                               ? printf_tiny_snprintf(buffer, sizeof buffer, c.format, c.value)
                               : printf_tiny_snprintf(buffer, sizeof buffer, c.format,
                                                      static_cast<unsigned>(c.value));
        EXPECT_STREQ(buffer, c.expected) << c.format;
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.expected))) << c.format;
    }
}

// Values that exercise the layout of floats: signs, padding, the point, exponents.
const double kLayoutValues[] = {0.0,  -0.0, 1.0,         -1.5,    0.5,   9.9999,
                                99.5, 1e-5, 123456789.0, -2.5e-7, 1e100, 0.000123456};

// 480 heads times six conversions times 16 values, counting the infinities and NaNs.
TEST(PrintfTinyTest, FloatLayoutMatchesHostLibraryForEveryFlagWidthAndPrecision) {
    Comparison comparison;
    const std::vector<std::string> heads =
        directive_heads({"", "1", "14"}, {"", ".0", ".1", ".3", ".12"});
    for (const std::string& head : heads) {
        for (const char* conversion : {"f", "F", "e", "E", "g", "G"}) {
            for (double value : kLayoutValues) {
                comparison.check(head + conversion, value);
            }
            // Signed infinities and NaNs check that flags, widths and sign match the host where no
            // digits are printed.
            for (double value : {INFINITY, -INFINITY, NAN, -NAN}) {
                comparison.check(head + conversion, value);
            }
        }
    }
}

// Values whose digits are hard to get right: ties, carries, extremes, inexact decimals.
const double kDigitValues[] = {0.0,
                               0.5,
                               1.5,
                               2.5,
                               0.125,
                               0.375,
                               1.0 / 3,
                               2.0 / 3,
                               0.1,
                               0.2,
                               0.3,
                               3.14159265358979,
                               9.5,
                               99.95,
                               999999.5,
                               0.05,
                               0.15,
                               0.25,
                               0.35,
                               1e15,
                               1e16,
                               1e17,
                               1e21,
                               1e22,
                               1e23,
                               123456789012345678.0,
                               4503599627370496.5,
                               9007199254740993.0,
                               0.9999999,
                               1e-300,
                               1e300,
                               DBL_MAX,
                               DBL_MIN,
                               DBL_TRUE_MIN,
                               DBL_EPSILON,
                               5e-324 * 3,
                               1.7976931348623157e308 / 3,
                               65536.0 * 65536.0,
                               1e-7,
                               2.5e-5,
                               0.0009765625,
                               6.02214076e23,
                               1.602176634e-19};

TEST(PrintfTinyTest, FloatDigitsMatchHostLibraryExactly) {
    Comparison comparison;
    // Even "%.400f" of DBL_MAX, 309 integer digits plus 400 decimals, fits the 2048-byte
    // comparison buffers.
    for (int precision : {0, 1, 2, 3, 5, 6, 9, 14, 16, 17, 20, 30, 60, 120, 400}) {
        const std::string digits = std::to_string(precision);
        for (double value : kDigitValues) {
            // Each value is checked with both signs, including -0.0.
            for (double signed_value : {value, -value}) {
                for (const char* conversion : {"f", "e", "g"}) {
                    comparison.check("%." + digits + conversion, signed_value);
                }
                comparison.check("%#." + digits + "f", signed_value);
                comparison.check("%#." + digits + "e", signed_value);
                // The alternate %g goes through check_alternate_g so the host's form can be used
                // where it differs.
                check_alternate_g(comparison, precision, signed_value);
            }
        }
    }
}

TEST(PrintfTinyTest, RandomDoublesMatchHostLibrary) {
    Comparison comparison;
    std::mt19937_64 random(0x6B3430);
    std::uniform_int_distribution<int> precision(0, 24);
    // A fixed seed makes each run test the same 6000 values.
    for (int i = 0; i < 6000; ++i) {
        // Random bit patterns cover every exponent; a share of short decimals adds ties.
        double value;
        uint64_t bits = random();
        std::memcpy(&value, &bits, sizeof value);
        // Every third value is an integer between -1000000 and 1000000 divided by 10 to the power
        // 0 to 7, giving short decimals such as 2.5 that land on rounding ties.
        if (i % 3 == 0) {
            value = static_cast<double>(static_cast<int64_t>(random() % 2000001) - 1000000) /
                    std::pow(10.0, static_cast<double>(random() % 8));
        }
        // NaNs are left out here; their layout is compared in the float layout test.
        if (std::isnan(value)) {
            continue;
        }
        for (const char* conversion : {"f", "e", "g"}) {
            // A new precision from 0 to 24 is drawn for each conversion.
            comparison.check("%." + std::to_string(precision(random)) + conversion, value);
        }
        check_alternate_g(comparison, precision(random), value);
    }
}

TEST(PrintfTinyTest, TypicalFirmwareFormats) {
    Comparison comparison;
    // The escape sequences are plain text to both sides and must pass through unchanged.
    comparison.check("%lu %s[%s][%s] \033[0m", 123456UL, "\033[0;32m", "I", "IntercomSrv");
    comparison.check("Failed to get firmware version: 0x%08lX", 0xFFFF0001UL);
    comparison.check("%02x:%02x:%02x:%02x:%02x:%02x", 0x00, 0x1A, 0xFF, 0x7, 0x30, 0xC4);
    // %hhX of 0xABC keeps only the low byte, so both sides print BC.
    comparison.check("%hhX|%-30s|%.6f|%zu", 0xABC, "left", 21.5, sizeof(double));
    comparison.check("%x%x.%u.%u.%u.%u.%u.%u", 0xB, 0x0, 2, 11, 0, 3, 0, 14);
}

TEST(PrintfTinyTest, BoundedOutputIsTerminatedAndReportsTheFullLength) {
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    // The full text "key=1234" is 8 long; a size of 5 keeps "key=" and its terminator and still
    // returns 8.
    EXPECT_EQ(printf_tiny_snprintf(buffer, 5, "%s=%d", "key", 1234), 8);
    EXPECT_STREQ(buffer, "key=");
    // buffer[4] holds the terminator; buffer[5] must still be '#'.
    EXPECT_EQ(buffer[5], '#');  // nothing written past the given size

    // A size of 1 leaves room only for the terminator.
    EXPECT_EQ(printf_tiny_snprintf(buffer, 1, "abc"), 3);
    EXPECT_EQ(buffer[0], '\0');

    // A null buffer with size 0 only measures: "00042" is 5 characters.
    EXPECT_EQ(printf_tiny_snprintf(nullptr, 0, "%05d", 42), 5);

    std::memset(buffer, '#', sizeof buffer);
    // A size of 4 fits the 3 characters and the terminator exactly.
    EXPECT_EQ(printf_tiny_snprintf(buffer, 4, "abc"), 3);
    EXPECT_STREQ(buffer, "abc");
}

TEST(PrintfTinyTest, CallbackReceivesEveryCharacter) {
    std::string received;
    const auto collect = [](char character, void* arg) {
        static_cast<std::string*>(arg)->push_back(character);
    };
    const std::string long_text(300, 'x');
    // A 300-character string, a negative left-justified number, a NUL from %c and a rounded
    // exponent all go through the callback path in one call.
    const int length = printf_tiny_fctprintf(collect, &received, "[%s] %-4d%c%.2e",
                                             long_text.c_str(), -7, 0, 1234.5);
    // The NUL is added with std::string(1, '\0') because a string literal would end there.
    const std::string expected = "[" + long_text + "] -7  " + std::string(1, '\0') + "1.23e+03";
    EXPECT_EQ(received, expected);
    EXPECT_EQ(length, static_cast<int>(expected.size()));
}

}  // namespace
