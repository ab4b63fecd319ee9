/*
 * Wraps each kernel task in a KiroThread whose first member is the task's static control block, so
 * the task handle and the thread's address are the same pointer, and a thread-local slot maps a
 * task back to its KiroThread. A thread moves Stopped → Starting (kiro_thread_start) → Running
 * (its body) → Stopping (body returned, output flushed) → Stopped, the last step set by the reaper
 * loop after it deletes the task; joiners poll for Stopped. kiro_thread_init must create the
 * reaper queue before any thread ends. Thread flags use one indexed task notification, standard
 * output is line-buffered per thread, and standard input serves pushed-back bytes before the
 * route.
 */
#include "kiro/core/thread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "FreeRTOS.h"
#include "task.h"
#include "kiro/core/check.h"
#include "kiro_hal/kiro_hal_memory.h"
#include "kiro/core/log.h"
#include "kiro/core/memmgr.h"
#include "kiro/core/memmgr_heap.h"
#include "kiro/core/message_queue.h"
#include "kiro/core/string.h"

#define TAG "KiroThread"

// Kernel thread-local storage slot holding the KiroThread of a task.
constexpr BaseType_t kKiroThreadTlsIndex = 2;
// Kernel notification index carrying thread flags (index 2 belongs to the event loop).
constexpr UBaseType_t kKiroThreadFlagsNotifyIndex = 1;
// Upper bound checked by kiro_thread_set_stack_size; being a multiple of 4, it is itself an
// accepted size.
constexpr size_t kKiroThreadStackSizeMax = 0x3FFFC;
// kiro_thread_join sleeps this many ticks between looks at the state, so a join returns up to two
// ticks after the reaper sets Stopped.
constexpr uint32_t kKiroThreadJoinPollTicks = 2;
// With eight ended threads still waiting for the reaper, the next ending thread blocks in its put
// until the reaper takes one.
constexpr uint32_t kKiroThreadReaperQueueDepth = 8;
// Lets frees that other threads do on the ending thread's behalf (messages it handed over)
// happen before its allocation balance is read.
constexpr uint32_t kKiroThreadHeapSettleMs = 33;

// Without a write callback the route is the log transmitter; buffer collects bytes until a newline
// or an explicit flush.
typedef struct {
    KiroThreadStdoutWriteCallback write_callback;
    KiroString* buffer;  // the pending partial line
    void* context;
} KiroThreadStdout;

typedef struct {
    KiroThreadStdinReadCallback read_callback;
    KiroString* unread_buffer;  // pushed-back bytes, read before the route
    void* context;
} KiroThreadStdin;

// Owns name, appid, stack_buffer (malloc'd, or pool memory for services) and both strings;
// kiro_thread_free releases all of them.
struct KiroThread {
    StaticTask_t container;  // first: the task handle is the thread's address
    uint32_t* stack_buffer;
    // Volatile because joiners read it in a loop while another task writes it.
    volatile KiroThreadState state;
    // Written only by the body when the callback returns; it keeps the last run's value across
    // restarts.
    int32_t ret;
    KiroThreadCallback callback;
    void* context;
    KiroThreadStateCallback state_callback;
    void* state_context;
    KiroThreadSignalCallback signal_callback;
    void* signal_context;
    char* name;
    char* appid;
    KiroThreadPriority priority;
    size_t stack_size;
    size_t heap_size;
    KiroThreadStdout output;
    KiroThreadStdin input;
    bool is_service;
    bool heap_trace_enabled;
};

// Ended threads waiting for the reaper to delete their task.
KiroMessageQueue* kiro_thread_scrub_message_queue = nullptr;

static bool kiro_thread_scheduler_started() {
    return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;
}

// A null task means the calling task; the slot reads null for tasks this module never set it on.
static KiroThread* kiro_thread_of_task(TaskHandle_t task) {
    return static_cast<KiroThread*>(pvTaskGetThreadLocalStoragePointer(task, kKiroThreadTlsIndex));
}

