#pragma once
// Snapshots of every kernel task with its share of CPU time since the previous snapshot.
#include <cstddef>
#include <cstdint>

#include "FreeRTOS.h"
#include "task.h"
#include "kiro/core/thread.h"

typedef struct {
    KiroThread* thread;  // the task handle
    const char* app_id;
    const char* name;             // the kernel's task name
    KiroThreadPriority priority;  // current priority
    uintptr_t stack_address;      // lowest address of the stack
    size_t heap;                  // bytes allocated by the thread, 0 when not traced
    uint32_t stack_size;          // bytes
    uint32_t stack_min_free;      // high-water mark, bytes
    const char* state;            // kernel state name
    float cpu;                    // percent since the previous snapshot
    uint32_t counter_previous;
    uint32_t counter_current;
    uint32_t tick;  // tick of the latest snapshot that saw the task
} KiroThreadListItem;

typedef struct KiroThreadList KiroThreadList;

KiroThreadList* kiro_thread_list_alloc();
void kiro_thread_list_free(KiroThreadList* instance);
size_t kiro_thread_list_size(const KiroThreadList* instance);
// Items stay in order of first appearance.
KiroThreadListItem* kiro_thread_list_get_at(KiroThreadList* instance, size_t position);
KiroThreadListItem* kiro_thread_list_get_or_insert(KiroThreadList* instance, KiroThread* thread);
// Takes in the totals of a new snapshot, drops tasks the snapshot at `tick` did not see and
// computes each task's CPU share.
void kiro_thread_list_process(KiroThreadList* instance, uint32_t runtime, uint32_t tick);
// Fraction (not percent) of the time between the last two snapshots spent in interrupts.
float kiro_thread_list_get_isr_time(const KiroThreadList* instance);

// Fills the list with a snapshot of all tasks; false only when no memory could be had for it.
bool kiro_thread_enumerate(KiroThreadList* instance);
// "Running", "Ready", "Blocked", "Suspended", "Deleted", "Invalid", or "?".
const char* kiro_thread_state_name(eTaskState state);
