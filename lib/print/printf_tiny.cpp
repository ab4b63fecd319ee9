/*
 * A self-contained printf family. _vsnprintf walks the format and copies plain characters to a
 * Sink. For each '%' it fills a FieldFormat from the flags, width, precision and length, and
 * format_conversion then sends it to the integer, text, pointer or floating-point formatter. Every
 * formatter works out a Padding for its body and writes straight to the Sink, which either fills a
 * bounded buffer or calls a per-character callback. Floating-point values pass through
 * DecimalExpansion, which yields exact decimal digits, and RoundedDigits, which rounds them in two
 * passes. The four public functions differ only in the kind of sink and in taking a va_list or
 * variadic arguments.
 */
#include "print/printf_tiny.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace {

// ---------------------------------------------------------------------------------------------
// Output

// Where formatted characters go: a bounded buffer or a per-character callback. Counts every
// character so the caller learns the full length even when the buffer is too small.
class Sink {
public:
    Sink(char* buffer, size_t size) : buffer_(buffer), size_(size) {}
    // Each constructor leaves the other mode's fields null, and put tests out_ to choose between
    // buffer and callback.
    Sink(PrintfTinyOutputCallback out, void* arg) : out_(out), arg_(arg) {}

    void put(char character) {
        // In buffer mode a character is stored only while one byte stays free for the terminator.
        // With size 4, positions 0 to 2 are written and every later character is only counted.
        if (out_ != nullptr) {
            out_(character, arg_);
        } else if (count_ + 1 < size_) {
            buffer_[count_] = character;
        }
        // Dropped characters are counted too, which is what lets finish report the untruncated
        // length.
        ++count_;
    }

    void put_repeated(char character, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            put(character);
        }
    }

    void put_text(const char* text, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            put(text[i]);
        }
    }

    int finish() {
        if (out_ == nullptr && size_ > 0) {
            // The terminator goes right after the text, or in the last byte when the text was cut:
            // "hello" into size 4 leaves "hel" and returns 5. Size 0 gets no write at all.
            buffer_[count_ < size_ ? count_ : size_ - 1] = '\0';
        }
        // A count that does not fit the int return becomes -1.
        return count_ > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(count_);
    }

private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    PrintfTinyOutputCallback out_ = nullptr;
    void* arg_ = nullptr;
    size_t count_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Directives

enum class Length { None, Char, Short, Long, LongLong, Max, Size, PtrDiff };

// Built afresh for each directive. upper comes from the conversion letter, not from a flag.
struct FieldFormat {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    bool upper = false;
    size_t width = 0;
    int precision = -1;  // -1: none given
    Length length = Length::None;
};

// va_list may be an array type; wrapping it lets helpers take it by reference on every ABI.
struct Arguments {
    va_list list;
};

// padding_for sets exactly one of these three members, so a field is padded on one side and in one
// way only.
struct Padding {
    size_t left_spaces = 0;
    size_t zeros = 0;
    size_t right_spaces = 0;
};

// Splits what is missing to reach the field width into spaces or zeros for a body of `length`.
Padding padding_for(const FieldFormat& field, size_t length, bool zeros_allowed) {
    Padding padding;
    // Width is a minimum: a body of 2 in width 5 gets 3 padding characters, and a body longer than
    // the width gets none. '-' wins over '0', and zeros are used only when the caller allows them.
    const size_t missing = field.width > length ? field.width - length : 0;
    if (field.left) {
        padding.right_spaces = missing;
    } else if (field.zero && zeros_allowed) {
        padding.zeros = missing;
    } else {
        padding.left_spaces = missing;
    }
    return padding;
}

char sign_character(const FieldFormat& field, bool negative) {
    // '-' wins over '+', which wins over ' '. The result '\0' means that no sign character is
    // printed.
    if (negative) {
        return '-';
    }
    if (field.plus) {
        return '+';
    }
    return field.space ? ' ' : '\0';
}

void put_padded_text(Sink& sink, const FieldFormat& field, const char* text, size_t length) {
    // Text is never zero-padded, so "%05s" pads with spaces.
    const Padding padding = padding_for(field, length, false);
    sink.put_repeated(' ', padding.left_spaces);
    sink.put_text(text, length);
    sink.put_repeated(' ', padding.right_spaces);
}

// ---------------------------------------------------------------------------------------------
// Integers

