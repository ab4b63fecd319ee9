// The key storage over the NWP's common flash: record layout and CRC, the append position and
// its limits, reading, listing, wrapping, the public key, and partitions whose bytes are garbage.
#include <gtest/gtest.h>

#include <mbedtls/ecp.h>

#include <cstring>
#include <vector>

#include "crypto_run.h"
#include "kiro_hal/kiro_hal_crypto_storage.h"
#include "platform/sl_si91x_flash.h"

namespace {

using cryptotest::run;

// Each record is built in a freshly allocated buffer for the partition, which is freed after the
// write, so the returned status is the only result. The size is cast to 16 bits, and empty data
// skips the copy.
KiroHalCryptoStatus write_record(KiroHalCryptoPartition partition, uint32_t type, uint32_t id,
                                 uint32_t flags, const std::vector<uint8_t>& data) {
    KiroHalCryptoKey* key = kiro_hal_crypto_storage_alloc(partition);
    key->header.type = type;
    key->header.id = id;
    key->header.flags = flags;
    key->header.size = static_cast<uint16_t>(data.size());
    if (!data.empty())
        std::memcpy(key->data, data.data(), data.size());
    const KiroHalCryptoStatus status = kiro_hal_crypto_storage_write(key);
    kiro_hal_crypto_storage_free(key);
    return status;
}

// One entry per record the scan yields, which is enough to check the order and packing of records.
struct Listed {
    uint32_t type;
    uint32_t id;
    uint32_t address;
};

// Scans by calling get_next_key on one buffer until it stops returning Ok. The status that stopped
// it comes back through end: the tests expect NotFound after the last record, StorageFull when the
// partition is full, and Fail on corruption.
std::vector<Listed> list(KiroHalCryptoPartition partition, KiroHalCryptoStatus* end) {
    std::vector<Listed> records;
    KiroHalCryptoKey* key = kiro_hal_crypto_storage_alloc(partition);
    while ((*end = kiro_hal_crypto_storage_get_next_key(key)) == KiroHalCryptoStatusOk)
        records.push_back({key->header.type, key->header.id, key->address});
    kiro_hal_crypto_storage_free(key);
    return records;
}

// Reads common flash directly, bypassing the storage API, so tests can check the exact bytes on
// the chip.
std::vector<uint8_t> raw(uint32_t address, uint32_t length) {
    std::vector<uint8_t> bytes(length);
    EXPECT_EQ(sl_si91x_command_to_read_common_flash(address, length, bytes.data()), SL_STATUS_OK);
    return bytes;
}

// The reflected CRC-32, bit by bit.
uint32_t reference_crc(const std::vector<uint8_t>& bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        // Each step shifts right and XORs in the polynomial only when the dropped bit was 1,
        // because 0u - 1 is all ones and 0u - 0 is zero. The result is complemented at the end.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

uint32_t le32(const std::vector<uint8_t>& bytes, size_t at) {
    // The top byte is widened before the shift by 24, because a promoted int holding 0x80 or more
    // would overflow.
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
}

TEST(CryptoStorage, RecordLayoutAndCrcInFlash) {
    run([] {
        ASSERT_EQ(write_record(KiroHalCryptoPartitionUser, KiroHalCryptoKeyTypeHmacSha256, 0x1234,
                               0x80000000, {0x0a, 0xff, 0x42}),
                  KiroHalCryptoStatusOk);
        // A write to the user partition lands at 0x4000, its first address. The record is a
        // 24-byte header, then a 4-byte CRC, then the 3 data bytes, 28 + 3 in all.
        const std::vector<uint8_t> record = raw(0x4000, 28 + 3);
        const std::vector<uint8_t> header_bytes{0x56, 0x52, 0x41, 0x5A, 0xFF, 0xFF, 3,    0,
                                                4,    0,    0,    0,    0,    0,    0,    0x80,
                                                0x34, 0x12, 0,    0,    0xFF, 0xFF, 0xFF, 0xFF};
        // The flags 0x80000000 and the id 0x1234 appear little-endian at offsets 12 and 16, and
        // the size 3 appears at offset 6.
        EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + 24), header_bytes);
        std::vector<uint8_t> covered(header_bytes);
        covered.insert(covered.end(), {0x0a, 0xff, 0x42});
        // The CRC covers the header and the whole 996-byte data area, zero-filled past the data,
        // so it always spans 24 + 996 = 1020 bytes whatever the stored size.
        covered.resize(24 + 996, 0);
        EXPECT_EQ(le32(record, 24), reference_crc(covered));
        EXPECT_EQ(raw(0x4000 + 31, 1)[0], 0xFF);  // nothing written after the data

        KiroHalCryptoKey* key = kiro_hal_crypto_storage_alloc(KiroHalCryptoPartitionUser);
        ASSERT_EQ(kiro_hal_crypto_storage_read(key, KiroHalCryptoKeyTypeHmacSha256, 0x1234),
                  KiroHalCryptoStatusOk);
        EXPECT_EQ(key->address, 0x4000u);
        EXPECT_EQ(key->header.size, 3);
        EXPECT_EQ(key->header.flags, 0x80000000u);
        EXPECT_EQ(key->data[2], 0x42);
        kiro_hal_crypto_storage_free(key);
    });
}

