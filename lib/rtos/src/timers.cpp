// Software timers: commands reach the timer service task "TimersSrv" through its queue; the
// task keeps the running timers in a list ordered by expiry tick and calls their callbacks.
// The same queue carries function calls deferred from interrupts.
#include <new>

#include "portable.h"
#include "queue_internal.h"
#include "timers.h"

struct tmrTimerControl {
    KernelListItem item;  // in the active list while the timer runs; key = expiry tick
    const char* name;
    TickType_t period;
    void* id;
    TimerCallbackFunction_t callback;
    bool auto_reload;
    bool dynamic;
};

static_assert(sizeof(tmrTimerControl) <= sizeof(StaticTimer_t), "StaticTimer_t too small");

namespace {

enum class Command : uint8_t { Start, Stop, Reset, ChangePeriod, Delete, PendCall };

struct TimerMessage {
    Command command;
    union {
        struct {
            TimerHandle_t timer;
            uint64_t issued_at;  // tick when the command was given
            TickType_t period;
        } timer;
        struct {
            PendedFunction_t function;
            void* parameter1;
            uint32_t parameter2;
        } call;
    };
};

struct TimerService {
    KernelList active;
    QueueHandle_t queue;
    TaskHandle_t task;
    StaticQueue_t queue_control;
    uint8_t queue_storage[configTIMER_QUEUE_LENGTH * sizeof(TimerMessage)];