static void kiro_thread_check_configurable(const KiroThread* thread) {
    kiro_check(thread);
    kiro_check(thread->state == KiroThreadStateStopped);
}

// Once Stopped is visible a joiner may free the thread at once, so everything the call needs is
// read before the state is written.
static void kiro_thread_set_state(KiroThread* thread, KiroThreadState state) {
    const KiroThreadStateCallback callback = thread->state_callback;
    void* const context = thread->state_context;
    // The callback runs in whichever task changes the state: the thread's own task for Running and
    // Stopping, the reaper's task for Stopped.
    thread->state = state;
    if (callback)
        callback(thread, state, context);
}

// A null text stays null, so a cleared name or appid is stored as null rather than as an empty
// copy.
static char* kiro_thread_copy_text(const char* text) {
    return text ? strdup(text) : nullptr;
}

// In Tree mode a thread is traced only when its creator is a traced KiroThread; before the
// scheduler starts there is no creator, so the answer is false.
static bool kiro_thread_inherits_heap_trace() {
    switch (kiro_hal_memory_get_heap_track_mode()) {
        case KiroHalMemoryHeapTrackModeAll:
            return true;
        case KiroHalMemoryHeapTrackModeTree: {
            KiroThread* creator = kiro_thread_get_current();
            return creator && creator->heap_trace_enabled;
        }
        default:
            return false;
    }
}

// The creator's appid is copied by the caller, so later changes to the creator do not reach the
// new thread; a creator without a KiroThread or without an appid gives "unknown".
static const char* kiro_thread_initial_appid() {
    if (!kiro_thread_scheduler_started())
        return "driver";
    KiroThread* creator = kiro_thread_get_current();
    return creator && creator->appid ? creator->appid : "unknown";
}

// Runs on zeroed memory, so the state starts as Stopped (0) and every callback, name and stack
// field stays null or zero.
static void kiro_thread_init_common(KiroThread* thread) {
    thread->output.buffer = kiro_string_alloc();
    thread->input.unread_buffer = kiro_string_alloc();
    thread->appid = strdup(kiro_thread_initial_appid());
    thread->priority = KiroThreadPriorityNormal;
    thread->heap_trace_enabled = kiro_thread_inherits_heap_trace();
}

// No stack is allocated here; kiro_thread_start refuses the thread until
// kiro_thread_set_stack_size has given it one.
KiroThread* kiro_thread_alloc() {
    auto* thread = static_cast<KiroThread*>(calloc(1, sizeof(KiroThread)));
    kiro_thread_init_common(thread);
    return thread;
}

// The setters' Stopped check passes because the thread is new; stack_size goes through the same
// range and alignment checks.
KiroThread* kiro_thread_alloc_ex(const char* name, uint32_t stack_size, KiroThreadCallback callback,
                                 void* context) {
    KiroThread* thread = kiro_thread_alloc();
    kiro_thread_set_name(thread, name);
    kiro_thread_set_stack_size(thread, stack_size);
    kiro_thread_set_callback(thread, callback);
    kiro_thread_set_context(thread, context);
    return thread;
}

KiroThread* kiro_thread_alloc_service(const char* name, uint32_t stack_size,
                                      KiroThreadCallback callback, void* context) {
    // Pool memory is not the heap and need not come zeroed.
    auto* thread = static_cast<KiroThread*>(memmgr_alloc_from_pool(sizeof(KiroThread)));
    memset(static_cast<void*>(thread), 0, sizeof(KiroThread));
    // The stack comes from the pool directly, since kiro_thread_set_stack_size refuses service
    // threads.
    thread->stack_buffer = static_cast<uint32_t*>(memmgr_alloc_from_pool(stack_size));
    kiro_thread_init_common(thread);
    thread->stack_size = stack_size;
    thread->is_service = true;
    kiro_thread_set_name(thread, name);
    kiro_thread_set_callback(thread, callback);
    kiro_thread_set_context(thread, context);
    return thread;
}

