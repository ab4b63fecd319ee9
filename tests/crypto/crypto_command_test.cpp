// The "crypto" command over the link: the whole firmware in virtual time, the host peer typing on
// channel 4. Texts byte for byte, bad input, and OpenSSL checking what the device makes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_system.h"
#include "kiro_hal/kiro_hal_crypto.h"
#include "kiro_hal/kiro_hal_crypto_storage.h"
#include "sim/flash/flash.h"

namespace {

using cli_system::CliSystem;
using Bytes = std::vector<uint8_t>;

constexpr const char* kPrompt = "\r\n917>: ";

// Runs the lines one by one; the answers, in order (what came between the echoed line and the
// next prompt).
std::vector<std::string> run_lines(const std::vector<std::string>& lines,
                                   void (*before_last)() = nullptr) {
    // The simulated flash is opened before the device is built. A failure is reported through
    // EXPECT, which does not stop the test, so the run still goes ahead and its report shows what
    // followed.
    std::string error;
    EXPECT_TRUE(simflash::flash_open("", &error)) << error;
    CliSystem system;
    system.spawn();
    system.expect_output(kPrompt);
    for (size_t i = 0; i < lines.size(); ++i) {
        // When set, before_last runs on the firmware's TestAgent thread once the prompt before the
        // last line has appeared, and before that line is typed. Every earlier line has been
        // answered by then.
        if (before_last != nullptr && i + 1 == lines.size())
            system.in_firmware(before_last);
        system.send(lines[i] + "\r");
        // Each line waits for its own prompt before the next is typed, so the answers never
        // interleave in the output.
        system.expect_output(kPrompt);
    }
    // A failed run is not fatal here. The output is still split below, and any missing prompt
    // shows up as a mismatch against the expected text.
    EXPECT_TRUE(system.run(120000)) << system.report();
    std::vector<std::string> answers;
    const std::string& output = system.output();
    // Parsing begins just past the first prompt, the one printed after spawn. kPrompt opens with
    // "\r\n", so each answer keeps the "\r\n" that ends its last line.
    size_t at = output.find(kPrompt) + std::strlen(kPrompt);
    for (const std::string& line : lines) {
        const std::string echo = line + "\r\n";
        // The shell echoes each typed line followed by "\r\n". The answer starts right after that
        // echo.
        EXPECT_EQ(output.compare(at, echo.size(), echo), 0) << line;
        const size_t end = output.find(kPrompt, at);
        // The answer is everything between the echo and the next prompt. For "crypto list 0" on
        // empty storage it is "\t<part>\t<type>\t<id>\r\nRET: 0\r\n".
        answers.push_back(output.substr(at + echo.size(), end - at - echo.size()));
        at = end + std::strlen(kPrompt);
    }
    return answers;
}

// Only lowercase hex digits count, matching the "%02x" dump format. Uppercase letters give -1 and
// end a line's byte run.
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The bytes of dump-format lines ("%08lx: " then "%02x " per byte, "\r\n") that follow `after`.
Bytes parse_bytes(const std::string& text, const std::string& after = "key_data:\r\n") {
    Bytes bytes;
    size_t at = text.find(after);
    if (at == std::string::npos)
        return bytes;
    at += after.size();
    // A dump line is 8 address characters, then ": ", then "hh " per byte. Only the ": " at offset
    // 8 is checked, not the address digits. For example, "00000000: 0a ff \r\n" yields 0x0a and
    // 0xff. The loop then moves to the next line, and it stops at the first line without that
    // shape.
    while (at + 10 <= text.size() && text.compare(at + 8, 2, ": ") == 0) {
        at += 10;
        while (at + 3 <= text.size() && text[at + 2] == ' ' && hex_digit(text[at]) >= 0 &&
               hex_digit(text[at + 1]) >= 0) {
            bytes.push_back(
                static_cast<uint8_t>(hex_digit(text[at]) << 4 | hex_digit(text[at + 1])));
            at += 3;
        }
        // A byte run that is not followed by "\r\n" ends the parse. The bytes gathered so far are
        // still returned.
        if (text.compare(at, 2, "\r\n") != 0)
            break;
        at += 2;
    }
    // If `after` is not found, the result is empty. The callers' size checks catch that case.
    return bytes;
}

std::string hex(const Bytes& bytes) {
    std::string text;
    char digits[3];
    for (uint8_t byte : bytes) {
        // A buffer of 3 holds two hex digits plus the terminator. Each byte becomes two lowercase
        // digits, so {0xde, 0xad} gives "dead".
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

// Both a bare "crypto" and an unknown subcommand print this full text. answers[0] and answers[1]
// below compare against it byte for byte.
const char* const kUsage =
    "Usage:\r\n"
    "crypto <cmd> <args>\r\n"
    "Cmd list:\r\n"
    "\tcrypto wipe <partition> Clear crypto storage.\r\n"
    "\tcrypto dump Dump crypto storage.\r\n"
    "\tcrypto read <partition> <type> <id: in HEX> Read key from NWP flash.\r\n"
    "\tcrypto write <partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in Byte> Write "
    "key to NWP flash\r\n"
    "\tcrypto gen <partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash\r\n"
    "\tcrypto gen_csr <partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from "
    "NWP flash\r\n"
    "\tcrypto list <partition> List keys from NWP flash\r\n"
    "\t\t<partition> 0-partition_main, 1-partition_user.\r\n";

TEST(CryptoCommand, TextsOfEverySubcommand) {
    const std::vector<std::string> answers = run_lines({
        "crypto",
        "crypto frobnicate 0",
        "crypto list 0",
        "crypto write 0 4 1 0 2 0aff",
        "crypto write 0 4 1 0 2 0aff",
        "crypto read 0 4 0x1",
        "crypto read 1 8 99",
        "crypto gen 0 9 1 0",
        "crypto gen 0 8 10 0",
        "crypto gen 1 2 A 0",
        "crypto gen_csr 1 B 0",
        "crypto list 0",
        "crypto list 1",
        "crypto wipe 1",
        "crypto list 1",
        "crypto wipe 0",
        "crypto list 0",
    });
    // There is one answer per typed line, 17 in all, and each one is checked in the order typed.
    ASSERT_EQ(answers.size(), 17u);
    EXPECT_EQ(answers[0], kUsage);
    EXPECT_EQ(answers[1], kUsage);
    EXPECT_EQ(answers[2], "\t<part>\t<type>\t<id>\r\nRET: 0\r\n");
    EXPECT_EQ(answers[3], "Key 0:4:1 write SUCCESS\r\nRET: 0\r\n");
    // Writing the same partition, type and id a second time is refused with RET: 1. The first
    // record stays.
    EXPECT_EQ(answers[4], "Key 0:4:1 write ERROR: Duplicate key\r\nRET: 1\r\n");
    // The id "0x1" is read as hex. key_crc32 is copied from the answer itself, so only its
    // position and width of 8 digits are pinned, not its value.
    EXPECT_EQ(answers[5],
              "partition: 0\r\n"
              "magic_number: 0x5a415256\r\n"
              "key_reserved: 0xFFFF\r\n"
              "key_size: 2\r\n"
              "key_type: 4\r\n"
              "key_type_name: KiroHalCryptoKeyTypeHmacSha256\r\n"
              "key_flags: 0x00000000\r\n"
              "key_id: 0x00000001\r\n"
              "key_reserved1: 0xFFFFFFFF\r\n"
              "key_crc32: 0x" +
                  answers[5].substr(answers[5].find("key_crc32: 0x") + 13, 8) +
                  "\r\n"
                  "key_data:\r\n"
                  "00000000: 0a ff \r\n"
                  "Key 0:4:1 read SUCCESS\r\nRET: 0\r\n");
    // The id is echoed as typed ("99"), while list prints ids as eight uppercase hex digits.
    EXPECT_EQ(answers[6], "Key 1:8:99 read ERROR: Key not found\r\nRET: 1\r\n");
    EXPECT_EQ(answers[7], "Error: Unsupported key type: 9\r\nRET: 1\r\n");
    // gen with type 8 stores a second record too. The list in answers[11] shows a type-10 record
    // under the same id 0x10.
    EXPECT_EQ(answers[8],
              "Generated public key successfully\r\nGenerated private key successfully\r\n"
              "Key 0:8:10 write SUCCESS\r\nRET: 0\r\n");
    EXPECT_EQ(answers[9],
              "Generated private key successfully\r\nKey 1:2:A write SUCCESS\r\nRET: 0\r\n");
    // With no subject, gen_csr falls back to the default subject. Under id 0xB it stores types 10,
    // 11 and 8, as answers[12] shows.
    EXPECT_EQ(answers[10],
              "Warning: Subject name is required for CSR generation\r\n"
              "Using default subject name: CN=Default Subject, O=Default Org, C=Default "
              "Country\r\n"
              "Generated public key successfully\r\nGenerated CSR successfully\r\n"
              "Generated private key successfully\r\nKey 1:8:B write SUCCESS\r\nRET: 0\r\n");
    EXPECT_EQ(answers[11],
              "\t<part>\t<type>\t<id>\r\n"
              "key:\t0\t4\t0x00000001\r\n"
              "key:\t0\t10\t0x00000010\r\n"
              "key:\t0\t8\t0x00000010\r\n"
              "RET: 0\r\n");
    EXPECT_EQ(answers[12],
              "\t<part>\t<type>\t<id>\r\n"
              "key:\t1\t2\t0x0000000A\r\n"
              "key:\t1\t10\t0x0000000B\r\n"
              "key:\t1\t11\t0x0000000B\r\n"
              "key:\t1\t8\t0x0000000B\r\n"
              "RET: 0\r\n");
    // The partition is named in the message, and the list right after it is empty.
    EXPECT_EQ(answers[13], "Wipe NWP flash partition_user\r\nRET: 0\r\n");
    EXPECT_EQ(answers[14], "\t<part>\t<type>\t<id>\r\nRET: 0\r\n");
    EXPECT_EQ(answers[15], "Wipe NWP flash partition_main\r\nRET: 0\r\n");
    EXPECT_EQ(answers[16], "\t<part>\t<type>\t<id>\r\nRET: 0\r\n");
}

// The hint carries its own trailing "\r\n", so "RET: 1" follows it directly. For example,
// usage("crypto wipe", "2", partition) gives "crypto wipe: illegal option -- 2\r\nusage: crypto
// wipe <partition> 0-partition_main, 1-partition_user\r\nRET: 1\r\n".
std::string usage(const std::string& command, const std::string& word, const std::string& hint) {
    return command + ": illegal option -- " + word + "\r\nusage: " + command + " " + hint +
           "RET: 1\r\n";
}

// Every refused line prints its hint and RET: 1, and writes nothing.
TEST(CryptoCommand, BadArgumentsGetTheirHintAndWriteNothing) {
    const std::string partition = "<partition> 0-partition_main, 1-partition_user\r\n";
    const std::string read = "<partition> <type> <id: in HEX> Read key from NWP flash.\r\n";
    const std::string write =
        "<partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in byte>\r\n";
    const std::string gen =
        "<partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash.\r\n";
    const std::string gen_csr =
        "<partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash.\r\n";
    const std::string list = "<partition> List keys from NWP flash.\r\n";
    // These are hex data strings of 997 and 993 bytes, for the two size-out-of-range cases below.
    const std::string big(2 * 997, 'a');
    const std::string wrapped_big(2 * 993, 'a');
    // Each case pairs a refused line with its full expected answer. A word missing at the end of a
    // line shows up as an empty option word.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"crypto wipe 2", usage("crypto wipe", "2", partition)},
        {"crypto wipe", usage("crypto wipe", "", partition)},
        {"crypto wipe -1", usage("crypto wipe", "-1", partition)},
        {"crypto wipe 0 0", usage("crypto wipe", "0", partition)},
        {"crypto list x", usage("crypto list", "x", partition)},
        {"crypto list 0 extra", usage("crypto list", "extra", list)},
        {"crypto read 2 8 1", usage("crypto read", "2", partition)},
        {"crypto read 0 16 1", usage("crypto read", "16", read)},
        {"crypto read 0 8 xyz", usage("crypto read", "xyz", read)},
        {"crypto read 0 8", usage("crypto read", "", read)},
        {"crypto write 1 4 1 0 2 0afg", usage("crypto write", "0afg", write)},
        {"crypto write 1 4 1 0 3 0aff", usage("crypto write", "0aff", write)},
        {"crypto write 1 4 1 0 0 00", usage("crypto write", "0", write)},
        {"crypto write 1 4 1 0 997 " + big, usage("crypto write", "997", "<size> of range\r\n")},
        {"crypto write 1 12 1 1 993 " + wrapped_big,
         usage("crypto write", "993", "<size> of range\r\n")},
        {"crypto write 1 4 1 0", usage("crypto write", "", write)},
        {"crypto write 1 4 100000000 0 1 00", usage("crypto write", "100000000", write)},
        {"crypto write 1 4 1 0 2 0aff extra", usage("crypto write", "extra", write)},
        {"crypto write 1 4 1 0x 2 0aff", usage("crypto write", "0x", write)},
        {"crypto write 1 +4 1 0 2 0aff", usage("crypto write", "+4", write)},
        {"crypto gen 0 8 10", usage("crypto gen", "", gen)},
        {"crypto gen 5 8 10 0", usage("crypto gen", "5", partition)},
        {"crypto gen_csr 0 zz 0 CN=x", usage("crypto gen", "zz", gen_csr)},
        {"crypto gen_csr 0", usage("crypto gen", "", gen_csr)},
    };
    std::vector<std::string> lines;
    for (const auto& [line, expected] : cases)
        lines.push_back(line);
    // These two lists run after every refused line. Empty lists on both partitions show that none
    // of the refusals wrote a record.
    lines.push_back("crypto list 0");
    lines.push_back("crypto list 1");
    const std::vector<std::string> answers = run_lines(lines);
    ASSERT_EQ(answers.size(), cases.size() + 2);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(answers[i], cases[i].second) << cases[i].first;
    EXPECT_EQ(answers[cases.size()], "\t<part>\t<type>\t<id>\r\nRET: 0\r\n");
    EXPECT_EQ(answers[cases.size() + 1], "\t<part>\t<type>\t<id>\r\nRET: 0\r\n");
}

// --- OpenSSL as the peer -------------------------------------------------------------------------

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // mkdtemp fills in the X's of the array in place. The resulting path is copied into `path`
        // before the array goes out of scope.
        char pattern[] = "/tmp/k40-crypto-openssl-XXXXXX";
        path = mkdtemp(pattern);
    }
    // Removes the directory together with every file written into it.
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name, const Bytes& bytes) const {
        const std::string name_path = (path / name).string();
        // The stream is a temporary, so it is closed and flushed at the end of this statement,
        // before the path is handed to openssl.
        std::ofstream(name_path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return name_path;
    }
};

