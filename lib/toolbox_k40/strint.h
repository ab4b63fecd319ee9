#pragma once
// Strict integer parsing: an explicit result for a bad sign, a missing number and an overflow
// instead of strtol's silent clamping.
#include <cstdint>

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,
    StrintParseAbsentError = 2,
    StrintParseOverflowError = 3,
} StrintParseError;

// Leading whitespace is skipped, then an optional sign and a prefix: "0x"/"0X" (base 16),
// "0b"/"0B" (base 2) or "0" (base 8). The prefix is skipped even when `base` is given; `base` 0
// takes the prefix's base, 10 without one. Parsing stops at the first character that is not a
// digit of the base. A '-' with `max_abs_negative` 0 is a sign error. On success the magnitude,
// the sign and the end position are stored (each output may be null).
StrintParseError strint_to_uint64_internal(const char* str, char** end, uint64_t* abs_out,
                                           bool* negative_out, uint8_t base,
                                           uint64_t max_abs_negative, uint64_t max_positive);

// The typed parsers write `out` only on success.
StrintParseError strint_to_int8(const char* str, char** end, int8_t* out, uint8_t base);
StrintParseError strint_to_uint8(const char* str, char** end, uint8_t* out, uint8_t base);
StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base);
StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base);
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);
