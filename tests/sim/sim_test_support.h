#pragma once
// Helpers for running scenarios on the simulated core from GoogleTest.
#include <functional>
#include <string>
#include <vector>

#include "sim/cpu.h"
#include "sim/world.h"

namespace sim_test {

inline SimRunResult run(std::function<void()> boot) {
    return sim_cpu_run([](void* body) { (*static_cast<std::function<void()>*>(body))(); }, &boot);
}

// What handlers and device models saw, in order. Handlers are plain function pointers, so they
// report through this rather than through captures.
inline std::vector<std::string>& trace() {
    static std::vector<std::string> events;
    return events;
}

inline void note(std::string text) {
    trace().push_back(std::move(text));
}

inline uint64_t ms(uint64_t milliseconds) {
    return milliseconds * 1'000'000;
}

[[noreturn]] inline void idle_forever() {
    for (;;) {
        sim_cpu_wait_for_interrupt();
    }
}

}  // namespace sim_test