// Prints one integer: sign or base prefix, precision zeros, width padding.
void _ntoa_long_long(Sink& sink, unsigned long long value, char sign, unsigned base,
                     const FieldFormat& field) {
    const char* const alphabet = field.upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Room for the 64 base-2 digits of a 64-bit value, the longest output because base 2 is the
    // smallest base used.
    char reversed[64];
    size_t digit_count = 0;
    // Zero printed with precision 0 has no digits at all, so "%.0d" of 0 prints only padding.
    if (value != 0 || field.precision != 0) {
        unsigned long long rest = value;
        do {
            reversed[digit_count++] = alphabet[rest % base];
            rest /= base;
        } while (rest != 0);
    }

    const size_t precision = field.precision < 0 ? 0 : static_cast<size_t>(field.precision);
    // Precision is the minimum digit count, so "%.5d" of 42 adds 3 zeros.
    size_t zeros = precision > digit_count ? precision - digit_count : 0;
    // Octal '#' makes the first digit a zero, whatever produced it.
    if (field.alternate && base == 8 && zeros == 0 &&
        (digit_count == 0 || reversed[digit_count - 1] != '0')) {
        zeros = 1;
    }

    char prefix[2];
    // The prefix is either the sign or "0x"/"0b". format_unsigned passes no sign, and a zero value
    // gets no base prefix.
    size_t prefix_length = 0;
    if (sign != '\0') {
        prefix[prefix_length++] = sign;
    } else if (field.alternate && value != 0 && (base == 16 || base == 2)) {
        prefix[prefix_length++] = '0';
        const char letter = base == 16 ? 'x' : 'b';
        prefix[prefix_length++] = field.upper ? static_cast<char>(letter - 'a' + 'A') : letter;
    }

    // Width zeros are allowed only when no precision is given, so "%08.3d" pads with spaces. The
    // zeros go between prefix and digits: "%#08x" of 255 has a body of 4, so 4 zeros follow "0x",
    // giving "0x0000ff".
    const Padding padding =
        padding_for(field, prefix_length + zeros + digit_count, field.precision < 0);
    sink.put_repeated(' ', padding.left_spaces);
    sink.put_text(prefix, prefix_length);
    sink.put_repeated('0', padding.zeros + zeros);
    while (digit_count > 0) {
        // Digits were produced least significant first, so they are written from the end of
        // reversed.
        sink.put(reversed[--digit_count]);
    }
    sink.put_repeated(' ', padding.right_spaces);
}

long long signed_argument(Arguments& args, Length length) {
    switch (length) {
        // char and short arguments arrive promoted to int, so an int is read and then narrowed:
        // "%hhd" of 200 prints -56.
        case Length::Char:
            return static_cast<signed char>(va_arg(args.list, int));
        case Length::Short:
            return static_cast<short>(va_arg(args.list, int));
        case Length::Long:
            return va_arg(args.list, long);
        case Length::LongLong:
            return va_arg(args.list, long long);
        case Length::Max:
            return va_arg(args.list, intmax_t);
        case Length::Size:
            // %zd reads the signed type of the same width as size_t.
            return va_arg(args.list, std::make_signed_t<size_t>);
        case Length::PtrDiff:
            return va_arg(args.list, ptrdiff_t);
        case Length::None:
            break;
    }
    return va_arg(args.list, int);
}

unsigned long long unsigned_argument(Arguments& args, Length length) {
    switch (length) {
        case Length::Char:
            // As in signed_argument, the promoted value is read and then narrowed: "%hhu" of 263
            // prints 7.
            return static_cast<unsigned char>(va_arg(args.list, unsigned int));
        case Length::Short:
            return static_cast<unsigned short>(va_arg(args.list, unsigned int));
        case Length::Long:
            return va_arg(args.list, unsigned long);
        case Length::LongLong:
            return va_arg(args.list, unsigned long long);
        case Length::Max:
            return va_arg(args.list, uintmax_t);
        case Length::Size:
            return va_arg(args.list, size_t);
        case Length::PtrDiff:
            // %t with an unsigned conversion reads the unsigned type of the same width as
            // ptrdiff_t.
            return va_arg(args.list, std::make_unsigned_t<ptrdiff_t>);
        case Length::None:
            break;
    }
    return va_arg(args.list, unsigned int);
}

void format_signed(Sink& sink, const FieldFormat& field, Arguments& args) {
    const long long value = signed_argument(args, field.length);
    const bool negative = value < 0;
    // Negate in unsigned arithmetic so the most negative value keeps its magnitude.
    const unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(value) : value;
    // Only the sign reaches the digit routine as a separate character; the digits always come from
    // the magnitude.
    _ntoa_long_long(sink, magnitude, sign_character(field, negative), 10, field);
}

void format_unsigned(Sink& sink, const FieldFormat& field, unsigned base, Arguments& args) {
    _ntoa_long_long(sink, unsigned_argument(args, field.length), '\0', base, field);
}

