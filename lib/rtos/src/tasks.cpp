// Tasks and the scheduler: ready lists per priority with a bitmap of non-empty lists, one
// delayed list ordered by wake tick, preemption and time slicing on the tick.
#include <new>

#include "kernel_internal.h"
#include "portable.h"

namespace {

// Per-index notification state. NotWaiting means nothing pending and no waiter. Waiting means the
// task is inside a notify wait or take. Received means a notification arrived and is still
// pending.
constexpr uint8_t kNotifyNotWaiting = 0;
constexpr uint8_t kNotifyWaiting = 1;
constexpr uint8_t kNotifyReceived = 2;

struct Scheduler {
    // One FIFO per priority; the head of a list runs next at that priority.
    KernelList ready[configMAX_PRIORITIES];
    // Bit p is set exactly while ready[p] is non-empty; add_ready and remove_from_state_list keep
    // it in step. Example: ready tasks at priorities 0 and 3 give 0b1001.
    uint32_t ready_bitmap;
    // Keys are absolute 64-bit ticks, so neither the ordering nor the wake test in
    // xTaskIncrementTick has to handle a wrap.
    KernelList delayed;      // ordered by the 64-bit wake tick
    // Holds both suspended tasks and portMAX_DELAY waits. state_of tells them apart by the task's
    // waiting flag.
    KernelList suspended;    // suspended, or waiting without a time-out
    KernelList terminating;  // deleted themselves; the idle task finishes them
    // Before the scheduler starts, this holds the task that will run first.
    TaskHandle_t current;
    TaskHandle_t idle;
    // xTaskGetTickOverflowCount and the TimeOut_t records read the high half.
    uint64_t tick;  // the low 32 bits are the tick count, the high ones its overflows
    // Ticks that arrived while the scheduler was suspended; xTaskResumeAll replays them one by
    // one.
    TickType_t pended_ticks;
    // Nesting count of vTaskSuspendAll; only the outermost xTaskResumeAll brings it back to 0.
    UBaseType_t suspend_depth;
    bool running;
    // Records a switch that was requested but could not happen yet. xTaskIncrementTick reports it
    // as a needed switch, and vTaskSwitchContext clears it.
    bool yield_pending;
    UBaseType_t number_of_tasks;
    uint32_t next_task_number;
    // The difference to the counter at the next switch is added to the outgoing task's run_time.
    uint32_t switched_in_at;  // run-time counter when the current task got the CPU

    Scheduler() { reset(); }

