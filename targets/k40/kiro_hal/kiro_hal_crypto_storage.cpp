/*
 * Keeps key records one after another in a partition of the NWP's common flash and finds them by
 * walking headers from the partition start. scan is the shared walk. write asks find_empty_slot,
 * which scans for a duplicate and for the first erased header, then checks that the whole span the
 * record will take reads 0xFF. write then zero-pads the data, wraps it when flagged, computes the
 * CRC, writes the header and then the data, and reads the record back through read_address to
 * compare. read scans to the (type, id) match and checks the CRC, while get_next_key steps on from
 * the address the object last held.
 */
#include "kiro_hal/kiro_hal_crypto_storage.h"

#include <cstdlib>
#include <cstring>

#include "kiro/core/check.h"
#include "kiro/core/log.h"
#include "kiro_hal/kiro_hal_crypto.h"
#include "platform/sl_si91x_crypto.h"
#include "platform/sl_si91x_flash.h"
#include "toolbox_k40/crc32_calc.h"

namespace {

constexpr const char* kTag = "KiroHalCryptoStorage";
constexpr uint32_t kHeaderSize = sizeof(KiroHalCryptoKeyHeader);
// The CRC covers the header only up to crc32: with the packed 28-byte header that is bytes 0-23.
constexpr uint32_t kCrcHeaderBytes = offsetof(KiroHalCryptoKeyHeader, crc32);
// This is the largest single random request and also the size of the scratch buffer gen_random_buf
// allocates.
constexpr size_t kRandomMax = 1024;
// This is the number of calls made in all while the generator keeps reporting that it is not
// ready.
constexpr uint32_t kRandomAttempts = 10;
// The generator's programming key, fixed in the firmware: it personalises the generator's
// output and is not a secret.
constexpr uint32_t kTrngKey[4] = {0x2d30346b, 0x676e7274, 0x79656b2d, 0x3130762d};

// An inclusive address range in common flash.
struct Bounds {
    uint32_t first;
    uint32_t last;  // the partition's last address
};

// The ranges are fixed: Main spans 16 KiB (0x0000-0x3FFF) and User 4 KiB (0x4000-0x4FFF). Any
// other value fails the check.
Bounds bounds(KiroHalCryptoPartition partition) {
    kiro_check(partition < KiroHalCryptoPartitionMax);
    return partition == KiroHalCryptoPartitionMain ? Bounds{0x0000, 0x3FFF}
                                                   : Bounds{0x4000, 0x4FFF};
}

// Whether a header starting at `position` fits before the partition's last address.
bool header_fits(uint64_t position, const Bounds& partition) {
    // For Main, a header at 0x3FE0 ends at 0x3FFC, which is within 0x3FFF, so it fits. One at
    // 0x3FE4 reaches 0x4000 and does not.
    return position + kHeaderSize <= partition.last;
}

// The HMAC types are the contiguous values 3 to 6. wrap_data relies on this to turn a type into a
// KiroHalCryptoHmacShaMode: 3 - 3 gives Sha1 and 6 - 3 gives Sha512.
bool is_hmac(uint32_t type) {
    return type >= KiroHalCryptoKeyTypeHmacSha1 && type <= KiroHalCryptoKeyTypeHmacSha512;
}

bool flash_read(uint32_t address, void* buffer, uint32_t length) {
    const sl_status_t status =
        sl_si91x_command_to_read_common_flash(address, length, static_cast<uint8_t*>(buffer));
    if (status == SL_STATUS_OK)
        return true;
    kiro_log_print_format(KiroLogLevelError, kTag, "Failed to read from NWP flash: 0x%08lx\r\n",
                          static_cast<unsigned long>(status));
    return false;
}

// The length is narrowed to 16 bits for the command. Callers pass either the 28-byte header or at
// most the 996-byte data area.
bool flash_write(uint32_t address, const void* data, uint32_t length) {
    const sl_status_t status = sl_si91x_command_to_write_common_flash(
        address, static_cast<const uint8_t*>(data), static_cast<uint16_t>(length),
        SL_SI91X_COMMON_FLASH_WRITE);
    if (status == SL_STATUS_OK)
        return true;
    kiro_log_print_format(KiroLogLevelError, kTag, "Failed to write to NWP flash: 0x%08lx\r\n",
                          static_cast<unsigned long>(status));
    return false;
}

// A header that is neither a record nor erased flash, or that claims more data than a record
// holds, means the partition is corrupt: the scan stops there.
bool is_corrupt(const KiroHalCryptoKeyHeader& header) {
    // Erased flash reads 0xFFFFFFFF and marks the end of the records, not corruption.
    if (header.magic_number == KIRO_HAL_CRYPTO_KEY_ERASED)
        return false;
    return header.magic_number != KIRO_HAL_CRYPTO_KEY_MAGIC ||
           header.size > KIRO_HAL_CRYPTO_KEY_DATA_SIZE;
}

void log_corrupt(uint32_t position) {
    kiro_log_print_format(KiroLogLevelError, kTag, "Corrupt key record at 0x%08lx",
                          static_cast<unsigned long>(position));
}

// The CRC runs over the full 996-byte data area, not just `size` bytes, so every byte past `size`
// must be zero both when the record is written and when it is read.
uint32_t record_crc(const KiroHalCryptoKey* key) {
    const uint32_t crc = crc32_calc_buffer(0, &key->header, kCrcHeaderBytes);
    return crc32_calc_buffer(crc, key->data, KIRO_HAL_CRYPTO_KEY_DATA_SIZE);
}

// Walks the records from the partition start. Stops at the first record matching (type, id)
// (Duplicate), at erased flash (NotFound, `position` there), when no header fits (StorageFull,
// `position` there), or at a read failure or corruption (Fail).
KiroHalCryptoStatus scan(KiroHalCryptoPartition partition, uint32_t type, uint32_t id,
                         uint32_t* position) {
    const Bounds limits = bounds(partition);
    // The position is 64-bit, so adding a record size is compared against the partition end
    // without wrapping.
    uint64_t at = limits.first;
    for (;;) {
        *position = static_cast<uint32_t>(at);
        if (!header_fits(at, limits))
            return KiroHalCryptoStatusStorageFull;
        KiroHalCryptoKeyHeader header;
        if (!flash_read(*position, &header, kHeaderSize))
            return KiroHalCryptoStatusFail;
        // Corruption is tested first. Because is_corrupt lets erased headers through, the tests
        // below only ever see an erased header or a valid one.
        if (is_corrupt(header)) {
            log_corrupt(*position);
            return KiroHalCryptoStatusFail;
        }
        if (header.magic_number == KIRO_HAL_CRYPTO_KEY_ERASED)
            return KiroHalCryptoStatusNotFound;
        // write treats this match as a conflict, while read treats it as the record to load.
        if (header.type == type && header.id == id)
            return KiroHalCryptoStatusDuplicate;
        // This moves to the next record. For example, a record at 0x0000 with size 32 leads to
        // 0x003C (28 + 32 = 60).
        at += kHeaderSize + header.size;
    }
}

// Replaces the key's data by its wrapped form.
void wrap_data(KiroHalCryptoKey* key) {
    // The 16 bytes beyond the data area leave room for the padding that HMAC wrapping adds; 996
    // bytes pad to 1008.
    uint8_t* wrapped = static_cast<uint8_t*>(calloc(1, KIRO_HAL_CRYPTO_KEY_DATA_SIZE + 16));
    kiro_check(wrapped != nullptr);
    const uint32_t wrapped_size =
        kiro_hal_crypto_storage_wrapped_size(key->header.type, key->header.size);
    // The wrapped form must fit the object's buffer. For example, a 24-byte AES-192 key wraps to
    // 32 bytes.
    kiro_check(wrapped_size <= key->length);
    if (is_hmac(key->header.type)) {
        size_t reported = 0;
        const auto mode =
            static_cast<KiroHalCryptoHmacShaMode>(key->header.type - KiroHalCryptoKeyTypeHmacSha1);
        kiro_hal_crypto_hmac_wrap_key(key->header.size, key->data, mode, wrapped, &reported);
        kiro_check(reported == wrapped_size);
    } else {
        // A non-HMAC key is wrapped over its rounded-up size, so the zero padding that write laid
        // past `size` is wrapped with it.
        kiro_hal_crypto_wrap_key(wrapped_size, key->data, wrapped);
    }
    // The plain key is erased from the whole buffer before the wrapped bytes go in, so no plain
    // byte survives past the new size.
    std::memset(key->data, 0, key->length);
    std::memcpy(key->data, wrapped, wrapped_size);
    // From here on, `size` is the wrapped size, and the CRC and the flash write both use it.
    key->header.size = static_cast<uint16_t>(wrapped_size);
    std::memset(wrapped, 0, KIRO_HAL_CRYPTO_KEY_DATA_SIZE + 16);
    free(wrapped);
}

// Reads the record back into a fresh object and compares the header and the full data area byte
// for byte. A read error passes through unchanged, and any difference becomes FailWrite. The
// temporary object is erased and freed on every path.
KiroHalCryptoStatus verify_written(const KiroHalCryptoKey* key, uint32_t position) {
    KiroHalCryptoKey* back = kiro_hal_crypto_storage_alloc(key->partition);
    KiroHalCryptoStatus status = kiro_hal_crypto_storage_read_address(back, position);
    if (status == KiroHalCryptoStatusOk &&
        (std::memcmp(&back->header, &key->header, kHeaderSize) != 0 ||
         std::memcmp(back->data, key->data, KIRO_HAL_CRYPTO_KEY_DATA_SIZE) != 0)) {
        kiro_log_print_format(KiroLogLevelError, kTag, "Failed to write key\r\n");
        status = KiroHalCryptoStatusFailWrite;
    }
    kiro_hal_crypto_storage_free(back);
    return status;
}

}  // namespace

