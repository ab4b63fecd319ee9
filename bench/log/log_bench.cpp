// Host time of the log paths, measured inside a firmware task on the simulated core.
#include <benchmark/benchmark.h>

#include "firmware_run.h"
#include "kiro/core/log.h"

namespace {

benchmark::State* current_state;

void run_loop_in_task(benchmark::State& state, void (*loop)()) {
    current_state = &state;
    if (k40test::run_in_task(loop) != SimRunResult::Stopped)
        state.SkipWithError("firmware run failed");
}

// A line above the global level: must cost next to nothing.
void BM_LogLineFiltered(benchmark::State& state) {
    run_loop_in_task(state, [] {
        for (auto _ : *current_state)
            kiro_log_print_format(KiroLogLevelDebug, "Bench", "%d", 1);
    });
}
BENCHMARK(BM_LogLineFiltered);

// A full line: header, formatted message, line end, through one handler.
void BM_LogLine(benchmark::State& state) {
    run_loop_in_task(state, [] {
        for (auto _ : *current_state) {
            kiro_log_print_format(KiroLogLevelInfo, "Bench", "value %d of %s", 42, "forty-two");
        }
    });
}
BENCHMARK(BM_LogLine);

void BM_LogPuts(benchmark::State& state) {
    run_loop_in_task(state, [] {
        for (auto _ : *current_state)
            kiro_log_puts("raw text\r\n");
    });
}
BENCHMARK(BM_LogPuts);

}  // namespace

BENCHMARK_MAIN();