    // Shared by the constructor and vTaskResetState. The latter calls it only after every task has
    // been destroyed.
    void reset() {
        for (KernelList& list : ready)
            list.init();
        delayed.init();
        suspended.init();
        terminating.init();
        ready_bitmap = 0;
        current = nullptr;
        idle = nullptr;
        tick = 0;
        pended_ticks = 0;
        suspend_depth = 0;
        running = false;
        yield_pending = false;
        number_of_tasks = 0;
        next_task_number = 0;
        switched_in_at = 0;
    }
};
// The one scheduler instance; every list and counter below belongs to it.
Scheduler k;

// A null handle stands for the calling task.
TaskHandle_t resolve(TaskHandle_t task) {
    return task != nullptr ? task : k.current;
}

// Identifies a ready list by address alone; list - k.ready then gives its priority.
bool is_ready_list(const KernelList* list) {
    return list >= &k.ready[0] && list < &k.ready[configMAX_PRIORITIES];
}

// push_back places the task behind its equals, which gives round-robin order within a priority.
void add_ready(TaskHandle_t task) {
    k.ready[task->priority].push_back(&task->state_item);
    k.ready_bitmap |= 1U << task->priority;
}

// Does nothing for a task that is in no list.
void remove_from_state_list(TaskHandle_t task) {
    KernelList* list = task->state_item.container;
    if (list == nullptr)
        return;
    KernelList::remove(&task->state_item);
    // The bitmap bit is cleared only when the last ready task at that priority leaves; removing
    // the only priority-2 task clears bit 2.
    if (is_ready_list(list) && list->empty()) {
        k.ready_bitmap &= ~(1U << (list - k.ready));
    }
}

// Precondition: the bitmap is non-zero, because __builtin_clz(0) is undefined. Example: 0b1001 has
// 28 leading zeros, so 31 - 28 = 3.
UBaseType_t top_ready_priority() {
    return 31U - static_cast<UBaseType_t>(__builtin_clz(k.ready_bitmap));
}

// Returns null when no task is ready.
TaskHandle_t highest_ready_task() {
    return k.ready_bitmap != 0 ? k.ready[top_ready_priority()].first_owner<tskTaskControlBlock>()
                               : nullptr;
}

// Moves a task to another priority, keeping its place in whatever list it is in.
void change_priority(TaskHandle_t task, UBaseType_t priority) {
    // A ready task moves to the back of its new priority's list. A task on an event list is
    // re-inserted with the new waiter_key, so wake_first takes waiters by the updated priority.
    if (task->priority == priority)
        return;
    const bool ready = is_ready_list(task->state_item.container);
    if (ready)
        remove_from_state_list(task);
    task->priority = priority;
    if (ready)
        add_ready(task);
    if (KernelList* waiters = task->event_item.container) {
        KernelList::remove(&task->event_item);
        task->event_item.key = kernel::waiter_key(priority);
        waiters->insert_ordered(&task->event_item);
    }
}

// The deleted flag is tested first, because a static TCB outlives finish_task. The running check
// comes before the list tests because the current task still sits in a ready list.
eTaskState state_of(TaskHandle_t task) {
    if (task->deleted)
        return eDeleted;
    if (task == k.current)
        return eRunning;
    const KernelList* list = task->state_item.container;
    if (list == &k.terminating)
        return eDeleted;
    if (is_ready_list(list))
        return eReady;
    if (list == &k.delayed)
        return eBlocked;
    // The suspended list also holds indefinite waits, which report as blocked.
    if (list == &k.suspended)
        return task->waiting ? eBlocked : eSuspended;
    return eInvalid;
}

// Copies at most configMAX_TASK_NAME_LEN - 1 characters plus the terminator; a null name gives an
// empty string.
void copy_name(char* destination, const char* name) {
    size_t length = 0;
    if (name != nullptr) {
        while (length + 1 < configMAX_TASK_NAME_LEN && name[length] != '\0') {
            destination[length] = name[length];
            length++;
        }
    }
    destination[length] = '\0';
}

// Frees what the kernel owns of a task that no longer runs.
void finish_task(TaskHandle_t task) {
    // The port context goes before the stack it runs on is freed.
    vPortDeleteTaskContext(task->port_context);
    task->port_context = nullptr;
    if (task->dynamic_stack)
        vPortFree(task->stack_base);
    if (task->dynamic_tcb) {
        task->~tskTaskControlBlock();
        vPortFree(task);
    } else {
        // A static TCB stays in the caller's memory and is marked, so state_of reports eDeleted
        // for it.
        task->deleted = true;
    }
}

// This is the entry point handed to the port context; task_entry receives the TCB as its argument.
[[noreturn]] void task_entry(void* argument) {
    auto* task = static_cast<TaskHandle_t>(argument);
    // The scheduler starts the first task with interrupts still masked.
    portENABLE_INTERRUPTS();
    task->code(task->parameters);
    // A task function must never return; if one does, this is reported as misuse under the task's
    // name.
    kernel::misuse(task->name, "task function returned");
}

TaskHandle_t create_task(TaskFunction_t code, const char* name, uint32_t stack_depth,
                         void* parameters, UBaseType_t priority, StackType_t* stack,
                         void* tcb_memory, bool dynamic_tcb, bool dynamic_stack) {
    // Value-initialisation zeroes list links, notification slots, counters and flags before the
    // fields below are set.
    auto* task = new (tcb_memory) tskTaskControlBlock{};
    task->state_item.owner = task;
    task->event_item.owner = task;
    task->priority = priority;
    task->base_priority = priority;
    task->stack_base = stack;
    // Points at the last element; a depth of 128 gives stack + 127.
    task->stack_end = stack + stack_depth - 1;
    task->code = code;
    task->parameters = parameters;
    task->dynamic_tcb = dynamic_tcb;
    task->dynamic_stack = dynamic_stack;
    copy_name(task->name, name);
    task->port_context =
        pvPortCreateTaskContext(task->name, task_entry, task, stack_depth * sizeof(StackType_t));
    kernel::KernelSection section;
    // The pre-increment makes task numbers start at 1.
    task->task_number = ++k.next_task_number;
    k.number_of_tasks++;
    add_ready(task);
    // Before the start, current tracks the highest-priority task created so far. Ties go to the
    // later one because of <=; of two priority-2 tasks, the second becomes current.
    if (!k.running) {
        if (k.current == nullptr || k.current->priority <= priority)
            k.current = task;
    } else if (priority > k.current->priority) {
        portYIELD_WITHIN_API();
    }
    return task;
}

void check_create(const char* call, TaskFunction_t code, uint32_t stack_depth,
                  UBaseType_t priority) {
    kernel::check_task_context(call);
    kernel::check(code != nullptr, call, "null task function");
    kernel::check(stack_depth != 0, call, "zero stack depth");
    kernel::check(priority < configMAX_PRIORITIES, call, "priority out of range");
}

// Each task is unlinked inside a kernel section, but finish_task runs outside it, so freeing
// memory never happens with the section held.
void reap_terminated_tasks() {
    for (;;) {
        TaskHandle_t task;
        {
            kernel::KernelSection section;
            task = k.terminating.first_owner<tskTaskControlBlock>();
            if (task == nullptr)
                return;
            KernelList::remove(&task->state_item);
            // Self-deleted tasks leave the task count here. vTaskDelete lowers it at once for
            // other tasks.
            k.number_of_tasks--;
        }
        finish_task(task);
    }
}

void idle_task(void*) {
    for (;;) {
        reap_terminated_tasks();
        // Another ready idle-priority task makes the idle task yield so they share the CPU.
        // Otherwise it waits for the next interrupt.
        if (k.ready[tskIDLE_PRIORITY].count > 1) {
            taskYIELD();
        } else {
            vPortWaitForInterrupt();
        }
    }
}

void create_idle_task() {
    StaticTask_t* tcb = nullptr;
    StackType_t* stack = nullptr;
    uint32_t stack_depth = 0;
    // The application supplies the idle task's TCB and stack, so the task is static and
    // finish_task never frees that memory.
    vApplicationGetIdleTaskMemory(&tcb, &stack, &stack_depth);
    k.idle = xTaskCreateStatic(idle_task, configIDLE_TASK_NAME, stack_depth, nullptr,
                               tskIDLE_PRIORITY, stack, tcb);
}

// Destroys every task: the scheduler has ended and the boot context runs again. Waits are
// unlinked from their objects first, while every task's memory is still there.
void destroy_all_tasks() {
    // Every list that can hold a task's state_item: all ready lists, then delayed, suspended and
    // terminating.
    KernelList* lists[configMAX_PRIORITIES + 3];
    size_t count = 0;
    for (KernelList& list : k.ready)
        lists[count++] = &list;
    lists[count++] = &k.delayed;
    lists[count++] = &k.suspended;
    lists[count++] = &k.terminating;
    for (KernelList* list : lists) {
        for (KernelListItem* item = list->end.next; item != &list->end; item = item->next) {
            KernelList::remove_if_linked(&static_cast<TaskHandle_t>(item->owner)->event_item);
        }
    }
    // Each task is unlinked from its list before finish_task, because a dynamic TCB, which holds
    // the link, is freed there.
    for (KernelList* list : lists) {
        while (TaskHandle_t task = list->first_owner<tskTaskControlBlock>()) {
            KernelList::remove(&task->state_item);
            finish_task(task);
        }
    }
}

void check_notify_index(const char* call, UBaseType_t index) {
    kernel::check(index < configTASK_NOTIFICATION_ARRAY_ENTRIES, call,
                  "notification index out of range");
}

// Applies a notification; pdFAIL only for eSetValueWithoutOverwrite on a pending value.
BaseType_t apply_notification(TaskHandle_t task, UBaseType_t index, uint32_t value,
                              eNotifyAction action, uint32_t* previous, bool* woke_higher) {
    // The previous value is taken before the action changes it.
    if (previous != nullptr)
        *previous = task->notify_value[index];
    // state_before decides both the without-overwrite case and, after the switch, whether wake
    // runs. Only a task in Waiting is woken, and woke_higher is true only if that task outranks
    // the current one.
    const uint8_t state_before = task->notify_state[index];
    // Set before the switch, so every action marks a notification pending, even eNoAction and a
    // refused eSetValueWithoutOverwrite.
    task->notify_state[index] = kNotifyReceived;
    BaseType_t result = pdPASS;
    switch (action) {
        case eSetBits:
            task->notify_value[index] |= value;
            break;
        case eIncrement:
            task->notify_value[index]++;
            break;
        case eSetValueWithOverwrite:
            task->notify_value[index] = value;
            break;
        case eSetValueWithoutOverwrite:
            // The value is written only when no earlier notification is still pending.
            if (state_before != kNotifyReceived) {
                task->notify_value[index] = value;
            } else {
                result = pdFAIL;
            }
            break;
        case eNoAction:
            break;
    }
    *woke_higher = state_before == kNotifyWaiting && kernel::wake(task);
    return result;
}

}  // namespace