TEST(CryptoStorage, DuplicateTypeAndIdIsRefusedAndLeavesOneRecord) {
    run([] {
        const std::vector<uint8_t> key(32, 0x11);
        EXPECT_EQ(write_record(KiroHalCryptoPartitionMain, 8, 1, 0, key), KiroHalCryptoStatusOk);
        // A second write with the same partition, type and id is refused, and nothing is written,
        // as the packed addresses below confirm.
        EXPECT_EQ(write_record(KiroHalCryptoPartitionMain, 8, 1, 0, key),
                  KiroHalCryptoStatusDuplicate);
        // Another id, another type, or the other partition are no duplicates.
        EXPECT_EQ(write_record(KiroHalCryptoPartitionMain, 8, 2, 0, key), KiroHalCryptoStatusOk);
        EXPECT_EQ(write_record(KiroHalCryptoPartitionMain, 7, 1, 0, {1}), KiroHalCryptoStatusOk);
        EXPECT_EQ(write_record(KiroHalCryptoPartitionUser, 8, 1, 0, key), KiroHalCryptoStatusOk);
        KiroHalCryptoStatus end;
        const std::vector<Listed> records = list(KiroHalCryptoPartitionMain, &end);
        EXPECT_EQ(end, KiroHalCryptoStatusNotFound);
        ASSERT_EQ(records.size(), 3u);
        // The main partition starts at 0 and records are packed back to back at 28 + 32 = 60 bytes
        // each, giving 0, 60 and 120. The refused duplicate takes no space.
        EXPECT_EQ(records[0].address, 0u);
        EXPECT_EQ(records[1].address, 28u + 32);
        EXPECT_EQ(records[2].address, 2 * (28u + 32));
    });
    // The log is read after run() returns, and the id is printed as eight hex digits.
    EXPECT_NE(cryptotest::log().find("Key with type 8 and id 0x00000001 already exists"),
              std::string::npos);
}

TEST(CryptoStorage, EmptyPartitionsListNothingAndReadNotFound) {
    run([] {
        // Erased flash must look empty in both partitions, both to the scan and to a read by type
        // and id.
        for (auto partition : {KiroHalCryptoPartitionMain, KiroHalCryptoPartitionUser}) {
            KiroHalCryptoStatus end;
            EXPECT_TRUE(list(partition, &end).empty());
            EXPECT_EQ(end, KiroHalCryptoStatusNotFound);
            KiroHalCryptoKey* key = kiro_hal_crypto_storage_alloc(partition);
            EXPECT_EQ(kiro_hal_crypto_storage_read(key, KiroHalCryptoKeyTypeEcdsaPriv256, 0x99),
                      KiroHalCryptoStatusNotFound);
            kiro_hal_crypto_storage_free(key);
        }
    });
}

