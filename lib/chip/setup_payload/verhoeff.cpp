/*
 * Computes and checks Verhoeff check digits. Checksum folds the digits from right to left through
 * the permutation and multiplication tables. The two public functions differ only in the position
 * given to the rightmost digit and in how they read the result.
 */
#include "chip/setup_payload/verhoeff.h"

#include <cstdint>

namespace chip {

namespace {

// Multiplication table of D5.
constexpr uint8_t kMultiply[10][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5}, {2, 3, 4, 0, 1, 7, 8, 9, 5, 6},
    {3, 4, 0, 1, 2, 8, 9, 5, 6, 7}, {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
    {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3}, {8, 7, 6, 5, 9, 3, 2, 1, 0, 4},
    {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
};

// Permutation applied to a digit according to its position (mod 8) from the right.
constexpr uint8_t kPermute[8][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 5, 7, 6, 2, 8, 3, 0, 9, 4}, {5, 8, 0, 3, 7, 9, 6, 1, 4, 2},
    {8, 9, 1, 6, 0, 4, 3, 5, 2, 7}, {9, 4, 5, 3, 1, 2, 6, 8, 7, 0}, {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
    {2, 7, 9, 3, 8, 0, 6, 4, 1, 5}, {7, 0, 4, 6, 9, 1, 3, 2, 5, 8},
};

constexpr uint8_t kInverse[10] = {0, 4, 3, 2, 1, 5, 6, 7, 8, 9};

// Runs the checksum over `digits`, the rightmost one at position `firstPosition`.
std::optional<uint8_t> Checksum(std::string_view digits, size_t firstPosition) {
    uint8_t c = 0;
    for (size_t i = 0; i < digits.size(); ++i) {
        char ch = digits[digits.size() - 1 - i];
        if (ch < '0' || ch > '9') {
            return std::nullopt;
        }
        // Positions count from the right. For "123" with firstPosition 1, '3' uses permutation row
        // 1 and '1' uses row 3, so each digit keeps the same row once the check digit is appended
        // at position 0.
        c = kMultiply[c][kPermute[(i + firstPosition) % 8][ch - '0']];
    }
    return c;
}

}  // namespace

std::optional<char> VerhoeffComputeCheckChar(std::string_view digits) {
    // Starting at position 1 leaves position 0 for the check digit, so validating the appended
    // string puts every digit in the same permutation row as here.
    std::optional<uint8_t> c = Checksum(digits, 1);
    if (!c) {
        return std::nullopt;
    }
    return static_cast<char>('0' + kInverse[*c]);
}

bool VerhoeffValidateCheckChar(std::string_view digitsWithCheck) {
    if (digitsWithCheck.empty()) {
        return false;
    }
    // The check digit is included here at position 0, and a consistent string folds to zero.
    std::optional<uint8_t> c = Checksum(digitsWithCheck, 0);
    return c && *c == 0;
}

}  // namespace chip