    TimerService() { reset(); }
    // The queue always exists, so commands given before the scheduler starts wait in it for
    // the service task.
    void reset() {
        active.init();
        queue = xQueueCreateStatic(configTIMER_QUEUE_LENGTH, sizeof(TimerMessage), queue_storage,
                                   &queue_control);
        task = nullptr;
    }
};
TimerService service;

// Moves the timer to its new place in the expiry-ordered list. Unlinking first lets a running
// timer be restarted without ending up in the list twice. Callers must hold a kernel section.
void activate(TimerHandle_t timer, uint64_t expiry) {
    KernelList::remove_if_linked(&timer->item);
    timer->item.key = expiry;
    service.active.insert_ordered(&timer->item);
}

// Pops due timers one at a time, so each pass sees the list as the previous callback left it.
void run_expired_timers() {
    for (;;) {
        TimerHandle_t timer;
        {
            kernel::KernelSection section;
            KernelListItem* first = service.active.first();
            // The list is sorted by key, so if the head is not yet due, no other timer is due
            // either.
            if (first == nullptr || first->key > kernel::tick_count_64())
                return;
            timer = static_cast<TimerHandle_t>(first->owner);
            KernelList::remove(&timer->item);
            // A reload that is already due again runs again in this loop (missed periods).
            if (timer->auto_reload)
                activate(timer, first->key + timer->period);
        }
        // The callback runs outside the kernel section, so it may call kernel and timer APIs.
        timer->callback(timer);
    }
}

// Applies one queued message on the service task; the command field selects which union member is
// valid.
void execute(const TimerMessage& message) {
    if (message.command == Command::PendCall) {
        // A pended call runs in queue order with timer commands, with no kernel section held.
        message.call.function(message.call.parameter1, message.call.parameter2);
        return;
    }
    TimerHandle_t timer = message.timer.timer;
    {
        kernel::KernelSection section;
        switch (message.command) {
            case Command::Start:
            case Command::Reset:
                // Start and Reset both count the period from the tick when the command was given,
                // not from when it is processed. Example: issued at 1000, period 50, processed at
                // 1010: expiry 1050.
                activate(timer, message.timer.issued_at + timer->period);
                return;
            case Command::ChangePeriod:
                timer->period = message.timer.period;
                // A new period also starts a stopped timer, because activate links it either way.
                activate(timer, message.timer.issued_at + timer->period);
                return;
            case Command::Stop:
            case Command::Delete:
                // Stop and Delete on a timer that is not running just find it unlinked.
                KernelList::remove_if_linked(&timer->item);
                break;
            case Command::PendCall:
                // Not reachable, since PendCall returned above; it keeps the switch covering every
                // command.
                return;
        }
    }
    // The heap is not used inside a kernel section.
    if (message.command == Command::Delete && timer->dynamic) {
        // Only heap timers are freed; the caller keeps owning a static timer's buffer.
        timer->~tmrTimerControl();
        vPortFree(timer);
    }
}

void run_commands() {
    TimerMessage message;
    // Drains the queue without blocking; waiting is left to wait_for_work.
    while (xQueueReceive(service.queue, &message, 0) == pdPASS)
        execute(message);
}

// Sleeps until the next expiry or the next command, whichever comes first.
void wait_for_work() {
    // Checks the queue and the list inside one section so that work arriving between the checks is
    // not missed.
    kernel::KernelSection section;
    if (uxQueueMessagesWaitingFromISR(service.queue) != 0)
        return;
    const KernelListItem* first = service.active.first();
    const uint64_t now = kernel::tick_count_64();
    if (first != nullptr && first->key <= now)
        return;
    const TickType_t ticks =
        first != nullptr ? static_cast<TickType_t>(first->key - now) : portMAX_DELAY;
    kernel::queue_wait_for_message(service.queue, ticks);
}

void timer_service_task(void*) {
    // Due timers run before queued commands are applied in each pass, so a timer that is already
    // due still fires even when a Stop for it is waiting.
    for (;;) {
        wait_for_work();
        run_expired_timers();
        run_commands();
    }
}

TimerHandle_t create_timer(void* memory, const char* name, TickType_t period, BaseType_t reload,
                           void* id, TimerCallbackFunction_t callback, bool dynamic) {
    // Value-initialised placement new, so a static buffer needs no clearing beforehand.
    auto* timer = new (memory) tmrTimerControl{};
    // run_expired_timers reaches the timer from its list item through this back-pointer.
    timer->item.owner = timer;
    timer->name = name;
    timer->period = period;
    timer->id = id;
    timer->callback = callback;
    // Any non-pdFALSE value counts as auto-reload.
    timer->auto_reload = reload != pdFALSE;
    timer->dynamic = dynamic;
    return timer;
}

void check_create(const char* call, TickType_t period, TimerCallbackFunction_t callback) {
    kernel::check_task_context(call);
    // A zero period would leave an auto-reload timer due again at the same tick, so
    // run_expired_timers would never leave its loop.
    kernel::check(period != 0, call, "zero period");
    kernel::check(callback != nullptr, call, "null callback");
}

void check_timer(TimerHandle_t timer, const char* call) {
    kernel::check(timer != nullptr, call, "null timer");
}

BaseType_t send_command(const TimerMessage& message, TickType_t ticks, const char* call) {
    kernel::check_may_block(call, ticks);
    // Before the scheduler runs nobody could make room: never wait then.
    return xQueueSendToBack(service.queue, &message, kernel::scheduler_running() ? ticks : 0);
}

BaseType_t send_command_from_isr(const TimerMessage& message, BaseType_t* woken, const char* call) {
    kernel::check_interrupt_priority(call);
    return xQueueSendToBackFromISR(service.queue, &message, woken);
}

TimerMessage timer_message(Command command, TimerHandle_t timer, TickType_t period,
                           uint64_t issued_at) {
    // Zero-initialises the whole union so unused fields are defined.
    TimerMessage message{};
    message.command = command;
    message.timer.timer = timer;
    message.timer.issued_at = issued_at;
    message.timer.period = period;
    return message;
}

BaseType_t command(Command command, TimerHandle_t timer, TickType_t period, TickType_t ticks,
                   const char* call) {
    check_timer(timer, call);
    // The tick is taken in the caller's context when the command is sent; execute measures the new
    // expiry from it.
    return send_command(timer_message(command, timer, period, kernel::tick_count_64()), ticks,
                        call);
}

BaseType_t command_from_isr(Command command, TimerHandle_t timer, TickType_t period,
                            BaseType_t* woken, const char* call) {
    check_timer(timer, call);
    return send_command_from_isr(timer_message(command, timer, period, kernel::tick_count_64()),
                                 woken, call);
}

TimerMessage call_message(PendedFunction_t function, void* parameter1, uint32_t parameter2) {
    TimerMessage message{};
    message.command = Command::PendCall;
    message.call.function = function;
    message.call.parameter1 = parameter1;
    message.call.parameter2 = parameter2;
    return message;
}

}  // namespace

