/*
 * Runs a test body inside a runtime thread of a simulated scenario. run_in_thread stores the body
 * and resets the capture. The scenario then initialises the runtime, sends every log byte into a
 * fixed buffer and starts the thread. That thread's entry runs the body and then ends the
 * scenario, and captured_log copies out the bytes that were kept.
 */
#include "runtime_thread.h"

#include <array>
#include <cstring>
#include <utility>

#include "kiro/kiro.h"
#include "scenario.h"
#include "kiro/core/thread.h"

namespace {

constexpr uint32_t kThreadStackBytes = 4096;

std::function<void()> thread_body;
// Still running when the scenario ends; kept reachable so leak checkers do not flag it.
KiroThread* thread;

std::array<char, 16 * 1024> captured;
size_t captured_size;

void capture(const uint8_t* data, size_t size, void*) {
    // Once the 16 KiB buffer is full, later bytes are dropped rather than wrapped.
    const size_t taken = std::min(size, captured.size() - captured_size);
    std::memcpy(captured.data() + captured_size, data, taken);
    captured_size += taken;
}

int32_t run_body(void*) {
    thread_body();
    k40test::end_scenario();
}

}  // namespace

SimRunResult run_in_thread(std::function<void()> body) {
    thread_body = std::move(body);
    captured_size = 0;
    return k40test::run_scenario([] {
        kiro_init();
        kiro_log_add_handler({capture, nullptr});
        kiro_log_set_level(KiroLogLevelDebug);
        thread = kiro_thread_alloc_ex("Loop", kThreadStackBytes, run_body, nullptr);
        kiro_thread_start(thread);
    });
}

std::string captured_log() {
    return std::string(captured.data(), captured_size);
}