void format_pointer(Sink& sink, FieldFormat field, Arguments& args) {
    // The field is taken by value because it is changed below, so the caller's copy keeps its
    // flags.
    const void* pointer = va_arg(args.list, void*);
    if (pointer == nullptr) {
        // A null pointer prints "(nil)", padded with spaces like text; its precision is ignored.
        put_padded_text(sink, field, "(nil)", 5);
        return;
    }
    field.alternate = true;  // the "0x" prefix
    // A non-null pointer prints as lowercase hex with "0x", and width and precision apply as they
    // do for %x.
    _ntoa_long_long(sink, reinterpret_cast<uintptr_t>(pointer), '\0', 16, field);
}

// ---------------------------------------------------------------------------------------------
// Text

void format_character(Sink& sink, const FieldFormat& field, Arguments& args) {
    // A char argument is promoted to int by the variadic call, so an int is read and narrowed.
    const char character = static_cast<char>(va_arg(args.list, int));
    put_padded_text(sink, field, &character, 1);
}

void format_string(Sink& sink, const FieldFormat& field, Arguments& args) {
    const char* text = va_arg(args.list, const char*);
    // Example: "%.3s" of a null pointer prints nothing, while "%s" prints "(null)".
    if (text == nullptr) {
        // Too short a precision would cut the marker into something misleading.
        text = field.precision < 0 || field.precision >= 6 ? "(null)" : "";
    }
    // Never read past the precision: "%.*s" is used on unterminated buffers.
    const size_t limit = field.precision < 0 ? SIZE_MAX : static_cast<size_t>(field.precision);
    size_t length = 0;
    // Scanning stops at the first NUL or at the precision, whichever comes first, so "%.2s" of
    // "abc" prints "ab".
    while (length < limit && text[length] != '\0') {
        ++length;
    }
    put_padded_text(sink, field, text, length);
}

// ---------------------------------------------------------------------------------------------
// Floating point

constexpr uint32_t kChunkBase = 1000000000U;  // nine decimal digits per chunk

// Digit positions and counts: a precision near INT_MAX plus a few hundred digits must not
// overflow.
using DigitCount = long long;

// The exact decimal expansion of a finite, non-negative double, read one digit at a time from
// the most significant integer digit on: integer digits first, then fraction digits, then
// zeros for ever. Exact arithmetic keeps rounding correct for every value and precision.
class DecimalExpansion {
public:
    // Splits the double's IEEE 754 bits so that value = mantissa × 2^exponent. A zero exponent
    // field marks a subnormal, which has no hidden bit and exponent -1074. For 0.5 the field is
    // 1022, so the mantissa is 2^52 and the exponent is -53.
    void init(double magnitude) {
        const uint64_t bits = std::bit_cast<uint64_t>(magnitude);
        const int exponent_field = static_cast<int>(bits >> 52) & 0x7FF;
        uint64_t mantissa = bits & ((1ULL << 52) - 1);
        int exponent = -1074;
        if (exponent_field != 0) {
            mantissa |= 1ULL << 52;
            exponent = exponent_field - 1075;
        }
        const int fraction_bits = exponent < 0 ? -exponent : 0;
        // The mantissa is cut at the binary point. Branching avoids shifts of 64 or more, and with
        // 64 or more fraction bits the whole mantissa is fraction. For 0.5, 53 fraction bits leave
        // integer 0 and fraction 2^52, that is 2^52 / 2^53.
        const uint64_t integer = fraction_bits == 0   ? mantissa
                                 : fraction_bits < 64 ? mantissa >> fraction_bits
                                                      : 0;
        const uint64_t fraction = fraction_bits == 0   ? 0
                                  : fraction_bits < 64 ? mantissa & ((1ULL << fraction_bits) - 1)
                                                       : mantissa;
        // Only a positive exponent scales the integer part; a negative one is carried by
        // fraction_bits instead.
        init_integer(integer, exponent > 0 ? exponent : 0);
        init_fraction(fraction, fraction_bits);
        // Must run after both parts are set, because it reads the top integer limb.
        start_reading();
    }

    int integer_digit_count() const { return integer_digit_count_; }

    int next_digit() {
        // Digits of chunk_ are handed out from its highest place down, and the next chunk is
        // loaded once the divisor reaches 0. A chunk of 123 with divisor 100 yields 1, 2, 3.
        if (chunk_divisor_ == 0) {
            load_next_chunk();
        }
        const int digit = static_cast<int>(chunk_ / chunk_divisor_);
        chunk_ %= chunk_divisor_;
        chunk_divisor_ /= 10;
        return digit;
    }

