#include "lwip_glue.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "kiro/core/check.h"
#include "kiro/core/kernel.h"
#include "kiro/core/log.h"
#include "kiro/core/message_queue.h"
#include "kiro/core/mutex.h"
#include "kiro/core/power_on.h"
#include "kiro/core/semaphore.h"
#include "kiro/core/thread.h"
#include "kiro_hal/kiro_hal_random.h"
#include "lwip/err.h"
#include "lwip/priv/nd6_priv.h"
#include "lwip/sys.h"
#include "print/printf_tiny.h"

// The build gathers the zero-initialised statics of lwIP's own sources in this section.
extern "C" char __start_k40_lwip_bss[];
extern "C" char __stop_k40_lwip_bss[];

namespace {

constexpr const char* kTag = "lwIP";

// lwIP's protection sections: nestable, from any thread, never from interrupts.
KiroMutex* lwip_protect_mutex = nullptr;

// Where sys_arch_mbox_fetch stores a message that the caller does not want.
void* mbox_scratch = nullptr;

// Byte by byte and uninstrumented: the section holds the sanitizer's guard zones between globals.
__attribute__((no_sanitize_address)) void clear_lwip_bss() {
    for (volatile char* byte = __start_k40_lwip_bss; byte != __stop_k40_lwip_bss; ++byte)
        *byte = 0;
}

// lwIP's start-up (lwip_init) sets up its pools and timers but expects its lists, caches and the
// IP thread's objects as the C start-up left them.
KiroPowerOnReset lwip_power_on([] {
    clear_lwip_bss();
    reachable_time = LWIP_ND6_REACHABLE_TIME;
    retrans_timer = LWIP_ND6_RETRANS_TIMER;
    lwip_protect_mutex = nullptr;
    mbox_scratch = nullptr;
});

}  // namespace

extern "C" {

void sys_init(void) {
    kiro_check(lwip_protect_mutex == nullptr);
    lwip_protect_mutex = kiro_mutex_alloc(KiroMutexTypeRecursive);
}

u32_t sys_now(void) {
    return kiro_get_tick();
}

u32_t sys_jiffies(void) {
    return kiro_get_tick();
}

sys_prot_t sys_arch_protect(void) {
    kiro_check(kiro_mutex_acquire(lwip_protect_mutex, KiroWaitForever) == KiroStatusOk);
    return 1;
}

void sys_arch_unprotect(sys_prot_t pval) {
    (void)pval;
    kiro_check(kiro_mutex_release(lwip_protect_mutex) == KiroStatusOk);
}

// --- Mutexes ----------------------------------------------------------------------------------

err_t sys_mutex_new(sys_mutex_t* mutex) {
    kiro_check(mutex->mut == nullptr);
    mutex->mut = kiro_mutex_alloc(KiroMutexTypeNormal);
    return ERR_OK;
}

void sys_mutex_lock(sys_mutex_t* mutex) {
    kiro_check(kiro_mutex_acquire(mutex->mut, KiroWaitForever) == KiroStatusOk);
}

void sys_mutex_unlock(sys_mutex_t* mutex) {
    kiro_check(kiro_mutex_release(mutex->mut) == KiroStatusOk);
}

void sys_mutex_free(sys_mutex_t* mutex) {
    kiro_mutex_free(mutex->mut);
    mutex->mut = nullptr;
}

// --- Semaphores -------------------------------------------------------------------------------

err_t sys_sem_new(sys_sem_t* sem, u8_t count) {
    kiro_check(sem->sem == nullptr);
    sem->sem = kiro_semaphore_alloc(0xFFFF, count);
    return ERR_OK;
}

void sys_sem_signal(sys_sem_t* sem) {
    kiro_semaphore_release(sem->sem);
}

u32_t sys_arch_sem_wait(sys_sem_t* sem, u32_t timeout_ms) {
    const uint32_t started = kiro_get_tick();
    const KiroStatus status =
        kiro_semaphore_acquire(sem->sem, timeout_ms == 0 ? KiroWaitForever : timeout_ms);
    if (status == KiroStatusErrorTimeout)
        return SYS_ARCH_TIMEOUT;
    kiro_check(status == KiroStatusOk, "sys_arch_sem_wait: unexpected error");
    return kiro_get_tick() - started;
}

void sys_sem_free(sys_sem_t* sem) {
    kiro_semaphore_free(sem->sem);
    sem->sem = nullptr;
}

void sys_arch_msleep(u32_t delay_ms) {
    kiro_delay_ms(delay_ms);
}

// --- Mailboxes --------------------------------------------------------------------------------

err_t sys_mbox_new(sys_mbox_t* mbox, int size) {
    kiro_check(size > 0);
    mbox->mbx = kiro_message_queue_alloc(static_cast<uint32_t>(size), sizeof(void*));
    return ERR_OK;
}

void sys_mbox_post(sys_mbox_t* mbox, void* msg) {
    kiro_check(kiro_message_queue_put(mbox->mbx, &msg, KiroWaitForever) == KiroStatusOk);
}

err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg) {
    return kiro_message_queue_put(mbox->mbx, &msg, 0) == KiroStatusOk ? ERR_OK : ERR_MEM;
}

