/*
 * Boots the runtime on the simulated core for one test body. kiro_test_run keeps pointers to its
 * arguments in globals and runs boot on the simulated CPU. boot initialises the runtime, routes
 * the log to stderr, runs the optional pre-scheduler hook and starts "Init"; Init in turn starts
 * "Test", which runs the body and then stops the CPU. After every run the kernel state is reset; a
 * halted run ends the process with the crash status. Interrupts are raised through one fixed IRQ
 * line and a trampoline, and helper threads own a heap copy of their body.
 */
#include "runtime_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "FreeRTOS.h"
#include "task.h"
#include "kiro/kiro.h"
#include "kiro_hal/kiro_hal_memory.h"
#include "sim/cpu.h"
#include "sim/world.h"
#include "kiro/core/thread.h"

namespace {

// An external line no test-side device uses; priority 0x28 is below the kernel's mask (0x14).
constexpr uint32_t kTestIrq = 60;
constexpr uint8_t kTestIrqPriority = 0x28;
constexpr uint32_t kTestStackSize = 8192;
// Several runs share one process (and the heap, whose blocks the test framework may still hold
// between runs), and the largest thread stack must fit: room for both.
constexpr size_t kTestHeapSize = 4 * 1024 * 1024;

// These point at caller-owned functions and are valid only while the call that set them is still
// running.
const std::function<void()>* g_body;
const std::function<void()>* g_before_scheduler;
const std::function<void()>* g_interrupt_body;
// The firmware never frees these two; kept here they stay reachable between runs.
KiroThread* g_init_thread;
KiroThread* g_test_thread;

void log_to_stderr(const uint8_t* data, size_t size, void*) {
    fwrite(data, 1, size, stderr);
}

int32_t test_thread(void*) {
    (*g_body)();
    // Stopping with 0 makes sim_cpu_run return Stopped, which kiro_test_run checks for.
    sim_cpu_stop(0);
    return 0;
}

int32_t init_thread(void*) {
    g_test_thread = kiro_thread_alloc_ex("Test", kTestStackSize, test_thread, nullptr);
    kiro_thread_start(g_test_thread);
    kiro_background();
}

void boot(void*) {
    kiro_init();
    kiro_log_add_handler({log_to_stderr, nullptr});
    // An empty std::function converts to false, so the default `{}` argument skips the hook.
    if (*g_before_scheduler)
        (*g_before_scheduler)();
    g_init_thread = kiro_thread_alloc_ex("Init", 2048, init_thread, nullptr);
    kiro_thread_start(g_init_thread);
    kiro_run();
}

void interrupt_trampoline() {
    (*g_interrupt_body)();
}

int32_t run_function(void* context) {
    (*static_cast<std::function<void()>*>(context))();
    return 0;
}

void free_function_on_stop(KiroThread* thread, KiroThreadState state, void* context) {
    (void)thread;
    // Only the Stopped state deletes the copy; other state changes keep it alive.
    if (state == KiroThreadStateStopped)
        delete static_cast<std::function<void()>*>(context);
}

}  // namespace

void kiro_test_run(const std::function<void()>& body,
                   const std::function<void()>& before_scheduler) {
    // The heap is sized only on the first run in the process, because later runs reuse it.
    static bool heap_sized = false;
    if (!heap_sized)
        kiro_hal_memory_set_heap_size(kTestHeapSize);
    heap_sized = true;

    g_body = &body;
    g_before_scheduler = &before_scheduler;
    sim_clock_set_mode(SimClockMode::Virtual);
    const SimRunResult result = sim_cpu_run(boot, nullptr);
    // The reset comes before the result is checked, so the next run can boot again even if this
    // one failed.
    vTaskResetState();
    if (result == SimRunResult::Halted) {
        // Flushing before _exit gets the crash report to the death-test matcher, since _exit skips
        // normal stream cleanup.
        fflush(stderr);
        _exit(KIRO_CRASH_EXIT_STATUS);
    }
    ASSERT_EQ(result, SimRunResult::Stopped) << "the test body did not finish";
}

void kiro_test_run_in_interrupt(const std::function<void()>& body) {
    g_interrupt_body = &body;
    sim_nvic_set_handler(SimExceptionIrq0 + kTestIrq, interrupt_trampoline);
    sim_nvic_set_exception_priority(SimExceptionIrq0 + kTestIrq, kTestIrqPriority);
    sim_nvic_enable_irq(kTestIrq);
    sim_nvic_set_pending(SimExceptionIrq0 + kTestIrq);
    // The yield point lets the simulated core take the pending interrupt; the assert below
    // confirms the handler ran.
    sim_cpu_yield_point();
    ASSERT_FALSE(sim_nvic_is_pending(SimExceptionIrq0 + kTestIrq));
}

KiroThread* kiro_test_start_thread(const char* name, const std::function<void()>& body) {
    // The body is copied to the heap because the caller's reference may be gone before the thread
    // runs; free_function_on_stop deletes the copy.
    auto* function = new std::function<void()>(body);
    KiroThread* thread = kiro_thread_alloc_ex(name, 4096, run_function, function);
    kiro_thread_set_state_callback(thread, free_function_on_stop);
    kiro_thread_set_state_context(thread, function);
    kiro_thread_start(thread);
    return thread;
}

void kiro_test_join_and_free(KiroThread* thread) {
    kiro_thread_join(thread);
    kiro_thread_free(thread);
}