    // Every digit after the last one read is zero.
    bool rest_is_zero() const {
        // Covers the unread part of the current chunk, the fraction words still in range and the
        // integer limbs not yet loaded.
        if (chunk_ != 0 || fraction_low_ != fraction_end_) {
            return false;
        }
        for (int i = 0; i < integer_limbs_; ++i) {
            if (words_[i] != 0) {
                return false;
            }
        }
        return true;
    }

private:
    // The integer part in base 10^9, least significant limb first, from the mantissa times
    // 2^shift.
    void init_integer(uint64_t mantissa, int shift) {
        integer_limbs_ = 0;
        do {
            // The mantissa is below 2^53, so it becomes at most two base-10^9 limbs before any
            // shifting.
            words_[integer_limbs_++] = static_cast<uint32_t>(mantissa % kChunkBase);
            mantissa /= kChunkBase;
        } while (mantissa != 0);
        while (shift > 0) {
            const int step = shift < 32 ? shift : 32;
            shift -= step;
            uint64_t carry = 0;
            for (int i = 0; i < integer_limbs_; ++i) {
                // Shifting in steps of at most 32 bits keeps each product within 64 bits: a limb
                // is below 10^9 < 2^30, so limb << 32 plus the carry stays below 2^63.
                const uint64_t product = (static_cast<uint64_t>(words_[i]) << step) + carry;
                words_[i] = static_cast<uint32_t>(product % kChunkBase);
                carry = product / kChunkBase;
            }
            // Carry left over past the top limb grows the number by new limbs.
            while (carry != 0) {
                words_[integer_limbs_++] = static_cast<uint32_t>(carry % kChunkBase);
                carry /= kChunkBase;
            }
        }
    }

    // The fraction as a binary number of `bits` bits, least significant word first, stored
    // right after the integer limbs.
    void init_fraction(uint64_t fraction, int bits) {
        fraction_low_ = integer_limbs_;
        fraction_end_ = integer_limbs_;
        // An empty fraction range makes every digit after the integer part zero.
        if (fraction == 0) {
            return;
        }
        // 53 fraction bits take 2 words, the top one holding 53 − 32 = 21 bits. Only the two
        // lowest words start non-zero because the fraction is below 2^53; the higher words are
        // zero room that the ×10^9 steps fill.
        const int word_count = (bits + 31) / 32;
        for (int i = 0; i < word_count; ++i) {
            words_[fraction_end_++] = i < 2 ? static_cast<uint32_t>(fraction >> (32 * i)) : 0;
        }
        fraction_top_bits_ = bits - 32 * (word_count - 1);
    }

    void start_reading() {
        // The most significant limb is read first and without leading zeros, its divisor being the
        // highest power of ten not above it. For 1234567890123 the limbs are 567890123 and 1234,
        // giving divisor 1000 and 1 × 9 + 4 = 13 integer digits.
        uint32_t top = words_[--integer_limbs_];
        chunk_ = top;
        chunk_divisor_ = 1;
        int digits = 1;
        while (top >= 10) {
            top /= 10;
            chunk_divisor_ *= 10;
            ++digits;
        }
        integer_digit_count_ = integer_limbs_ * 9 + digits;
    }

    void load_next_chunk() {
        // Lower limbs always print as nine full digits, zeros included, so every loaded chunk
        // starts with divisor 10^8.
        if (integer_limbs_ > 0) {
            chunk_ = words_[--integer_limbs_];
        } else if (fraction_low_ < fraction_end_) {
            chunk_ = next_fraction_chunk();
        } else {
            // Past the end of the fraction the expansion yields zeros without end.
            chunk_ = 0;
        }
        chunk_divisor_ = kChunkBase / 10;
    }

    // Multiplies the fraction by 10^9; what moves above the binary point is the next chunk.
    uint32_t next_fraction_chunk() {
        uint64_t carry = 0;
        // The fraction is words / 2^bits, and after multiplying by 10^9 the part above the binary
        // point is the next nine digits. For 0.5 (top word 2^20, 21 top bits) this leaves carry
        // 244140 and top word 5 × 2^29, so the chunk is 244140 × 2^11 + 5 × 2^8 = 500000000 and
        // the fraction becomes 0.
        for (int i = fraction_low_; i < fraction_end_; ++i) {
            const uint64_t product = static_cast<uint64_t>(words_[i]) * kChunkBase + carry;
            words_[i] = static_cast<uint32_t>(product);
            carry = product >> 32;
        }
        uint32_t& top = words_[fraction_end_ - 1];
        uint32_t chunk = static_cast<uint32_t>(carry);
        // With a full 32-bit top word, the carry alone is the part above the point.
        if (fraction_top_bits_ < 32) {
            chunk = static_cast<uint32_t>((carry << (32 - fraction_top_bits_)) |
                                          (top >> fraction_top_bits_));
            top &= (1U << fraction_top_bits_) - 1;
        }
        // Low words that have become zero leave the range, which shortens later passes and lets
        // rest_is_zero see an exhausted fraction.
        while (fraction_low_ < fraction_end_ && words_[fraction_low_] == 0) {
            ++fraction_low_;
        }
        return chunk;
    }