TEST(CryptoStorage, WrappedKeysAreStoredRoundedOrPaddedAndNotInPlain) {
    run([] {
        // The P-224 key and both HMAC keys share the 0x5C fill, so the first 8 bytes of plain
        // serve as a search pattern for all three records.
        const std::vector<uint8_t> plain(28, 0x5C);
        ASSERT_EQ(write_record(KiroHalCryptoPartitionMain, KiroHalCryptoKeyTypeEcdsaPriv224, 3,
                               KiroHalCryptoKeyFlagWrap | 0x100, plain),
                  KiroHalCryptoStatusOk);
        // HMAC keys are wrapped with padding: 20 bytes take 32, 32 take 48.
        ASSERT_EQ(write_record(KiroHalCryptoPartitionMain, KiroHalCryptoKeyTypeHmacSha1, 3,
                               KiroHalCryptoKeyFlagWrap, std::vector<uint8_t>(20, 0x5C)),
                  KiroHalCryptoStatusOk);
        ASSERT_EQ(write_record(KiroHalCryptoPartitionMain, KiroHalCryptoKeyTypeHmacSha256, 3,
                               KiroHalCryptoKeyFlagWrap, std::vector<uint8_t>(32, 0x5C)),
                  KiroHalCryptoStatusOk);
        KiroHalCryptoKey* key = kiro_hal_crypto_storage_alloc(KiroHalCryptoPartitionMain);
        // The P-224 key is only rounded up from 28 to 32 bytes, while the 32-byte HMAC key gains a
        // full 16 bytes.
        const std::pair<KiroHalCryptoKeyType, uint16_t> expected[] = {
            {KiroHalCryptoKeyTypeEcdsaPriv224, 32},
            {KiroHalCryptoKeyTypeHmacSha1, 32},
            {KiroHalCryptoKeyTypeHmacSha256, 48},
        };
        for (const auto& [type, size] : expected) {
            ASSERT_EQ(kiro_hal_crypto_storage_read(key, type, 3), KiroHalCryptoStatusOk);
            EXPECT_EQ(key->header.size, size) << type;
            // The stored flags keep the wrap bit, which this check shows to be bit 0.
            EXPECT_EQ(key->header.flags & KiroHalCryptoKeyFlagWrap, 1u);
            // memmem is a GNU extension. Finding no 8-byte run of the plain key shows the data is
            // not stored as it was given.
            EXPECT_EQ(memmem(key->data, key->header.size, plain.data(), 8), nullptr);
        }
        kiro_hal_crypto_storage_free(key);
    });
}

TEST(CryptoStorage, ChangedDataByteFailsTheCrcButLoadsByAddress) {
    run([] {
        ASSERT_EQ(write_record(KiroHalCryptoPartitionMain, 12, 7, 0, {0x30, 0x82, 0x01}),
                  KiroHalCryptoStatusOk);
        // 0x30 with bit 0x10 cleared is 0x20, a value that programming can reach without an erase.
        const uint8_t changed = 0x30 & ~0x10;  // programming clears bits
        // Address 28 is the first data byte of the record at 0 in the main partition.
        cryptotest::flash_program(28, &changed, 1);
        KiroHalCryptoKey* key = kiro_hal_crypto_storage_alloc(KiroHalCryptoPartitionMain);
        // A read by type and id checks the CRC and refuses the record.
        EXPECT_EQ(kiro_hal_crypto_storage_read(key, KiroHalCryptoKeyTypeCrtDerEcdsa256, 7),
                  KiroHalCryptoStatusErrorCrc);
        KiroHalCryptoKey* loaded = kiro_hal_crypto_storage_alloc(KiroHalCryptoPartitionMain);
        // Loading by address returns Ok with the changed byte, so this path does not reject a CRC
        // mismatch.
        EXPECT_EQ(kiro_hal_crypto_storage_read_address(loaded, 0), KiroHalCryptoStatusOk);
        EXPECT_EQ(loaded->header.size, 3);
        EXPECT_EQ(loaded->data[0], changed);
        kiro_hal_crypto_storage_free(loaded);
        kiro_hal_crypto_storage_free(key);
    });
    EXPECT_NE(cryptotest::log().find("Error: Key CRC32 mismatch for read key"), std::string::npos);
}

