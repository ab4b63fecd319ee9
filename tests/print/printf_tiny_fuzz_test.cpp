// Random formats with matching arguments: the bounded output never writes past its size, is
// always terminated, is a prefix of the full text and reports the full length; the callback
// variant produces the same text.
#include "print/printf_tiny.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The argument list every random format is written for; a directive may also take an int slot
// as its '*' width or precision.
enum class Slot { Int, Long, LongLong, SizeT, PtrDiff, String, Double, Pointer };
// call_with passes arguments in exactly this order, so a generated format that walks these slots
// left to right consumes each one with a matching type; the Int slots can also serve as '*' width
// or precision.
constexpr Slot kSlots[] = {Slot::Int,      Slot::Int,    Slot::Long,    Slot::String, Slot::Double,
                           Slot::LongLong, Slot::Int,    Slot::Pointer, Slot::SizeT,  Slot::Double,
                           Slot::PtrDiff,  Slot::String, Slot::Int,     Slot::Int,    Slot::Double};
constexpr size_t kSlotCount = sizeof kSlots / sizeof kSlots[0];

// Ints, strings and doubles occur at several slots and are stored per slot index; types occurring
// once get a single field.
struct Arguments {
    int ints[kSlotCount];
    long longs;
    unsigned long long long_longs;
    size_t size;
    ptrdiff_t difference;
    const char* strings[kSlotCount];
    double doubles[kSlotCount];
    const void* pointer;
};

class FormatGenerator {
public:
    explicit FormatGenerator(uint64_t seed) : random_(seed) {}

    // Walks the slots in order; each directive may take the current Int slot as '*' width and the
    // next Int slot as '.*' precision before converting the next slot, and star_slots_ records
    // which slots were used that way so arguments() keeps them small.
    std::string format() {
        std::string text;
        size_t slot = 0;
        std::fill(std::begin(star_slots_), std::end(star_slots_), false);
        while (slot < kSlotCount) {
            text += literal();
            text += '%' + flags();
            // One in four Int slots becomes a '*' width; otherwise half the directives get a
            // literal width from 0 to 40.
            if (kSlots[slot] == Slot::Int && chance(4)) {
                text += '*';
                star_slots_[slot++] = true;
            } else if (chance(2)) {
                text += std::to_string(pick(0, 40));
            }
            if (slot < kSlotCount && kSlots[slot] == Slot::Int && chance(4)) {
                text += ".*";
                star_slots_[slot++] = true;
            } else if (chance(2)) {
                text += '.' + std::to_string(pick(0, 45));
            }
            if (slot == kSlotCount) {
                text += '%';  // the '*' arguments were the last ones
                break;
            }
            // The conversion is chosen to match the slot's type, which keeps the arguments in step
            // with the format.
            text += conversion(kSlots[slot++]);
        }
        return text + literal();
    }

    // Arguments for the last format; widths and precisions taken from them stay small.
    Arguments arguments() {
        static const char* const strings[] = {
            "", "x", "hello world", nullptr,
            "a longer text that is wider than most fields and keeps going for a while"};
        Arguments args{};
        for (size_t i = 0; i < kSlotCount; ++i) {
            // Star slots, and a third of the others, get -45 to 45; a negative '*' width means
            // left-justify with its magnitude and a negative precision counts as none, so fields
            // stay under about 45 characters.
            args.ints[i] =
                star_slots_[i] || chance(3) ? pick(-45, 45) : static_cast<int>(random_());
            // Picks among the five entries, including an empty text and a null pointer.
            args.strings[i] = strings[pick(0, 4)];
            args.doubles[i] = random_double();
        }
        args.longs = static_cast<long>(random_());
        // Shifting a full 64-bit draw by 0 to 63 bits spreads values from full width down to 0 or
        // 1.
        args.long_longs = random_() >> pick(0, 63);
        args.size = static_cast<size_t>(random_() >> pick(0, 63));
        args.difference = static_cast<ptrdiff_t>(random_());
        // Null one time in five; otherwise a draw shifted right by 16 bits.
        args.pointer = chance(5) ? nullptr : reinterpret_cast<const void*>(random_() >> 16);
        return args;
    }

    // Sizes from 0 to 80 include 0, where nothing may be written at all.
    size_t buffer_size() { return static_cast<size_t>(pick(0, 80)); }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    // True with probability 1/one_in, for example chance(4) one time in four.
    bool chance(int one_in) { return pick(1, one_in) == 1; }

    std::string flags() {
        std::string text;
        // Adds flags while a coin comes up, so repeats such as "--" occur.
        while (chance(2)) {
            text += "-+ #0"[pick(0, 4)];
        }
        return text;
    }