    // 2^1024 needs 35 limbs; a fraction of 2^-1074 needs 34 words beside at most 2 limbs.
    static constexpr int kWords = 36;
    uint32_t words_[kWords];
    int integer_limbs_ = 0;  // integer limbs not read yet: words_[0, integer_limbs_)
    int fraction_low_ = 0;   // fraction words below this index are zero
    int fraction_end_ = 0;
    int fraction_top_bits_ = 32;  // fraction bits held by the top fraction word
    uint32_t chunk_ = 0;          // digits of the current chunk not read yet
    uint32_t chunk_divisor_ = 0;  // weight of the next digit in chunk_; 0 once it is used up
    // Digits before the point. For values below 1 it is 1, since their only integer digit is 0.
    int integer_digit_count_ = 1;
};

// The leading digits of a value, rounded half to even. A first pass reads the kept digits and
// the rest to decide the rounding; the second pass hands out the rounded digits without a
// buffer, so any precision costs the same stack.
class RoundedDigits {
public:
    // The magnitude is kept because each rounding re-reads the expansion from the start.
    explicit RoundedDigits(double magnitude) : magnitude_(magnitude) {
        expansion_.init(magnitude);
        integer_digit_count_ = expansion_.integer_digit_count();
    }

    // Keeps every integer digit and `precision` fraction digits; returns how many integer
    // digits the rounded value has.
    DigitCount round_fixed(int precision) {
        // 9.5 at precision 0 keeps the single digit 9, and the next digit is 5 with nothing after
        // it. Since 9 is odd it rounds up and carries, returning 2 integer digits for "10". 8.5
        // stays "8".
        prepare(DigitCount{integer_digit_count_} + precision, false);
        return integer_digit_count_ + (carried_ ? 1 : 0);
    }

    // Keeps `count` significant digits; returns the decimal exponent of the rounded value.
    DigitCount round_significant(DigitCount count) {
        // Leading zeros are skipped so that the first kept digit is significant, except for zero,
        // whose digits never end. For 0.125 one zero is skipped and the exponent is 1 − 1 − 1 =
        // −1, giving 1.25e-01.
        prepare(count, magnitude_ != 0.0);
        return integer_digit_count_ - 1 - skipped_ + (carried_ ? 1 : 0);
    }

    // Index of the last non-zero digit among the kept ones after rounding; -1 if none.
    DigitCount last_nonzero() const { return last_nonzero_; }

    char next() {
        const DigitCount index = emitted_++;
        // Rounding needs no stored digits. After a carry the output is "1" followed by zeros.
        // Otherwise the last kept digit that is not 9 goes up by one and the nines after it become
        // 0. 19.96875 with "%.1f" keeps 1, 9, 9, rounds up at index 0 and prints "20.0".
        if (carried_) {
            return index == 0 ? '1' : '0';
        }
        int digit = expansion_.next_digit();
        if (round_up_ && index >= last_non_nine_) {
            digit = index == last_non_nine_ ? digit + 1 : 0;
        }
        return static_cast<char>('0' + digit);
    }

private:
    void prepare(DigitCount keep, bool skip_leading_zeros) {
        // Pass one requires keep ≥ 1. It reads the kept digits while noting the last one that is
        // not 9 and the last one that is not 0, then rounds half to even using the digits that
        // follow.
        expansion_.init(magnitude_);
        skipped_ = 0;
        int digit = expansion_.next_digit();
        while (skip_leading_zeros && digit == 0) {
            ++skipped_;
            digit = expansion_.next_digit();
        }
        last_non_nine_ = -1;
        last_nonzero_ = -1;
        for (DigitCount index = 0;; ++index) {
            if (digit != 9) {
                last_non_nine_ = index;
            }
            if (digit != 0) {
                last_nonzero_ = index;
            }
            if (index + 1 == keep) {
                break;
            }
            digit = expansion_.next_digit();
        }
        const int following = expansion_.next_digit();
        // A next digit above 5 rounds up. Exactly 5 rounds up if any later digit is non-zero or
        // the last kept digit is odd.
        round_up_ =
            following > 5 || (following == 5 && (!expansion_.rest_is_zero() || digit % 2 == 1));
        // When every kept digit is 9 and rounding goes up, the value gains a digit, as 99 becomes
        // 100.
        carried_ = round_up_ && last_non_nine_ < 0;
        if (round_up_) {
            // After rounding up, every kept digit past the raised one is 0, so the raised digit
            // (or the carried leading 1) is the last non-zero.
            last_nonzero_ = carried_ ? 0 : last_non_nine_;
        }

        // Pass two restarts the expansion and skips the same leading zeros, so next() sees the
        // kept digits again.
        expansion_.init(magnitude_);
        for (int i = 0; i < skipped_; ++i) {
            expansion_.next_digit();
        }
        emitted_ = 0;
    }

