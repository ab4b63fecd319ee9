// Formatting cost of a typical log line and of building a longer line piece by piece.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "print/printf_tiny.h"
#include "kiro/core/string.h"

namespace {

constexpr const char* kLogFormat = "%lu %s [%s] %d bytes at %p";

void BM_EngineLogLine(benchmark::State& state) {
    char buffer[128];
    unsigned long tick = 1234567;
    const void* address = buffer;
    for (auto _ : state) {
        const int length = printf_tiny_snprintf(buffer, sizeof buffer, kLogFormat, tick++,
                                                "IntercomSrv", "rx", 1024, address);
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EngineLogLine);

// The host C library on the same line, for scale.
void BM_HostLibraryLogLine(benchmark::State& state) {
    char buffer[128];
    unsigned long tick = 1234567;
    const void* address = buffer;
    for (auto _ : state) {
        const int length = std::snprintf(buffer, sizeof buffer, kLogFormat, tick++, "IntercomSrv",
                                         "rx", 1024, address);
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_HostLibraryLogLine);

void BM_EngineFloat(benchmark::State& state) {
    char buffer[64];
    double value = 21.5;
    for (auto _ : state) {
        const int length = printf_tiny_snprintf(buffer, sizeof buffer, "%.6f", value);
        value += 0.001;
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EngineFloat);

// A 200-byte line from 20 pieces of 10 bytes, then emptied as a line buffer is after use.
void BM_StringCatPrintfLine(benchmark::State& state) {
    KiroString* line = kiro_string_alloc();
    for (auto _ : state) {
        for (int piece = 0; piece < 20; ++piece) {
            kiro_string_cat_printf(line, "%02X:%-6s,", piece, "value");
        }
        benchmark::DoNotOptimize(kiro_string_get_cstr(line));
        if (kiro_string_size(line) != 200) {
            state.SkipWithError("line is not 200 bytes");
        }
        kiro_string_reset(line);
    }
    kiro_string_free(line);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 200);
}
BENCHMARK(BM_StringCatPrintfLine);

}  // namespace

BENCHMARK_MAIN();