uint32_t kiro_hal_crypto_storage_wrapped_size(uint32_t type, uint32_t size) {
    if (is_hmac(type))
        return static_cast<uint32_t>(kiro_hal_crypto_hmac_wrapped_size(size));
    // Sizes round up to a multiple of 16: 28 gives 32, 32 stays 32, and 0 stays 0.
    return (size + 15) / 16 * 16;
}

KiroHalCryptoKey* kiro_hal_crypto_storage_alloc(KiroHalCryptoPartition partition) {
    kiro_check(partition < KiroHalCryptoPartitionMax);
    // calloc zeroes everything, so only the non-zero fields are set below. A flags value of 0
    // means the key is not wrapped.
    auto* key = static_cast<KiroHalCryptoKey*>(calloc(1, sizeof(KiroHalCryptoKey)));
    kiro_check(key != nullptr);
    key->data = static_cast<uint8_t*>(calloc(1, KIRO_HAL_CRYPTO_KEY_DATA_SIZE));
    kiro_check(key->data != nullptr);
    key->header.magic_number = KIRO_HAL_CRYPTO_KEY_MAGIC;
    key->header.reserved = 0xFFFF;
    key->header.reserved1 = 0xFFFFFFFF;
    key->length = KIRO_HAL_CRYPTO_KEY_DATA_SIZE;
    key->partition = partition;
    // With no address yet, get_next_key starts at the partition's first record.
    key->address = KIRO_HAL_CRYPTO_KEY_NO_ADDRESS;
    return key;
}

