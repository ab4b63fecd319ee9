#pragma once
// Reading command arguments word by word. Every function takes the argument string and, where it
// reads a word, consumes it from the front.
#include <cstddef>
#include <cstdint>

struct KiroString;

// Position of the first space, or the whole length when there is none.
size_t args_get_first_word_length(KiroString* args);

// The first word as a base-10 signed 32-bit integer. On success the word is removed and the rest
// trimmed of blanks; on failure `args` is unchanged.
bool args_read_int_and_trim(KiroString* args, int32_t* value);

// Copies the first word into `word`, removes it and trims the rest; false for an empty word.
bool args_read_string_and_trim(KiroString* args, KiroString* word);

// Two hexadecimal digits into one byte.
bool args_char_to_hex(char hi_nibble, char low_nibble, uint8_t* byte);

// The first word must be exactly 2 x `bytes_count` hexadecimal digits; does not consume.
bool args_read_hex_bytes(KiroString* args, uint8_t* bytes, size_t bytes_count);