// Only a normal Stopped thread may be freed; a Stopping thread's task may still be running on
// stack_buffer.
void kiro_thread_free(KiroThread* thread) {
    kiro_check(thread);
    kiro_check(!thread->is_service);
    kiro_check(thread->state == KiroThreadStateStopped);

    free(thread->name);
    free(thread->appid);
    free(thread->stack_buffer);
    kiro_string_free(thread->output.buffer);
    kiro_string_free(thread->input.unread_buffer);
    free(thread);
}

void kiro_thread_set_name(KiroThread* thread, const char* name) {
    kiro_thread_check_configurable(thread);
    free(thread->name);
    thread->name = kiro_thread_copy_text(name);
}

void kiro_thread_set_appid(KiroThread* thread, const char* appid) {
    kiro_thread_check_configurable(thread);
    free(thread->appid);
    thread->appid = kiro_thread_copy_text(appid);
}

// Any previous stack is released and the new one is not initialised; at start a size of 4096 bytes
// becomes a depth of 4096 / sizeof(StackType_t) kernel stack words.
void kiro_thread_set_stack_size(KiroThread* thread, size_t stack_size) {
    kiro_thread_check_configurable(thread);
    kiro_check(stack_size > 0 && stack_size <= kKiroThreadStackSizeMax);
    kiro_check(stack_size % sizeof(uint32_t) == 0);
    kiro_check(!thread->is_service);

    free(thread->stack_buffer);
    thread->stack_buffer = static_cast<uint32_t*>(malloc(stack_size));
    thread->stack_size = stack_size;
}

void kiro_thread_set_callback(KiroThread* thread, KiroThreadCallback callback) {
    kiro_thread_check_configurable(thread);
    thread->callback = callback;
}

void kiro_thread_set_context(KiroThread* thread, void* context) {
    kiro_thread_check_configurable(thread);
    thread->context = context;
}

// The value is passed to the kernel unchanged when the task is created.
void kiro_thread_set_priority(KiroThread* thread, KiroThreadPriority priority) {
    kiro_thread_check_configurable(thread);
    kiro_check(priority <= KiroThreadPriorityIsr);
    thread->priority = priority;
}

void kiro_thread_set_state_callback(KiroThread* thread, KiroThreadStateCallback callback) {
    kiro_thread_check_configurable(thread);
    thread->state_callback = callback;
}

void kiro_thread_set_state_context(KiroThread* thread, void* context) {
    kiro_thread_check_configurable(thread);
    thread->state_context = context;
}

void kiro_thread_set_signal_callback(KiroThread* thread, KiroThreadSignalCallback callback,
                                     void* context) {
    kiro_check(thread);
    // On the calling thread itself the change is allowed while Running, because only that thread
    // would use the callback concurrently.
    kiro_check(thread->state == KiroThreadStateStopped || thread == kiro_thread_get_current());
    thread->signal_callback = callback;
    thread->signal_context = context;
}

KiroThreadSignalCallback kiro_thread_get_signal_callback(const KiroThread* thread) {
    kiro_check(thread);
    return thread->signal_callback;
}

// Runs in the ending thread's own task after its callback returned; a non-zero balance is logged
// as an error, zero as info.
static void kiro_thread_heap_trace_end(KiroThread* thread) {
    kiro_delay_ms(kKiroThreadHeapSettleMs);
    thread->heap_size = memmgr_heap_get_thread_memory(thread);
    kiro_log_print_format(thread->heap_size ? KiroLogLevelError : KiroLogLevelInfo, TAG,
                          "%s allocation balance: %zu", thread->name ? thread->name : "Thread",
                          thread->heap_size);
    memmgr_heap_disable_thread_trace(thread);
}

