#pragma once
// The firmware's own printf engine: bounded, no heap, output one character at a time.
//
// Flags: '-', '+', ' ', '#', '0'. Field width and precision, both may be '*'.
// Length modifiers: hh, h, l, ll, j, z, t.
// Conversions: d i u x X o b c s p % f F e E g G.
// Floats are converted exactly (correct rounding, half to even on exact ties), as glibc does.
// %p prints "0x" and lower-case hex digits, "(nil)" for a null pointer; '+' and ' ' do not
// apply to it. An unknown conversion is copied to the output as written; a directive cut
// short by the end of the format prints nothing.
#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Receives the formatted text one character at a time.
typedef void (*PrintfTinyOutputCallback)(char character, void* arg);

// Formats into `buffer`, writing at most `size` bytes including the terminator, which is always
// written when `size` > 0 (`buffer` may be null when `size` is 0). Returns the length the whole
// text has, like C's vsnprintf, or -1 when that length does not fit an int.
int printf_tiny_vsnprintf(char* buffer, size_t size, const char* format, va_list args);
int printf_tiny_snprintf(char* buffer, size_t size, const char* format, ...);

// Hands every formatted character to `out` together with `arg`. Returns how many characters
// were handed over, or -1 when that count does not fit an int.
int printf_tiny_vfctprintf(PrintfTinyOutputCallback out, void* arg, const char* format,
                           va_list args);
int printf_tiny_fctprintf(PrintfTinyOutputCallback out, void* arg, const char* format, ...);

#ifdef __cplusplus
}
#endif