// A partition takes records while header and data end before its last address.
TEST(CryptoStorage, RecordsThatWouldEndPastThePartitionAreRefusedAsStorageFull) {
    run([] {
        // 996 bytes fill the data area, so each record takes 28 + 996 = 1024 bytes, and 15 of them
        // end at 0x3C00.
        const std::vector<uint8_t> full(996, 0xA5);
        for (uint32_t id = 0; id < 15; ++id) {
            ASSERT_EQ(write_record(KiroHalCryptoPartitionMain, 12, id, 0, full),
                      KiroHalCryptoStatusOk);
        }
        // The sixteenth would end at 0x4000.
        EXPECT_EQ(write_record(KiroHalCryptoPartitionMain, 12, 15, 0, full),
                  KiroHalCryptoStatusStorageFull);
        // So would 993 bytes with the wrap flag, rounded up to 1008: the size stored counts.
        EXPECT_EQ(write_record(KiroHalCryptoPartitionMain, 12, 15, KiroHalCryptoKeyFlagWrap,
                               std::vector<uint8_t>(993, 1)),
                  KiroHalCryptoStatusStorageFull);
        // 995 bytes end at 0x3C00 + 28 + 995 = 0x3FFF, one byte short of 0x4000, so the record
        // fits.
        EXPECT_EQ(
            write_record(KiroHalCryptoPartitionMain, 12, 15, 0, std::vector<uint8_t>(995, 0xA5)),
            KiroHalCryptoStatusOk);
        // Even an empty record needs 28 bytes, and only one byte is left.
        EXPECT_EQ(write_record(KiroHalCryptoPartitionMain, 12, 16, 0, {}),
                  KiroHalCryptoStatusStorageFull);
        KiroHalCryptoStatus end;
        EXPECT_EQ(list(KiroHalCryptoPartitionMain, &end).size(), 16u);
        // With the partition full, the scan ends with StorageFull rather than NotFound.
        EXPECT_EQ(end, KiroHalCryptoStatusStorageFull);

        // The user partition runs from 0x4000 to 0x5000. Three full records end at 0x4C00, and a
        // fourth would end at 0x5000.
        for (uint32_t id = 0; id < 3; ++id) {
            ASSERT_EQ(write_record(KiroHalCryptoPartitionUser, 12, id, 0, full),
                      KiroHalCryptoStatusOk);
        }
        EXPECT_EQ(write_record(KiroHalCryptoPartitionUser, 12, 3, 0, full),
                  KiroHalCryptoStatusStorageFull);
    });
    // Both refusal messages appear in the log of the run.
    EXPECT_NE(cryptotest::log().find("Key exceeds storage limits"), std::string::npos);
    EXPECT_NE(cryptotest::log().find("No free space for key storage"), std::string::npos);
}

TEST(CryptoStorage, PublicKeyOfAStoredPrivateKey) {
    run([] {
        // d = 1 has the generator as its public point.
        std::vector<uint8_t> d(32, 0);
        d[31] = 1;
        KiroHalCryptoKey* key = kiro_hal_crypto_storage_alloc(KiroHalCryptoPartitionMain);
        key->header.type = KiroHalCryptoKeyTypeEcdsaPriv256;
        key->header.id = 5;
        key->header.flags = KiroHalCryptoKeyFlagWrap | 0x10;
        key->header.size = 32;
        std::memcpy(key->data, d.data(), d.size());
        // Derives the public point from the private key and stores it as a record of the matching
        // public type under the same id.
        ASSERT_EQ(kiro_hal_crypto_storage_gen_asymmetric_pub_key(key), KiroHalCryptoStatusOk);
        kiro_hal_crypto_storage_free(key);

        KiroHalCryptoKey* public_key = kiro_hal_crypto_storage_alloc(KiroHalCryptoPartitionMain);
        ASSERT_EQ(kiro_hal_crypto_storage_read(public_key, KiroHalCryptoKeyTypeEcdsaPub256, 5),
                  KiroHalCryptoStatusOk);
        EXPECT_EQ(public_key->header.size, 65);
        EXPECT_EQ(public_key->header.flags, 0x10u);  // the wrap bit dropped
        // Builds the expected value independently with mbedtls: the P-256 generator in
        // uncompressed form, one format byte plus a 32-byte X and a 32-byte Y, 65 bytes in all.
        mbedtls_ecp_group group;
        mbedtls_ecp_group_init(&group);
        mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1);
        uint8_t generator[65];
        size_t length = 0;
        mbedtls_ecp_point_write_binary(&group, &group.G, MBEDTLS_ECP_PF_UNCOMPRESSED, &length,
                                       generator, sizeof generator);
        mbedtls_ecp_group_free(&group);
        EXPECT_EQ(std::memcmp(public_key->data, generator, 65), 0);
        kiro_hal_crypto_storage_free(public_key);

        // A P-224 key gives a 57-byte type 9 record.
        KiroHalCryptoKey* small = kiro_hal_crypto_storage_alloc(KiroHalCryptoPartitionUser);
        small->header.type = KiroHalCryptoKeyTypeEcdsaPriv224;
        small->header.id = 5;
        small->header.size = 28;
        // The private scalar ends in 7, and 57 = 1 + 2 × 28 bytes for the uncompressed P-224
        // point.
        small->data[27] = 7;
        ASSERT_EQ(kiro_hal_crypto_storage_gen_asymmetric_pub_key(small), KiroHalCryptoStatusOk);
        ASSERT_EQ(kiro_hal_crypto_storage_read(small, KiroHalCryptoKeyTypeEcdsaPub224, 5),
                  KiroHalCryptoStatusOk);
        EXPECT_EQ(small->header.size, 57);
        kiro_hal_crypto_storage_free(small);
    });
}