err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg) {
    return sys_mbox_trypost(mbox, msg);
}

u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout_ms) {
    void** slot = msg != nullptr ? msg : &mbox_scratch;
    const KiroStatus status =
        kiro_message_queue_get(mbox->mbx, slot, timeout_ms == 0 ? KiroWaitForever : timeout_ms);
    if (status == KiroStatusErrorTimeout || status == KiroStatusErrorResource) {
        *slot = nullptr;
        return SYS_ARCH_TIMEOUT;
    }
    kiro_check(status == KiroStatusOk, "sys_arch_mbox_fetch: unexpected error");
    return 1;
}

u32_t sys_arch_mbox_tryfetch(sys_mbox_t* mbox, void** msg) {
    void** slot = msg != nullptr ? msg : &mbox_scratch;
    if (kiro_message_queue_get(mbox->mbx, slot, 0) != KiroStatusOk)
        return SYS_MBOX_EMPTY;
    return 0;
}

void sys_mbox_free(sys_mbox_t* mbox) {
    kiro_message_queue_free(mbox->mbx);
    mbox->mbx = nullptr;
}

// --- Threads ----------------------------------------------------------------------------------

// A thread cannot free its own object while it runs: the reaper reports it Stopped once the body
// has returned, and the wrapper is released from there.
static void sys_thread_state_changed(KiroThread* thread, KiroThreadState state, void* context) {
    if (state != KiroThreadStateStopped)
        return;
    kiro_thread_free(thread);
    free(context);
}

int32_t sys_thread_wrapper(void* arg) {
    auto* wrapper = static_cast<ThreadWrapper*>(arg);
    wrapper->function(wrapper->arg);
    return 0;
}

sys_thread_t sys_thread_new(const char* name, lwip_thread_fn thread, void* arg, int stacksize,
                            int prio) {
    (void)prio;  // every lwIP thread runs at the runtime's default priority
    kiro_check(stacksize > 0);
    auto* wrapper = static_cast<ThreadWrapper*>(malloc(sizeof(ThreadWrapper)));
    wrapper->function = thread;
    wrapper->arg = arg;
    wrapper->thread =
        kiro_thread_alloc_ex(name, static_cast<uint32_t>(stacksize), sys_thread_wrapper, wrapper);
    kiro_thread_set_state_callback(wrapper->thread, sys_thread_state_changed);
    kiro_thread_set_state_context(wrapper->thread, wrapper);
    kiro_thread_start(wrapper->thread);
    return sys_thread_t{wrapper};
}

// --- Platform hooks of arch/cc.h and lwipopts.h ---------------------------------------------

void lwip_glue_log(const char* format, ...) {
    char line[128];
    va_list args;
    va_start(args, format);
    printf_tiny_vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // lwIP's diagnostics end in a newline of their own; the log adds its own line end.
    const size_t length = strlen(line);
    if (length > 0 && line[length - 1] == '\n')
        line[length - 1] = '\0';
    kiro_log_print_format(KiroLogLevelDebug, kTag, "%s", line);
}

void lwip_glue_assert(const char* message, const char* file, int line) {
    kiro_log_print_format(KiroLogLevelError, kTag, "%s (%s:%d)", message, file, line);
    kiro_crash("lwIP assertion");
}

unsigned int lwip_glue_rand(void) {
    uint32_t value = 0;
    kiro_hal_random_fill_buf(reinterpret_cast<uint8_t*>(&value), sizeof value);
    return value;
}

}  // extern "C"
