/*
 * Tracks every kernel task across repeated snapshots and turns the kernel's run-time counters into
 * a CPU percentage per task and an interrupt fraction for the whole system. kiro_thread_enumerate
 * suspends the scheduler, reads all task statuses, finds or creates each task's item by handle,
 * refills it and stamps it with the snapshot tick. It then calls kiro_thread_list_process, which
 * rolls the totals forward, drops items that were not stamped and computes shares. The vector and
 * the hash map point to the same heap items, which the list owns. A share needs two snapshots,
 * since a new item's previous counter is zero.
 */
#include "kiro/core/thread_list.h"

#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "kiro/core/check.h"
#include "kiro/core/memmgr_heap.h"

// The hardware layer's count of cycles spent in interrupt routines and the tick.
uint32_t kiro_hal_interrupt_get_time_in_isr_total();

// A share above this is a counter glitch (a task seen in two overlapping periods), not load.
constexpr float kKiroThreadListCpuPlausibleMax = 200.0f;

struct KiroThreadList {
    std::vector<KiroThreadListItem*> items;  // in order of first appearance
    // Maps a handle value to its item; entries are added and removed together with `items`, so
    // both always hold the same pointers.
    std::unordered_map<uintptr_t, KiroThreadListItem*> search;
    // Run-time totals of the last two snapshots; their unsigned difference is the time base for
    // every share.
    uint32_t runtime_previous;
    uint32_t runtime_current;
    uint32_t isr_previous;
    uint32_t isr_current;
};

static const char* const kKiroThreadStateNames[] = {
    "Running", "Ready", "Blocked", "Suspended", "Deleted", "Invalid",
};

const char* kiro_thread_state_name(eTaskState state) {
    const auto index = static_cast<size_t>(state);
    if (index >= sizeof(kKiroThreadStateNames) / sizeof(kKiroThreadStateNames[0]))
        return "?";
    return kKiroThreadStateNames[index];
}

KiroThreadList* kiro_thread_list_alloc() {
    return new KiroThreadList{};
}

void kiro_thread_list_free(KiroThreadList* instance) {
    kiro_check(instance);
    // The list owns its items, so pointers handed out by get_at or get_or_insert dangle after
    // this.
    for (KiroThreadListItem* item : instance->items)
        delete item;
    delete instance;
}

size_t kiro_thread_list_size(const KiroThreadList* instance) {
    kiro_check(instance);
    return instance->items.size();
}

KiroThreadListItem* kiro_thread_list_get_at(KiroThreadList* instance, size_t position) {
    kiro_check(instance);
    kiro_check(position < instance->items.size());
    return instance->items[position];
}

KiroThreadListItem* kiro_thread_list_get_or_insert(KiroThreadList* instance, KiroThread* thread) {
    kiro_check(instance);
    const auto key = reinterpret_cast<uintptr_t>(thread);
    auto found = instance->search.find(key);
    if (found != instance->search.end())
        return found->second;

    // Zeroed, so both counters start at 0 and the task shows 0% until its second snapshot.
    auto* item = new KiroThreadListItem{};
    item->thread = thread;
    instance->items.push_back(item);
    instance->search.emplace(key, item);
    return item;
}

// Percent of the time base the task ran: counters 1000 then 1500 over a runtime_delta of 2000 give
// 500 / 2000 * 100 = 25. Unsigned subtraction keeps the difference right across a counter wrap. A
// zero counter on either side means there is no usable history. A zero time base makes the
// division infinite, which the plausibility cap turns into 0.
static float kiro_thread_list_cpu_share(const KiroThreadListItem* item, uint32_t runtime_delta) {
    if (item->counter_current == item->counter_previous || item->counter_current == 0 ||
        item->counter_previous == 0) {
        return 0.0f;
    }
    const float share =
        static_cast<float>(item->counter_current - item->counter_previous) / runtime_delta * 100;
    return share > kKiroThreadListCpuPlausibleMax ? 0.0f : share;
}

