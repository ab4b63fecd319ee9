// Throughput of the intercom link with the in-process host, each way, on the test channel:
//   - in real time at the modelled 11 250 000 baud, against the wire's limit of 1 125 000 bytes/s
//     (1098.6 full frames/s), with the host CPU time each frame costs;
//   - with baud modelling off in virtual time, in frames per second of host time: the cost of the
//     firmware's path (DMA, receive thread, callback; or permit, copy, check, DMA) and the models.
// And the frame check itself.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "in_child.h"
#include "intercom/intercom.h"
#include "intercom_system.h"
#include "k40host/frame.h"
#include "kiro/core/kernel.h"
#include "sim/devices/uart.h"
#include "sim/world.h"

namespace {

using intercom_test::kTestChannel;
using intercom_test::System;
using intercom_test::SystemOptions;

constexpr double kWireFramesPerS = 11'250'000.0 / 10 / 1024;
constexpr uint64_t kMs = 1'000'000;

// Real-time runs measure between these two points, well after the first sync.
constexpr uint64_t kWindowStartMs = 400;
constexpr uint64_t kWindowEndMs = 2400;

uint64_t process_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000ULL + now.tv_nsec;
}

// Written by the firmware's receive thread or the host; read by the host in the world (one
// host thread runs both).
uint64_t frames_counted;
uint64_t frames_wanted;
// When each of the first frames arrived, for the spread of the intervals in real time.
constexpr size_t kStampsMax = 4096;
uint64_t arrival_ns[kStampsMax];

void count_one() {
    if (frames_counted < kStampsMax) {
        arrival_ns[frames_counted] = sim_clock_now_ns();
    }
    if (++frames_counted == frames_wanted) {
        sim_cpu_stop(0);
    }
}

void count_frame(const uint8_t*, size_t size, void*) {
    if (size == IntercomFrameDataSize) {
        count_one();
    }
}

void host_streams_full_frames(System& system) {
    const auto frame = k40host::frame_build(kTestChannel, intercom_test::pattern(1019, 1));
    system.host().set_idle_handler([&system, frame] { system.host().send_frame_bytes(frame); });
    system.at(300, [&system, frame] { system.host().send_frame_bytes(frame); });
}

void firmware_counts_frames(Intercom* intercom) {
    intercom_set_rx_callback(intercom, kTestChannel, count_frame, nullptr);
}

void firmware_streams_full_frames(Intercom* intercom) {
    static uint8_t data[IntercomFrameDataSize];
    kiro_delay_ms(300 - kiro_get_tick());
    for (;;) {
        intercom_tx(intercom, kTestChannel, data, sizeof data, KiroWaitForever);
    }
}

void host_counts_frames(System& system) {
    system.host().set_channel_handler(kTestChannel, [](std::span<const uint8_t> payload) {
        if (payload.size() == IntercomFrameDataSize) {
            count_one();
        }
    });
}

struct Window {
    uint64_t frames = 0;
    uint64_t cpu_ns = 0;
    uint64_t sim_ns = 0;
    uint64_t median_interval_ns = 0;
    uint64_t slowest_interval_ns = 0;
};

// The typical frame-to-frame time shows the link's own pace; the slowest shows the host's
// scheduling (a process put aside for milliseconds on a busy machine).
void measure_intervals(Window& window, uint64_t first, uint64_t last) {
    std::vector<uint64_t> intervals;
    for (uint64_t i = first + 1; i <= last && i < kStampsMax; ++i) {
        intervals.push_back(arrival_ns[i] - arrival_ns[i - 1]);
    }
    if (intervals.empty()) {
        return;
    }
    std::sort(intervals.begin(), intervals.end());
    window.median_interval_ns = intervals[intervals.size() / 2];
    window.slowest_interval_ns = intervals.back();
}

void report_real_time(benchmark::State& state, const Window& window) {
    const double seconds = window.sim_ns / 1e9;
    const double frames_per_s = window.frames / seconds;
    state.SetIterationTime(seconds);
    state.counters["frames_per_s"] = frames_per_s;
    state.counters["of_wire_limit_pct"] = 100.0 * frames_per_s / kWireFramesPerS;
    state.counters["host_cpu_us_per_frame"] =
        window.frames > 0 ? window.cpu_ns / 1e3 / window.frames : 0.0;
    if (window.median_interval_ns > 0) {
        state.counters["median_interval_pct_of_wire"] =
            100.0 * 1e9 / window.median_interval_ns / kWireFramesPerS;
        state.counters["slowest_interval_us"] = window.slowest_interval_ns / 1e3;
    }
}

// Snapshots the count and the CPU time at both ends of the window, from the world.
void measure_window(System& system, Window& window) {
    static uint64_t start_frames, start_cpu;
    system.at(kWindowStartMs, [] {
        start_frames = frames_counted;
        start_cpu = process_cpu_ns();
    });
    system.at(kWindowEndMs, [&window] {
        window.frames = frames_counted - start_frames;
        measure_intervals(window, start_frames, frames_counted - 1);
        window.cpu_ns = process_cpu_ns() - start_cpu;
        window.sim_ns = (kWindowEndMs - kWindowStartMs) * kMs;
        sim_cpu_stop(0);
    });
}

