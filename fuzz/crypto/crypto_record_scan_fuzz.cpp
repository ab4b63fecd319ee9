// The key storage over untrusted common flash: the input is the key area (short inputs are padded
// with erased bytes). Listing, reading and appending in both partitions must never read outside
// the area or a record's buffer, and what is appended must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fuzz_support.h"
#include "kiro_hal/kiro_hal_crypto_storage.h"

namespace {

void list(KiroHalCryptoPartition partition) {
    KiroHalCryptoKey* key = kiro_hal_crypto_storage_alloc(partition);
    // Every record at least a header long: a partition holds few enough to end the walk.
    for (int records = 0; kiro_hal_crypto_storage_get_next_key(key) == KiroHalCryptoStatusOk;
         ++records) {
        if (records > 0x4000 / 28)
            abort();
    }
    kiro_hal_crypto_storage_free(key);
}

void read(KiroHalCryptoPartition partition, uint32_t type, uint32_t id) {
    KiroHalCryptoKey* key = kiro_hal_crypto_storage_alloc(partition);
    kiro_hal_crypto_storage_read(key, static_cast<KiroHalCryptoKeyType>(type), id);
    kiro_hal_crypto_storage_free(key);
}

void append(KiroHalCryptoPartition partition, uint32_t type, uint32_t id, uint32_t flags,
            uint16_t size) {
    KiroHalCryptoKey* key = kiro_hal_crypto_storage_alloc(partition);
    key->header.type = type;
    key->header.id = id;
    key->header.flags = flags;
    key->header.size = size;
    std::memset(key->data, 0xC3, size);
    if (kiro_hal_crypto_storage_write(key) == KiroHalCryptoStatusOk) {
        KiroHalCryptoKey* back = kiro_hal_crypto_storage_alloc(partition);
        if (kiro_hal_crypto_storage_read(back, static_cast<KiroHalCryptoKeyType>(type), id) !=
                KiroHalCryptoStatusOk ||
            back->address != key->address) {
            abort();
        }
        kiro_hal_crypto_storage_free(back);
    }
    kiro_hal_crypto_storage_free(key);
}

uint32_t word_at(const uint8_t* input, size_t size, size_t at) {
    uint32_t value = 0;
    if (at + 4 <= size)
        std::memcpy(&value, input + at, 4);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    cryptofuzz::flash_load(input, size);
    for (auto partition : {KiroHalCryptoPartitionMain, KiroHalCryptoPartitionUser}) {
        list(partition);
        // A type and id the flash itself names (the first header's), and one it does not.
        const uint32_t base = partition == KiroHalCryptoPartitionMain ? 0 : 0x4000;
        read(partition, word_at(input, size, base + 8), word_at(input, size, base + 16));
        read(partition, KiroHalCryptoKeyTypeEcdsaPriv256, 0xFFFF0000);
        append(partition, KiroHalCryptoKeyTypeHmacSha256, 0xFFFF0001, KiroHalCryptoKeyFlagWrap,
               static_cast<uint16_t>(word_at(input, size, 0x4FF0) % 980 + 1));
        append(partition, KiroHalCryptoKeyTypeCrtDerEcdsa256, 0xFFFF0002, 0, 996);
        list(partition);
    }
    return 0;
}