void kiro_hal_crypto_storage_free(KiroHalCryptoKey* key) {
    kiro_check(key);
    // The key material is erased before the memory is released.
    std::memset(key->data, 0, key->length);
    std::memset(&key->header, 0, kHeaderSize);
    free(key->data);
    free(key);
}

KiroHalCryptoStatus kiro_hal_crypto_storage_check_key_slot_is_free(KiroHalCryptoKey* key,
                                                                   uint32_t address_start,
                                                                   uint32_t address_max) {
    kiro_check(key);
    kiro_check(address_start <= address_max);
    // Flash is checked in 64-byte reads, with the last read shortened. For example, [0x100, 0x150)
    // reads 64 bytes and then 16. An empty range is Ok. A read failure or any byte other than 0xFF
    // gives Fail.
    uint8_t chunk[64];
    for (uint32_t at = address_start; at < address_max; at += sizeof chunk) {
        const uint32_t length = address_max - at < sizeof chunk
                                    ? address_max - at
                                    : static_cast<uint32_t>(sizeof chunk);
        if (!flash_read(at, chunk, length))
            return KiroHalCryptoStatusFail;
        for (uint32_t i = 0; i < length; ++i) {
            if (chunk[i] != 0xFF)
                return KiroHalCryptoStatusFail;
        }
    }
    return KiroHalCryptoStatusOk;
}