// --- Internal interface ----------------------------------------------------------------------

namespace kernel {

// Builds "call: problem" in a static buffer, truncated to 159 characters plus the terminator, and
// hands it to vApplicationKernelAssert.
void misuse(const char* call, const char* problem) {
    static char message[160];
    size_t length = 0;
    auto append = [&](const char* text) {
        for (; *text != '\0' && length + 1 < sizeof message; ++text)
            message[length++] = *text;
    };
    append(call);
    append(": ");
    append(problem);
    message[length] = '\0';
    vApplicationKernelAssert(message);
}

void check_task_context(const char* call) {
    check(xPortIsInsideInterrupt() == pdFALSE, call, "called from an interrupt");
}

// Any call from an interrupt is misuse; only the message changes with ticks. A zero-tick call
// never blocks, so it is allowed with the scheduler suspended or inside a critical section.
void check_may_block(const char* call, TickType_t ticks) {
    if (xPortIsInsideInterrupt() != pdFALSE) {
        misuse(call, ticks != 0 ? "blocking from an interrupt" : "called from an interrupt");
    }
    if (ticks == 0)
        return;
    check(k.suspend_depth == 0, call, "blocking with the scheduler suspended");
    check(uxPortCriticalNesting() == 0, call, "blocking inside a critical section");
}

TaskHandle_t current_task() {
    return k.current;
}
bool scheduler_running() {
    return k.running;
}
uint64_t tick_count_64() {
    return k.tick;
}

// event_list is null for delays and notification waits. In that case only the state list changes,
// and a wake must come from the tick, a notification or an abort.
void block_current(KernelList* event_list, TickType_t ticks, const char* call) {
    check(k.running, call, "blocking before the scheduler started");
    TaskHandle_t task = k.current;
    if (event_list != nullptr) {
        task->event_item.key = waiter_key(task->priority);
        event_list->insert_ordered(&task->event_item);
    }
    task->waiting = true;
    // Clears any earlier abort so it cannot end this wait; xTaskCheckForTimeOut consumes the flag.
    task->delay_aborted = false;
    remove_from_state_list(task);
    if (ticks == portMAX_DELAY) {
        k.suspended.push_back(&task->state_item);
    } else {
        // The key is an absolute tick. Example: at tick 100 with ticks 5, the key is 105, and
        // xTaskIncrementTick readies the task when the tick reaches 105.
        task->state_item.key = k.tick + ticks;
        k.delayed.insert_ordered(&task->state_item);
    }
    portYIELD_WITHIN_API();
}

// Moves a task from any wait back to a ready list. It returns true and sets yield_pending only for
// a task strictly above the current priority; an equal priority does not preempt.
bool wake(TaskHandle_t task) {
    KernelList::remove_if_linked(&task->event_item);
    remove_from_state_list(task);
    task->waiting = false;
    add_ready(task);
    if (k.current != nullptr && task->priority > k.current->priority) {
        k.yield_pending = true;
        return true;
    }
    return false;
}

bool wake_first(KernelList* waiters) {
    TaskHandle_t task = waiters->first_owner<tskTaskControlBlock>();
    return task != nullptr && wake(task);
}

// With 0 ticks it returns false without blocking. The first call records the start; later calls
// charge the elapsed time against ticks_. Example: a 10-tick wait that wakes after 4 ticks without
// enough room blocks again for 6.
bool Wait::block_on(KernelList* waiters) {
    if (ticks_ == 0)
        return false;
    if (!started_) {
        vTaskInternalSetTimeOutState(&timeout_);
        started_ = true;
    } else if (xTaskCheckForTimeOut(&timeout_, &ticks_) != pdFALSE) {
        return false;
    }
    block_current(waiters, ticks_, call_);
    return true;
}

// Precondition: a current task exists. The holder is only ever raised, never lowered, here.
void inherit_priority(TaskHandle_t holder) {
    if (holder != nullptr && holder->priority < k.current->priority) {
        change_priority(holder, k.current->priority);
    }
}

// The base priority is restored only when the last held mutex is given and the priority had been
// raised. The true result tells the caller a yield may be needed.
bool disinherit_priority(TaskHandle_t holder) {
    holder->mutexes_held--;
    if (holder->priority == holder->base_priority || holder->mutexes_held != 0)
        return false;
    change_priority(holder, holder->base_priority);
    return true;
}

// Applies only while the holder owns exactly one mutex. Its priority becomes the higher of its
// base and the highest remaining waiter. Example: base 1, raised to 5, remaining waiter at 3 gives
// 3.
void disinherit_priority_after_timeout(TaskHandle_t holder, UBaseType_t highest_waiter) {
    if (holder == nullptr || holder->mutexes_held != 1)
        return;
    const UBaseType_t priority =
        highest_waiter > holder->base_priority ? highest_waiter : holder->base_priority;
    if (priority != holder->priority) {
        change_priority(holder, priority);
        // A yield is needed when the running holder lowered itself, or when the holder now
        // outranks the running task.
        if (holder == k.current || priority > k.current->priority)
            portYIELD_WITHIN_API();
    }
}

void count_mutex_taken(TaskHandle_t holder) {
    holder->mutexes_held++;
}

}  // namespace kernel