    double magnitude_;
    DecimalExpansion expansion_;
    int integer_digit_count_ = 1;
    int skipped_ = 0;
    DigitCount last_non_nine_ = -1;
    DigitCount last_nonzero_ = -1;
    bool round_up_ = false;
    bool carried_ = false;
    DigitCount emitted_ = 0;
};

// How a number is laid out around the point.
struct FloatLayout {
    DigitCount integer_digits = 0;   // taken from the digits; 0 prints a single literal '0'
    DigitCount fraction_zeros = 0;   // literal zeros right after the point
    DigitCount fraction_digits = 0;  // taken from the digits after those zeros
    bool has_exponent = false;
    int exponent = 0;
};

void put_float(Sink& sink, const FieldFormat& field, char sign, RoundedDigits& digits,
               const FloatLayout& layout) {
    // The exponent text is built first because its length counts toward the width. It has at least
    // two digits and a third from 100 on, as in "e+00" and "e-300"; six bytes hold the letter, the
    // sign and three digits.
    char exponent_text[6];
    size_t exponent_length = 0;
    if (layout.has_exponent) {
        exponent_text[exponent_length++] = field.upper ? 'E' : 'e';
        exponent_text[exponent_length++] = layout.exponent < 0 ? '-' : '+';
        int magnitude = layout.exponent < 0 ? -layout.exponent : layout.exponent;
        if (magnitude >= 100) {
            exponent_text[exponent_length++] = static_cast<char>('0' + magnitude / 100);
            magnitude %= 100;
        }
        exponent_text[exponent_length++] = static_cast<char>('0' + magnitude / 10);
        exponent_text[exponent_length++] = static_cast<char>('0' + magnitude % 10);
    }
    const size_t fraction_length =
        static_cast<size_t>(layout.fraction_zeros) + static_cast<size_t>(layout.fraction_digits);
    // The point is printed when any fraction follows or '#' asks for it, so "%#.0f" of 3 prints
    // "3.".
    const bool point = fraction_length > 0 || field.alternate;
    const size_t length =
        (sign != '\0' ? 1 : 0) +
        static_cast<size_t>(layout.integer_digits > 0 ? layout.integer_digits : 1) +
        (point ? 1 : 0) + fraction_length + exponent_length;

    // Zero padding goes after the sign: "%08.2f" of -1.5 has a body of 5, so 3 zeros give
    // "-0001.50".
    const Padding padding = padding_for(field, length, true);
    sink.put_repeated(' ', padding.left_spaces);
    if (sign != '\0') {
        sink.put(sign);
    }
    sink.put_repeated('0', padding.zeros);
    // Only %g's layout for a negative exponent has no integer digits, and there a literal 0 stands
    // before the point.
    if (layout.integer_digits == 0) {
        sink.put('0');
    }
    for (DigitCount i = 0; i < layout.integer_digits; ++i) {
        sink.put(digits.next());
    }
    if (point) {
        sink.put('.');
    }
    sink.put_repeated('0', static_cast<size_t>(layout.fraction_zeros));
    for (DigitCount i = 0; i < layout.fraction_digits; ++i) {
        sink.put(digits.next());
    }
    sink.put_text(exponent_text, exponent_length);
    sink.put_repeated(' ', padding.right_spaces);
}

// Fixed notation: %f, %F.
void _ftoa(Sink& sink, const FieldFormat& field, char sign, double magnitude) {
    // Default precision is 6. round_fixed returns one extra integer digit when rounding carries.
    const int precision = field.precision < 0 ? 6 : field.precision;
    RoundedDigits digits(magnitude);
    FloatLayout layout;
    layout.integer_digits = digits.round_fixed(precision);
    layout.fraction_digits = precision;
    put_float(sink, field, sign, digits, layout);
}

// Exponential notation: %e, %E.
void _etoa(Sink& sink, const FieldFormat& field, char sign, double magnitude) {
    const int precision = field.precision < 0 ? 6 : field.precision;
    RoundedDigits digits(magnitude);
    FloatLayout layout;
    // %e keeps one digit before the point and precision digits after it, so precision + 1
    // significant digits are rounded.
    layout.exponent = static_cast<int>(digits.round_significant(DigitCount{precision} + 1));
    layout.has_exponent = true;
    layout.integer_digits = 1;
    layout.fraction_digits = precision;
    put_float(sink, field, sign, digits, layout);
}

