#include "toolbox_k40/hex.h"

#include "kiro/core/check.h"

// Maps one ASCII hexadecimal digit of either case to 0 to 15, and returns false for any other
// character.
bool hex_char_to_hex_nibble(char c, uint8_t* nibble) {
    kiro_check(nibble != nullptr);
    if (c >= '0' && c <= '9') {
        *nibble = static_cast<uint8_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
        *nibble = static_cast<uint8_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
        *nibble = static_cast<uint8_t>(c - 'a' + 10);
    } else {
        return false;
    }
    return true;
}