// Entry of every task started by this module.
static void kiro_thread_body(void* argument) {
    auto* thread = static_cast<KiroThread*>(argument);
    kiro_check(thread);
    // A fresh task has an empty slot; filling it makes kiro_thread_get_current and the
    // stdout/stdin calls work inside the callback.
    kiro_check(kiro_thread_of_task(nullptr) == nullptr);
    vTaskSetThreadLocalStoragePointer(nullptr, kKiroThreadTlsIndex, thread);

    // Start sets Starting before creating the task, so even a higher-priority task that runs at
    // once finds it here.
    kiro_check(thread->state == KiroThreadStateStarting);
    kiro_thread_set_state(thread, KiroThreadStateRunning);

    if (thread->heap_trace_enabled)
        memmgr_heap_enable_thread_trace(thread);

    thread->ret = thread->callback(thread->context);

    if (thread->is_service)
        kiro_crash("Service threads MUST NOT return");

    if (thread->heap_trace_enabled)
        kiro_thread_heap_trace_end(thread);

    kiro_check(thread->state == KiroThreadStateRunning);
    // Flushed while the slot still names this thread, since the flush looks the thread up through
    // it.
    kiro_thread_stdout_flush();
    kiro_thread_set_state(thread, KiroThreadStateStopping);

    // The queue stores a copy of the pointer; the state stays Stopping until the reaper deletes
    // the task, so a joiner cannot free the stack this task is still on.
    kiro_check(kiro_message_queue_put(kiro_thread_scrub_message_queue, &thread, KiroWaitForever) ==
               KiroStatusOk);
    // Suspended until the reaper deletes the task; resuming it reaches the crash below.
    vTaskSuspend(nullptr);
    kiro_crash("You are doing it wrong");
}

void kiro_thread_start(KiroThread* thread) {
    kiro_check(thread);
    kiro_check(thread->callback);
    kiro_check(thread->state == KiroThreadStateStopped);
    kiro_check(thread->stack_size);

    // Set before the task exists so that the body's Starting check cannot race the creation.
    kiro_thread_set_state(thread, KiroThreadStateStarting);
    // Depth is in StackType_t units, and the container serves as the task's control block, so the
    // returned handle must equal the thread's address.
    TaskHandle_t task = xTaskCreateStatic(
        kiro_thread_body, thread->name, thread->stack_size / sizeof(StackType_t), thread,
        thread->priority, reinterpret_cast<StackType_t*>(thread->stack_buffer), &thread->container);
    kiro_check(task == reinterpret_cast<TaskHandle_t>(thread));
}

bool kiro_thread_join(KiroThread* thread) {
    kiro_check(thread);
    kiro_check(!thread->is_service);
    // Joining itself would wait for ever, since the state can only reach Stopped after this task
    // is deleted.
    kiro_check(kiro_thread_get_current_id() != kiro_thread_get_id(thread));

    while (thread->state != KiroThreadStateStopped)
        kiro_delay_tick(kKiroThreadJoinPollTicks);
    return true;
}

KiroThreadState kiro_thread_get_state(const KiroThread* thread) {
    kiro_check(thread);
    return thread->state;
}

int32_t kiro_thread_get_return_code(const KiroThread* thread) {
    kiro_check(thread);
    return thread->ret;
}

KiroThreadId kiro_thread_get_id(const KiroThread* thread) {
    kiro_check(thread);
    return const_cast<StaticTask_t*>(&thread->container);
}

KiroThreadId kiro_thread_get_current_id() {
    return xTaskGetCurrentTaskHandle();
}

KiroThread* kiro_thread_get_current() {
    // Before the scheduler the kernel's "current" task is merely the first one created.
    if (!kiro_thread_scheduler_started())
        return nullptr;
    return kiro_thread_of_task(nullptr);
}

const char* kiro_thread_get_appid(KiroThreadId thread_id) {
    if (xPortIsInsideInterrupt() || !thread_id)
        return "system";
    KiroThread* thread = kiro_thread_of_task(static_cast<TaskHandle_t>(thread_id));
    return thread ? thread->appid : "system";
}

// The kernel reports the high-water mark in stack words; 100 words with a 4-byte StackType_t gives
// 400 bytes.
uint32_t kiro_thread_get_stack_space(KiroThreadId thread_id) {
    if (xPortIsInsideInterrupt() || !thread_id)
        return 0;
    return uxTaskGetStackHighWaterMark(static_cast<TaskHandle_t>(thread_id)) * sizeof(StackType_t);
}