    // Plain text, sometimes with directives that take no argument.
    std::string literal() {
        // Besides text, these give "%%", "%5%" and the unknown directives "%y" and "%-3q", which
        // the engine copies without consuming an argument, so they never shift the slots.
        static const char* const pieces[] = {"", "ab", " = ", "%%", "%5%", "%y", "%-3q", "\t"};
        return pieces[pick(0, 7)];
    }

    std::string conversion(Slot slot) {
        auto one_of = [this](std::initializer_list<const char*> choices) {
            return std::string(choices.begin()[pick(0, static_cast<int>(choices.size()) - 1)]);
        };
        switch (slot) {
            case Slot::Int:
                return one_of({"", "h", "hh"}) + one_of({"d", "i", "u", "x", "X", "o", "b", "c"});
            case Slot::Long:
                return "l" + one_of({"d", "i", "u", "x", "X", "o", "b"});
            case Slot::LongLong:
                return one_of({"ll", "j"}) + one_of({"d", "u", "x", "o", "b"});
            case Slot::SizeT:
                return "z" + one_of({"u", "x", "d"});
            case Slot::PtrDiff:
                return "t" + one_of({"d", "i", "x"});
            case Slot::String:
                return "s";
            case Slot::Double:
                return one_of({"f", "F", "e", "E", "g", "G"});
            case Slot::Pointer:
                return "p";
        }
        return "%";
    }

    // Half the values are whole multiples of 1/64 between about -1562 and 1562, exact in binary;
    // the others reuse raw 64-bit patterns, which reach subnormals, infinities and NaNs.
    double random_double() {
        if (chance(2)) {
            return static_cast<double>(pick(-100000, 100000)) / 64.0;
        }
        const uint64_t bits = random_();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    std::mt19937_64 random_;
    bool star_slots_[kSlotCount] = {};
};

template <typename Call>
int call_with(const Arguments& a, Call call) {
    return call(a.ints[0], a.ints[1], a.longs, a.strings[3], a.doubles[4], a.long_longs, a.ints[6],
                a.pointer, a.size, a.doubles[9], a.difference, a.strings[11], a.ints[12],
                a.ints[13], a.doubles[14]);
}

TEST(PrintfTinyFuzzTest, RandomFormatsStayInsideTheBufferAndAgree) {
    // Sixteen bytes of a known value after the given size reveal any write past it.
    constexpr size_t kCanary = 16;
    constexpr unsigned char kCanaryByte = 0xA5;
    FormatGenerator generator(0x4B34302D707274);
    // Large enough for any generated output; the ASSERT_LT below confirms the reference was not
    // cut short.
    std::vector<char> reference(16384);
    for (int iteration = 0; iteration < 20000; ++iteration) {
        const std::string format = generator.format();
        const Arguments args = generator.arguments();
        const size_t size = generator.buffer_size();
        std::vector<char> buffer(size + kCanary, static_cast<char>(kCanaryByte));

        const int full_length = call_with(args, [&](auto... values) {
            return printf_tiny_snprintf(reference.data(), reference.size(), format.c_str(),
                                        values...);
        });
        ASSERT_GE(full_length, 0) << format;
        ASSERT_LT(static_cast<size_t>(full_length), reference.size()) << format;

        // With size 0 the buffer is used on even iterations and null on odd ones, since neither
        // may be written.
        char* const target = size == 0 && iteration % 2 == 0 ? nullptr : buffer.data();
        const int length = call_with(args, [&](auto... values) {
            return printf_tiny_snprintf(target, size, format.c_str(), values...);
        });
        ASSERT_EQ(length, full_length) << format;
        // Starts at size, so every byte after the permitted area must still hold the canary value.
        for (size_t i = size; i < buffer.size(); ++i) {
            ASSERT_EQ(static_cast<unsigned char>(buffer[i]), kCanaryByte)
                << "write past the end at " << i << " of " << size << " for " << format;
        }
        if (size > 0) {
            // At most size - 1 characters fit before the terminator: for size 5 and a full length
            // of 8, four characters are compared and buffer[4] must be the NUL.
            const size_t kept = std::min(static_cast<size_t>(full_length), size - 1);
            ASSERT_EQ(std::memcmp(buffer.data(), reference.data(), kept), 0) << format;
            ASSERT_EQ(buffer[kept], '\0') << format;
        }

        std::string collected;
        // The callback gets one character at a time; the count must equal the full length and the
        // text must match the reference byte for byte, including any NUL produced by %c.
        const int counted = call_with(args, [&](auto... values) {
            return printf_tiny_fctprintf(
                [](char character, void* arg) {
                    static_cast<std::string*>(arg)->push_back(character);
                },
                &collected, format.c_str(), values...);
        });
        ASSERT_EQ(counted, full_length) << format;
        ASSERT_EQ(collected, std::string(reference.data(), static_cast<size_t>(full_length)))
            << format;
    }
}

}  // namespace