// --- Port interface --------------------------------------------------------------------------

void* pvTaskGetCurrentPortContext(void) {
    // Precondition: a current task exists.
    return k.current->port_context;
}

// Reports whether anything but the idle task needs time: a ready task above priority 0 (bit 0 is
// masked off), a second idle-priority task, a delayed task, or pending timer work.
BaseType_t xTaskHasDeadline(void) {
    if (!k.running)
        return pdFALSE;
    const bool task_ready = (k.ready_bitmap & ~1U) != 0 || k.ready[tskIDLE_PRIORITY].count > 1;
    return task_ready || !k.delayed.empty() || kernel::timers_have_work() ? pdTRUE : pdFALSE;
}

// While suspended, ticks are only counted in pended_ticks. xTaskResumeAll replays them, and they
// do not advance the tick here.
BaseType_t xTaskIncrementTick(void) {
    if (!k.running)
        return pdFALSE;
    if (k.suspend_depth != 0) {
        k.pended_ticks++;
        return pdFALSE;
    }
    k.tick++;
    bool switch_required = false;
    while (KernelListItem* item = k.delayed.first()) {
        // The delayed list is sorted, so the scan stops at the first key in the future. At tick
        // 105 with keys 105 and 107, only the first task wakes.
        if (item->key > k.tick)
            break;
        auto* task = static_cast<TaskHandle_t>(item->owner);
        // A timed-out task also leaves its object's waiter list, so it is no longer offered to
        // wake_first.
        KernelList::remove_if_linked(&task->event_item);
        remove_from_state_list(task);
        task->waiting = false;
        add_ready(task);
        if (task->priority > k.current->priority)
            switch_required = true;
    }
    // Another ready task at the running priority ends the time slice.
    if (configUSE_TIME_SLICING && k.ready[k.current->priority].count > 1)
        switch_required = true;
    if (k.yield_pending)
        switch_required = true;
    return switch_required ? pdTRUE : pdFALSE;
}

// While the scheduler is suspended, the switch is deferred through yield_pending, and
// xTaskResumeAll then yields.
void vTaskSwitchContext(void) {
    if (k.suspend_depth != 0) {
        k.yield_pending = true;
        return;
    }
    k.yield_pending = false;
    const uint32_t now = portGET_RUN_TIME_COUNTER_VALUE();
    // Unsigned subtraction keeps the slice length right across a counter wrap.
    k.current->run_time += now - k.switched_in_at;
    k.switched_in_at = now;
    KernelList& list = k.ready[top_ready_priority()];
    // The running task gives way to its equals: it goes behind them when it yields or its
    // time slice ends; a task that was preempted keeps its place.
    if (list.first_owner<tskTaskControlBlock>() == k.current && list.count > 1) {
        KernelList::remove(&k.current->state_item);
        list.push_back(&k.current->state_item);
    }
    // The new current task is the head of the highest non-empty ready list.
    k.current = list.first_owner<tskTaskControlBlock>();
}

// --- Creation and deletion -------------------------------------------------------------------

TaskHandle_t xTaskCreateStatic(TaskFunction_t pxTaskCode, const char* pcName, uint32_t ulStackDepth,
                               void* pvParameters, UBaseType_t uxPriority,
                               StackType_t* puxStackBuffer, StaticTask_t* pxTaskBuffer) {
    check_create("xTaskCreateStatic", pxTaskCode, ulStackDepth, uxPriority);
    kernel::check(puxStackBuffer != nullptr, "xTaskCreateStatic", "null stack buffer");
    kernel::check(pxTaskBuffer != nullptr, "xTaskCreateStatic", "null task buffer");
    // Neither the stack nor the TCB is ever freed by the kernel.
    return create_task(pxTaskCode, pcName, ulStackDepth, pvParameters, uxPriority, puxStackBuffer,
                       pxTaskBuffer, false, false);
}

BaseType_t xTaskCreate(TaskFunction_t pxTaskCode, const char* pcName,
                       configSTACK_DEPTH_TYPE uxStackDepth, void* pvParameters,
                       UBaseType_t uxPriority, TaskHandle_t* pxCreatedTask) {
    check_create("xTaskCreate", pxTaskCode, uxStackDepth, uxPriority);
    // The stack is allocated first. If the TCB allocation fails, the stack is released again, so a
    // failed create leaves nothing allocated.
    auto* stack = static_cast<StackType_t*>(pvPortMalloc(uxStackDepth * sizeof(StackType_t)));
    if (stack == nullptr)
        return errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY;
    void* tcb = pvPortMalloc(sizeof(tskTaskControlBlock));
    if (tcb == nullptr) {
        vPortFree(stack);
        return errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY;
    }
    TaskHandle_t task = create_task(pxTaskCode, pcName, uxStackDepth, pvParameters, uxPriority,
                                    stack, tcb, true, true);
    if (pxCreatedTask != nullptr)
        *pxCreatedTask = task;
    return pdPASS;
}

