#pragma once
// Shared inside the kernel: the task control block, misuse checks, critical-section guards and
// the blocking and waking primitives every object is built on.
#include "FreeRTOS.h"
#include "kernel_list.h"
#include "portable.h"
#include "queue.h"
#include "task.h"

struct tskTaskControlBlock {
    KernelListItem state_item;  // ready, delayed, suspended or terminating list
    KernelListItem event_item;  // the waiters of the object this task is blocked on
    UBaseType_t priority;
    UBaseType_t base_priority;  // priority without inheritance
    UBaseType_t mutexes_held;
    void* port_context;
    StackType_t* stack_base;
    StackType_t* stack_end;
    TaskFunction_t code;
    void* parameters;
    void* local_storage[configNUM_THREAD_LOCAL_STORAGE_POINTERS];
    uint32_t notify_value[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    uint8_t notify_state[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    bool waiting;        // blocked in a kernel call (as opposed to suspended)
    bool delay_aborted;  // xTaskAbortDelay ended the wait
    bool dynamic_tcb;
    bool dynamic_stack;
    bool deleted;
    uint32_t run_time;
    uint32_t task_number;
    // Event-group wait: what the task waits for and what released it.
    uint32_t event_wait_bits;
    uint32_t event_result;
    bool event_wait_all;
    bool event_clear_on_exit;
    bool event_released;
    char name[configMAX_TASK_NAME_LEN];
};

static_assert(sizeof(tskTaskControlBlock) <= sizeof(StaticTask_t), "StaticTask_t too small");

namespace kernel {

// Misuse ends in the assertion hook with "<call>: <problem>".
[[noreturn]] void misuse(const char* call, const char* problem);
inline void check(bool condition, const char* call, const char* problem) {
    if (!condition) [[unlikely]] {
        misuse(call, problem);
    }
}
// Thread-only calls.
void check_task_context(const char* call);
// Thread-only calls that may wait: no waiting with the scheduler suspended or inside a
// critical section.
void check_may_block(const char* call, TickType_t ticks);
// Interrupt-safe calls: the interrupt must be within the syscall priority.
inline void check_interrupt_priority(const char* call) {
    vPortValidateInterruptPriority(call);
}

// Kernel state changes from tasks and interrupts alike happen inside a kernel section; see
// vPortEnterKernel. A switch requested inside one happens when the outermost one ends.
class KernelSection {
public:
    KernelSection() { vPortEnterKernel(); }
    ~KernelSection() { vPortExitKernel(); }
    KernelSection(const KernelSection&) = delete;
    KernelSection& operator=(const KernelSection&) = delete;
};

TaskHandle_t current_task();
bool scheduler_running();
uint64_t tick_count_64();

// Inside a critical section: moves the current task off the ready list until it is woken or
// `ticks` pass (portMAX_DELAY: no limit), waiting on `event_list` if given, and requests the
// switch that happens when the critical section ends.
void block_current(KernelList* event_list, TickType_t ticks, const char* call);
// Makes a blocked task ready. True when it should preempt the running task (then a switch is
// also marked as pending, for callers in interrupts that do not yield).
bool wake(TaskHandle_t task);
// Wakes the most urgent waiter of the list, if any.
bool wake_first(KernelList* waiters);
inline uint64_t waiter_key(UBaseType_t priority) {
    return configMAX_PRIORITIES - priority;
}

// One wait of a blocking call, spread over its retries: the first failure starts the time-out,
// later ones check it. Used inside a critical section; false when the call must give up.
class Wait {
public:
    Wait(TickType_t ticks, const char* call) : ticks_(ticks), call_(call) {}
    bool block_on(KernelList* waiters);

private:
    TimeOut_t timeout_{};
    TickType_t ticks_;
    const char* call_;
    bool started_ = false;
};

// Mutex support: priority inheritance by the current task's wait on `holder`.
void inherit_priority(TaskHandle_t holder);
// The holder gives a mutex back; true when it dropped its inherited priority.
bool disinherit_priority(TaskHandle_t holder);
// A wait on the holder's mutex timed out; `highest_waiter` is the priority still waiting.
void disinherit_priority_after_timeout(TaskHandle_t holder, UBaseType_t highest_waiter);
void count_mutex_taken(TaskHandle_t holder);

// Timer service hooks for the scheduler.
void timers_start_service_task();
bool timers_have_work();
void timers_reset();

// Inside a critical section: the timer service task waits for a command or `ticks`.
void queue_wait_for_message(QueueHandle_t queue, TickType_t ticks);

}  // namespace kernel
