// The terminal key decoder.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cli/cli_ansi.h"

namespace {

// A comparable, printable pair, so whole key vectors can be compared with EXPECT_EQ and shown on a
// mismatch.
struct Key {
    CliModKey modifiers;
    CliKey key;
    bool operator==(const Key&) const = default;
};

// Enums are printed as integers, so that gtest shows readable values instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Key& key) {
    return out << "{mod " << int(key.modifiers) << ", key " << int(key.key) << "}";
}

// Every finished key of the byte sequence, in order.
std::vector<Key> decode(CliAnsiParser* parser, const std::string& bytes) {
    // Bytes that only advance a sequence yield no result and add nothing to the list.
    std::vector<Key> keys;
    for (char c : bytes) {
        const CliAnsiParserResult result = cli_ansi_parser_feed(parser, c);
        if (result.is_done)
            keys.push_back({result.result.modifiers, result.result.key});
    }
    return keys;
}

struct Case {
    const char* name;
    std::string bytes;
    std::vector<Key> keys;
};

// In "\033[3~" the '3' is unexpected and ends the sequence as unrecognized, so '~' is then read as
// a plain key. After "\033[1" the parser waits for ';', so the '~' itself is consumed as the
// unrecognized end.
TEST(CliAnsi, DecodesKeysAndSequences) {
    const Case cases[] = {
        {"printable", "a", {{CliModKeyNo, CliKey('a')}}},
        {"control",
         "\003\r\t\177",
         {{CliModKeyNo, CliKeyETX},
          {CliModKeyNo, CliKeyCR},
          {CliModKeyNo, CliKeyTab},
          {CliModKeyNo, CliKeyDEL}}},
        {"up", "\033[A", {{CliModKeyNo, CliKeyUp}}},
        {"arrows",
         "\033[B\033[C\033[D",
         {{CliModKeyNo, CliKeyDown}, {CliModKeyNo, CliKeyRight}, {CliModKeyNo, CliKeyLeft}}},
        {"home end", "\033[H\033[F", {{CliModKeyNo, CliKeyHome}, {CliModKeyNo, CliKeyEnd}}},
        {"ctrl right", "\033[1;5C", {{CliModKeyCtrl, CliKeyRight}}},
        {"alt left", "\033[1;3D", {{CliModKeyAlt, CliKeyLeft}}},
        {"alt x", "\033x", {{CliModKeyAlt, CliKey('x')}}},
        {"double escape", "\033\033", {{CliModKeyNo, CliKeyEsc}}},
        {"unknown brace", "\033[Z", {{CliModKeyNo, CliKeyUnrecognized}}},
        {"delete key", "\033[3~", {{CliModKeyNo, CliKeyUnrecognized}, {CliModKeyNo, CliKey('~')}}},
        {"brace one without semicolon", "\033[1~", {{CliModKeyNo, CliKeyUnrecognized}}},
        {"then plain again",
         "\033[1;5Cq",
         {{CliModKeyCtrl, CliKeyRight}, {CliModKeyNo, CliKey('q')}}},
    };
    for (const Case& c : cases) {
        CliAnsiParser* parser = cli_ansi_parser_alloc();
        EXPECT_EQ(decode(parser, c.bytes), c.keys) << c.name;
        // Each case consists only of complete keys, so the parser must end with no half sequence
        // left.
        EXPECT_EQ(parser->state, CliAnsiParserStateInitial) << c.name;
        cli_ansi_parser_free(parser);
    }
}

TEST(CliAnsi, TimeoutEndsALoneEscapeOnly) {
    CliAnsiParser* parser = cli_ansi_parser_alloc();
    EXPECT_TRUE(decode(parser, "\033").empty());
    // A lone escape is held back until a timeout, which reports it as the Esc key.
    CliAnsiParserResult result = cli_ansi_parser_feed_timeout(parser);
    EXPECT_TRUE(result.is_done);
    EXPECT_EQ(result.result.key, CliKeyEsc);
    EXPECT_EQ(result.result.modifiers, CliModKeyNo);

    // Half a sequence is dropped, and the next byte starts afresh.
    EXPECT_TRUE(decode(parser, "\033[1").empty());
    // The timeout drops "\033[1" without a key, so the 'A' that follows is a plain letter, not the
    // Up arrow.
    EXPECT_FALSE(cli_ansi_parser_feed_timeout(parser).is_done);
    EXPECT_EQ(decode(parser, "A"), (std::vector<Key>{{CliModKeyNo, CliKey('A')}}));

    EXPECT_FALSE(cli_ansi_parser_feed_timeout(parser).is_done);  // nothing pending
    cli_ansi_parser_free(parser);
}

// Any byte stream leaves the decoder in a known state, and no sequence is longer than six bytes.
TEST(CliAnsi, SurvivesAnyBytes) {
    // A fixed seed makes any failure reproducible.
    std::mt19937 random(1234);
    CliAnsiParser* parser = cli_ansi_parser_alloc();
    size_t pending = 0;
    for (int i = 0; i < 200000; i++) {
        // Escapes and brackets often, so that every state is reached.
        const uint32_t pick = random() % 8;
        // Half the picks are the four bytes that start or extend sequences, and the rest are
        // arbitrary bytes.
        const char byte = pick == 0   ? '\033'
                          : pick == 1 ? '['
                          : pick == 2 ? '1'
                          : pick == 3 ? ';'
                                      : char(random());
        // In roughly one step in 64 a timeout replaces the byte, which is drawn either way.
        const CliAnsiParserResult result = random() % 64 == 0 ? cli_ansi_parser_feed_timeout(parser)
                                                              : cli_ansi_parser_feed(parser, byte);
        // The Modifiers state is expected to be the last in the enum, so the state never leaves
        // the declared range.
        ASSERT_LE(parser->state, CliAnsiParserStateEscapeBraceOneSemicolonModifiers);
        // pending counts consecutive steps that left a sequence unfinished, and resets when a key
        // is done or the parser is back at the start.
        pending = result.is_done || parser->state == CliAnsiParserStateInitial ? 0 : pending + 1;
        ASSERT_LT(pending, 6u);
    }
    cli_ansi_parser_free(parser);
}

TEST(CliAnsi, Mnemonics) {
    const std::pair<char, CliKey> table[] = {
        {'A', CliKeyUp},  {'B', CliKeyDown}, {'C', CliKeyRight},        {'D', CliKeyLeft},
        {'F', CliKeyEnd}, {'H', CliKeyHome}, {'E', CliKeyUnrecognized}, {'a', CliKeyUnrecognized}};
    // Only uppercase A, B, C, D, F and H are mnemonics, so 'E' and lowercase 'a' are unrecognized.
    for (const auto& [mnemonic, key] : table)
        EXPECT_EQ(cli_ansi_key_from_mnemonic(mnemonic), key) << mnemonic;
}

}  // namespace