// Shortest of the two for the precision: %g, %G. Both layouts print the same significant
// digits, so one rounding serves either.
void _gtoa(Sink& sink, const FieldFormat& field, char sign, double magnitude) {
    // An explicit precision of 0 counts as 1 significant digit.
    const int precision = field.precision < 0 ? 6 : field.precision == 0 ? 1 : field.precision;
    RoundedDigits digits(magnitude);
    const DigitCount exponent = digits.round_significant(precision);
    const bool strip_zeros = !field.alternate;
    FloatLayout layout;
    // Fixed layout is used when −4 ≤ exponent < precision. 0.125 at precision 6 rounds to
    // 1,2,5,0,0,0 with exponent −1 and last non-zero index 2, so 3 fraction digits print "0.125".
    // 1000000 has exponent 6, which is not below 6, so it prints "1e+06".
    if (exponent < precision && exponent >= -4) {
        // Without '#', trailing zeros are dropped by cutting after the last non-zero digit. With
        // '#', all precision significant digits are kept.
        const DigitCount fraction_length =
            strip_zeros ? std::max(DigitCount{0}, digits.last_nonzero() - exponent)
                        : precision - 1 - exponent;
        if (exponent >= 0) {
            layout.integer_digits = exponent + 1;
            layout.fraction_digits = fraction_length;
        } else {
            // A negative exponent puts −exponent − 1 literal zeros after the point before the
            // first significant digit, and those zeros are part of the fraction length.
            layout.fraction_zeros = -exponent - 1;
            layout.fraction_digits = fraction_length - layout.fraction_zeros;
        }
    } else {
        layout.has_exponent = true;
        layout.exponent = static_cast<int>(exponent);
        layout.integer_digits = 1;
        layout.fraction_digits =
            strip_zeros ? std::max(DigitCount{0}, digits.last_nonzero()) : precision - 1;
    }
    put_float(sink, field, sign, digits, layout);
}

void format_float(Sink& sink, const FieldFormat& field, char conversion, Arguments& args) {
    const double value = va_arg(args.list, double);
    // The sign comes from the sign bit, so -0.0 prints with '-', and so does a NaN whose sign bit
    // is set.
    const char sign = sign_character(field, std::signbit(value));
    const double magnitude = std::fabs(value);
    if (!std::isfinite(value)) {
        const char* text =
            std::isnan(value) ? (field.upper ? "NAN" : "nan") : (field.upper ? "INF" : "inf");
        // The word is built with the sign slot first, and without a sign offset 1 skips that slot.
        // Non-finite values are padded with spaces only.
        char word[4] = {sign, text[0], text[1], text[2]};
        const size_t offset = sign != '\0' ? 0 : 1;
        put_padded_text(sink, field, word + offset, 4 - offset);
        return;
    }
    // format_conversion passes only lowercase 'f', 'e' or 'g'; letter case travels in field.upper.
    switch (conversion) {
        case 'f':
            _ftoa(sink, field, sign, magnitude);
            break;
        case 'e':
            _etoa(sink, field, sign, magnitude);
            break;
        default:
            _gtoa(sink, field, sign, magnitude);
            break;
    }
}

// ---------------------------------------------------------------------------------------------
// Directive parsing

// Reads a decimal number, saturating at INT_MAX.
int parse_decimal(const char*& cursor) {
    long long value = 0;
    // The value is clamped at every step, so the long long never overflows however long the digit
    // run is.
    while (*cursor >= '0' && *cursor <= '9') {
        value = value * 10 + (*cursor++ - '0');
        if (value > INT_MAX) {
            value = INT_MAX;
        }
    }
    return static_cast<int>(value);
}

void parse_flags(const char*& cursor, FieldFormat& field) {
    // Flags may come in any order and may repeat, and parsing stops at the first other character.
    // So the '0' in "%010d" is a flag and 10 is the width.
    for (;; ++cursor) {
        switch (*cursor) {
            case '-':
                field.left = true;
                break;
            case '+':
                field.plus = true;
                break;
            case ' ':
                field.space = true;
                break;
            case '#':
                field.alternate = true;
                break;
            case '0':
                field.zero = true;
                break;
            default:
                return;
        }
    }
}

void parse_width(const char*& cursor, FieldFormat& field, Arguments& args) {
    if (*cursor != '*') {
        field.width = static_cast<size_t>(parse_decimal(cursor));
        return;
    }
    ++cursor;
    // '*' takes an int argument, which is read before the conversion's own argument.
    const int width = va_arg(args.list, int);
    // A negative width from the argument list means left-justified.
    if (width < 0) {
        field.left = true;
        // Negating in unsigned arithmetic also handles INT_MIN. "%*d" with −5 gives width 5,
        // left-justified.
        field.width = 0U - static_cast<unsigned int>(width);
    } else {
        field.width = static_cast<size_t>(width);
    }
}

