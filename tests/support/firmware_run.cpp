#include "firmware_run.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "FreeRTOS.h"
#include "kiro/core/memmgr_heap.h"
#include "kiro/core/thread.h"
#include "kiro/kiro.h"
#include "kiro_hal/kiro_hal_memory.h"
#include "scenario.h"
#include "sim/world.h"
#include "task.h"

namespace k40test {
namespace {

// An external line no device model uses; priority 0x28 is below the kernel's mask (0x14).
constexpr uint32_t kKernelCallIrq = 60;
constexpr uint8_t kKernelCallIrqPriority = 0x28;
constexpr uint32_t kTaskStackWords = 1024;
constexpr size_t kMaxTasks = 5;
constexpr uint32_t kInitStackSize = 2048;
constexpr size_t kThreadTestHeapSize = 4 * 1024 * 1024;
constexpr uint64_t kThreadTestTimeLimitMs = 600'000;

// Written from firmware context, which must not allocate host memory: fixed storage.
std::array<char, 1024 * 1024> captured;
size_t captured_size;

FirmwareOptions run_options;
std::function<void()> run_body;
const std::function<void()>* interrupt_body;

struct TaskSlot {
    StaticTask_t control;
    std::array<StackType_t, kTaskStackWords> stack;
    void (*body)();
};
std::array<TaskSlot, kMaxTasks> task_slots;
size_t tasks_used;

// The firmware never frees these; kept here they stay reachable between runs.
KiroThread* init_thread;
KiroThread* test_thread;

void capture(const uint8_t* data, size_t size, void*) {
    const size_t taken = std::min(size, captured.size() - captured_size);
    std::memcpy(captured.data() + captured_size, data, taken);
    captured_size += taken;
}

void write_to_stderr(const uint8_t* data, size_t size, void*) {
    fwrite(data, 1, size, stderr);
}

void stop_at_time_limit(void*) {
    sim_cpu_stop(kStopTimeLimit);
}

void create_task(const char* name, uint32_t priority, void (*body)(), TaskFunction_t entry) {
    TaskSlot& slot = task_slots.at(tasks_used++);
    slot.body = body;
    xTaskCreateStatic(entry, name, kTaskStackWords, &slot, priority, slot.stack.data(),
                      &slot.control);
}

void run_started_task(void* argument) {
    static_cast<TaskSlot*>(argument)->body();
    vTaskSuspend(nullptr);
}

void run_body_and_stop() {
    run_body();
    sim_cpu_stop(kStopReturned);
}

void run_test_task(void* argument) {
    static_cast<TaskSlot*>(argument)->body();
    for (;;)
        vTaskDelay(1000);
}

int32_t run_test_thread(void*) {
    run_body_and_stop();
    return 0;
}

int32_t run_init_thread(void*) {
    test_thread =
        kiro_thread_alloc_ex("Test", run_options.thread_stack_size, run_test_thread, nullptr);
    kiro_thread_start(test_thread);
    kiro_background();
}

int32_t run_function(void* context) {
    (*static_cast<std::function<void()>*>(context))();
    return 0;
}

void free_function_on_stop(KiroThread*, KiroThreadState state, void* context) {
    if (state == KiroThreadStateStopped)
        delete static_cast<std::function<void()>*>(context);
}

void boot_main(void* main) {
    reinterpret_cast<void (*)()>(main)();
}

// Google Test makes its per-thread trace stack on first use. Made here on the host, with room
// for nested traces, a SCOPED_TRACE in firmware code does not put it on a heap that the next
// run resets.
void make_trace_stack_on_host(int depth = 4) {
    if (depth == 0)
        return;
    SCOPED_TRACE("");
    make_trace_stack_on_host(depth - 1);
}

}  // namespace

void boot_runtime() {
    kiro_init();
    if (run_options.log == LogSink::Capture)
        kiro_log_add_handler({capture, nullptr});
    else
        kiro_log_add_handler({write_to_stderr, nullptr});
    kiro_log_set_level(run_options.log_level);
    if (run_options.early_start != nullptr)
        run_options.early_start();
}

SimRunResult run_firmware(void (*main)(), const FirmwareOptions& options) {
    static const bool trace_stack_made = (make_trace_stack_on_host(), true);
    (void)trace_stack_made;
    run_options = options;
    captured_size = 0;
    tasks_used = 0;
    // Whatever an earlier run left of the kernel (a crash, a stop under its feet): a cold boot.
    vTaskResetState();
    // The heap as at power-on, at the run's size: what earlier runs left on it is gone.
    memmgr_heap_reset_for_test(nullptr, 0);
    kiro_hal_memory_set_heap_size(options.heap_size != 0 ? options.heap_size
                                                         : kKiroHalMemoryHeapSizeDefault);
    if (options.time_limit_ms != 0)
        sim_world_schedule_at(options.time_limit_ms * 1'000'000, stop_at_time_limit, nullptr);
    return run_on_core(boot_main, reinterpret_cast<void*>(main));
}

SimRunResult run_before_scheduler(std::function<void()> body, const FirmwareOptions& options) {
    run_body = std::move(body);
    return run_firmware(
        [] {
            boot_runtime();
            run_body();
        },
        options);
}

SimRunResult run_in_task(std::function<void()> body, const FirmwareOptions& options) {
    run_body = std::move(body);
    return run_firmware(
        [] {
            boot_runtime();
            create_task("Test", 16, run_body_and_stop, run_test_task);
            kiro_run();
        },
        options);
}

SimRunResult run_in_thread(std::function<void()> body, const FirmwareOptions& options) {
    run_body = std::move(body);
    return run_firmware(
        [] {
            boot_runtime();
            if (run_options.before_scheduler)
                run_options.before_scheduler();
            init_thread = kiro_thread_alloc_ex("Init", kInitStackSize, run_init_thread, nullptr);
            kiro_thread_start(init_thread);
            kiro_run();
        },
        options);
}

FirmwareOptions thread_test_options() {
    FirmwareOptions options;
    options.heap_size = kThreadTestHeapSize;
    options.time_limit_ms = kThreadTestTimeLimitMs;
    return options;
}

void run_thread_test(std::function<void()> body, const FirmwareOptions& options) {
    const SimRunResult result = run_in_thread(std::move(body), options);
    if (result == SimRunResult::Halted) {
        fwrite(captured.data(), 1, captured_size, stderr);
        fflush(stderr);
        _exit(KIRO_CRASH_EXIT_STATUS);
    }
    // Firmware threads print through their own standard output, which may end in the log: that
    // is where the messages of failed expectations are.
    if (::testing::Test::HasFailure())
        fwrite(captured.data(), 1, captured_size, stderr);
    ASSERT_EQ(result, SimRunResult::Stopped) << captured_log();
    ASSERT_EQ(sim_cpu_stop_code(), kStopReturned) << "the test body did not finish";
}

void run_thread_test(std::function<void()> body, std::function<void()> before_scheduler) {
    FirmwareOptions options = thread_test_options();
    options.before_scheduler = std::move(before_scheduler);
    run_thread_test(std::move(body), options);
}

void run_printing_thread_test(std::function<void()> body) {
    FirmwareOptions options = thread_test_options();
    options.thread_stack_size = 2 * kPrintingThreadStackSize;
    options.log_level = KiroLogLevelDebug;
    run_thread_test(std::move(body), options);
}

std::string captured_log() {
    return std::string(captured.data(), captured_size);
}

size_t captured_log_size() {
    return captured_size;
}

void start_task(const char* name, uint32_t priority, void (*body)()) {
    create_task(name, priority, body, run_started_task);
}

void raise_interrupt(uint32_t irq, SimHandler handler, uint8_t priority) {
    const uint32_t exception = SimExceptionIrq0 + irq;
    sim_nvic_set_handler(exception, handler);
    sim_nvic_set_exception_priority(exception, priority);
    sim_nvic_enable_irq(irq);
    sim_nvic_set_pending(exception);
    sim_cpu_yield_point();
}

void run_in_interrupt(const std::function<void()>& body) {
    interrupt_body = &body;
    raise_interrupt(
        kKernelCallIrq, [] { (*interrupt_body)(); }, kKernelCallIrqPriority);
    ASSERT_FALSE(sim_nvic_is_pending(SimExceptionIrq0 + kKernelCallIrq));
}

KiroThread* start_thread(const char* name, std::function<void()> body, uint32_t stack_size) {
    auto* function = new std::function<void()>(std::move(body));
    KiroThread* thread = kiro_thread_alloc_ex(name, stack_size, run_function, function);
    kiro_thread_set_state_callback(thread, free_function_on_stop);
    kiro_thread_set_state_context(thread, function);
    kiro_thread_start(thread);
    return thread;
}

void join_and_free(KiroThread* thread) {
    kiro_thread_join(thread);
    kiro_thread_free(thread);
}

}  // namespace k40test

// The runtime's own objects live for the whole run on the device; here every run makes them
// afresh, and a run ends by stopping the core, not by tearing the firmware down: what the boot
// and the firmware's tasks (fibers) allocated is the chip's memory, not a leak.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:k40test::boot_runtime\nleak:k40test::run_firmware\nleak:fiber_main\n"
           "leak:run_init_thread\nleak:boot_main\n";
}
