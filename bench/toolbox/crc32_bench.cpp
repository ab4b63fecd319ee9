// CRC-32 throughput over buffers of the sizes the firmware checks (a frame, a flash record).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "toolbox_k40/crc32_calc.h"

namespace {

void BM_Crc32(benchmark::State& state) {
    std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < buffer.size(); i++) {
        buffer[i] = static_cast<uint8_t>(i * 131 + 7);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32_calc_buffer(0, buffer.data(), buffer.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(64)->Arg(1024)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
