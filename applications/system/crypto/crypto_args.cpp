/*
 * Splits the text after the command name into blank-separated words, matches the first against the
 * subcommand table, then checks the remaining words in a fixed order for that subcommand and fills
 * CryptoArgs as it goes. Words hands them out from the front and keeps the unread rest as a view
 * into the caller's line, so subject and offending point into that line and are valid only while
 * it is. Each word goes through take, which stores a refused word in offending. Number words pass
 * parse_number, which accepts bare digits only before calling the toolbox parser. Words left over
 * after a subcommand's own words fail the parse, except for usage and dump.
 */
#include "crypto/crypto_args.h"

#include <array>

#include "toolbox_k40/hex.h"
#include "toolbox_k40/strint.h"

namespace {

constexpr std::string_view kBlanks = " \t\r\n";
constexpr size_t kNumberDigitsMax = 10;  // every uint32_t fits in ten digits
// Highest type that read and write accept; gen passes any_number and skips this bound.
constexpr uint32_t kLastKeyType = KiroHalCryptoKeyTypeMatterDeviceInfo;

struct Subcommand {
    std::string_view name;
    CryptoSubcommand value;
};
constexpr std::array kSubcommands{
    Subcommand{"wipe", CryptoSubcommand::Wipe}, Subcommand{"dump", CryptoSubcommand::Dump},
    Subcommand{"read", CryptoSubcommand::Read}, Subcommand{"write", CryptoSubcommand::Write},
    Subcommand{"gen", CryptoSubcommand::Gen},   Subcommand{"gen_csr", CryptoSubcommand::GenCsr},
    Subcommand{"list", CryptoSubcommand::List},
};

std::string_view trim(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    // A non-blank exists at first, so find_last_not_of cannot return npos here. Example: "  ab "
    // gives first 2 and last 3, so the result is "ab".
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Words separated by blanks, taken from the front.
class Words {
public:
    explicit Words(std::string_view line) : rest_(trim(line)) {}

    // The rest is always kept trimmed, so runs of blanks never produce empty words. An empty word
    // comes back only once the line is used up, and callers read that as a missing argument.
    std::string_view next() {
        const size_t end = rest_.find_first_of(kBlanks);
        const std::string_view word = rest_.substr(0, end);
        // With no blank left, substr takes the whole remainder as the last word.
        rest_ = end == std::string_view::npos ? std::string_view{} : trim(rest_.substr(end));
        return word;
    }
    std::string_view rest() const { return rest_; }
    bool empty() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

bool all_of(std::string_view word, bool (*accept)(char)) {
    for (char c : word) {
        if (!accept(c))
            return false;
    }
    return true;
}

bool is_decimal_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
    uint8_t nibble = 0;
    return hex_char_to_hex_nibble(c, &nibble);
}

// Digits only (the toolbox parser would also take signs, blanks and base prefixes).
bool parse_number(std::string_view digits, uint8_t base, uint32_t* value) {
    // Ten digits bound both the decimal range and the buffer below. Hex words of nine or ten
    // digits pass this check and are left to strint_to_uint32 to accept or refuse.
    if (digits.empty() || digits.size() > kNumberDigitsMax ||
        !all_of(digits, base == 10 ? is_decimal_digit : is_hex_digit)) {
        return false;
    }
    // With an explicit "0x" the parser cannot take leading digits such as "0b" for a prefix.
    char text[2 + kNumberDigitsMax + 1] = {'0', base == 16 ? 'x' : '0'};
    digits.copy(text + 2, digits.size());
    // At most ten digits follow the two-character prefix, so the terminator lands at index 12 at
    // the latest, inside the 13 bytes. Example: decimal "42" becomes "0042", and hex "ff" becomes
    // "0xff".
    text[2 + digits.size()] = '\0';
    char* end = nullptr;
    // A parser error and any character the parser did not consume both reject the word, so the
    // whole buffer must be read as one number.
    return strint_to_uint32(text, &end, value, base) == StrintParseNoError && *end == '\0';
}

bool parse_hex(std::string_view word, uint32_t* value) {
    // The prefix is stripped only when something follows it, so a bare "0x" is passed on
    // unchanged.
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
        word.remove_prefix(2);
    return parse_number(word, 16, value);
}

bool parse_data(std::string_view word, uint16_t size, uint8_t* data) {
    // Exactly two hex characters per byte, high nibble first. Example: size 2 with "a1ff" gives
    // bytes 0xa1, 0xff.
    if (word.size() != 2u * size)
        return false;
    for (size_t i = 0; i < size; ++i) {
        uint8_t high = 0;
        uint8_t low = 0;
        if (!hex_char_to_hex_nibble(word[2 * i], &high) ||
            !hex_char_to_hex_nibble(word[2 * i + 1], &low)) {
            return false;
        }
        data[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

// Reads one word with `parse`; a failure records the word.
template <typename Parse>
bool take(Words& words, CryptoArgs* args, Parse parse) {
    const std::string_view word = words.next();
    // An empty word means the line ran out, so offending stays empty for a missing argument.
    if (!word.empty() && parse(word))
        return true;
    args->offending = word;
    return false;
}

CryptoArgsResult parse_partition(Words& words, CryptoArgs* args) {
    uint32_t partition = 0;
    if (!take(words, args, [&](std::string_view word) {
            // The number is checked against KiroHalCryptoPartitionMax before the cast below, so
            // the enum never gets a value beyond its range.
            return parse_number(word, 10, &partition) && partition < KiroHalCryptoPartitionMax;
        })) {
        return CryptoArgsResult::BadPartition;
    }
    args->partition = static_cast<KiroHalCryptoPartition>(partition);
    return CryptoArgsResult::Ok;
}

bool parse_key_type(Words& words, CryptoArgs* args, bool any_number) {
    return take(words, args, [&](std::string_view word) {
        return parse_number(word, 10, &args->type) && (any_number || args->type <= kLastKeyType);
    });
}

bool parse_id(Words& words, CryptoArgs* args) {
    return take(words, args, [&](std::string_view word) { return parse_hex(word, &args->id); });
}

bool parse_flags(Words& words, CryptoArgs* args) {
    return take(words, args, [&](std::string_view word) { return parse_hex(word, &args->flags); });
}

// Whether the record fits its data area once stored.
bool size_fits(const CryptoArgs& args, uint32_t size) {
    // With the Wrap flag, the storage's wrapped size for this type must fit as well, so a size
    // that fits plainly can still be refused.
    if (size > KIRO_HAL_CRYPTO_KEY_DATA_SIZE)
        return false;
    return (args.flags & KiroHalCryptoKeyFlagWrap) == 0 ||
           kiro_hal_crypto_storage_wrapped_size(args.type, size) <= KIRO_HAL_CRYPTO_KEY_DATA_SIZE;
}

CryptoArgsResult parse_write(Words& words, CryptoArgs* args) {
    // The order is fixed: type, id, flags, size and then data. The data check needs the size, so
    // size has to come before it.
    if (!parse_key_type(words, args, false) || !parse_id(words, args) || !parse_flags(words, args))
        return CryptoArgsResult::BadArguments;
    uint32_t size = 0;
    const std::string_view size_word = words.next();
    // The size word is read directly instead of through take, so both the malformed case and the
    // zero case record it as offending.
    if (!parse_number(size_word, 10, &size) || size == 0) {
        args->offending = size_word;
        return CryptoArgsResult::BadArguments;
    }
    if (!size_fits(*args, size)) {
        args->offending = size_word;
        return CryptoArgsResult::SizeOutOfRange;
    }
    // size_fits has already bounded the value by the data area, so the cast keeps it.
    args->size = static_cast<uint16_t>(size);
    if (!take(words, args,
              [&](std::string_view word) { return parse_data(word, args->size, args->data); }))
        return CryptoArgsResult::BadArguments;
    return CryptoArgsResult::Ok;
}

CryptoArgsResult parse_words(Words& words, CryptoArgs* args) {
    // Usage and dump read no further words, and their leftovers are never examined.
    switch (args->subcommand) {
        case CryptoSubcommand::Usage:
        case CryptoSubcommand::Dump:
            return CryptoArgsResult::Ok;
        default:
            break;
    }
    // Every other subcommand starts with a partition. Wipe and list need nothing more and reach
    // the default case below.
    const CryptoArgsResult partition = parse_partition(words, args);
    if (partition != CryptoArgsResult::Ok)
        return partition;
    switch (args->subcommand) {
        case CryptoSubcommand::Read:
            return parse_key_type(words, args, false) && parse_id(words, args)
                       ? CryptoArgsResult::Ok
                       : CryptoArgsResult::BadArguments;
        case CryptoSubcommand::Write:
            return parse_write(words, args);
        case CryptoSubcommand::Gen:
            return parse_key_type(words, args, true) && parse_id(words, args) &&
                           parse_flags(words, args)
                       ? CryptoArgsResult::Ok
                       : CryptoArgsResult::BadArguments;
        case CryptoSubcommand::GenCsr:
            if (!parse_id(words, args) || !parse_flags(words, args))
                return CryptoArgsResult::BadArguments;
            // The subject is the trimmed remainder with its inner blanks kept. Emptying the words
            // afterwards lets the leftover check pass.
            args->subject = words.rest();
            words = Words({});
            return CryptoArgsResult::Ok;
        default:
            return CryptoArgsResult::Ok;
    }
}

}  // namespace

CryptoArgsResult crypto_args_parse(std::string_view line, CryptoArgs* args) {
    Words words(line);
    const std::string_view name = words.next();
    // Starts at Usage so that an empty line or an unknown name yields usage. The table needs an
    // exact, case-sensitive match.
    args->subcommand = CryptoSubcommand::Usage;
    for (const Subcommand& subcommand : kSubcommands) {
        if (subcommand.name == name)
            args->subcommand = subcommand.value;
    }
    const CryptoArgsResult result = parse_words(words, args);
    if (result != CryptoArgsResult::Ok)
        return result;
    // Usage and dump are exempt because parse_words never read past their name.
    if (args->subcommand != CryptoSubcommand::Usage && args->subcommand != CryptoSubcommand::Dump &&
        !words.empty()) {
        args->offending = words.next();
        return CryptoArgsResult::BadArguments;
    }
    return CryptoArgsResult::Ok;
}