namespace kernel {

void timers_start_service_task() {
    StaticTask_t* tcb = nullptr;
    StackType_t* stack = nullptr;
    uint32_t stack_depth = 0;
    // The application supplies the task's control block and stack, so the service task needs no
    // heap.
    vApplicationGetTimerTaskMemory(&tcb, &stack, &stack_depth);
    service.task = xTaskCreateStatic(timer_service_task, configTIMER_SERVICE_TASK_NAME, stack_depth,
                                     nullptr, configTIMER_TASK_PRIORITY, stack, tcb);
}

bool timers_have_work() {
    // Counts pending commands as work even before any timer is running.
    return !service.active.empty() || service.queue->count != 0;
}

void timers_reset() {
    // Timers that were running stay the caller's objects; only the kernel forgets them.
    while (KernelListItem* item = service.active.first())
        KernelList::remove(item);
    // Re-creates the queue in the same storage, which drops pending commands and pended calls, and
    // clears the task handle.
    service.reset();
}

}  // namespace kernel

// --- Public API ------------------------------------------------------------------------------

TimerHandle_t xTimerCreate(const char* pcTimerName, TickType_t xTimerPeriodInTicks,
                           BaseType_t xAutoReload, void* pvTimerID,
                           TimerCallbackFunction_t pxCallbackFunction) {
    check_create("xTimerCreate", xTimerPeriodInTicks, pxCallbackFunction);
    // Returns nullptr when the heap cannot supply the control block.
    void* memory = pvPortMalloc(sizeof(tmrTimerControl));
    if (memory == nullptr)
        return nullptr;
    // Marked dynamic so that a Delete frees the memory on the service task.
    return create_timer(memory, pcTimerName, xTimerPeriodInTicks, xAutoReload, pvTimerID,
                        pxCallbackFunction, true);
}

TimerHandle_t xTimerCreateStatic(const char* pcTimerName, TickType_t xTimerPeriodInTicks,
                                 BaseType_t xAutoReload, void* pvTimerID,
                                 TimerCallbackFunction_t pxCallbackFunction,
                                 StaticTimer_t* pxTimerBuffer) {
    check_create("xTimerCreateStatic", xTimerPeriodInTicks, pxCallbackFunction);
    // The buffer must stay valid until the timer is deleted; the static_assert above guarantees it
    // is large enough.
    kernel::check(pxTimerBuffer != nullptr, "xTimerCreateStatic", "null timer buffer");
    return create_timer(pxTimerBuffer, pcTimerName, xTimerPeriodInTicks, xAutoReload, pvTimerID,
                        pxCallbackFunction, false);
}

BaseType_t xTimerStart(TimerHandle_t xTimer, TickType_t xTicksToWait) {
    // The period argument of 0 is ignored: only ChangePeriod reads the message's period.
    return command(Command::Start, xTimer, 0, xTicksToWait, "xTimerStart");
}

BaseType_t xTimerStop(TimerHandle_t xTimer, TickType_t xTicksToWait) {
    return command(Command::Stop, xTimer, 0, xTicksToWait, "xTimerStop");
}

BaseType_t xTimerReset(TimerHandle_t xTimer, TickType_t xTicksToWait) {
    return command(Command::Reset, xTimer, 0, xTicksToWait, "xTimerReset");
}

BaseType_t xTimerChangePeriod(TimerHandle_t xTimer, TickType_t xNewPeriod,
                              TickType_t xTicksToWait) {
    kernel::check(xNewPeriod != 0, "xTimerChangePeriod", "zero period");
    return command(Command::ChangePeriod, xTimer, xNewPeriod, xTicksToWait, "xTimerChangePeriod");
}

BaseType_t xTimerDelete(TimerHandle_t xTimer, TickType_t xTicksToWait) {
    // Deletion takes effect only when the service task runs the command, so the handle must not be
    // reused after a successful send.
    return command(Command::Delete, xTimer, 0, xTicksToWait, "xTimerDelete");
}

