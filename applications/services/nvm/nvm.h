#pragma once
// Non-volatile storage: a thread-safe facade over the default NVM3 instance in the chip's flash.
// The start-up hook opens the store once the NWP runs (it performs the flash writes) and
// publishes the record "nvm"; every operation then runs on the calling thread, serialised by the
// store's mutex. Each returns true when NVM3 reported success.
#include <cstddef>
#include <cstdint>

#include "kiro/core/mutex.h"

struct Nvm {
    KiroMutex* lock;  // NULL until the start-up hook has run
};

enum NvmKeyRange : uint32_t {
    NvmKeyRangeMin = 0x0,
    NvmKeyRangeUser1Min = 0x10000,
    NvmKeyBlePairingData = 0x10001,  // BLE bonding data, 116 bytes
    NvmKeyRangeUser1Max = 0x87000,
    NvmKeyRangeUser2Min = 0x88000,
    NvmKeyRangeMax = 0x1000000,
};

// Start-up hook: waits for "wifi", opens the store and creates the record "nvm".
void nvm_on_system_start();

bool nvm_exists(Nvm* instance, uint32_t key, size_t* len);
bool nvm_read(Nvm* instance, uint32_t key, void* data, size_t len);
bool nvm_read_partial(Nvm* instance, uint32_t key, void* data, size_t offset, size_t len);
bool nvm_write(Nvm* instance, uint32_t key, const void* data, size_t len);
bool nvm_read_counter(Nvm* instance, uint32_t key, uint32_t* value);
bool nvm_write_counter(Nvm* instance, uint32_t key, uint32_t value);
bool nvm_increment_counter(Nvm* instance, uint32_t key, uint32_t* value);
bool nvm_delete(Nvm* instance, uint32_t key);
bool nvm_erase_all(Nvm* instance);
// Reclaims flash held by replaced and deleted objects ahead of need.
bool nvm_repack(Nvm* instance);
