// The storage service in host time: nvm_write + nvm_read of a 116-byte object (the BLE bond's
// size) and nvm_increment_counter through the real path (service, NVM3 stand-in, NWP flash
// commands on the simulated chip in virtual time) with flash timing off; the cost of repacking
// and the slowest single write; and the simulated time of a write and of a sector erase with the
// flash's timing on. The engine alone on flash in memory for comparison.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "../../tests/nvm/memory_flash.h"
#include "nwp_run.h"
#include "kiro/core/record.h"
#include "kiro/core/thread.h"
#include "nvm/nvm.h"
#include "nvm3_log.h"
#include "platform/sl_si91x_flash.h"
#include "sim/flash/flash.h"
#include "sim/world.h"

namespace {

constexpr uint32_t kBondKey = NvmKeyBlePairingData;
// Writes between two erases of the whole store: the 116-byte records of these fill less than
// the store offers before its first repack.
constexpr int kWritesWithoutRepack = 200;

Nvm* nvm;
uint8_t bond[116];

double thread_cpu_us() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}
uint8_t back[116];

void BM_NvmWriteRead116NoRepack(benchmark::State& state) {
    simflash::flash_set_timing(false);
    int written = 0;
    for (auto _ : state) {
        if (written++ == kWritesWithoutRepack) {
            state.PauseTiming();
            nvm_erase_all(nvm);
            written = 1;
            state.ResumeTiming();
        }
        bond[0]++;
        benchmark::DoNotOptimize(nvm_write(nvm, kBondKey, bond, sizeof bond));
        benchmark::DoNotOptimize(nvm_read(nvm, kBondKey, back, sizeof back));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NvmWriteRead116NoRepack);

// Rewriting the one object for ever: every 30 or so writes a page is reclaimed.
void BM_NvmWriteRead116WithRepacks(benchmark::State& state) {
    simflash::flash_set_timing(false);
    nvm_erase_all(nvm);
    for (auto _ : state) {
        bond[0]++;
        benchmark::DoNotOptimize(nvm_write(nvm, kBondKey, bond, sizeof bond));
        benchmark::DoNotOptimize(nvm_read(nvm, kBondKey, back, sizeof back));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NvmWriteRead116WithRepacks);

// The slowest single write of the same loop (a write that repacks), in the host thread's CPU
// time, which other processes on the machine do not stretch, and in wall time. The clocks read
// per write make this loop slower than the one above.
void BM_NvmSlowestWrite(benchmark::State& state) {
    simflash::flash_set_timing(false);
    nvm_erase_all(nvm);
    double worst_cpu_us = 0;
    double worst_wall_us = 0;
    for (auto _ : state) {
        const double cpu_start = thread_cpu_us();
        const auto wall_start = std::chrono::steady_clock::now();
        bond[0]++;
        benchmark::DoNotOptimize(nvm_write(nvm, kBondKey, bond, sizeof bond));
        worst_cpu_us = std::max(worst_cpu_us, thread_cpu_us() - cpu_start);
        worst_wall_us = std::max(worst_wall_us, std::chrono::duration<double, std::micro>(
                                                    std::chrono::steady_clock::now() - wall_start)
                                                    .count());
    }
    state.counters["worst_write_cpu_us"] = worst_cpu_us;
    state.counters["worst_write_wall_us"] = worst_wall_us;
}
BENCHMARK(BM_NvmSlowestWrite);

void BM_NvmIncrementCounter(benchmark::State& state) {
    simflash::flash_set_timing(false);
    int written = kWritesWithoutRepack;
    uint32_t value = 0;
    for (auto _ : state) {
        if (written++ == kWritesWithoutRepack) {
            state.PauseTiming();
            nvm_erase_all(nvm);
            nvm_write_counter(nvm, 0x20, 0);
            written = 1;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(nvm_increment_counter(nvm, 0x20, &value));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NvmIncrementCounter);

// nvm_repack on a store holding 20 live objects of 116 bytes and 200 replaced copies of a
// 21st: it reclaims the oldest pages (copying their live objects) until two pages are free.
void BM_NvmRepack(benchmark::State& state) {
    simflash::flash_set_timing(false);
    for (auto _ : state) {
        state.PauseTiming();
        nvm_erase_all(nvm);
        for (uint32_t key = 0; key < 20; ++key)
            nvm_write(nvm, 0x100 + key, bond, sizeof bond);
        for (int copy = 0; copy < 200; ++copy)
            nvm_write(nvm, kBondKey, bond, sizeof bond);
        state.ResumeTiming();
        benchmark::DoNotOptimize(nvm_repack(nvm));
    }
}
BENCHMARK(BM_NvmRepack);

// Simulated time, flash timing on: one 116-byte write, and one 4 KiB sector erase.
void BM_NvmSimulatedTime(benchmark::State& state) {
    simflash::flash_set_timing(true);
    nvm_erase_all(nvm);
    uint64_t write_ns = 0;
    uint64_t erase_ns = 0;
    for (auto _ : state) {
        uint64_t start = sim_clock_now_ns();
        nvm_write(nvm, kBondKey, bond, sizeof bond);
        write_ns = sim_clock_now_ns() - start;
        start = sim_clock_now_ns();
        sl_si91x_command_to_write_common_flash(0x4000, nullptr, 4096, SL_SI91X_COMMON_FLASH_ERASE);
        erase_ns = sim_clock_now_ns() - start;
    }
    state.counters["write_116_sim_ms"] = write_ns / 1e6;
    state.counters["sector_erase_sim_ms"] = erase_ns / 1e6;
    simflash::flash_set_timing(false);
}
BENCHMARK(BM_NvmSimulatedTime)->Iterations(20);

// The engine alone, flash in memory: what the store itself costs.
void BM_StoreWriteRead116(benchmark::State& state) {
    nvmtest::MemoryFlash flash;
    nvm3log::Store store;
    store.open(flash.port());
    for (auto _ : state) {
        bond[0]++;
        benchmark::DoNotOptimize(store.write_data(kBondKey, bond, sizeof bond));
        benchmark::DoNotOptimize(store.read(kBondKey, back, 0, sizeof back, true));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["pages_reclaimed"] = store.pages_reclaimed();
}
BENCHMARK(BM_StoreWriteRead116);

// The engine's repack of the same store as BM_NvmRepack, with the pages it reclaimed.
void BM_StoreRepack(benchmark::State& state) {
    nvmtest::MemoryFlash flash;
    nvm3log::Store store;
    uint32_t reclaimed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        flash = nvmtest::MemoryFlash();
        store.open(flash.port());
        for (uint32_t key = 0; key < 20; ++key)
            store.write_data(0x100 + key, bond, sizeof bond);
        for (int copy = 0; copy < 200; ++copy)
            store.write_data(kBondKey, bond, sizeof bond);
        const uint32_t before = store.pages_reclaimed();
        state.ResumeTiming();
        benchmark::DoNotOptimize(store.repack());
        reclaimed = store.pages_reclaimed() - before;
    }
    state.counters["pages_reclaimed"] = reclaimed;
}
BENCHMARK(BM_StoreRepack);

int wifi_record_data;
int argc_saved;
char** argv_saved;
bool bench_done;

int32_t bench_thread(void*) {
    benchmark::Initialize(&argc_saved, argv_saved);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench_done = true;
    return 0;
}

void body() {
    kiro_record_create("wifi", &wifi_record_data);
    nvm_on_system_start();
    nvm = static_cast<Nvm*>(kiro_record_open("nvm"));
    // Google Benchmark's reporting wants more stack than a firmware thread usually has.
    kiro_thread_start(kiro_thread_alloc_ex("Bench", 32 * 1024, bench_thread, nullptr));
    while (!bench_done)
        kiro_delay_ms(100);
}

}  // namespace

int main(int argc, char** argv) {
    argc_saved = argc;
    argv_saved = argv;
    if (k40test::run_with_nwp(body) == SimRunResult::Stopped)
        return 0;
    std::fprintf(stderr, "%s\n", k40test::captured_log().c_str());
    return 1;
}