void kiro_thread_yield() {
    kiro_check(!xPortIsInsideInterrupt());
    taskYIELD();
}

void kiro_thread_suspend(KiroThreadId thread_id) {
    kiro_check(thread_id);
    vTaskSuspend(static_cast<TaskHandle_t>(thread_id));
}

// The KiroFlagError bit is reserved for error words, so setting it is refused. eSetBits ORs into
// the notification value; with previous 0x1 and flags 0x4 the result is 0x5.
uint32_t kiro_thread_flags_set(KiroThreadId thread_id, uint32_t flags) {
    if (!thread_id || (flags & KiroFlagError))
        return KiroFlagErrorParameter;
    auto task = static_cast<TaskHandle_t>(thread_id);

    uint32_t previous = 0;
    if (xPortIsInsideInterrupt()) {
        BaseType_t woken = pdFALSE;
        xTaskNotifyAndQueryIndexedFromISR(task, kKiroThreadFlagsNotifyIndex, flags, eSetBits,
                                          &previous, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskNotifyAndQueryIndexed(task, kKiroThreadFlagsNotifyIndex, flags, eSetBits, &previous);
    }
    return previous | flags;
}

// For flags 0x6 and seen 0x2, WaitAny is satisfied and WaitAll is not.
static bool kiro_thread_flags_satisfied(uint32_t seen, uint32_t flags, uint32_t options) {
    return (options & KiroFlagWaitAll) ? (seen & flags) == flags : (seen & flags) != 0;
}

uint32_t kiro_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if (xPortIsInsideInterrupt())
        return KiroFlagErrorISR;
    if (flags & KiroFlagError)
        return KiroFlagErrorParameter;

    // Only the requested bits are cleared on each wake, so unrelated flags stay pending for later
    // waits; NoClear leaves them all.
    const uint32_t clear_on_exit = (options & KiroFlagNoClear) ? 0 : flags;
    const TickType_t started = xTaskGetTickCount();
    uint32_t remaining = timeout;
    uint32_t seen = 0;
    for (;;) {
        uint32_t notified = 0;
        if (xTaskNotifyWaitIndexed(kKiroThreadFlagsNotifyIndex, 0, clear_on_exit, &notified,
                                   remaining) != pdPASS) {
            // With timeout 0 the wait is a single poll, so an empty notification counts as no
            // resource rather than a timeout.
            return timeout != 0 ? KiroFlagErrorTimeout : KiroFlagErrorResource;
        }
        // Earlier wakes' bits are kept only where requested; WaitAll for 0x3 getting 0x1 then 0x2
        // ends with seen 0x3.
        seen = (seen & flags) | notified;
        if (kiro_thread_flags_satisfied(seen, flags, options))
            return seen;
        if (timeout == 0)
            return KiroFlagErrorResource;

        // Unsigned subtraction keeps elapsed right across a tick-counter wrap; remaining shrinks
        // so the whole call stays within timeout.
        const uint32_t elapsed = xTaskGetTickCount() - started;
        remaining = elapsed > timeout ? 0 : timeout - elapsed;
    }
}

// Crashes for tasks without a KiroThread and before the scheduler starts.
static KiroThread* kiro_thread_get_current_checked() {
    KiroThread* thread = kiro_thread_get_current();
    kiro_check(thread);
    return thread;
}

static void kiro_thread_stdout_write_through(KiroThread* thread, const char* data, size_t size) {
    if (thread->output.write_callback) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        kiro_log_tx(reinterpret_cast<const uint8_t*>(data), size);
    }
}

static void kiro_thread_stdout_flush_buffer(KiroThread* thread) {
    KiroString* buffer = thread->output.buffer;
    const size_t size = kiro_string_size(buffer);
    if (size == 0)
        return;
    kiro_thread_stdout_write_through(thread, kiro_string_get_cstr(buffer), size);
    kiro_string_reset(buffer);
}

