// Misuse ends in the assertion hook with a message naming the call; a task that overruns its
// stack ends the program with the simulator's message naming the task.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "FreeRTOS.h"
#include "event_groups.h"
#include "queue.h"
#include "scenario.h"
#include "semphr.h"
#include "stream_buffer.h"
#include "task.h"
#include "timers.h"

using k40test::end_scenario;
using k40test::run_scenario;
using k40test::spawn;

namespace {

// Interrupt line used by the interrupt cases; it is raised as SimExceptionIrq0 + kIrq.
constexpr uint32_t kIrq = 9;
constexpr uint8_t kKernelIrqPriority = 0x20;
// A lower number is more urgent, so 0x10 sits above the syscall mask and only
// InterruptAboveSyscallMask uses it.
constexpr uint8_t kUrgentIrqPriority = 0x10;  // above the syscall mask: no kernel calls

// The run creates fresh objects each time and keeps them global, so capture-less handlers and task
// lambdas can reach them.
struct Objects {
    QueueHandle_t queue;
    SemaphoreHandle_t semaphore;
    SemaphoreHandle_t mutex;
    EventGroupHandle_t group;
};
Objects g_objects;
// install_irq takes a capture-less function, so the case's misuse reaches the interrupt through
// this std::function.
std::function<void()> g_interrupt_action;

struct MisuseCase {
    const char* name;
    // Where the misuse happens: in a task, or in an interrupt of the given priority.
    bool in_interrupt;
    uint8_t irq_priority;
    // Receives the fresh objects of the current run.
    void (*misuse)(Objects&);
    // Appended to "FreeRTOS Assert: " and matched by EXPECT_DEATH as a regular expression.
    const char* message;
};

// If the misuse does not assert, the culprit reaches end_scenario, the run returns normally and
// EXPECT_DEATH fails.
void run_misuse(const MisuseCase& c) {
    run_scenario([&] {
        g_objects = {xQueueCreate(2, sizeof(int)), xSemaphoreCreateBinary(),
                     xSemaphoreCreateMutex(), xEventGroupCreate()};
        g_interrupt_action = [&] { c.misuse(g_objects); };
        k40test::install_irq(kIrq, c.irq_priority, [] { g_interrupt_action(); });
        // holder has priority 2 and culprit has 1, so holder runs first and takes the mutex. It
        // then blocks forever, so in MutexOfAnotherTask the mutex is still held by another task.
        spawn("holder", 2, [] {
            xSemaphoreTake(g_objects.mutex, 0);
            vTaskDelay(portMAX_DELAY);
        });
        spawn("culprit", 1, [&] {
            if (c.in_interrupt) {
                // Making the line pending runs the installed handler, so the misuse happens in
                // interrupt context at the case's priority.
                sim_nvic_set_pending(SimExceptionIrq0 + kIrq);
            } else {
                c.misuse(g_objects);
            }
            end_scenario();
        });
    });
}

class KernelMisuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(KernelMisuse, EndsInTheAssertionHookNamingTheCall) {
    // EXPECT_DEATH runs the scenario in a child process, so the assertion ending the program does
    // not stop the test binary.
    EXPECT_DEATH(run_misuse(GetParam()), std::string("FreeRTOS Assert: ") + GetParam().message);
}

// Source and destination of the queue calls; it is an int, matching the queue's item size.
int g_item;

INSTANTIATE_TEST_SUITE_P(
    Calls, KernelMisuse,
    testing::Values(
        MisuseCase{"NullQueue", false, kKernelIrqPriority,
                   [](Objects&) { xQueueReceive(nullptr, &g_item, 0); },
                   "xQueueReceive: null queue"},
        MisuseCase{"BlockingWithSchedulerSuspended", false, kKernelIrqPriority,
                   [](Objects& o) {
                       vTaskSuspendAll();
                       // A non-zero timeout is what makes this receive a blocking call.
                       xQueueReceive(o.queue, &g_item, 10);
                   },
                   "xQueueReceive: blocking with the scheduler suspended"},
        MisuseCase{"BlockingInCriticalSection", false, kKernelIrqPriority,
                   [](Objects&) {
                       taskENTER_CRITICAL();
                       // Any delay blocks, so one tick is enough to hit the check.
                       vTaskDelay(1);
                   },
                   "vTaskDelay: blocking inside a critical section"},
        MisuseCase{"TaskCallFromInterrupt", true, kKernelIrqPriority,
                   [](Objects& o) { xSemaphoreGive(o.semaphore); },
                   "xSemaphoreGive: called from an interrupt"},
        MisuseCase{"BlockingFromInterrupt", true, kKernelIrqPriority,
                   [](Objects& o) { xSemaphoreTake(o.semaphore, 5); },
                   "xSemaphoreTake: blocking from an interrupt"},
        MisuseCase{"InterruptAboveSyscallMask", true, kUrgentIrqPriority,
                   [](Objects& o) { xQueueSendFromISR(o.queue, &g_item, nullptr); },
                   "xQueueSendFromISR: called from an interrupt above the syscall priority"},
        MisuseCase{"MutexGivenFromInterrupt", true, kKernelIrqPriority,
                   [](Objects& o) { xSemaphoreGiveFromISR(o.mutex, nullptr); },
                   "xSemaphoreGiveFromISR: mutex given from an interrupt"},
        MisuseCase{"MutexOfAnotherTask", false, kKernelIrqPriority,
                   [](Objects& o) { xSemaphoreGive(o.mutex); },
                   "xSemaphoreGive: mutex held by another task"},
        MisuseCase{"PriorityOutOfRange", false, kKernelIrqPriority,
                   [](Objects&) { xTaskCreate([](void*) {}, "bad", 256, nullptr, 32, nullptr); },
                   "xTaskCreate: priority out of range"},
        MisuseCase{"ReservedEventBits", false, kKernelIrqPriority,
                   [](Objects& o) { xEventGroupSetBits(o.group, 1U << 24); },
                   "xEventGroupSetBits: bits above the 24 usable ones"},
        MisuseCase{
            "NotificationIndex", false, kKernelIrqPriority,
            [](Objects&) { xTaskNotifyIndexed(xTaskGetCurrentTaskHandle(), 3, 1, eSetBits); },
            "xTaskNotify: notification index out of range"},
        MisuseCase{"DelayFromInterrupt", true, kKernelIrqPriority, [](Objects&) { vTaskDelay(1); },
                   "vTaskDelay: blocking from an interrupt"},
        MisuseCase{"NullTimer", false, kKernelIrqPriority,
                   [](Objects&) { xTimerStart(nullptr, 0); }, "xTimerStart: null timer"},
        MisuseCase{"StreamTriggerAboveSize", false, kKernelIrqPriority,
                   [](Objects&) { xStreamBufferCreate(4, 5); },
                   "xStreamBufferCreate: trigger level above the size"}),
    [](const testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

// Deep enough to run through any small stack; volatile so the frames stay.
int recurse(int depth) {
    // Each level keeps a 256-byte volatile frame, so the 128 passed as spawn's stack size runs out
    // long before depth 1'000'000.
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    // Adding frame[0] after the recursive call keeps the frame in use and stops the call being
    // turned into a loop.
    return depth == 0 ? frame[0] : recurse(depth - 1) + frame[0];
}

TEST(KernelStackOverflow, EndsTheProgramNamingTheTask) {
    EXPECT_DEATH(run_scenario([] {
                     spawn(
                         "greedy", 1, [] { recurse(1'000'000); }, 128);
                 }),
                 "stack overflow in context 'greedy'");
}

}  // namespace
