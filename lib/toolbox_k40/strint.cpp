/*
 * Parses integers strictly. The shared routine skips whitespace, a sign and a base prefix, then
 * builds the magnitude with an overflow check against a limit chosen by the sign, and returns a
 * separate error for each failure. The typed wrappers pass their type's two limits and then apply
 * the sign.
 */
#include "toolbox_k40/strint.h"

#include "kiro/core/check.h"

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Digit value in bases up to 36; 36 for anything that is no digit at all.
unsigned digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    // 36 is above every allowed base, so it ends the digit loop whatever the base.
    return 36;
}

// Skips a base prefix; returns the base it announces.
unsigned skip_prefix(const char*& cursor) {
    if (cursor[0] != '0') {
        return 10;
    }
    if (cursor[1] == 'x' || cursor[1] == 'X') {
        cursor += 2;
        return 16;
    }
    if (cursor[1] == 'b' || cursor[1] == 'B') {
        cursor += 2;
        return 2;
    }
    // Any other character after a leading '0' still consumes that '0' as an octal prefix. With an
    // explicit base 10, "017" therefore reads as 17.
    cursor += 1;
    return 8;
}

// Parses a typed value: the magnitude against the type's limits, then the sign applied.
template <typename T>
StrintParseError parse_typed(const char* str, char** end, T* out, uint8_t base,
                             uint64_t max_abs_negative, uint64_t max_positive) {
    uint64_t magnitude = 0;
    bool negative = false;
    const StrintParseError error = strint_to_uint64_internal(str, end, &magnitude, &negative, base,
                                                             max_abs_negative, max_positive);
    // On error out is left untouched. Negating through int64_t turns a magnitude of 128 into -128,
    // which still fits int8_t after the cast.
    if (error == StrintParseNoError && out != nullptr) {
        *out =
            negative ? static_cast<T>(-static_cast<int64_t>(magnitude)) : static_cast<T>(magnitude);
    }
    return error;
}

}  // namespace

StrintParseError strint_to_uint64_internal(const char* str, char** end, uint64_t* abs_out,
                                           bool* negative_out, uint8_t base,
                                           uint64_t max_abs_negative, uint64_t max_positive) {
    kiro_check(str != nullptr);
    kiro_check(base == 0 || (base >= 2 && base <= 36));
    const char* cursor = str;
    while (is_space(*cursor)) {
        ++cursor;
    }

    bool negative = false;
    if (*cursor == '+' || *cursor == '-') {
        negative = *cursor == '-';
        ++cursor;
        // "+-5" and "--5" fail here. So does any '-' for a type with no negative values, even "-0"
        // for uint8_t.
        if (*cursor == '+' || *cursor == '-' || (negative && max_abs_negative == 0)) {
            return StrintParseSignError;
        }
    }

    const unsigned prefix_base = skip_prefix(cursor);
    const unsigned effective_base = base == 0 ? prefix_base : base;
    // For int8_t the limit is 128 after '-' and 127 otherwise.
    const uint64_t limit = negative ? max_abs_negative : max_positive;

    uint64_t value = 0;
    const char* const digits = cursor;
    for (unsigned digit = digit_value(*cursor); digit < effective_base;
         digit = digit_value(*++cursor)) {
        // The check comes before the multiply, so value * base + digit never passes the limit. For
        // uint8_t in base 10, value 25 and digit 6 give (255 - 6) / 10 = 24, which is below 25, so
        // this is an overflow. The first test keeps limit - digit from wrapping.
        if (digit > limit || value > (limit - digit) / effective_base) {
            return StrintParseOverflowError;
        }
        value = value * effective_base + digit;
    }
    // A lone '0' is its own prefix and the number 0 at once.
    if (cursor == digits && prefix_base != 8) {
        // Reached when "0x", "0b" or nothing at all has no digits after it. A lone "0" passes with
        // value 0 and the cursor past it.
        return StrintParseAbsentError;
    }

    if (abs_out != nullptr) {
        *abs_out = value;
    }
    if (negative_out != nullptr) {
        *negative_out = negative;
    }
    // end points at the first character that was not parsed.
    if (end != nullptr) {
        *end = const_cast<char*>(cursor);
    }
    return StrintParseNoError;
}

StrintParseError strint_to_int8(const char* str, char** end, int8_t* out, uint8_t base) {
    // 128 is the magnitude of INT8_MIN, so "-128" is accepted.
    return parse_typed(str, end, out, base, 128, INT8_MAX);
}

StrintParseError strint_to_uint8(const char* str, char** end, uint8_t* out, uint8_t base) {
    // A negative limit of 0 makes any '-' a sign error.
    return parse_typed(str, end, out, base, 0, UINT8_MAX);
}

StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base) {
    return parse_typed(str, end, out, base, 0, UINT16_MAX);
}

StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base) {
    // 2147483648 is the magnitude of INT32_MIN.
    return parse_typed(str, end, out, base, 2147483648ULL, INT32_MAX);
}

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    return parse_typed(str, end, out, base, 0, UINT32_MAX);
}