// Pending text is flushed to the old route first, so bytes written before the switch never reach
// the new one.
void kiro_thread_set_stdout_callback(KiroThreadStdoutWriteCallback callback, void* context) {
    KiroThread* thread = kiro_thread_get_current_checked();
    kiro_thread_stdout_flush_buffer(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

void kiro_thread_set_stdin_callback(KiroThreadStdinReadCallback callback, void* context) {
    KiroThread* thread = kiro_thread_get_current_checked();
    thread->input.read_callback = callback;
    thread->input.context = context;
}

// A null or empty write only flushes. Writing "ab" buffers it; then "c\nd" sends "abc\n" and keeps
// "d"; "xy\n" with an empty buffer goes out in one call.
size_t kiro_thread_stdout_write(const char* data, size_t size) {
    KiroThread* thread = kiro_thread_get_current_checked();
    if (size == 0 || !data) {
        kiro_thread_stdout_flush_buffer(thread);
        return 0;
    }

    // Whole lines go straight out; a line that completes a buffered part is sent together with
    // it, so a line never reaches the route in pieces.
    if (data[size - 1] == '\n' && kiro_string_empty(thread->output.buffer)) {
        kiro_thread_stdout_write_through(thread, data, size);
        return size;
    }
    for (size_t i = 0; i < size; i++) {
        kiro_string_push_back(thread->output.buffer, data[i]);
        if (data[i] == '\n')
            kiro_thread_stdout_flush_buffer(thread);
    }
    return size;
}

int32_t kiro_thread_stdout_flush() {
    kiro_thread_stdout_flush_buffer(kiro_thread_get_current_checked());
    return 0;
}

// The route, when set, is asked even if pushed-back bytes fill the buffer. With "ab" unread and
// size 5, the route fills up to 3 bytes after the first two, then "ab" is copied in front and
// dropped from the unread string.
size_t kiro_thread_stdin_read(char* buffer, size_t size, uint32_t timeout) {
    KiroThread* thread = kiro_thread_get_current_checked();
    KiroString* unread = thread->input.unread_buffer;
    const size_t from_unread = std::min(kiro_string_size(unread), size);

    size_t from_route = 0;
    if (thread->input.read_callback) {
        from_route = thread->input.read_callback(buffer + from_unread, size - from_unread, timeout,
                                                 thread->input.context);
    }
    if (from_unread > 0) {
        memcpy(buffer, kiro_string_get_cstr(unread), from_unread);
        kiro_string_right(unread, from_unread);
    }
    return from_unread + from_route;
}

// New bytes go in front of those already pushed back: "cd" pending, then unread("ab"), gives
// "abcd". The temporary string's handle is freed by the move.
void kiro_thread_stdin_unread(const char* data, size_t size) {
    KiroThread* thread = kiro_thread_get_current_checked();
    KiroString* pushed = kiro_string_alloc();
    for (size_t i = 0; i < size; i++)
        kiro_string_push_back(pushed, data[i]);
    kiro_string_cat(pushed, thread->input.unread_buffer);
    kiro_string_move(thread->input.unread_buffer, pushed);
}

// Must run before any thread ends, since ending threads put into this queue with no null check.
void kiro_thread_init() {
    kiro_thread_scrub_message_queue =
        kiro_message_queue_alloc(kKiroThreadReaperQueueDepth, sizeof(KiroThread*));
}

// Runs forever in one task. Stopped is set only after vTaskDelete, so a joiner released by it may
// free or restart the thread; the Stopped state callback runs here.
void kiro_thread_scrub() {
    for (;;) {
        KiroThread* thread = nullptr;
        kiro_check(kiro_message_queue_get(kiro_thread_scrub_message_queue, &thread,
                                          KiroWaitForever) == KiroStatusOk);
        auto task = reinterpret_cast<TaskHandle_t>(thread);
        vTaskDelete(task);
        kiro_check(kiro_thread_of_task(task) == thread);
        vTaskSetThreadLocalStoragePointer(task, kKiroThreadTlsIndex, nullptr);
        kiro_thread_set_state(thread, KiroThreadStateStopped);
    }
}
