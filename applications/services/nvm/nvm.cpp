/*
 * Implements the Nvm facade over the default NVM3 handle. NVM3's lock hooks take the single
 * instance's mutex, so the store serialises its own calls. The start-up hook therefore allocates
 * the mutex before opening the store, then publishes the instance as "nvm". Every operation checks
 * its instance pointer and maps NVM3's result to a bool; only ECODE_NVM3_OK counts as success.
 */
#include "nvm/nvm.h"

#include "kiro/core/check.h"
#include "kiro/core/log.h"
#include "kiro/core/power_on.h"
#include "kiro/core/record.h"
#include "platform/nvm3.h"

namespace {

constexpr const char* kTag = "Nvm";

Nvm nvm_instance;
// The reset restores a null lock, so the start-up hook's check passes again afterwards.
KiroPowerOnReset nvm_power_on([] { nvm_instance = {}; });

bool ok(Ecode_t status) {
    return status == ECODE_NVM3_OK;
}

}  // namespace

void nvm3_lockBegin(void) {
    // A failure to take or give the mutex aborts.
    kiro_check(kiro_mutex_acquire(nvm_instance.lock, KiroWaitForever) == KiroStatusOk);
}

void nvm3_lockEnd(void) {
    kiro_check(kiro_mutex_release(nvm_instance.lock) == KiroStatusOk);
}

void nvm_on_system_start() {
    // The NWP performs the store's flash writes, so the store opens once Wi-Fi has brought it up.
    kiro_record_open("wifi");
    kiro_check(nvm_instance.lock == nullptr);
    // Opening the store already calls the lock hooks.
    nvm_instance.lock = kiro_mutex_alloc(KiroMutexTypeNormal);
    kiro_check(ok(nvm3_initDefault()));
    kiro_record_create("nvm", &nvm_instance);
    kiro_log_print_format(KiroLogLevelInfo, kTag, "Init OK");
}

bool nvm_exists(Nvm* instance, uint32_t key, size_t* len) {
    kiro_check(instance);
    uint32_t type = 0;
    size_t length = 0;
    const bool found = ok(nvm3_getObjectInfo(nvm3_defaultHandle, key, &type, &length));
    // On a miss, *len is set to 0, so the caller never sees a stale length.
    if (len != nullptr)
        *len = found ? length : 0;
    return found;
}

bool nvm_read(Nvm* instance, uint32_t key, void* data, size_t len) {
    kiro_check(instance);
    kiro_check(data);
    return ok(nvm3_readData(nvm3_defaultHandle, key, data, len));
}

bool nvm_read_partial(Nvm* instance, uint32_t key, void* data, size_t offset, size_t len) {
    kiro_check(instance);
    kiro_check(data);
    return ok(nvm3_readPartialData(nvm3_defaultHandle, key, data, offset, len));
}

bool nvm_write(Nvm* instance, uint32_t key, const void* data, size_t len) {
    kiro_check(instance);
    kiro_check(data);
    return ok(nvm3_writeData(nvm3_defaultHandle, key, data, len));
}

bool nvm_read_counter(Nvm* instance, uint32_t key, uint32_t* value) {
    kiro_check(instance);
    kiro_check(value);
    return ok(nvm3_readCounter(nvm3_defaultHandle, key, value));
}

bool nvm_write_counter(Nvm* instance, uint32_t key, uint32_t value) {
    kiro_check(instance);
    return ok(nvm3_writeCounter(nvm3_defaultHandle, key, value));
}

bool nvm_increment_counter(Nvm* instance, uint32_t key, uint32_t* value) {
    kiro_check(instance);
    return ok(nvm3_incrementCounter(nvm3_defaultHandle, key, value));
}

bool nvm_delete(Nvm* instance, uint32_t key) {
    kiro_check(instance);
    return ok(nvm3_deleteObject(nvm3_defaultHandle, key));
}

bool nvm_erase_all(Nvm* instance) {
    kiro_check(instance);
    return ok(nvm3_eraseAll(nvm3_defaultHandle));
}

bool nvm_repack(Nvm* instance) {
    kiro_check(instance);
    return ok(nvm3_repack(nvm3_defaultHandle));
}