void parse_precision(const char*& cursor, FieldFormat& field, Arguments& args) {
    if (*cursor != '.') {
        return;
    }
    ++cursor;
    // A lone '.' reads no digits and gives precision 0, as in "%.f".
    if (*cursor == '*') {
        ++cursor;
        const int precision = va_arg(args.list, int);
        // A negative '*' precision counts as none given.
        field.precision = precision < 0 ? -1 : precision;
    } else {
        field.precision = parse_decimal(cursor);
    }
}

void parse_length(const char*& cursor, FieldFormat& field) {
    // The two-letter forms 'hh' and 'll' are checked after the first letter. Any other character
    // leaves Length::None.
    switch (*cursor) {
        case 'h':
            ++cursor;
            field.length = Length::Short;
            if (*cursor == 'h') {
                ++cursor;
                field.length = Length::Char;
            }
            break;
        case 'l':
            ++cursor;
            field.length = Length::Long;
            if (*cursor == 'l') {
                ++cursor;
                field.length = Length::LongLong;
            }
            break;
        case 'j':
            ++cursor;
            field.length = Length::Max;
            break;
        case 'z':
            ++cursor;
            field.length = Length::Size;
            break;
        case 't':
            ++cursor;
            field.length = Length::PtrDiff;
            break;
        default:
            break;
    }
}

// Formats one conversion; false when the character names no conversion.
bool format_conversion(Sink& sink, FieldFormat& field, char conversion, Arguments& args) {
    field.upper = conversion == 'X' || conversion == 'F' || conversion == 'E' || conversion == 'G';
    switch (conversion) {
        case 'd':
        case 'i':
            format_signed(sink, field, args);
            return true;
        case 'u':
            format_unsigned(sink, field, 10, args);
            return true;
        case 'x':
        case 'X':
            format_unsigned(sink, field, 16, args);
            return true;
        case 'o':
            format_unsigned(sink, field, 8, args);
            return true;
        case 'b':
            format_unsigned(sink, field, 2, args);
            return true;
        case 'c':
            format_character(sink, field, args);
            return true;
        case 's':
            format_string(sink, field, args);
            return true;
        case 'p':
            format_pointer(sink, field, args);
            return true;
        case '%':
            // '%' consumes no argument, and its flags and width have no effect.
            sink.put('%');
            return true;
        case 'f':
        case 'F':
            format_float(sink, field, 'f', args);
            return true;
        case 'e':
        case 'E':
            format_float(sink, field, 'e', args);
            return true;
        case 'g':
        case 'G':
            format_float(sink, field, 'g', args);
            return true;
        default:
            return false;
    }
}

int _vsnprintf(Sink& sink, const char* format, va_list list) {
    Arguments args;
    // The directive parsing advances this copy, and the copy is ended here. The caller's va_list
    // is left for the caller to end.
    va_copy(args.list, list);
    while (*format != '\0') {
        if (*format != '%') {
            sink.put(*format++);
            continue;
        }
        const char* const directive = format++;
        FieldFormat field;
        parse_flags(format, field);
        parse_width(format, field, args);
        parse_precision(format, field, args);
        parse_length(format, field);
        // A format that ends inside a directive stops the output there, and the partial directive
        // is not printed.
        if (*format == '\0') {
            break;
        }
        const char conversion = *format++;
        if (!format_conversion(sink, field, conversion, args)) {
            // An unknown conversion echoes the whole directive, so "%5q" prints "%5q". Any '*'
            // argument it named has already been consumed.
            sink.put_text(directive, static_cast<size_t>(format - directive));
        }
    }
    va_end(args.list);
    return sink.finish();
}

}  // namespace

// Returns the length the full output would have had, so a result ≥ size means the buffer cut it
// off.
int printf_tiny_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    Sink sink(buffer, size);
    return _vsnprintf(sink, format, args);
}

int printf_tiny_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    // Variadic wrapper: the va_list is started and ended here, around the va_list version.
    va_start(args, format);
    const int length = printf_tiny_vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}

int printf_tiny_vfctprintf(PrintfTinyOutputCallback out, void* arg, const char* format,
                           va_list args) {
    // In callback mode there is no truncation; every character goes to out along with arg.
    Sink sink(out, arg);
    return _vsnprintf(sink, format, args);
}

int printf_tiny_fctprintf(PrintfTinyOutputCallback out, void* arg, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = printf_tiny_vfctprintf(out, arg, format, args);
    va_end(args);
    return length;
}
