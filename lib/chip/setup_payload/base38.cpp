/*
 * Converts bytes to and from base-38 text in groups. Encoding packs up to three bytes
 * little-endian into one integer and emits its digits least significant first. Decoding rebuilds
 * each group's integer from its characters in reverse and splits it back into bytes. Both
 * functions check the output span's size before writing anything, so a buffer that is too small is
 * reported with nothing written.
 */
#include "chip/setup_payload/base38.h"

#include <algorithm>

namespace chip {

namespace {

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.";
constexpr size_t kRadix = 38;
constexpr size_t kMaxBytesPerGroup = 3;
constexpr size_t kMaxCharsPerGroup = 5;

// The character count per group is the fewest base-38 digits that hold the group's largest value:
// 2^24-1 needs 5 because 38^5 exceeds it, 65535 needs 4, and 255 needs 2.
constexpr size_t CharsForBytes(size_t bytes) {
    return bytes == 3 ? 5 : bytes == 2 ? 4 : 2;
}

// Byte count a trailing group of `chars` characters decodes to; 0 if no group has that length.
constexpr size_t BytesForChars(size_t chars) {
    return chars == 5 ? 3 : chars == 4 ? 2 : chars == 2 ? 1 : 0;
}

// A character's index in kAlphabet is its digit value; any other character, including a lowercase
// letter, gives -1.
int DigitValue(char c) {
    size_t pos = kAlphabet.find(c);
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

}  // namespace

CHIP_ERROR Base38Encode(std::span<const uint8_t> in, std::span<char> out) {
    if (out.size() < Base38EncodedLength(in.size())) {
        return CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    size_t o = 0;
    for (size_t i = 0; i < in.size(); i += kMaxBytesPerGroup) {
        size_t groupBytes = std::min(kMaxBytesPerGroup, in.size() - i);
        uint32_t value = 0;
        for (size_t b = 0; b < groupBytes; ++b) {
            // Bytes {0x01, 0x02, 0x03} give 0x030201 = 197121, whose digits from least significant
            // are 15, 19, 22, 3, 0, written as "FJM30".
            value |= static_cast<uint32_t>(in[i + b]) << (8 * b);
        }
        for (size_t c = 0; c < CharsForBytes(groupBytes); ++c) {
            out[o++] = kAlphabet[value % kRadix];
            value /= kRadix;
        }
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR Base38Decode(std::string_view in, std::span<uint8_t> out, size_t& decodedLength) {
    size_t tailChars = in.size() % kMaxCharsPerGroup;
    // A last group of 1 or 3 characters matches no byte count, so input lengths such as 6 or 8 are
    // rejected before any decoding.
    if (tailChars != 0 && BytesForChars(tailChars) == 0) {
        return CHIP_ERROR_INVALID_STRING_LENGTH;
    }
    size_t total = in.size() / kMaxCharsPerGroup * kMaxBytesPerGroup + BytesForChars(tailChars);
    if (out.size() < total) {
        return CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    size_t o = 0;
    for (size_t i = 0; i < in.size(); i += kMaxCharsPerGroup) {
        size_t groupChars = std::min(kMaxCharsPerGroup, in.size() - i);
        size_t groupBytes = BytesForChars(groupChars);
        uint64_t value = 0;
        // Characters are read from last to first because the first character holds the least
        // significant digit; five digits stay below 38^5, so the uint64_t cannot overflow.
        for (size_t c = groupChars; c-- > 0;) {
            int digit = DigitValue(in[i + c]);
            if (digit < 0) {
                return CHIP_ERROR_INVALID_INTEGER_VALUE;
            }
            value = value * kRadix + static_cast<uint64_t>(digit);
        }
        // Rejects text that no encoding produces, such as five characters whose value reaches 2^24
        // and so cannot fit three bytes.
        if (value >> (8 * groupBytes) != 0) {
            return CHIP_ERROR_INVALID_INTEGER_VALUE;
        }
        for (size_t b = 0; b < groupBytes; ++b) {
            out[o++] = static_cast<uint8_t>(value >> (8 * b));
        }
    }
    decodedLength = total;
    return CHIP_NO_ERROR;
}

}  // namespace chip