void vTaskDelete(TaskHandle_t xTaskToDelete) {
    kernel::check_task_context("vTaskDelete");
    TaskHandle_t task = resolve(xTaskToDelete);
    kernel::check(task != nullptr, "vTaskDelete", "no task");
    bool deleting_self = false;
    {
        kernel::KernelSection section;
        // Only a running task deleting itself is deferred. Another task, or any task before the
        // start, is finished immediately below.
        deleting_self = task == k.current && k.running;
        kernel::check(!deleting_self || k.suspend_depth == 0, "vTaskDelete",
                      "deleting itself with the scheduler suspended");
        remove_from_state_list(task);
        KernelList::remove_if_linked(&task->event_item);
        task->waiting = false;
        if (deleting_self) {
            // Its context is still in use: the idle task finishes it.
            k.terminating.push_back(&task->state_item);
            portYIELD_WITHIN_API();
        } else {
            k.number_of_tasks--;
            // Deleting the chosen first task before the start selects a new one.
            if (task == k.current)
                k.current = highest_ready_task();
        }
    }
    if (!deleting_self)
        finish_task(task);
}

// --- Delays ----------------------------------------------------------------------------------

void vTaskDelay(TickType_t xTicksToDelay) {
    kernel::check_may_block("vTaskDelay", xTicksToDelay);
    kernel::KernelSection section;
    // A zero delay only yields to tasks of equal or higher priority.
    if (xTicksToDelay == 0) {
        portYIELD_WITHIN_API();
    } else {
        kernel::block_current(nullptr, xTicksToDelay, "vTaskDelay");
    }
}

BaseType_t xTaskDelayUntil(TickType_t* pxPreviousWakeTime, TickType_t xTimeIncrement) {
    kernel::check(pxPreviousWakeTime != nullptr, "xTaskDelayUntil", "null wake time");
    kernel::check(xTimeIncrement != 0, "xTaskDelayUntil", "zero increment");
    kernel::check_may_block("xTaskDelayUntil", xTimeIncrement);
    kernel::KernelSection section;
    // Only the low 32 bits count here, matching the caller's TickType_t wake time.
    const auto now = static_cast<TickType_t>(k.tick);
    const TickType_t wake_time = *pxPreviousWakeTime + xTimeIncrement;
    bool should_delay;
    // Example without a wrap: previous 100, increment 50. At now 120 the wake time is 150 > 120,
    // so the task delays 30 ticks. At now 160 it is late and returns pdFALSE without delaying.
    if (now < *pxPreviousWakeTime) {
        // The tick count wrapped since the previous wake.
        should_delay = wake_time < *pxPreviousWakeTime && wake_time > now;
    } else {
        // wake_time < previous means the wake time itself wrapped past now, so it lies ahead.
        should_delay = wake_time < *pxPreviousWakeTime || wake_time > now;
    }
    *pxPreviousWakeTime = wake_time;
    // The wake time advances even when no delay happens, keeping the period anchored to the first
    // wake rather than to now.
    if (should_delay) {
        // Unsigned subtraction gives the right tick count even when wake_time wrapped.
        kernel::block_current(nullptr, wake_time - now, "xTaskDelayUntil");
    } else {
        portYIELD_WITHIN_API();
    }
    return should_delay ? pdTRUE : pdFALSE;
}

BaseType_t xTaskAbortDelay(TaskHandle_t xTask) {
    kernel::check(xTask != nullptr, "xTaskAbortDelay", "null task");
    kernel::check_task_context("xTaskAbortDelay");
    kernel::KernelSection section;
    // Only tasks that are delayed or waiting without a timeout qualify; ready and suspended tasks
    // are refused.
    if (state_of(xTask) != eBlocked)
        return pdFAIL;
    // The flag makes xTaskCheckForTimeOut report a timeout once, so a Wait loop gives up instead
    // of blocking again.
    xTask->delay_aborted = true;
    if (kernel::wake(xTask))
        portYIELD_WITHIN_API();
    return pdPASS;
}

// --- Priorities ------------------------------------------------------------------------------

UBaseType_t uxTaskPriorityGet(TaskHandle_t xTask) {
    vPortKernelCallPoint();
    return resolve(xTask)->priority;
}

UBaseType_t uxTaskPriorityGetFromISR(TaskHandle_t xTask) {
    kernel::check_interrupt_priority("uxTaskPriorityGetFromISR");
    return resolve(xTask)->priority;
}

void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority) {
    kernel::check_task_context("vTaskPrioritySet");
    kernel::check(uxNewPriority < configMAX_PRIORITIES, "vTaskPrioritySet",
                  "priority out of range");
    kernel::KernelSection section;
    TaskHandle_t task = resolve(xTask);
    const UBaseType_t before = task->priority;
    // An inherited priority stays until the mutex is given, unless the new one is higher.
    if (task->base_priority == task->priority || uxNewPriority > task->priority) {
        change_priority(task, uxNewPriority);
    }
    // Example: base 2 inherited up to 5, then set to 3. The priority stays 5 and the base becomes
    // 3, so a later disinherit drops the task to 3.
    task->base_priority = uxNewPriority;
    // Before the start there is no switch; the first task is only chosen again.
    if (!k.running) {
        k.current = highest_ready_task();
        return;
    }
    // A yield is needed when the caller lowered itself, or when it raised a ready task above
    // itself.
    const bool lowered_self = task == k.current && task->priority < before;
    const bool raised_other = task != k.current && is_ready_list(task->state_item.container) &&
                              task->priority > k.current->priority;
    if (lowered_self || raised_other)
        portYIELD_WITHIN_API();
}

// --- Suspension ------------------------------------------------------------------------------