std::string shell(const std::string& command, int* status) {
    std::string output;
    // stderr is merged into the captured text, so openssl's error messages appear in the failure
    // messages.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    char buffer[1024];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    *status = pclose(pipe);
    return output;
}

// SubjectPublicKeyInfo of a P-256 point, DER.
Bytes p256_public_key_der(const Bytes& point) {
    // This is a fixed DER prefix. The point appended after it must be the 65-byte uncompressed
    // form, which the test checks before building the key.
    Bytes der = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
    der.insert(der.end(), point.begin(), point.end());
    return der;
}

// The message that the firmware signs, and that openssl later verifies from a file.
const Bytes kMessage = {'k', '4', '0', ' ', 's', 'i', 'g', 'n', 's', ' ', 't', 'h', 'i', 's'};
// Filled by firmware code: room made on the host (see reserved_record).
Bytes signature_plain = k40test::reserved_record<Bytes>(KIRO_HAL_CRYPTO_ECDSA_MAX_SIGNATURE_SIZE);
Bytes signature_wrapped = k40test::reserved_record<Bytes>(KIRO_HAL_CRYPTO_ECDSA_MAX_SIGNATURE_SIZE);

// Signs kMessage with the stored private keys (8, 0x10) in plain and (8, 0x20) wrapped.
void sign_with_stored_keys() {
    for (auto [id, out] :
         {std::pair{0x10u, &signature_plain}, std::pair{0x20u, &signature_wrapped}}) {
        KiroHalCryptoKey* key = kiro_hal_crypto_storage_alloc(KiroHalCryptoPartitionMain);
        if (kiro_hal_crypto_storage_read(key, KiroHalCryptoKeyTypeEcdsaPriv256, id) ==
            KiroHalCryptoStatusOk) {
            // The stored flags decide the wrapping mode. This lets the wrapped record from gen_csr
            // be used as stored.
            const bool wrapped = (key->header.flags & KiroHalCryptoKeyFlagWrap) != 0;
            KiroHalCryptoEcdsa* ecdsa = kiro_hal_crypto_ecdsa_sign_init(
                KiroHalCryptoEcdsaModeSha256, key->data, 32,
                wrapped ? KiroHalCryptoWrappingModeOn : KiroHalCryptoWrappingModeOff);
            Bytes message(kMessage);
            // Room for the largest signature is made first; `length` then goes in as capacity and
            // comes back as the size used.
            out->resize(KIRO_HAL_CRYPTO_ECDSA_MAX_SIGNATURE_SIZE);
            size_t length = out->size();
            if (!kiro_hal_crypto_ecdsa_sign(ecdsa, message.data(),
                                            static_cast<uint16_t>(message.size()), out->data(),
                                            &length)) {
                // A failed sign leaves an empty signature, which the ASSERT_FALSE checks after the
                // run catch.
                length = 0;
            }
            out->resize(length);
            kiro_hal_crypto_ecdsa_deinit(ecdsa);
        }
        // The key is freed whether or not the read succeeded.
        kiro_hal_crypto_storage_free(key);
    }
}