// Headers in the user partition, written raw.
struct RawHeader {
    uint32_t address;
    uint32_t magic;
    uint16_t size;
};

// Programs only a header through raw flash writes, leaving the CRC and the data erased. The type
// is fixed at 12 and the id is the header's address, so each header can be looked up.
void program_header(const RawHeader& header) {
    KiroHalCryptoKeyHeader bytes{};
    std::memset(&bytes, 0, sizeof bytes);
    bytes.magic_number = header.magic;
    bytes.size = header.size;
    bytes.type = 12;
    bytes.id = header.address;
    cryptotest::flash_program(header.address, &bytes, sizeof bytes);
}

struct CorruptCase {
    const char* name;
    std::vector<RawHeader> headers;
    size_t listed;  // records listed before the scan stops with Fail
};

// Garbage never makes the scan read past the partition or a record's buffer: each stops with
// Fail where the corruption starts, and nothing can be appended after it.
TEST(CryptoStorage, CorruptPartitionsStopTheScan) {
    run([] {
        // 997 is one byte beyond the 996-byte data area. After a record holding 4 bytes, 28 + 4 =
        // 0x20 puts the next header at 0x4020. In the straddling case, three 1024-byte records and
        // then 28 + 900 bytes reach 0x4FA0, where a 228-byte record would end at 0x5084, past
        // 0x5000.
        const std::vector<CorruptCase> cases = {
            {"garbage magic first", {{0x4000, 0x12345678, 4}}, 0},
            {"size beyond the data area", {{0x4000, KIRO_HAL_CRYPTO_KEY_MAGIC, 997}}, 0},
            {"size beyond the partition", {{0x4000, KIRO_HAL_CRYPTO_KEY_MAGIC, 0xFFF0}}, 0},
            {"garbage after a record",
             {{0x4000, KIRO_HAL_CRYPTO_KEY_MAGIC, 4}, {0x4020, 0x00FFFFFF, 0}},
             1},
            {"record straddling the end",
             {{0x4000, KIRO_HAL_CRYPTO_KEY_MAGIC, 996},
              {0x4400, KIRO_HAL_CRYPTO_KEY_MAGIC, 996},
              {0x4800, KIRO_HAL_CRYPTO_KEY_MAGIC, 996},
              {0x4C00, KIRO_HAL_CRYPTO_KEY_MAGIC, 900},
              {0x4FA0, KIRO_HAL_CRYPTO_KEY_MAGIC, 200}},
             4},
        };
        for (const CorruptCase& corrupt : cases) {
            SCOPED_TRACE(corrupt.name);
            // Erasing the whole 0x1000-byte user partition before each case removes the previous
            // case's headers, since programming can only clear bits.
            ASSERT_EQ(sl_si91x_command_to_write_common_flash(0x4000, nullptr, 0x1000,
                                                             SL_SI91X_COMMON_FLASH_ERASE),
                      SL_STATUS_OK);
            for (const RawHeader& header : corrupt.headers)
                program_header(header);
            KiroHalCryptoStatus end;
            EXPECT_EQ(list(KiroHalCryptoPartitionUser, &end).size(), corrupt.listed);
            EXPECT_EQ(end, KiroHalCryptoStatusFail);
            const RawHeader& last = corrupt.headers.back();
            KiroHalCryptoKey* key = kiro_hal_crypto_storage_alloc(KiroHalCryptoPartitionUser);
            // program_header stores the address as the id, so this looks up the last header
            // written.
            const KiroHalCryptoStatus read =
                kiro_hal_crypto_storage_read(key, KiroHalCryptoKeyTypeCrtDerEcdsa256, last.address);
            // Either status is accepted, as long as the lookup does not succeed.
            EXPECT_TRUE(read == KiroHalCryptoStatusFail || read == KiroHalCryptoStatusNotFound);
            kiro_hal_crypto_storage_free(key);
            // No append is accepted once the scan cannot reach a clean end.
            EXPECT_NE(write_record(KiroHalCryptoPartitionUser, 0, 1, 0, std::vector<uint8_t>(16)),
                      KiroHalCryptoStatusOk);
        }
    });
}

}  // namespace
