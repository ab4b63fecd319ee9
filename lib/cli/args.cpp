/*
 * Parses arguments held in a KiroString one space-separated word at a time from the front. The
 * integer and string readers measure the word with args_get_first_word_length and drop it and the
 * blanks after it only on success. The hex reader checks and decodes the word in place without
 * consuming it.
 */
#include "cli/args.h"

#include "kiro/core/check.h"
#include "toolbox_k40/hex.h"
#include "kiro/core/string.h"
#include "toolbox_k40/strint.h"

namespace {

constexpr const char* kBlanks = " \r\n\t";

void args_drop_first_word(KiroString* args, size_t word_length) {
    kiro_string_right(args, word_length);
    kiro_string_trim(args, kBlanks);
}

}  // namespace

size_t args_get_first_word_length(KiroString* args) {
    kiro_check(args);
    const size_t space = kiro_string_search_char(args, ' ');
    // SIZE_MAX is the search's not-found result; only a space ends a word, so a tab inside the
    // first word stays part of it.
    return space == SIZE_MAX ? kiro_string_size(args) : space;
}

bool args_read_int_and_trim(KiroString* args, int32_t* value) {
    kiro_check(value);
    const size_t length = args_get_first_word_length(args);
    if (length == 0)
        return false;

    // The word is copied out so the parser sees a NUL-terminated string; requiring end to land on
    // the terminator rejects input such as "12ab".
    KiroString* word = kiro_string_alloc();
    kiro_string_set_n(word, args, 0, length);
    char* end = nullptr;
    int32_t parsed = 0;
    const bool whole_word =
        strint_to_int32(kiro_string_get_cstr(word), &end, &parsed, 10) == StrintParseNoError &&
        *end == '\0';
    kiro_string_free(word);
    if (!whole_word)
        return false;

    *value = parsed;
    args_drop_first_word(args, length);
    return true;
}

bool args_read_string_and_trim(KiroString* args, KiroString* word) {
    kiro_check(word);
    const size_t length = args_get_first_word_length(args);
    if (length == 0)
        return false;
    kiro_string_set_n(word, args, 0, length);
    args_drop_first_word(args, length);
    return true;
}

bool args_char_to_hex(char hi_nibble, char low_nibble, uint8_t* byte) {
    kiro_check(byte);
    uint8_t high = 0;
    uint8_t low = 0;
    if (!hex_char_to_hex_nibble(hi_nibble, &high) || !hex_char_to_hex_nibble(low_nibble, &low))
        return false;
    *byte = static_cast<uint8_t>(high << 4 | low);
    return true;
}

bool args_read_hex_bytes(KiroString* args, uint8_t* bytes, size_t bytes_count) {
    kiro_check(bytes);
    if (args_get_first_word_length(args) != bytes_count * 2)
        return false;
    const char* text = kiro_string_get_cstr(args);
    for (size_t i = 0; i < bytes_count; i++) {
        // Bytes decoded before a bad digit are already stored when false is returned.
        if (!args_char_to_hex(text[2 * i], text[2 * i + 1], &bytes[i]))
            return false;
    }
    return true;
}
