#pragma once
// The "crypto" command's arguments: the subcommand and its words, checked in full before anything
// touches the key storage. Works on the text after the command name; allocates nothing.
#include <cstdint>
#include <string_view>

#include "kiro_hal/kiro_hal_crypto_storage.h"

enum class CryptoSubcommand : uint8_t { Usage, Wipe, Dump, Read, Write, Gen, GenCsr, List };

enum class CryptoArgsResult : uint8_t {
    Ok,
    BadPartition,    // missing, not decimal, or 2 and above
    BadArguments,    // any other word missing, malformed or out of range, or words left over
    SizeOutOfRange,  // write: the data (wrapped, when the flag asks for it) exceeds 996 bytes
};

struct CryptoArgs {
    CryptoSubcommand subcommand = CryptoSubcommand::Usage;
    KiroHalCryptoPartition partition = KiroHalCryptoPartitionMain;
    uint32_t type = 0;   // decimal; read and write: 0 to 15; gen: any number
    uint32_t id = 0;     // hexadecimal, optional 0x
    uint32_t flags = 0;  // hexadecimal, optional 0x
    uint16_t size = 0;   // write: 1 to 996
    uint8_t data[KIRO_HAL_CRYPTO_KEY_DATA_SIZE] = {};
    std::string_view subject;    // gen_csr: the rest of the line, trimmed; may be empty
    std::string_view offending;  // the word that was refused (empty when one was missing)
};

// Parses `line` (the text after "crypto"). The subcommand is set whenever it was recognised,
// so the caller can print the matching hint for a failure.
CryptoArgsResult crypto_args_parse(std::string_view line, CryptoArgs* args);