void vTaskSuspend(TaskHandle_t xTaskToSuspend) {
    kernel::check_task_context("vTaskSuspend");
    kernel::KernelSection section;
    TaskHandle_t task = resolve(xTaskToSuspend);
    kernel::check(task != nullptr, "vTaskSuspend", "no task");
    remove_from_state_list(task);
    KernelList::remove_if_linked(&task->event_item);
    task->waiting = false;
    // Cancels pending notification waits, so a later notify cannot wake the suspended task through
    // kernel::wake.
    for (uint8_t& state : task->notify_state) {
        if (state == kNotifyWaiting)
            state = kNotifyNotWaiting;
    }
    // Suspending a task that is already suspended just moves it to the end of the list.
    k.suspended.push_back(&task->state_item);
    // Suspending another task needs no switch.
    if (task != k.current)
        return;
    if (k.running) {
        kernel::check(k.suspend_depth == 0, "vTaskSuspend",
                      "suspending itself with the scheduler suspended");
        portYIELD_WITHIN_API();
    } else {
        // Before the start, the first task is chosen again.
        k.current = highest_ready_task();
    }
}

namespace {

// Only eSuspended tasks resume; indefinite waits report eBlocked and are left alone. The result
// tells whether the task outranks the current one.
bool resume(TaskHandle_t task) {
    if (task == k.current || state_of(task) != eSuspended)
        return false;
    remove_from_state_list(task);
    add_ready(task);
    return k.current != nullptr && task->priority > k.current->priority;
}

}  // namespace

void vTaskResume(TaskHandle_t xTaskToResume) {
    kernel::check(xTaskToResume != nullptr, "vTaskResume", "null task");
    kernel::check_task_context("vTaskResume");
    kernel::KernelSection section;
    if (resume(xTaskToResume)) {
        if (k.running) {
            portYIELD_WITHIN_API();
        } else {
            k.current = xTaskToResume;
        }
    }
}

BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume) {
    kernel::check(xTaskToResume != nullptr, "xTaskResumeFromISR", "null task");
    kernel::check_interrupt_priority("xTaskResumeFromISR");
    kernel::KernelSection section;
    const bool higher = resume(xTaskToResume);
    // An interrupt cannot switch here; yield_pending makes the next tick ask for a switch, and the
    // pdTRUE result lets the handler yield itself.
    if (higher)
        k.yield_pending = true;
    return higher ? pdTRUE : pdFALSE;
}

// --- Queries ---------------------------------------------------------------------------------

eTaskState eTaskGetState(TaskHandle_t xTask) {
    kernel::check(xTask != nullptr, "eTaskGetState", "null task");
    vPortKernelCallPoint();
    return state_of(xTask);
}

char* pcTaskGetName(TaskHandle_t xTaskToQuery) {
    TaskHandle_t task = resolve(xTaskToQuery);
    kernel::check(task != nullptr, "pcTaskGetName", "no task");
    return task->name;
}

TaskHandle_t xTaskGetCurrentTaskHandle(void) {
    return k.current;
}

TaskHandle_t xTaskGetIdleTaskHandle(void) {
    kernel::check(k.idle != nullptr, "xTaskGetIdleTaskHandle", "scheduler not started");
    return k.idle;
}

BaseType_t xTaskGetSchedulerState(void) {
    if (!k.running)
        return taskSCHEDULER_NOT_STARTED;
    return k.suspend_depth != 0 ? taskSCHEDULER_SUSPENDED : taskSCHEDULER_RUNNING;
}

TickType_t xTaskGetTickCount(void) {
    vPortKernelCallPoint();
    return static_cast<TickType_t>(k.tick);
}

TickType_t xTaskGetTickCountFromISR(void) {
    kernel::check_interrupt_priority("xTaskGetTickCountFromISR");
    return static_cast<TickType_t>(k.tick);
}

// Counts how often the low 32 bits have wrapped.
BaseType_t xTaskGetTickOverflowCount(void) {
    return static_cast<BaseType_t>(k.tick >> 32);
}

UBaseType_t uxTaskGetNumberOfTasks(void) {
    vPortKernelCallPoint();
    return k.number_of_tasks;
}

UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask) {
    TaskHandle_t task = resolve(xTask);
    kernel::check(task != nullptr, "uxTaskGetStackHighWaterMark", "no task");
    // The port reports bytes; the division turns them into stack words.
    return xPortGetUnusedStackBytes(task->port_context) / sizeof(StackType_t);
}

UBaseType_t uxTaskGetSystemState(TaskStatus_t* pxTaskStatusArray, UBaseType_t uxArraySize,
                                 configRUN_TIME_COUNTER_TYPE* pulTotalRunTime) {
    kernel::check_task_context("uxTaskGetSystemState");
    kernel::KernelSection section;
    // A too-small array returns 0 before the pointer is checked or anything is written.
    if (uxArraySize < k.number_of_tasks)
        return 0;
    kernel::check(pxTaskStatusArray != nullptr, "uxTaskGetSystemState", "null status array");
    const uint32_t now = portGET_RUN_TIME_COUNTER_VALUE();
    UBaseType_t filled = 0;
    auto describe = [&](const KernelList& list) {
        for (KernelListItem* item = list.end.next; item != &list.end; item = item->next) {
            auto* task = static_cast<TaskHandle_t>(item->owner);
            TaskStatus_t& status = pxTaskStatusArray[filled++];
            status.xHandle = task;
            status.pcTaskName = task->name;
            status.xTaskNumber = task->task_number;
            status.eCurrentState = state_of(task);
            status.uxCurrentPriority = task->priority;
            status.uxBasePriority = task->base_priority;
            // The running task's share includes its slice so far.
            status.ulRunTimeCounter =
                task->run_time + (task == k.current && k.running ? now - k.switched_in_at : 0);
            status.pxStackBase = task->stack_base;
            status.pxEndOfStack = task->stack_end;
            status.usStackHighWaterMark = static_cast<configSTACK_DEPTH_TYPE>(
                xPortGetUnusedStackBytes(task->port_context) / sizeof(StackType_t));
        }
    };
    // Fills the array with ready tasks from the highest priority down, then delayed, suspended and
    // terminating tasks.
    for (UBaseType_t priority = configMAX_PRIORITIES; priority-- > 0;)
        describe(k.ready[priority]);
    describe(k.delayed);
    describe(k.suspended);
    describe(k.terminating);
    // The total is the raw counter value now.
    if (pulTotalRunTime != nullptr)
        *pulTotalRunTime = now;
    return filled;
}