TEST(CryptoCommand, OpenSslVerifiesSignaturesAndTheCsr) {
    // The lines are: gen a plain key at 0x10, then read its public key (type 10). gen_csr with
    // flags 1 creates id 0x20. The reads then fetch that id's CSR (11), its public key (10) and
    // its private key (8).
    const std::vector<std::string> answers = run_lines(
        {"crypto gen 0 8 10 0", "crypto read 0 10 10", "crypto gen_csr 0 20 1 CN=k40 test, O=Zarv",
         "crypto read 0 11 20", "crypto read 0 10 20", "crypto read 0 8 20", "echo signed"},
        sign_with_stored_keys);
    ASSERT_EQ(answers.size(), 7u);
    const Bytes public_key = parse_bytes(answers[1]);
    // 65 bytes is the uncompressed P-256 point that p256_public_key_der expects.
    ASSERT_EQ(public_key.size(), 65u) << answers[1];
    const Bytes csr = parse_bytes(answers[3]);
    ASSERT_GT(csr.size(), 100u) << answers[3];
    const Bytes csr_public_key = parse_bytes(answers[4]);
    EXPECT_NE(answers[5].find("key_size: 32\r\nkey_type: 8\r\n"), std::string::npos);
    // The private key from gen_csr keeps flags 1 (wrapped), while the CSR record in answers[3] is
    // stored with flags 0.
    EXPECT_NE(answers[5].find("key_flags: 0x00000001\r\n"), std::string::npos) << "stored wrapped";
    EXPECT_NE(answers[3].find("key_flags: 0x00000000\r\n"), std::string::npos);
    ASSERT_FALSE(signature_plain.empty());
    ASSERT_FALSE(signature_wrapped.empty());

    TempDir dir;
    const std::string message = dir.file("message", kMessage);
    int status = 0;
    // The first pass checks the plain signature against gen's public key. The second checks the
    // wrapped signature against the CSR's public key. key.der and sig.der are overwritten on each
    // pass.
    for (const auto& [point, signature] :
         {std::pair{public_key, signature_plain}, std::pair{csr_public_key, signature_wrapped}}) {
        const std::string key = dir.file("key.der", p256_public_key_der(point));
        const std::string sig = dir.file("sig.der", signature);
        const std::string out = shell("openssl dgst -sha256 -verify " + key +
                                          " -keyform DER -signature " + sig + " " + message,
                                      &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
        // pkeyutl on the digest agrees.
        const std::string digest = shell(
            "openssl dgst -sha256 -binary " + message + " > " + (dir.path / "digest").string(),
            &status);
        const std::string pkeyutl =
            shell("openssl pkeyutl -verify -pubin -keyform DER -inkey " + key + " -in " +
                      (dir.path / "digest").string() + " -sigfile " + sig,
                  &status);
        EXPECT_NE(pkeyutl.find("Signature Verified Successfully"), std::string::npos) << pkeyutl;
        // A changed message does not verify.
        const std::string other = dir.file("other", Bytes{'x'});
        shell(
            "openssl dgst -sha256 -verify " + key + " -keyform DER -signature " + sig + " " + other,
            &status);
        // The signature over kMessage must fail on a one-byte file, and openssl exits nonzero in
        // that case.
        EXPECT_NE(status, 0);
    }

    const std::string csr_file = dir.file("csr.der", csr);
    const std::string verified =
        shell("openssl req -inform DER -in " + csr_file + " -verify -noout -subject", &status);
    EXPECT_EQ(status, 0) << verified;
    EXPECT_NE(verified.find("verify OK"), std::string::npos) << verified;
    // openssl prints the subject with spaces around "=". The expected text matches that format,
    // not the typed "CN=k40 test, O=Zarv".
    EXPECT_NE(verified.find("subject=CN = k40 test, O = Zarv"), std::string::npos) << verified;
    // The request carries the stored public key.
    const std::string pem =
        shell("openssl req -inform DER -in " + csr_file + " -pubkey -noout", &status);
    const std::string stored_pem =
        shell("openssl pkey -pubin -inform DER -in " +
                  dir.file("pub.der", p256_public_key_der(csr_public_key)),
              &status);
    // Comparing both keys as PEM shows that the CSR carries exactly the stored type-10 public key.
    EXPECT_EQ(pem, stored_pem);
}

// dump shows the whole key area; parsed back it holds the record as written.
TEST(CryptoCommand, DumpParsesBackToTheBytesWritten) {
    const Bytes key = {0xde, 0xad, 0xbe, 0xef, 0x01};
    // The test writes a type-12 record, id 3, flags 0 and 5 bytes, to partition 1, then dumps.
    const std::vector<std::string> answers =
        run_lines({"crypto write 1 12 3 0 5 " + hex(key), "crypto dump"});
    ASSERT_EQ(answers.size(), 2u);
    const std::string& dump = answers[1];
    Bytes area;
    // 20 blocks of 1024 bytes give an area of 0x5000 bytes. If a block title is missing, find
    // returns npos and substr throws std::out_of_range.
    for (uint32_t block = 0; block < 0x5000; block += 1024) {
        char title[64];
        std::snprintf(title, sizeof title, "Read data from NWP flash address:: 0x%08x\r\n", block);
        const Bytes bytes = parse_bytes(dump.substr(dump.find(title)), title);
        ASSERT_EQ(bytes.size(), 1024u) << block;
        area.insert(area.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(dump.substr(dump.size() - 10), "\r\nRET: 0\r\n");
    // The record's header is laid out byte by byte. The magic 0x5a415256 comes first in
    // little-endian order, then reserved ff ff, size 5, type 12, flags 0 and id 3. So partition
    // 1's first record starts at area offset 0x4000.
    EXPECT_NE(dump.find("\r\n00004000: 56 52 41 5a ff ff 05 00 0c 00 00 00 00 00 00 00 03 00 "),
              std::string::npos);
    // The 5 data bytes start 28 bytes into the record, after the header fields.
    EXPECT_EQ(Bytes(area.begin() + 0x4000 + 28, area.begin() + 0x4000 + 33), key);
    EXPECT_EQ(area[0], 0xFF);
    // The byte just past the data reads 0xFF, so the write touched nothing beyond the record's
    // size.
    EXPECT_EQ(area[0x4000 + 33], 0xFF);
}

// No private, symmetric or HMAC key byte reaches the log, whatever the command does with it.
TEST(CryptoCommand, NoKeyByteInTheLog) {
    const Bytes aes = {0x4b, 0x34, 0x30, 0x53, 0x65, 0x63, 0x72, 0x65,
                       0x74, 0x41, 0x45, 0x53, 0x4b, 0x65, 0x79, 0x21};
    const Bytes hmac = {0x48, 0x4d, 0x41, 0x43, 0x2d, 0x6b, 0x65, 0x79, 0x2d, 0x39};
    // The lines store an AES key and an HMAC key (the second HMAC write is a refused duplicate).
    // They then generate a wrapped private key, a type-6 key and a CSR key pair, and read some of
    // them back.
    const std::vector<std::string> answers = run_lines({
        "crypto write 0 0 1 0 16 " + hex(aes),
        "crypto write 0 4 2 1 10 " + hex(hmac),
        "crypto write 0 4 2 1 10 " + hex(hmac),
        "crypto gen 0 8 3 1",
        "crypto gen 0 6 4 0",
        "crypto gen_csr 0 5 0 CN=log check",
        "crypto read 0 6 4",
        "crypto read 0 8 5",
        "crypto read 0 8 3",
    });
    // The secrets are the two typed keys, the 64-byte type-6 key as read back, and the wrapped
    // private key id 3 as stored.
    std::vector<Bytes> secrets = {aes, hmac, parse_bytes(answers[6]), parse_bytes(answers[8])};
    ASSERT_EQ(secrets[2].size(), 64u);
    ASSERT_EQ(secrets[3].size(), 32u);  // as stored: wrapped
    const std::string log = CliSystem::log();
    // This match shows the log captured the import at all, so the absence checks below are not
    // vacuous.
    ASSERT_NE(log.find("Import Key success"), std::string::npos);
    for (const Bytes& secret : secrets) {
        // Every 4-byte window is checked; a 16-byte key gives 13 windows. Each window is searched
        // as lowercase hex, uppercase hex and raw bytes.
        for (size_t at = 0; at + 4 <= secret.size(); ++at) {
            const Bytes piece(secret.begin() + at, secret.begin() + at + 4);
            std::string upper = hex(piece);
            for (char& c : upper)
                c = static_cast<char>(std::toupper(c));
            EXPECT_EQ(log.find(hex(piece)), std::string::npos) << hex(piece);
            EXPECT_EQ(log.find(upper), std::string::npos) << upper;
            EXPECT_EQ(log.find(std::string(piece.begin(), piece.end())), std::string::npos);
        }
    }
}

}  // namespace
