#pragma once
// Hexadecimal digits.
#include <cstdint>

// '0'-'9', 'A'-'F' and 'a'-'f' give their value and true; anything else gives false and leaves
// `nibble` unchanged.
bool hex_char_to_hex_nibble(char c, uint8_t* nibble);