// --- Scheduler -------------------------------------------------------------------------------

void vTaskStartScheduler(void) {
    kernel::check_task_context("vTaskStartScheduler");
    kernel::check(!k.running, "vTaskStartScheduler", "already running");
    // The idle and timer service tasks exist before the start, so highest_ready_task always finds
    // a task.
    create_idle_task();
    kernel::timers_start_service_task();
    // Masked until the first task runs, so no tick arrives half-way.
    portDISABLE_INTERRUPTS();
    k.tick = 0;
    k.running = true;
    k.current = highest_ready_task();
    k.switched_in_at = portGET_RUN_TIME_COUNTER_VALUE();
    // When this returns, the boot context runs again; every task and timer is torn down and all
    // state is reset, so the kernel can start afresh.
    xPortStartScheduler();
    vTaskResetState();
}

void vTaskEndScheduler(void) {
    kernel::check_task_context("vTaskEndScheduler");
    kernel::check(k.running, "vTaskEndScheduler", "scheduler not started");
    portDISABLE_INTERRUPTS();
    // running is cleared before the port stops, so ticks arriving later are ignored by
    // xTaskIncrementTick.
    k.running = false;
    vPortEndScheduler();
}

void vTaskResetState(void) {
    destroy_all_tasks();
    kernel::timers_reset();
    k.reset();
    vPortResetState();
}

void vTaskSuspendAll(void) {
    vPortKernelCallPoint();
    // Only counts; ticks are pended and switches deferred until the matching xTaskResumeAll.
    k.suspend_depth++;
}

BaseType_t xTaskResumeAll(void) {
    kernel::check_task_context("xTaskResumeAll");
    kernel::check(k.suspend_depth != 0, "xTaskResumeAll", "scheduler not suspended");
    kernel::KernelSection section;
    k.suspend_depth--;
    // Only the outermost resume, with the scheduler running, replays ticks.
    if (k.suspend_depth != 0 || !k.running)
        return pdFALSE;
    // Ticks are replayed one at a time, so delayed wakes happen in key order. Three pended ticks
    // mean three xTaskIncrementTick calls.
    for (; k.pended_ticks != 0; k.pended_ticks--) {
        if (xTaskIncrementTick() != pdFALSE)
            k.yield_pending = true;
    }
    if (!k.yield_pending)
        return pdFALSE;
    portYIELD_WITHIN_API();
    return pdTRUE;
}

// --- Time-outs -------------------------------------------------------------------------------

void vTaskSetTimeOutState(TimeOut_t* pxTimeOut) {
    kernel::check(pxTimeOut != nullptr, "vTaskSetTimeOutState", "null time-out");
    kernel::KernelSection section;
    vTaskInternalSetTimeOutState(pxTimeOut);
}

// Unlike vTaskSetTimeOutState, this takes no kernel section itself.
void vTaskInternalSetTimeOutState(TimeOut_t* pxTimeOut) {
    pxTimeOut->xOverflowCount = static_cast<BaseType_t>(k.tick >> 32);
    pxTimeOut->xTimeOnEntering = static_cast<TickType_t>(k.tick);
}

BaseType_t xTaskCheckForTimeOut(TimeOut_t* pxTimeOut, TickType_t* pxTicksToWait) {
    kernel::check(pxTimeOut != nullptr && pxTicksToWait != nullptr, "xTaskCheckForTimeOut",
                  "null argument");
    kernel::KernelSection section;
    // An abort counts as one timeout; the flag is consumed here.
    if (k.current != nullptr && k.current->delay_aborted) {
        k.current->delay_aborted = false;
        return pdTRUE;
    }
    // An indefinite wait never times out.
    if (*pxTicksToWait == portMAX_DELAY)
        return pdFALSE;
    const auto now = static_cast<TickType_t>(k.tick);
    const auto overflows = static_cast<BaseType_t>(k.tick >> 32);
    // Elapsed time is computed modulo 2^32, so a single wrap is handled.
    const TickType_t elapsed = now - pxTimeOut->xTimeOnEntering;
    // A different overflow count together with now >= the entry time means at least a whole wrap
    // has passed. Example: entered at 10 in era 0, now 12 in era 1.
    if (overflows != pxTimeOut->xOverflowCount && now >= pxTimeOut->xTimeOnEntering) {
        // A whole wrap of the tick count has passed.
        *pxTicksToWait = 0;
        return pdTRUE;
    }
    // Example: a 10-tick wait after 4 elapsed ticks leaves 6. The timestamp is reset, so the next
    // check measures from now.
    if (elapsed < *pxTicksToWait) {
        *pxTicksToWait -= elapsed;
        vTaskInternalSetTimeOutState(pxTimeOut);
        return pdFALSE;
    }
    *pxTicksToWait = 0;
    return pdTRUE;
}

// --- Thread-local storage --------------------------------------------------------------------

void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue) {
    kernel::check(xIndex >= 0 && xIndex < configNUM_THREAD_LOCAL_STORAGE_POINTERS,
                  "vTaskSetThreadLocalStoragePointer", "index out of range");
    TaskHandle_t task = resolve(xTaskToSet);
    kernel::check(task != nullptr, "vTaskSetThreadLocalStoragePointer", "no task");
    // The index range is checked above; the handle may be null, meaning the caller.
    task->local_storage[xIndex] = pvValue;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex) {
    kernel::check(xIndex >= 0 && xIndex < configNUM_THREAD_LOCAL_STORAGE_POINTERS,
                  "pvTaskGetThreadLocalStoragePointer", "index out of range");
    TaskHandle_t task = resolve(xTaskToQuery);
    // A null result stands both for an unset slot and for a missing task.
    return task != nullptr ? task->local_storage[xIndex] : nullptr;
}

// --- Notifications ---------------------------------------------------------------------------

