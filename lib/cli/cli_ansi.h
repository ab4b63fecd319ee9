#pragma once
// Terminal key decoding: turns the bytes a terminal sends (plain characters, control codes and
// ANSI escape sequences for cursor keys with modifiers) into key combinations.
#include <cstdint>

// Printable characters stand for themselves.
typedef enum : uint8_t {
    CliKeyUnrecognized = 0,
    CliKeySOH = 1,
    CliKeyETX = 3,
    CliKeyEOT = 4,
    CliKeyBell = 7,
    CliKeyBackspace = 8,
    CliKeyTab = 9,
    CliKeyLF = 10,
    CliKeyFF = 12,
    CliKeyCR = 13,
    CliKeyETB = 23,
    CliKeyEsc = 27,
    CliKeyUS = 31,
    CliKeySpace = 32,
    CliKeyDEL = 127,
    CliKeySpecial = 128,
    CliKeyLeft = 129,
    CliKeyRight = 130,
    CliKeyUp = 131,
    CliKeyDown = 132,
    CliKeyHome = 133,
    CliKeyEnd = 134,
} CliKey;

// Bit set.
typedef enum : uint8_t {
    CliModKeyNo = 0,
    CliModKeyAlt = 2,
    CliModKeyCtrl = 4,
    CliModKeyMeta = 8,
} CliModKey;

typedef struct {
    CliModKey modifiers;
    CliKey key;
} CliKeyCombo;

typedef struct {
    bool is_done;
    CliKeyCombo result;
} CliAnsiParserResult;

typedef enum : uint8_t {
    CliAnsiParserStateInitial = 0,
    CliAnsiParserStateEscape = 1,
    CliAnsiParserStateEscapeBrace = 2,
    CliAnsiParserStateEscapeBraceOne = 3,
    CliAnsiParserStateEscapeBraceOneSemicolon = 4,
    CliAnsiParserStateEscapeBraceOneSemicolonModifiers = 5,
} CliAnsiParserState;

typedef struct {
    CliAnsiParserState state;
    CliModKey modifiers;
} CliAnsiParser;

CliAnsiParser* cli_ansi_parser_alloc();
void cli_ansi_parser_free(CliAnsiParser* parser);

// One byte in; a result once a key is complete.
CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c);
// No byte followed an escape in time: a pending lone ESC becomes the Esc key.
CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser);

// 'A' Up, 'B' Down, 'C' Right, 'D' Left, 'F' End, 'H' Home, anything else Unrecognized.
CliKey cli_ansi_key_from_mnemonic(char c);
