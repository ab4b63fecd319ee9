#pragma once
// A one-shot rendezvous for synchronous requests to another thread: the caller allocates the
// lock, hands it over with the request and waits; the serving thread unlocks it when done.
#include "kiro/core/event_flag.h"

typedef KiroEventFlag* KiroApiLock;

KiroApiLock api_lock_alloc_locked();
// Waits for the unlock, then releases the lock.
void api_lock_wait_unlock_and_free(KiroApiLock lock);
void api_lock_unlock(KiroApiLock lock);