BaseType_t xTaskGenericNotify(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                              uint32_t ulValue, eNotifyAction eAction,
                              uint32_t* pulPreviousNotificationValue) {
    kernel::check(xTaskToNotify != nullptr, "xTaskNotify", "null task");
    check_notify_index("xTaskNotify", uxIndexToNotify);
    kernel::check_task_context("xTaskNotify");
    kernel::KernelSection section;
    bool woke_higher = false;
    const BaseType_t result = apply_notification(xTaskToNotify, uxIndexToNotify, ulValue, eAction,
                                                 pulPreviousNotificationValue, &woke_higher);
    if (woke_higher)
        portYIELD_WITHIN_API();
    return result;
}

BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                     uint32_t ulValue, eNotifyAction eAction,
                                     uint32_t* pulPreviousNotificationValue,
                                     BaseType_t* pxHigherPriorityTaskWoken) {
    kernel::check(xTaskToNotify != nullptr, "xTaskNotifyFromISR", "null task");
    check_notify_index("xTaskNotifyFromISR", uxIndexToNotify);
    kernel::check_interrupt_priority("xTaskNotifyFromISR");
    kernel::KernelSection section;
    bool woke_higher = false;
    const BaseType_t result = apply_notification(xTaskToNotify, uxIndexToNotify, ulValue, eAction,
                                                 pulPreviousNotificationValue, &woke_higher);
    if (woke_higher && pxHigherPriorityTaskWoken != nullptr)
        *pxHigherPriorityTaskWoken = pdTRUE;
    return result;
}

void vTaskGenericNotifyGiveFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                   BaseType_t* pxHigherPriorityTaskWoken) {
    kernel::check(xTaskToNotify != nullptr, "vTaskNotifyGiveFromISR", "null task");
    check_notify_index("vTaskNotifyGiveFromISR", uxIndexToNotify);
    kernel::check_interrupt_priority("vTaskNotifyGiveFromISR");
    kernel::KernelSection section;
    bool woke_higher = false;
    apply_notification(xTaskToNotify, uxIndexToNotify, 0, eIncrement, nullptr, &woke_higher);
    if (woke_higher && pxHigherPriorityTaskWoken != nullptr)
        *pxHigherPriorityTaskWoken = pdTRUE;
}

BaseType_t xTaskGenericNotifyWait(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
                                  uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue,
                                  TickType_t xTicksToWait) {
    check_notify_index("xTaskNotifyWait", uxIndexToWaitOn);
    kernel::check_may_block("xTaskNotifyWait", xTicksToWait);
    TaskHandle_t self = k.current;
    {
        kernel::KernelSection section;
        // A pending notification skips both the entry clear and the block, and is returned at
        // once.
        if (self->notify_state[uxIndexToWaitOn] != kNotifyReceived) {
            self->notify_value[uxIndexToWaitOn] &= ~ulBitsToClearOnEntry;
            self->notify_state[uxIndexToWaitOn] = kNotifyWaiting;
            // With 0 ticks the task is marked Waiting, falls straight through and reports failure
            // unless a notification had already arrived.
            if (xTicksToWait != 0) {
                kernel::block_current(nullptr, xTicksToWait, "xTaskNotifyWait");
            }
        }
    }
    // By this point the state is Received if a notification came during the block, otherwise it is
    // still Waiting (timeout).
    kernel::KernelSection section;
    if (pulNotificationValue != nullptr)
        *pulNotificationValue = self->notify_value[uxIndexToWaitOn];
    // The exit bits are cleared only on success; the value is reported either way.
    const bool received = self->notify_state[uxIndexToWaitOn] == kNotifyReceived;
    if (received)
        self->notify_value[uxIndexToWaitOn] &= ~ulBitsToClearOnExit;
    self->notify_state[uxIndexToWaitOn] = kNotifyNotWaiting;
    return received ? pdTRUE : pdFALSE;
}

uint32_t ulTaskGenericNotifyTake(UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit,
                                 TickType_t xTicksToWait) {
    check_notify_index("ulTaskNotifyTake", uxIndexToWaitOn);
    kernel::check_may_block("ulTaskNotifyTake", xTicksToWait);
    TaskHandle_t self = k.current;
    {
        kernel::KernelSection section;
        // Take waits on the value, which counts gives, rather than on the state flag.
        if (self->notify_value[uxIndexToWaitOn] == 0) {
            self->notify_state[uxIndexToWaitOn] = kNotifyWaiting;
            if (xTicksToWait != 0) {
                kernel::block_current(nullptr, xTicksToWait, "ulTaskNotifyTake");
            }
        }
    }
    kernel::KernelSection section;
    const uint32_t value = self->notify_value[uxIndexToWaitOn];
    if (value != 0) {
        // Clearing zeroes the count; otherwise it drops by one. A value of 3 without clearing
        // returns 3 and leaves 2.
        self->notify_value[uxIndexToWaitOn] = xClearCountOnExit != pdFALSE ? 0 : value - 1;
    }
    self->notify_state[uxIndexToWaitOn] = kNotifyNotWaiting;
    return value;
}

BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear) {
    check_notify_index("xTaskNotifyStateClear", uxIndexToClear);
    kernel::KernelSection section;
    TaskHandle_t task = resolve(xTask);
    // Only a pending notification is cleared; the value is left unchanged.
    if (task->notify_state[uxIndexToClear] != kNotifyReceived)
        return pdFAIL;
    task->notify_state[uxIndexToClear] = kNotifyNotWaiting;
    return pdPASS;
}

uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear,
                                       uint32_t ulBitsToClear) {
    check_notify_index("ulTaskNotifyValueClear", uxIndexToClear);
    kernel::KernelSection section;
    TaskHandle_t task = resolve(xTask);
    // Returns the value as it was before the bits were cleared.
    const uint32_t before = task->notify_value[uxIndexToClear];
    task->notify_value[uxIndexToClear] &= ~ulBitsToClear;
    return before;
}
