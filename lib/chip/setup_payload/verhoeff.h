#pragma once

// The Verhoeff check digit over decimal strings (dihedral group D5), which catches every single
// digit error and every transposition of adjacent digits.

#include <optional>
#include <string_view>

namespace chip {

// The check digit to append to `digits`, or nothing if `digits` holds a non-digit.
std::optional<char> VerhoeffComputeCheckChar(std::string_view digits);

// Whether `digitsWithCheck` (payload followed by its check digit) is consistent.
bool VerhoeffValidateCheckChar(std::string_view digitsWithCheck);

}  // namespace chip