KiroHalCryptoStatus kiro_hal_crypto_storage_find_empty_slot(KiroHalCryptoKey* key,
                                                            uint32_t* address) {
    kiro_check(key);
    kiro_check(address);
    const Bounds limits = bounds(key->partition);
    uint32_t position = 0;
    const KiroHalCryptoStatus found =
        scan(key->partition, key->header.type, key->header.id, &position);
    // StorageFull and NotFound from the walk both leave `position` at the end of the records, so
    // only Duplicate and Fail stop here.
    if (found == KiroHalCryptoStatusDuplicate || found == KiroHalCryptoStatusFail)
        return found;
    if (uint64_t{position} + kHeaderSize >= limits.last)
        return KiroHalCryptoStatusStorageFull;
    // The room the record takes once stored, wrapped or not.
    const uint32_t stored =
        (key->header.flags & KiroHalCryptoKeyFlagWrap) != 0
            ? kiro_hal_crypto_storage_wrapped_size(key->header.type, key->header.size)
            : key->header.size;
    // For example, a 65-byte public key at 0x3F80 in Main ends at 0x3F80 + 28 + 65 = 0x3FDD, which
    // is within 0x3FFF.
    const uint32_t end = position + kHeaderSize + stored;
    if (end > limits.last) {
        kiro_log_print_format(KiroLogLevelError, kTag, "Key exceeds storage limits");
        return KiroHalCryptoStatusStorageFull;
    }
    // The span past the end marker must also read erased. Leftover bytes make the slot fail
    // instead of being written over.
    const KiroHalCryptoStatus free_status =
        kiro_hal_crypto_storage_check_key_slot_is_free(key, position, end);
    if (free_status == KiroHalCryptoStatusOk)
        *address = position;
    return free_status;
}

KiroHalCryptoStatus kiro_hal_crypto_storage_write(KiroHalCryptoKey* key) {
    kiro_check(key);
    // The caller's `size` may not exceed the 996-byte buffer, which the padding and the CRC below
    // assume.
    kiro_check(key->header.size <= key->length);
    kiro_check(key->header.magic_number == KIRO_HAL_CRYPTO_KEY_MAGIC);
    uint32_t position = 0;
    const KiroHalCryptoStatus found = kiro_hal_crypto_storage_find_empty_slot(key, &position);
    if (found == KiroHalCryptoStatusDuplicate) {
        kiro_log_print_format(
            KiroLogLevelError, kTag, "Key with type %d and id 0x%08lx already exists",
            static_cast<int>(key->header.type), static_cast<unsigned long>(key->header.id));
        return found;
    }
    if (found == KiroHalCryptoStatusStorageFull) {
        kiro_log_print_format(KiroLogLevelError, kTag, "No free space for key storage");
        return found;
    }
    if (found != KiroHalCryptoStatusOk) {
        kiro_log_print_format(KiroLogLevelError, kTag,
                              "Failed to find a clean place for key storage: %d", found);
        return found;
    }
    // The data area beyond `size` is zero: what is wrapped (rounded up) and what the CRC covers.
    std::memset(key->data + key->header.size, 0, key->length - key->header.size);
    // Wrapping follows the padding and precedes the CRC, so the CRC protects the bytes that are
    // actually stored.
    if ((key->header.flags & KiroHalCryptoKeyFlagWrap) != 0)
        wrap_data(key);
    key->header.crc32 = record_crc(key);
    // The header goes first and then `size` data bytes. A zero-size record writes only its header.
    if (!flash_write(position, &key->header, kHeaderSize) ||
        (key->header.size > 0 &&
         !flash_write(position + kHeaderSize, key->data, key->header.size))) {
        return KiroHalCryptoStatusFail;
    }
    const KiroHalCryptoStatus verified = verify_written(key, position);
    if (verified != KiroHalCryptoStatusOk)
        return verified;
    // The object takes the address only after the read-back matches, so any failure leaves
    // key->address as it was.
    key->address = position;
    return KiroHalCryptoStatusOk;
}

KiroHalCryptoStatus kiro_hal_crypto_storage_read_address(KiroHalCryptoKey* key, uint32_t address) {
    kiro_check(key);
    const Bounds limits = bounds(key->partition);
    // Addresses below the partition, or where no header fits, are rejected before flash is
    // touched.
    if (address < limits.first || !header_fits(address, limits)) {
        log_corrupt(address);
        return KiroHalCryptoStatusFail;
    }
    KiroHalCryptoKeyHeader header;
    if (!flash_read(address, &header, kHeaderSize))
        return KiroHalCryptoStatusFail;
    // The data must end inside the partition and fit the buffer.
    if (is_corrupt(header) || header.magic_number != KIRO_HAL_CRYPTO_KEY_MAGIC ||
        header.size > key->length ||
        uint64_t{address} + kHeaderSize + header.size > uint64_t{limits.last} + 1) {
        log_corrupt(address);
        return KiroHalCryptoStatusFail;
    }
    key->header = header;
    // The buffer is cleared before loading, so bytes past `size` are zero, as the CRC check in
    // read expects.
    std::memset(key->data, 0, key->length);
    if (header.size > 0 && !flash_read(address + kHeaderSize, key->data, header.size))
        return KiroHalCryptoStatusFail;
    return KiroHalCryptoStatusOk;
}