BaseType_t xTimerStartFromISR(TimerHandle_t xTimer, BaseType_t* pxHigherPriorityTaskWoken) {
    return command_from_isr(Command::Start, xTimer, 0, pxHigherPriorityTaskWoken,
                            "xTimerStartFromISR");
}

BaseType_t xTimerStopFromISR(TimerHandle_t xTimer, BaseType_t* pxHigherPriorityTaskWoken) {
    return command_from_isr(Command::Stop, xTimer, 0, pxHigherPriorityTaskWoken,
                            "xTimerStopFromISR");
}

BaseType_t xTimerResetFromISR(TimerHandle_t xTimer, BaseType_t* pxHigherPriorityTaskWoken) {
    return command_from_isr(Command::Reset, xTimer, 0, pxHigherPriorityTaskWoken,
                            "xTimerResetFromISR");
}

BaseType_t xTimerChangePeriodFromISR(TimerHandle_t xTimer, TickType_t xNewPeriod,
                                     BaseType_t* pxHigherPriorityTaskWoken) {
    kernel::check(xNewPeriod != 0, "xTimerChangePeriodFromISR", "zero period");
    return command_from_isr(Command::ChangePeriod, xTimer, xNewPeriod, pxHigherPriorityTaskWoken,
                            "xTimerChangePeriodFromISR");
}

void* pvTimerGetTimerID(TimerHandle_t xTimer) {
    check_timer(xTimer, "pvTimerGetTimerID");
    kernel::KernelSection section;
    // Read under a section because vTimerSetTimerID may write the ID concurrently.
    return xTimer->id;
}

void vTimerSetTimerID(TimerHandle_t xTimer, void* pvNewID) {
    check_timer(xTimer, "vTimerSetTimerID");
    kernel::KernelSection section;
    xTimer->id = pvNewID;
}

const char* pcTimerGetName(TimerHandle_t xTimer) {
    check_timer(xTimer, "pcTimerGetName");
    // The name is set only at creation, so no section is taken.
    return xTimer->name;
}

BaseType_t xTimerIsTimerActive(TimerHandle_t xTimer) {
    check_timer(xTimer, "xTimerIsTimerActive");
    kernel::KernelSection section;
    // Linked means in the active list. A Start that is still queued reports the timer as inactive
    // until the service task executes it.
    return xTimer->item.linked() ? pdTRUE : pdFALSE;
}

TickType_t xTimerGetPeriod(TimerHandle_t xTimer) {
    check_timer(xTimer, "xTimerGetPeriod");
    // A ChangePeriod shows here only after the service task has executed it.
    return xTimer->period;
}

TickType_t xTimerGetExpiryTime(TimerHandle_t xTimer) {
    check_timer(xTimer, "xTimerGetExpiryTime");
    // Returns the low bits of the 64-bit expiry key, truncated to TickType_t.
    return static_cast<TickType_t>(xTimer->item.key);
}

BaseType_t xTimerPendFunctionCall(PendedFunction_t xFunctionToPend, void* pvParameter1,
                                  uint32_t ulParameter2, TickType_t xTicksToWait) {
    kernel::check(xFunctionToPend != nullptr, "xTimerPendFunctionCall", "null function");
    // The function later runs on the service task, and the send fails if the queue stays full for
    // xTicksToWait.
    return send_command(call_message(xFunctionToPend, pvParameter1, ulParameter2), xTicksToWait,
                        "xTimerPendFunctionCall");
}

BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t xFunctionToPend, void* pvParameter1,
                                         uint32_t ulParameter2,
                                         BaseType_t* pxHigherPriorityTaskWoken) {
    kernel::check(xFunctionToPend != nullptr, "xTimerPendFunctionCallFromISR", "null function");
    return send_command_from_isr(call_message(xFunctionToPend, pvParameter1, ulParameter2),
                                 pxHigherPriorityTaskWoken, "xTimerPendFunctionCallFromISR");
}

TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) {
    // The handle is set only by timers_start_service_task and cleared by timers_reset.
    kernel::check(service.task != nullptr, "xTimerGetTimerDaemonTaskHandle",
                  "scheduler not started");
    return service.task;
}
