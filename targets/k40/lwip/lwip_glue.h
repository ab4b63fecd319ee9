#pragma once
// lwIP's system layer on the core runtime: mutexes, semaphores and mailboxes are the runtime's,
// the IP thread is a runtime thread, protection sections share one recursive mutex, time is the
// tick count (1 tick = 1 ms). The functions lwIP calls are declared by lwIP's sys.h; the types
// are in arch/sys_arch.h.
#include "arch/sys_arch.h"

#ifdef __cplusplus
extern "C" {
#endif

// The body of every thread made by sys_thread_new: runs the lwIP function and returns 0. When the
// reaper has stopped the thread, its runtime thread object and the wrapper are freed.
int32_t sys_thread_wrapper(void* arg);

#ifdef __cplusplus
}
#endif
