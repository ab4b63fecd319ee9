#include "cli_runtime.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "FreeRTOS.h"
#include "kiro/kiro.h"
#include "kiro_hal/kiro_hal_memory.h"
#include "sim/cpu.h"
#include "sim/world.h"
#include "task.h"
#include "kiro/core/thread.h"

namespace {

// Room for the largest thread stacks of several runs in one process.
constexpr size_t kTestHeapSize = 4 * 1024 * 1024;
constexpr uint32_t kTestStackSize = 16384;
// A body that has not returned after this much simulated time is stuck.
constexpr uint64_t kRunLimitNs = 600ULL * 1'000'000'000ULL;
constexpr int kStopReturned = 0;
constexpr int kStopStuck = 1;

const std::function<void()>* g_body;
// The firmware never frees these two; kept here they stay reachable after the run.
KiroThread* g_init_thread;
KiroThread* g_test_thread;

// Written by firmware threads, so a fixed buffer instead of host allocations.
std::array<char, 256 * 1024> g_log;
size_t g_log_size;

void capture_log(const uint8_t* data, size_t size, void*) {
    const size_t taken = std::min(size, g_log.size() - g_log_size);
    std::memcpy(g_log.data() + g_log_size, data, taken);
    g_log_size += taken;
}

int32_t test_thread(void*) {
    (*g_body)();
    sim_cpu_stop(kStopReturned);
    return 0;
}

int32_t init_thread(void*) {
    g_test_thread = kiro_thread_alloc_ex("Test", kTestStackSize, test_thread, nullptr);
    kiro_thread_start(g_test_thread);
    kiro_background();
}

void stop_stuck_run(void*) {
    sim_cpu_stop(kStopStuck);
}

void boot(void*) {
    kiro_init();
    kiro_log_add_handler({capture_log, nullptr});
    kiro_log_set_level(KiroLogLevelDebug);
    g_init_thread = kiro_thread_alloc_ex("Init", 2048, init_thread, nullptr);
    kiro_thread_start(g_init_thread);
    kiro_run();
}

int32_t run_function(void* context) {
    auto* body = static_cast<std::function<void()>*>(context);
    (*body)();
    delete body;
    return 0;
}

}  // namespace

void cli_test_run(const std::function<void()>& body) {
    static bool heap_sized = false;
    if (!heap_sized)
        kiro_hal_memory_set_heap_size(kTestHeapSize);
    heap_sized = true;

    g_body = &body;
    g_log_size = 0;
    sim_clock_set_mode(SimClockMode::Virtual);
    sim_world_schedule_at(kRunLimitNs, stop_stuck_run, nullptr);
    const SimRunResult result = sim_cpu_run(boot, nullptr);
    vTaskResetState();
    if (result == SimRunResult::Halted) {
        fwrite(g_log.data(), 1, g_log_size, stderr);
        fflush(stderr);
        _exit(KIRO_CRASH_EXIT_STATUS);
    }
    // Firmware threads print through their own standard output, which ends in the log: that is
    // where the messages of failed expectations are.
    if (::testing::Test::HasFailure())
        fwrite(g_log.data(), 1, g_log_size, stderr);
    ASSERT_EQ(result, SimRunResult::Stopped) << cli_test_log();
    ASSERT_EQ(sim_cpu_stop_code(), kStopReturned) << "the test body did not finish\n"
                                                  << cli_test_log();
}

std::string cli_test_log() {
    return std::string(g_log.data(), g_log_size);
}

KiroThread* cli_test_start_thread(const char* name, const std::function<void()>& body) {
    KiroThread* thread =
        kiro_thread_alloc_ex(name, kTestStackSize / 2, run_function, new std::function(body));
    kiro_thread_start(thread);
    return thread;
}

void cli_test_join(KiroThread* thread) {
    kiro_thread_join(thread);
    kiro_thread_free(thread);
}