KiroHalCryptoStatus kiro_hal_crypto_storage_read(KiroHalCryptoKey* key, KiroHalCryptoKeyType type,
                                                 uint32_t id) {
    kiro_check(key);
    uint32_t position = 0;
    KiroHalCryptoStatus status = scan(key->partition, type, id, &position);
    // The stop position is stored even when nothing matches. key->address then points at the free
    // space or at the partition end.
    key->address = position;
    if (status == KiroHalCryptoStatusStorageFull)
        return KiroHalCryptoStatusNotFound;
    if (status != KiroHalCryptoStatusDuplicate)
        return status;
    status = kiro_hal_crypto_storage_read_address(key, position);
    if (status != KiroHalCryptoStatusOk)
        return status;
    // Only this path checks the CRC. read_address and get_next_key load records unchecked.
    if (record_crc(key) != key->header.crc32) {
        kiro_log_print_format(KiroLogLevelError, kTag,
                              "Error: Key CRC32 mismatch for read key\r\n");
        return KiroHalCryptoStatusErrorCrc;
    }
    return KiroHalCryptoStatusOk;
}

KiroHalCryptoStatus kiro_hal_crypto_storage_get_next_key(KiroHalCryptoKey* key) {
    kiro_check(key);
    kiro_check(key->header.magic_number == KIRO_HAL_CRYPTO_KEY_MAGIC);
    const Bounds limits = bounds(key->partition);
    // The step uses the held header's size. For example, a record at 0x0040 with size 65 leads to
    // 0x0040 + 28 + 65 = 0x009D. This is why the caller must not change `size` between calls.
    const uint64_t next = key->address == KIRO_HAL_CRYPTO_KEY_NO_ADDRESS
                              ? limits.first
                              : uint64_t{key->address} + kHeaderSize + key->header.size;
    if (!header_fits(next, limits))
        return KiroHalCryptoStatusStorageFull;
    const auto position = static_cast<uint32_t>(next);
    KiroHalCryptoKeyHeader header;
    if (!flash_read(position, &header, kHeaderSize))
        return KiroHalCryptoStatusFail;
    // An erased header ends the iteration. Any other header goes through read_address, which
    // reports a corrupt one as Fail.
    if (header.magic_number == KIRO_HAL_CRYPTO_KEY_ERASED)
        return KiroHalCryptoStatusNotFound;
    const KiroHalCryptoStatus status = kiro_hal_crypto_storage_read_address(key, position);
    // On failure the object stays at its previous record.
    if (status == KiroHalCryptoStatusOk)
        key->address = position;
    return status;
}

KiroHalCryptoStatus kiro_hal_crypto_storage_gen_random_buf(uint8_t* buf, size_t size) {
    kiro_check(buf);
    kiro_check(size >= 1 && size <= kRandomMax);
    // The entropy check and the key programming are done for every request, before any numbers are
    // drawn.
    sl_status_t status = sl_si91x_trng_entropy();
    if (status != SL_STATUS_OK) {
        kiro_log_print_format(KiroLogLevelError, kTag, "Failed to check TRNG entropy: 0x%08lx\r\n",
                              static_cast<unsigned long>(status));
        return KiroHalCryptoStatusFail;
    }
    status = sl_si91x_trng_program_key(kTrngKey, 4);
    if (status != SL_STATUS_OK) {
        kiro_log_print_format(KiroLogLevelError, kTag, "Failed to program TRNG key: 0x%08lx\r\n",
                              static_cast<unsigned long>(status));
        return KiroHalCryptoStatusFail;
    }
    uint32_t* words =
        static_cast<uint32_t*>(calloc(kRandomMax / sizeof(uint32_t), sizeof(uint32_t)));
    kiro_check(words != nullptr);
    uint32_t attempts = 0;
    // The call is repeated only while the generator reports not ready. Any other status ends the
    // loop at once.
    do {
        status = sl_si91x_trng_get_random_num(words, static_cast<uint16_t>(size));
    } while (status == SL_STATUS_SI91X_TRNG_NOT_READY && ++attempts < kRandomAttempts);
    if (status == SL_STATUS_OK)
        std::memcpy(buf, words, size);
    // The scratch buffer is erased whether or not the request succeeded.
    std::memset(words, 0, kRandomMax);
    free(words);
    if (status != SL_STATUS_OK) {
        kiro_log_print_format(KiroLogLevelError, kTag, "Failed to get random numbers: 0x%08lx\r\n",
                              static_cast<unsigned long>(status));
        return KiroHalCryptoStatusFail;
    }
    return KiroHalCryptoStatusOk;
}