void kiro_thread_list_process(KiroThreadList* instance, uint32_t runtime, uint32_t tick) {
    kiro_assert(instance);
    instance->runtime_previous = instance->runtime_current;
    instance->runtime_current = runtime;
    instance->isr_previous = instance->isr_current;
    instance->isr_current = kiro_hal_interrupt_get_time_in_isr_total();
    const uint32_t runtime_delta = instance->runtime_current - instance->runtime_previous;

    auto& items = instance->items;
    for (auto it = items.begin(); it != items.end();) {
        KiroThreadListItem* item = *it;
        if (item->tick != tick) {  // the snapshot did not see the task: it is gone
            // The key is read from the item before it is deleted, which keeps the map in step with
            // the vector.
            instance->search.erase(reinterpret_cast<uintptr_t>(item->thread));
            delete item;
            it = items.erase(it);
            continue;
        }
        item->cpu = kiro_thread_list_cpu_share(item, runtime_delta);
        ++it;
    }
}

// Interrupt time over the same time base: 50 interrupt cycles in a runtime_delta of 1000 give
// 0.05. Before any snapshot, or when the totals did not move, the result is 0.
float kiro_thread_list_get_isr_time(const KiroThreadList* instance) {
    kiro_check(instance);
    const uint32_t runtime_delta = instance->runtime_current - instance->runtime_previous;
    if (runtime_delta == 0)
        return 0.0f;
    return static_cast<float>(instance->isr_current - instance->isr_previous) / runtime_delta;
}

static void kiro_thread_list_fill(KiroThreadListItem* item, const TaskStatus_t& status,
                                  uint32_t tick) {
    const KiroThreadId id = status.xHandle;
    const size_t heap = memmgr_heap_get_thread_memory(id);
    const auto stack_base = reinterpret_cast<uintptr_t>(status.pxStackBase);

    item->app_id = kiro_thread_get_appid(id);
    item->name = status.pcTaskName;
    item->priority = static_cast<KiroThreadPriority>(status.uxCurrentPriority);
    item->stack_address = stack_base;
    item->heap = heap == SIZE_MAX ? 0 : heap;
    // Counts from the base to the last stack word inclusive: a base of 0x1000 and an end of 0x13FC
    // with 4-byte words give 0x400, which is 1024 bytes.
    item->stack_size = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(status.pxEndOfStack) -
                                             stack_base + sizeof(StackType_t));
    item->stack_min_free = kiro_thread_get_stack_space(id);
    item->state = kiro_thread_state_name(status.eCurrentState);
    item->counter_previous = item->counter_current;
    item->counter_current = status.ulRunTimeCounter;
    item->tick = tick;
}

bool kiro_thread_enumerate(KiroThreadList* instance) {
    kiro_check(instance);
    kiro_check(!kiro_kernel_is_irq_or_masked());

    // With the scheduler held the task list and every run-time counter belong to one moment.
    vTaskSuspendAll();
    const uint32_t tick = kiro_get_tick();
    UBaseType_t count = uxTaskGetNumberOfTasks();
    // Sized from the count taken while the scheduler is held; a null result leaves the list and
    // its totals untouched.
    auto* statuses = static_cast<TaskStatus_t*>(malloc(count * sizeof(TaskStatus_t)));
    if (!statuses) {
        xTaskResumeAll();
        return false;
    }

    configRUN_TIME_COUNTER_TYPE runtime = 0;
    count = uxTaskGetSystemState(statuses, count, &runtime);
    for (UBaseType_t i = 0; i < count; i++) {
        auto* thread = reinterpret_cast<KiroThread*>(statuses[i].xHandle);
        kiro_thread_list_fill(kiro_thread_list_get_or_insert(instance, thread), statuses[i], tick);
    }
    free(statuses);

    kiro_thread_list_process(instance, runtime, tick);
    xTaskResumeAll();
    return true;
}
