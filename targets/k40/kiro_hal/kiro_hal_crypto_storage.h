#pragma once
// The key storage: device keys, certificates, CSRs and Matter credentials kept as records in the
// NWP's common flash, each protected by a CRC-32 and optionally wrapped by the NWP. Records are
// appended and never rewritten; emptying a partition is the key-storage command's job.
//
// A record: a 28-byte header (KiroHalCryptoKeyHeader, little-endian) and `size` data bytes;
// records follow one another from the partition start, and the first header that reads erased
// (magic 0xFFFFFFFF) marks the free space.
#include <cstddef>
#include <cstdint>

typedef enum : uint32_t {
    KiroHalCryptoKeyTypeAes128 = 0,
    KiroHalCryptoKeyTypeAes192 = 1,
    KiroHalCryptoKeyTypeAes256 = 2,
    KiroHalCryptoKeyTypeHmacSha1 = 3,
    KiroHalCryptoKeyTypeHmacSha256 = 4,
    KiroHalCryptoKeyTypeHmacSha384 = 5,
    KiroHalCryptoKeyTypeHmacSha512 = 6,
    KiroHalCryptoKeyTypeEcdsaPriv224 = 7,
    KiroHalCryptoKeyTypeEcdsaPriv256 = 8,
    KiroHalCryptoKeyTypeEcdsaPub224 = 9,
    KiroHalCryptoKeyTypeEcdsaPub256 = 10,
    KiroHalCryptoKeyTypeCsrDerEcdsa256 = 11,
    KiroHalCryptoKeyTypeCrtDerEcdsa256 = 12,
    KiroHalCryptoKeyTypeMatterAttestation = 13,
    KiroHalCryptoKeyTypeMatterSetup = 14,
    KiroHalCryptoKeyTypeMatterDeviceInfo = 15,
    KiroHalCryptoKeyTypeNone = 0xFFFFFFFF,
} KiroHalCryptoKeyType;

// Only bit 0 has a meaning; the other bits are stored unchanged.
typedef enum : uint32_t {
    KiroHalCryptoKeyFlagWrap = 1,  // the record holds the key wrapped by the NWP
    KiroHalCryptoKeyFlagNone = 0xFFFFFFFF,
} KiroHalCryptoKeyFlag;

typedef enum : uint8_t {
    KiroHalCryptoPartitionMain = 0,  // common flash 0x0000 to 0x3FFF
    KiroHalCryptoPartitionUser = 1,  // common flash 0x4000 to 0x4FFF
    KiroHalCryptoPartitionMax = 2,
} KiroHalCryptoPartition;

typedef enum : uint8_t {
    KiroHalCryptoStatusOk = 0,
    KiroHalCryptoStatusFail = 1,         // flash access or crypto failure, or a corrupt partition
    KiroHalCryptoStatusFailWrite = 2,    // read-back after write differs
    KiroHalCryptoStatusStorageFull = 3,  // no room left in the partition
    KiroHalCryptoStatusDuplicate = 4,    // a record with this type and id exists
    KiroHalCryptoStatusNotFound = 5,     // no such record / end of records
    KiroHalCryptoStatusErrorCrc = 6,     // CRC mismatch on read
} KiroHalCryptoStatus;

constexpr uint32_t KIRO_HAL_CRYPTO_KEY_MAGIC = 0x5A415256;  // "ZARV" read big-endian
constexpr uint32_t KIRO_HAL_CRYPTO_KEY_ERASED = 0xFFFFFFFF;
constexpr uint16_t KIRO_HAL_CRYPTO_KEY_DATA_SIZE = 996;
constexpr uint32_t KIRO_HAL_CRYPTO_KEY_NO_ADDRESS = 0xFFFFFFFF;

#pragma pack(push, 1)
typedef struct {
    uint32_t magic_number;
    uint16_t reserved;   // 0xFFFF
    uint16_t size;       // data bytes after the header
    uint32_t type;       // KiroHalCryptoKeyType
    uint32_t flags;      // KiroHalCryptoKeyFlag bits
    uint32_t id;         // (type, id) is unique within a partition
    uint32_t reserved1;  // 0xFFFFFFFF
    uint32_t crc32;      // over bytes 0-23 and the 996-byte zero-padded data area
} KiroHalCryptoKeyHeader;
#pragma pack(pop)
static_assert(sizeof(KiroHalCryptoKeyHeader) == 28);

typedef struct {
    KiroHalCryptoKeyHeader header;
    uint16_t length;  // capacity of `data`: 996
    uint8_t* data;
    KiroHalCryptoPartition partition;
    uint32_t address;  // flash address of the record last read or written; 0xFFFFFFFF before
} KiroHalCryptoKey;

// A key object for `partition`: header preset (magic, reserved fields, everything else 0), a
// zeroed 996-byte data buffer, no address.
KiroHalCryptoKey* kiro_hal_crypto_storage_alloc(KiroHalCryptoPartition partition);
// Zeroes the data buffer and the header, then releases both.
void kiro_hal_crypto_storage_free(KiroHalCryptoKey* key);

// Appends the record the caller filled (type, id, flags, size, data), wrapping it first when
// flags has KiroHalCryptoKeyFlagWrap, and reads it back.
KiroHalCryptoStatus kiro_hal_crypto_storage_write(KiroHalCryptoKey* key);
// Loads the record (type, id) of the key's partition and checks its CRC.
KiroHalCryptoStatus kiro_hal_crypto_storage_read(KiroHalCryptoKey* key, KiroHalCryptoKeyType type,
                                                 uint32_t id);
// Loads the record at `address`, without CRC check.
KiroHalCryptoStatus kiro_hal_crypto_storage_read_address(KiroHalCryptoKey* key, uint32_t address);
// Loads the record after the one the key holds (the first one while it has no address).
// NotFound or StorageFull end the iteration.
KiroHalCryptoStatus kiro_hal_crypto_storage_get_next_key(KiroHalCryptoKey* key);
// Where a new record of the key's type, id and size would go.
KiroHalCryptoStatus kiro_hal_crypto_storage_find_empty_slot(KiroHalCryptoKey* key,
                                                            uint32_t* address);
// Ok when every byte of [address_start, address_max) reads erased.
KiroHalCryptoStatus kiro_hal_crypto_storage_check_key_slot_is_free(KiroHalCryptoKey* key,
                                                                   uint32_t address_start,
                                                                   uint32_t address_max);
// Derives the public key of the (plain) ECDSA private key the object holds and stores it as a
// record of type 9 or 10 with the same id.
KiroHalCryptoStatus kiro_hal_crypto_storage_gen_asymmetric_pub_key(KiroHalCryptoKey* key);
// Creates a certificate signing request for the plain P-256 key the object holds and stores it
// as a type 11 record with the same id.
KiroHalCryptoStatus kiro_hal_crypto_storage_gen_csr_der_ecdsa256(KiroHalCryptoKey* key,
                                                                 const char* subject_name);
// Fills 1 to 1024 bytes from the NWP's true random generator.
KiroHalCryptoStatus kiro_hal_crypto_storage_gen_random_buf(uint8_t* buf, size_t size);
// The size a record of `type` and `size` data bytes takes in flash once wrapped.
uint32_t kiro_hal_crypto_storage_wrapped_size(uint32_t type, uint32_t size);