void BM_RealTimeHostToDevice(benchmark::State& state) {
    for (auto _ : state) {
        const Window window = k40bench::in_child<Window>([] {
            Window measured;
            System system;
            sim_clock_set_mode(SimClockMode::Real);
            host_streams_full_frames(system);
            measure_window(system, measured);
            system.run({.run_ms = kWindowEndMs + 100,
                        .firmware_body = firmware_counts_frames,
                        .register_test_channel = false});
            return measured;
        });
        report_real_time(state, window);
    }
}
BENCHMARK(BM_RealTimeHostToDevice)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RealTimeDeviceToHost(benchmark::State& state) {
    for (auto _ : state) {
        const Window window = k40bench::in_child<Window>([] {
            Window measured;
            System system;
            sim_clock_set_mode(SimClockMode::Real);
            host_counts_frames(system);
            measure_window(system, measured);
            system.run({.run_ms = kWindowEndMs + 100,
                        .firmware_body = firmware_streams_full_frames,
                        .register_test_channel = false});
            return measured;
        });
        report_real_time(state, window);
    }
}
BENCHMARK(BM_RealTimeDeviceToHost)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

struct Throughput {
    uint64_t frames;
    double wall_s;
    double cpu_s;
    double simulated_s;
};

// In virtual time: the host time a fixed number of frames takes after the sync, on the wall
// clock and in CPU time (the machine may be shared). Without byte timing this is the software's
// cost; with it, the host time one frame's 0.91 ms on the wire costs to simulate, which bounds
// what real time can reach.
template <typename Setup>
void run_in_virtual_time(benchmark::State& state, bool baud_modelling, Setup setup,
                         void (*firmware_body)(Intercom*)) {
    frames_wanted = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        const Throughput result = k40bench::in_child<Throughput>([&] {
            simdev::uart_set_baud_modelling(baud_modelling);
            System system;
            setup(system);
            static std::chrono::steady_clock::time_point started;
            static uint64_t started_cpu;
            system.at(300, [] {
                started = std::chrono::steady_clock::now();
                started_cpu = process_cpu_ns();
            });
            system.run({.run_ms = 1'000'000,
                        .firmware_body = firmware_body,
                        .register_test_channel = false});
            return Throughput{
                frames_counted,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                (process_cpu_ns() - started_cpu) / 1e9, (sim_clock_now_ns() - 300 * kMs) / 1e9};
        });
        state.SetIterationTime(result.wall_s);
        state.counters["frames"] = static_cast<double>(result.frames);
        state.counters["frames_per_s_wall"] = result.frames / result.wall_s;
        state.counters["frames_per_s_cpu"] = result.frames / result.cpu_s;
        state.counters["cpu_us_per_frame"] = result.cpu_s * 1e6 / result.frames;
        if (baud_modelling) {
            // The link's own pace, free of the host's: what real time reaches with a core to spare.
            state.counters["of_wire_limit_pct_simulated"] =
                100.0 * result.frames / result.simulated_s / kWireFramesPerS;
        }
    }
}

void BM_NoBaudHostToDevice(benchmark::State& state) {
    run_in_virtual_time(state, false, host_streams_full_frames, firmware_counts_frames);
}
BENCHMARK(BM_NoBaudHostToDevice)->Arg(20000)->Iterations(1)->UseManualTime();

void BM_NoBaudDeviceToHost(benchmark::State& state) {
    run_in_virtual_time(state, false, host_counts_frames, firmware_streams_full_frames);
}
BENCHMARK(BM_NoBaudDeviceToHost)->Arg(20000)->Iterations(1)->UseManualTime();

void BM_ModelledBaudVirtualHostToDevice(benchmark::State& state) {
    run_in_virtual_time(state, true, host_streams_full_frames, firmware_counts_frames);
}
BENCHMARK(BM_ModelledBaudVirtualHostToDevice)->Arg(2000)->Iterations(1)->UseManualTime();

void BM_ModelledBaudVirtualDeviceToHost(benchmark::State& state) {
    run_in_virtual_time(state, true, host_counts_frames, firmware_streams_full_frames);
}
BENCHMARK(BM_ModelledBaudVirtualDeviceToHost)->Arg(2000)->Iterations(1)->UseManualTime();

void BM_FrameChecksumFullFrame(benchmark::State& state) {
    const auto bytes = k40host::frame_build(kTestChannel, intercom_test::pattern(1019, 1));
    IntercomFrame frame;
    std::memcpy(&frame, bytes.data(), sizeof frame);
    for (auto _ : state) {
        benchmark::DoNotOptimize(intercom_frame_get_checksum(&frame));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 1022);
}
BENCHMARK(BM_FrameChecksumFullFrame);

}  // namespace

BENCHMARK_MAIN();
