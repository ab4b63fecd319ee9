/*
 * Builds the one-shot lock on an event flag: unlocking sets one flag bit, and waiting blocks
 * forever on that bit, checks that no error came back, then frees the flag.
 */
#include "cli/api_lock.h"

#include "kiro/core/check.h"

namespace {

constexpr uint32_t kApiLockEvent = 1;

}  // namespace

KiroApiLock api_lock_alloc_locked() {
    return kiro_event_flag_alloc();
}

void api_lock_wait_unlock_and_free(KiroApiLock lock) {
    kiro_check(lock);
    const uint32_t flags =
        kiro_event_flag_wait(lock, kApiLockEvent, KiroFlagWaitAny, KiroWaitForever);
    kiro_check((flags & KiroFlagError) == 0);
    kiro_event_flag_free(lock);
}

void api_lock_unlock(KiroApiLock lock) {
    kiro_check(lock);
    kiro_event_flag_set(lock, kApiLockEvent);
}
