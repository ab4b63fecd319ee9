// The Matter key-value store's start-up over untrusted stored data: the input lays out objects in
// the Matter NVM keys (key map, slots, migration counter, legacy configuration keys), then the
// migrations, the map load and the clean-up run as at start-up, and keys are read, written and
// deleted. Whatever was stored, nothing may crash and a value written must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_nvm.h"
#include "key_value_store_manager_impl.h"
#include "migration_manager.h"

namespace {

using chip::DeviceLayer::Internal::SilabsConfig;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreManagerImpl;

// Keys the input may fill besides the key-value range 0x87500..0x875FF.
constexpr uint32_t kOtherKeys[] = {0x87403, 0x87400, 0x87401, 0x87308, 0x87321,
                                   0x87322, 0x87328, 0x87218, 0x87220};

uint32_t KeyFor(uint8_t selector) {
    if (selector & 0x80)
        return kOtherKeys[(selector & 0x7F) % std::size(kOtherKeys)];
    // Mostly the map and the first slots, so that hashes and slots meet.
    return SilabsConfig::kConfigKey_KvsStringKeyMap + (selector & 0x7F) % 8 +
           ((selector & 0x40) ? 0x80 : 0);
}

// Keys the store is asked for: the ones a legacy map in the corpus names, and a few others.
const char* const kKeys[] = {"g/fidx", "f/1/n", "k", "g/a/1/6/0", "abc", "f/1/k"};

void CheckPutGet(KeyValueStoreManagerImpl& kvs, const char* key, const std::string& value) {
    if (kvs.Put(key, value.data(), value.size()) != CHIP_NO_ERROR)
        return;  // full or out of flash: allowed
    std::string back(value.size() + 1, '\0');
    size_t read = 0;
    if (kvs.Get(key, back.data(), back.size(), &read) != CHIP_NO_ERROR || read != value.size() ||
        std::memcmp(back.data(), value.data(), read) != 0) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_nvm::reset();
    size_t at = 0;
    while (at + 3 <= size) {
        const uint32_t key = KeyFor(data[at]);
        const size_t length = std::min<size_t>(data[at + 1] | (data[at + 2] << 8), size - at - 3);
        fuzz_nvm::store(key, data + at + 3, length);
        at += 3 + length;
    }

    KeyValueStoreManagerImpl& kvs = KeyValueStoreManagerImpl::sInstance;
    (void)SilabsConfig::Init();
    chip::DeviceLayer::Silabs::MigrationManager::applyMigrations();
    if (kvs.LoadKeyMap() != CHIP_NO_ERROR)
        return 0;
    for (const char* key : kKeys) {
        uint8_t buffer[64];
        size_t read = 0;
        (void)kvs.Get(key, buffer, sizeof(buffer), &read, size % 5);
        if (read > sizeof(buffer))
            std::abort();
    }
    kvs.CleanupKeyMap();
    CheckPutGet(kvs, "g/fidx", std::string(1 + size % 40, 'v'));
    CheckPutGet(kvs, "f/1/n", "noc");
    (void)kvs.Delete("k");
    CheckPutGet(kvs, "k", "");
    fuzz_nvm::run_timers();
    // What was saved must load again and still find the keys.
    if (kvs.LoadKeyMap() != CHIP_NO_ERROR)
        std::abort();
    CheckPutGet(kvs, "f/1/n", "noc2");
    return 0;
}
