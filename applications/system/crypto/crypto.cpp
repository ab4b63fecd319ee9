/*
 * Implements the CLI command "crypto": it parses the arguments into a CryptoArgs, runs one
 * subcommand, and ends every path with a "RET: 0" or "RET: 1" line. Dump and wipe work directly on
 * raw NWP common-flash addresses. Read, write, gen, gen_csr and list go through one key object,
 * allocated for the chosen partition and freed once the subcommand returns. The record "wifi" is
 * held open while a subcommand runs. The parsed arguments live on the heap, and their data buffer
 * is zeroed before they are deleted.
 */
#include "crypto/crypto.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli_command.h"
#include "crypto/crypto_args.h"
#include "kiro/core/record.h"
#include "kiro/core/string.h"
#include "kiro_hal/kiro_hal_crypto_storage.h"
#include "platform/sl_si91x_flash.h"

namespace {

// Spans both partitions back to back: main at 0x0000 to 0x3FFF and user at 0x4000 to 0x4FFF.
// 0x5000 is 20480 bytes, so dump reads 20 blocks of 1024.
constexpr uint32_t kKeyAreaSize = 0x5000;
constexpr uint32_t kDumpBlockSize = 1024;
constexpr uint32_t kBytesPerLine = 32;
// Used by gen_csr when no subject name is given.
constexpr const char* kDefaultSubject = "CN=Default Subject, O=Default Org, C=Default Country";

constexpr const char* kPartitionHint = "<partition> 0-partition_main, 1-partition_user\r\n";
constexpr const char* kReadHint = "<partition> <type> <id: in HEX> Read key from NWP flash.\r\n";
constexpr const char* kWriteHint =
    "<partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in byte>\r\n";
constexpr const char* kSizeHint = "<size> of range\r\n";
constexpr const char* kGenHint =
    "<partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash.\r\n";
constexpr const char* kGenCsrHint =
    "<partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash.\r\n";
constexpr const char* kListHint = "<partition> List keys from NWP flash.\r\n";

// Printed one entry per line. print_line adds "\n" after each entry's trailing "\r".
constexpr std::array kUsage{
    "Usage:\r",
    "crypto <cmd> <args>\r",
    "Cmd list:\r",
    "\tcrypto wipe <partition> Clear crypto storage.\r",
    "\tcrypto dump Dump crypto storage.\r",
    "\tcrypto read <partition> <type> <id: in HEX> Read key from NWP flash.\r",
    "\tcrypto write <partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in Byte> Write "
    "key to NWP flash\r",
    "\tcrypto gen <partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash\r",
    "\tcrypto gen_csr <partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from "
    "NWP flash\r",
    "\tcrypto list <partition> List keys from NWP flash\r",
    "\t\t<partition> 0-partition_main, 1-partition_user.\r",
};

// Indexed by key type number; crypto_command_show_type returns "Unknown type" for any index of 16
// or more.
constexpr std::array kTypeNames{
    "KiroHalCryptoKeyTypeAes128",         "KiroHalCryptoKeyTypeAes192",
    "KiroHalCryptoKeyTypeAes256",         "KiroHalCryptoKeyTypeHmacSha1",
    "KiroHalCryptoKeyTypeHmacSha256",     "KiroHalCryptoKeyTypeHmacSha384",
    "KiroHalCryptoKeyTypeHmacSha512",     "KiroHalCryptoKeyTypeEcdsaPriv224",
    "KiroHalCryptoKeyTypeEcdsaPriv256",   "KiroHalCryptoKeyTypeEcdsaPub224",
    "KiroHalCryptoKeyTypeEcdsaPub256",    "KiroHalCryptoKeyTypeCsrDerEcdsa256",
    "KiroHalCryptoKeyTypeCrtDerEcdsa256", "KiroHalCryptoKeyTypeMatterAttestation",
    "KiroHalCryptoKeyTypeMatterSetup",    "KiroHalCryptoKeyTypeMatterDeviceInfo",
};

// Key sizes that gen makes, by type (0 to 8).
constexpr std::array<uint16_t, 9> kGeneratedSizes{16, 24, 32, 20, 32, 48, 64, 28, 32};

// Flash start address, byte length and printed name of one crypto partition.
struct Partition {
    uint32_t address;
    uint32_t size;
    const char* name;
};

Partition partition_area(KiroHalCryptoPartition partition) {
    // Any value other than Main selects the user area. Main is 16384 bytes from 0x0000, and user
    // is 4096 bytes from 0x4000.
    return partition == KiroHalCryptoPartitionMain ? Partition{0x0000, 0x4000, "partition_main"}
                                                   : Partition{0x4000, 0x1000, "partition_user"};
}

void print_line(const char* text) {
    printf("%s\n", text);
}

// RET 0 means success and RET 1 means failure.
void print_ret(bool ok) {
    print_line(ok ? "RET: 0\r" : "RET: 1\r");
}

const char* crypto_command_show_type(uint32_t type) {
    return type < kTypeNames.size() ? kTypeNames[type] : "Unknown type";
}

const char* status_text(KiroHalCryptoStatus status) {
    // Ok has no case here and would print "Unknown error", but callers reach this only on failure.
    switch (status) {
        case KiroHalCryptoStatusFail:
            return "Fail\r";
        case KiroHalCryptoStatusFailWrite:
            return "Write error\r";
        case KiroHalCryptoStatusStorageFull:
            return "Storage full\r";
        case KiroHalCryptoStatusDuplicate:
            return "Duplicate key\r";
        case KiroHalCryptoStatusNotFound:
            return "Key not found\r";
        case KiroHalCryptoStatusErrorCrc:
            return "CRC error\r";
        default:
            return "Unknown error\r";
    }
}

void crypto_command_show_status(KiroHalCryptoStatus status, const KiroHalCryptoKey* key,
                                const char* name) {
    // On success it prints one line, for example partition 0, type 4, id 0x1A gives "Key 0:4:1A
    // read SUCCESS" followed by RET: 0. On failure the reason text and RET: 1 follow "ERROR: ".
    if (status == KiroHalCryptoStatusOk) {
        printf("Key %d:%d:%lX %s SUCCESS\r\nRET: 0\r\n", key->partition,
               static_cast<int>(key->header.type), static_cast<unsigned long>(key->header.id),
               name);
        return;
    }
    printf("Key %d:%d:%lX %s ERROR: ", key->partition, static_cast<int>(key->header.type),
           static_cast<unsigned long>(key->header.id), name);
    print_line(status_text(status));
    print_ret(false);
}

// Lines of 32 bytes, each starting with its offset.
void print_bytes(const uint8_t* bytes, uint32_t length, uint32_t first_offset) {
    // For length 40 and offset 0 this prints two lines: 32 bytes at 00000000 and 8 bytes at
    // 00000020. A length of 0 prints nothing.
    for (uint32_t at = 0; at < length; at += kBytesPerLine) {
        printf("%08lx: ", static_cast<unsigned long>(first_offset + at));
        for (uint32_t i = at; i < length && i < at + kBytesPerLine; ++i)
            printf("%02x ", bytes[i]);
        printf("\r\n");
    }
}

void print_usage() {
    for (const char* line : kUsage)
        print_line(line);
}

void print_argument_error(const char* command, const char* hint, std::string_view offending) {
    // A string_view need not end in a NUL, so it is copied into a KiroString to get the C string
    // that cli_print_usage takes.
    KiroString* word = kiro_string_alloc();
    for (char c : offending)
        kiro_string_push_back(word, c);
    cli_print_usage(command, hint, kiro_string_get_cstr(word));
    kiro_string_free(word);
    print_ret(false);
}

void report_bad_arguments(CryptoArgsResult result, const CryptoArgs& args) {
    struct Hint {
        const char* command;
        const char* text;
    };
    // The wipe hint is the fallback for every subcommand without a case of its own.
    Hint hint{"crypto wipe", kPartitionHint};
    switch (args.subcommand) {
        case CryptoSubcommand::Read:
            hint = {"crypto read", kReadHint};
            break;
        case CryptoSubcommand::Write:
            hint = {"crypto write",
                    result == CryptoArgsResult::SizeOutOfRange ? kSizeHint : kWriteHint};
            break;
        case CryptoSubcommand::Gen:
            hint = {"crypto gen", kGenHint};
            break;
        case CryptoSubcommand::GenCsr:
            hint = {"crypto gen", kGenCsrHint};
            break;
        case CryptoSubcommand::List:
            hint = {"crypto list", kListHint};
            break;
        default:
            break;
    }
    // A bad partition always gets the partition hint, whatever the subcommand.
    if (result == CryptoArgsResult::BadPartition)
        hint.text = kPartitionHint;
    print_argument_error(hint.command, hint.text, args.offending);
}

// --- Subcommands
// ----------------------------------------------------------------------------------

void crypto_wipe(const CryptoArgs& args) {
    const Partition area = partition_area(args.partition);
    // Erases the whole partition area. Both sizes, 0x4000 and 0x1000, fit the 16-bit length.
    const sl_status_t status = sl_si91x_command_to_write_common_flash(
        area.address, nullptr, static_cast<uint16_t>(area.size), SL_SI91X_COMMON_FLASH_ERASE);
    if (status != SL_STATUS_OK) {
        printf("Error: Failed to wipe NWP flash %s: 0x%08lx\r\n", area.name,
               static_cast<unsigned long>(status));
        print_ret(false);
        return;
    }
    printf("Wipe NWP flash %s\r\n", area.name);
    print_ret(true);
}

void crypto_dump() {
    // Guarantees the loop ends exactly at the end of the area, with no partial block.
    static_assert(kKeyAreaSize % kDumpBlockSize == 0);
    auto* block = static_cast<uint8_t*>(calloc(1, kDumpBlockSize));
    bool ok = true;
    // The first failed read stops the loop. Later blocks are skipped and the result is RET 1.
    for (uint32_t address = 0; ok && address < kKeyAreaSize; address += kDumpBlockSize) {
        printf("Read data from NWP flash address:: 0x%08lx\r\n",
               static_cast<unsigned long>(address));
        const sl_status_t status =
            sl_si91x_command_to_read_common_flash(address, kDumpBlockSize, block);
        if (status != SL_STATUS_OK) {
            printf("Error: Failed to read from NWP flash:: 0x%08lx\r\n",
                   static_cast<unsigned long>(status));
            ok = false;
        } else {
            print_bytes(block, kDumpBlockSize, address);
        }
    }
    free(block);
    print_ret(ok);
}

void print_record(const KiroHalCryptoKey* key) {
    const KiroHalCryptoKeyHeader& header = key->header;
    printf("partition: %d\r\n", key->partition);
    printf("magic_number: 0x%08lx\r\n", static_cast<unsigned long>(header.magic_number));
    printf("key_reserved: 0x%04X\r\n", header.reserved);
    printf("key_size: %d\r\n", header.size);
    printf("key_type: %ld\r\n", static_cast<long>(header.type));
    printf("key_type_name: %s\r\n", crypto_command_show_type(header.type));
    printf("key_flags: 0x%08lX\r\n", static_cast<unsigned long>(header.flags));
    printf("key_id: 0x%08lX\r\n", static_cast<unsigned long>(header.id));
    printf("key_reserved1: 0x%08lX\r\n", static_cast<unsigned long>(header.reserved1));
    printf("key_crc32: 0x%08lX\r\n", static_cast<unsigned long>(header.crc32));
    print_line("key_data:\r");
    // Prints header.size data bytes, with offsets counted from 0 rather than from a flash address.
    print_bytes(key->data, header.size, 0);
}

void crypto_read(KiroHalCryptoKey* key, const CryptoArgs& args) {
    // Type and id are set before the read, so the status line names the requested key even if the
    // read fills nothing.
    key->header.type = args.type;
    key->header.id = args.id;
    const KiroHalCryptoStatus status =
        kiro_hal_crypto_storage_read(key, static_cast<KiroHalCryptoKeyType>(args.type), args.id);
    // On success the full record is printed before the SUCCESS line.
    if (status == KiroHalCryptoStatusOk)
        print_record(key);
    crypto_command_show_status(status, key, "read");
}

void crypto_write(KiroHalCryptoKey* key, const CryptoArgs& args) {
    key->header.type = args.type;
    key->header.id = args.id;
    key->header.flags = args.flags;
    key->header.size = args.size;
    // Copies args.size bytes from the parsed data buffer, which crypto_command zeroes afterwards.
    std::memcpy(key->data, args.data, args.size);
    crypto_command_show_status(kiro_hal_crypto_storage_write(key), key, "write");
}

bool is_ecdsa_private(uint32_t type) {
    return type == KiroHalCryptoKeyTypeEcdsaPriv224 || type == KiroHalCryptoKeyTypeEcdsaPriv256;
}

// Fills the key object with fresh random key bytes; false after reporting the failure.
bool make_random_key(KiroHalCryptoKey* key, uint16_t size) {
    const KiroHalCryptoStatus status = kiro_hal_crypto_storage_gen_random_buf(key->data, size);
    if (status != KiroHalCryptoStatusOk) {
        printf("Error: Failed to generate random buffer:: %d\r\n", status);
        print_ret(false);
        return false;
    }
    key->header.size = size;
    return true;
}

bool store_public_key(KiroHalCryptoKey* key) {
    const KiroHalCryptoStatus status = kiro_hal_crypto_storage_gen_asymmetric_pub_key(key);
    if (status != KiroHalCryptoStatusOk) {
        print_line("Error: Failed to generate public key\r");
        crypto_command_show_status(status, key, "write");
        return false;
    }
    print_line("Generated public key successfully\r");
    return true;
}

void store_private_key(KiroHalCryptoKey* key) {
    const KiroHalCryptoStatus status = kiro_hal_crypto_storage_write(key);
    print_line(status == KiroHalCryptoStatusOk ? "Generated private key successfully\r"
                                               : "Error: Failed to generate private key\r");
    crypto_command_show_status(status, key, "write");
}

void crypto_gen(KiroHalCryptoKey* key, const CryptoArgs& args) {
    // kGeneratedSizes has 9 entries, so only types 0 to 8 can be generated; for example, type 2
    // gets 32 random bytes and type 5 gets 48.
    if (args.type >= kGeneratedSizes.size()) {
        printf("Error: Unsupported key type: %ld\r\n", static_cast<long>(args.type));
        print_ret(false);
        return;
    }
    key->header.type = args.type;
    key->header.id = args.id;
    key->header.flags = args.flags;
    if (!make_random_key(key, kGeneratedSizes[args.type]))
        return;
    // For the two ECDSA private types, the public key is derived from the random bytes first. If
    // that fails, the private key is not written.
    if (is_ecdsa_private(args.type) && !store_public_key(key))
        return;
    store_private_key(key);
}

// The request needs the key in plain; it is wrapped only when stored, last.
void crypto_gen_csr(KiroHalCryptoKey* key, const CryptoArgs& args) {
    KiroString* subject = kiro_string_alloc();
    for (char c : args.subject)
        kiro_string_push_back(subject, c);
    // An empty subject is replaced by kDefaultSubject rather than rejected.
    if (kiro_string_empty(subject)) {
        print_line("Warning: Subject name is required for CSR generation\r");
        kiro_string_set_str(subject, kDefaultSubject);
        printf("Using default subject name: %s\r\n", kiro_string_get_cstr(subject));
    }
    // The type is always ECDSA P-256 private, whatever type the arguments carry, and the key size
    // is 32 bytes.
    key->header.type = KiroHalCryptoKeyTypeEcdsaPriv256;
    key->header.id = args.id;
    // The wrap flag is cleared so the key stays plain while the public key and the CSR are made
    // from it.
    key->header.flags = args.flags & ~uint32_t{KiroHalCryptoKeyFlagWrap};
    // The && means the CSR is attempted only after both steps succeed. Each helper has already
    // reported its own failure.
    if (make_random_key(key, 32) && store_public_key(key)) {
        const KiroHalCryptoStatus status =
            kiro_hal_crypto_storage_gen_csr_der_ecdsa256(key, kiro_string_get_cstr(subject));
        if (status != KiroHalCryptoStatusOk) {
            print_line("Error: Failed to generate CSR\r");
            crypto_command_show_status(status, key, "write");
        } else {
            print_line("Generated CSR successfully\r");
            // The wrap flag is restored only after the CSR succeeds, so the stored private key
            // carries it.
            key->header.flags |= KiroHalCryptoKeyFlagWrap;
            store_private_key(key);
        }
    }
    // Reached on every path, so the subject is freed whether generation succeeded or not.
    kiro_string_free(subject);
}

void crypto_list(KiroHalCryptoKey* key) {
    print_line("\t<part>\t<type>\t<id>\r");
    KiroHalCryptoStatus status;
    // Each call advances the key object to the next stored key. An empty store prints only the
    // heading.
    while ((status = kiro_hal_crypto_storage_get_next_key(key)) == KiroHalCryptoStatusOk) {
        printf("key:\t%d\t%d\t0x%08lX\r\n", key->partition, static_cast<int>(key->header.type),
               static_cast<unsigned long>(key->header.id));
    }
    // NotFound and StorageFull both mark the normal end of the list and give RET 0; any other
    // status is reported as a read failure.
    if (status == KiroHalCryptoStatusNotFound || status == KiroHalCryptoStatusStorageFull) {
        print_ret(true);
        return;
    }
    crypto_command_show_status(status, key, "read");
}

void run(const CryptoArgs& args) {
    // Dump and wipe return before the key object is allocated, so they never touch the key
    // storage.
    if (args.subcommand == CryptoSubcommand::Dump)
        return crypto_dump();
    if (args.subcommand == CryptoSubcommand::Wipe)
        return crypto_wipe(args);
    KiroHalCryptoKey* key = kiro_hal_crypto_storage_alloc(args.partition);
    switch (args.subcommand) {
        case CryptoSubcommand::Read:
            crypto_read(key, args);
            break;
        case CryptoSubcommand::Write:
            crypto_write(key, args);
            break;
        case CryptoSubcommand::Gen:
            crypto_gen(key, args);
            break;
        case CryptoSubcommand::GenCsr:
            crypto_gen_csr(key, args);
            break;
        case CryptoSubcommand::List:
            crypto_list(key);
            break;
        default:
            break;
    }
    kiro_hal_crypto_storage_free(key);
}

}  // namespace

void crypto_command(PipeSide*, KiroString* args, void*) {
    // Holds the key bytes of a write: on the heap and erased afterwards.
    auto* parsed = new CryptoArgs();
    const CryptoArgsResult result = crypto_args_parse(
        std::string_view(kiro_string_get_cstr(args), kiro_string_size(args)), parsed);
    // Usage is checked before the parse result, so the usage text is printed even when parsing
    // also reported an error.
    if (parsed->subcommand == CryptoSubcommand::Usage) {
        print_usage();
    } else if (result != CryptoArgsResult::Ok) {
        report_bad_arguments(result, *parsed);
    } else {
        // The record "wifi" is opened around the subcommand only, never for usage or argument
        // errors.
        kiro_record_open("wifi");
        run(*parsed);
        kiro_record_close("wifi");
    }
    // Runs on every path, including usage and argument errors, so no written key bytes remain in
    // freed memory.
    std::memset(parsed->data, 0, sizeof parsed->data);
    delete parsed;
}
