/*
 * Runs firmware code on the simulated core in virtual time and captures every log byte into a
 * fixed 64 KiB buffer. run() clears the capture and the task count, stores the body where the boot
 * lambdas can reach it, runs the core, and then resets the kernel so the next run starts afresh.
 * Tasks take one of five static slots, each with its own control block and 1024-word stack. The
 * test task stops the core when its body returns, while other tasks suspend themselves.
 */
#include "firmware_run.h"

#include <FreeRTOS.h>
#include <task.h>
#include <sim/world.h>

#include <array>
#include <cstring>

#include "kiro/kiro.h"

namespace {

constexpr uint32_t kTaskStackWords = 1024;
constexpr size_t kMaxTasks = 5;

struct TaskSlot {
    StaticTask_t control;
    std::array<StackType_t, kTaskStackWords> stack;
    void (*body)();
};

std::array<TaskSlot, kMaxTasks> task_slots;
size_t tasks_used;

std::array<char, 64 * 1024> captured;
size_t captured_size;

void (*boot_body)();

void capture(const uint8_t* data, size_t size, void*) {
    // Bytes beyond the 64 KiB buffer are dropped, and captured_size stops at the buffer's size.
    const size_t room = captured.size() - captured_size;
    const size_t taken = size < room ? size : room;
    std::memcpy(captured.data() + captured_size, data, taken);
    captured_size += taken;
}

void boot_runtime() {
    kiro_init();
    kiro_log_add_handler({capture, nullptr});
}

void run_task_body(void* argument) {
    static_cast<TaskSlot*>(argument)->body();
    // Suspending keeps the task function from ever returning.
    vTaskSuspend(nullptr);
}

void run_test_task(void* argument) {
    static_cast<TaskSlot*>(argument)->body();
    // Code 0 ends the run as Stopped; the loop keeps the task alive without returning.
    sim_cpu_stop(0);
    for (;;)
        vTaskDelay(1000);
}

void create_task(const char* name, uint32_t priority, void (*body)(), TaskFunction_t entry) {
    // at() throws once all five slots are in use; the test task takes one of them.
    TaskSlot& slot = task_slots.at(tasks_used++);
    slot.body = body;
    xTaskCreateStatic(entry, name, kTaskStackWords, &slot, priority, slot.stack.data(),
                      &slot.control);
}

SimRunResult run(void (*boot)(void*), void (*body)()) {
    captured_size = 0;
    tasks_used = 0;
    boot_body = body;
    sim_clock_set_mode(SimClockMode::Virtual);
    const SimRunResult result = sim_cpu_run(boot, nullptr);
    vTaskResetState();  // whatever the run left of the kernel, the next run starts afresh
    return result;
}

}  // namespace

// The runtime's own objects live for the whole run on the device; here every run makes them
// afresh, and the previous run's must not count as leaks.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:boot_runtime\n";
}

SimRunResult run_before_scheduler(void (*body)()) {
    return run(
        [](void*) {
            boot_runtime();
            boot_body();
        },
        body);
}

SimRunResult run_in_task(void (*body)()) {
    return run(
        [](void*) {
            boot_runtime();
            create_task("Test", 16, boot_body, run_test_task);
            kiro_run();
        },
        body);
}

std::string captured_log() {
    return std::string(captured.data(), captured_size);
}

size_t captured_log_size() {
    return captured_size;
}

void start_task(const char* name, uint32_t priority, void (*body)()) {
    create_task(name, priority, body, run_task_body);
}

void raise_interrupt(uint32_t irq, SimHandler handler, uint8_t priority) {
    const uint32_t exception = SimExceptionIrq0 + irq;
    sim_nvic_set_handler(exception, handler);
    sim_nvic_set_exception_priority(exception, priority);
    sim_nvic_enable_irq(irq);
    sim_nvic_set_pending(exception);
    sim_cpu_yield_point();
}
