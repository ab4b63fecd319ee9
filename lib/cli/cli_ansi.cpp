/*
 * Decodes terminal input one byte at a time with a small state machine kept in CliAnsiParser.
 * Plain bytes finish at once; ESC starts a sequence that moves through ESC [, ESC [ 1 and ESC [ 1
 * ; m until the final mnemonic returns a key combination. Each finished key resets the state and
 * modifiers, and cli_ansi_parser_feed_timeout ends an unfinished sequence.
 */
#include "cli/cli_ansi.h"

#include <cstdlib>

#include "kiro/core/check.h"

namespace {

CliAnsiParserResult cli_ansi_pending() {
    return {false, {CliModKeyNo, CliKeyUnrecognized}};
}

CliAnsiParserResult cli_ansi_done(CliAnsiParser* parser, CliModKey modifiers, CliKey key) {
    parser->state = CliAnsiParserStateInitial;
    parser->modifiers = CliModKeyNo;
    return {true, {modifiers, key}};
}

CliAnsiParserResult cli_ansi_next(CliAnsiParser* parser, CliAnsiParserState state) {
    parser->state = state;
    return cli_ansi_pending();
}

CliKey cli_ansi_key_from_byte(char c) {
    return static_cast<CliKey>(static_cast<uint8_t>(c));
}

}  // namespace

CliAnsiParser* cli_ansi_parser_alloc() {
    // calloc zeroes the struct, which is the Initial state with no modifiers.
    return static_cast<CliAnsiParser*>(calloc(1, sizeof(CliAnsiParser)));
}

void cli_ansi_parser_free(CliAnsiParser* parser) {
    kiro_check(parser);
    free(parser);
}

CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c) {
    kiro_check(parser);
    switch (parser->state) {
        case CliAnsiParserStateInitial:
            if (c == CliKeyEsc)
                return cli_ansi_next(parser, CliAnsiParserStateEscape);
            // The byte is cast straight to CliKey, so control codes map to their named values.
            return cli_ansi_done(parser, CliModKeyNo, cli_ansi_key_from_byte(c));

        case CliAnsiParserStateEscape:
            if (c == '[')
                return cli_ansi_next(parser, CliAnsiParserStateEscapeBrace);
            // ESC ESC yields Esc itself, while ESC followed by any other byte is Alt plus that
            // byte.
            if (c == CliKeyEsc)
                return cli_ansi_done(parser, CliModKeyNo, CliKeyEsc);
            return cli_ansi_done(parser, CliModKeyAlt, cli_ansi_key_from_byte(c));

        case CliAnsiParserStateEscapeBrace:
            if (c == '1')
                return cli_ansi_next(parser, CliAnsiParserStateEscapeBraceOne);
            return cli_ansi_done(parser, CliModKeyNo, cli_ansi_key_from_mnemonic(c));

        case CliAnsiParserStateEscapeBraceOne:
            if (c == ';')
                return cli_ansi_next(parser, CliAnsiParserStateEscapeBraceOneSemicolon);
            // Only ESC [ 1 ; is followed further; ESC [ 1 then any other byte is Unrecognized.
            return cli_ansi_done(parser, CliModKeyNo, CliKeyUnrecognized);

        case CliAnsiParserStateEscapeBraceOneSemicolon:
            // The terminal sends 1 + the modifier bits (Shift 1, Alt 2, Ctrl 4); Shift is dropped.
            parser->modifiers = static_cast<CliModKey>((static_cast<uint8_t>(c) - '0') & ~1U);
            return cli_ansi_next(parser, CliAnsiParserStateEscapeBraceOneSemicolonModifiers);

        case CliAnsiParserStateEscapeBraceOneSemicolonModifiers:
            return cli_ansi_done(parser, parser->modifiers, cli_ansi_key_from_mnemonic(c));
    }
    // Reached only if state holds a value outside the enum.
    kiro_crash("Fatal Error");
}

CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
    kiro_check(parser);
    const bool lone_escape = parser->state == CliAnsiParserStateEscape;
    parser->state = CliAnsiParserStateInitial;
    parser->modifiers = CliModKeyNo;
    // A partly read longer sequence is discarded with nothing returned.
    if (lone_escape)
        return {true, {CliModKeyNo, CliKeyEsc}};
    return cli_ansi_pending();
}

CliKey cli_ansi_key_from_mnemonic(char c) {
    switch (c) {
        case 'A':
            return CliKeyUp;
        case 'B':
            return CliKeyDown;
        case 'C':
            return CliKeyRight;
        case 'D':
            return CliKeyLeft;
        case 'F':
            return CliKeyEnd;
        case 'H':
            return CliKeyHome;
        default:
            return CliKeyUnrecognized;
    }
}
