// A full save of the key area (one request, an acknowledgement and 40 packets of 512 bytes with
// the server's 10 ms pauses) from the in-process host's client, in virtual time:
//   - save_sim_ms: simulated time from the request to the last packet (at least 400 ms);
//   - save_host_ms: the host's wall-clock time the simulation needed for it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "in_child.h"
#include "crypto_backup/crypto_backup_server.h"
#include "device_run.h"
#include "k40host/backup.h"
#include "network/network.h"
#include "sim/cpu.h"
#include "sim/flash/flash.h"
#include "sim/world.h"
#include "wifi/wifi_backend.h"

namespace {

namespace backup = k40host::backup;
using k40test::kMs;

constexpr uint64_t kSaveAtMs = 1500;
constexpr uint64_t kRunLimitMs = 5000;

struct Result {
    bool ok;
    double sim_ms;
    double host_ms;
};

void start_server() {
    network_on_system_start();
    crypto_backup_server_init();
}

Result run_once() {
    std::string error;
    if (!simflash::flash_open("", &error))
        return Result{};
    k40test::Device device({"IntercomSrv", "WifiSrv"});
    device.in_firmware(start_server);
    backup::Client client(device.host(), device.peer().scheduler());
    Result result{};
    uint64_t started_sim_ns = 0;
    std::chrono::steady_clock::time_point started_host;
    device.at(kSaveAtMs, [&] {
        started_sim_ns = sim_clock_now_ns();
        started_host = std::chrono::steady_clock::now();
        client.save([&](const backup::Result& saved) {
            const auto host = std::chrono::steady_clock::now() - started_host;
            result.ok = saved.ok && saved.area.size() == backup::kAreaSize;
            result.sim_ms = static_cast<double>(sim_clock_now_ns() - started_sim_ns) / kMs;
            result.host_ms = std::chrono::duration<double, std::milli>(host).count();
            sim_cpu_stop(0);
        });
    });
    device.run(kRunLimitMs);
    return result;
}

void BM_BackupSave(benchmark::State& state) {
    double sim_ms = 0;
    double host_ms = 0;
    for (auto _ : state) {
        const Result result = k40bench::in_child<Result>(run_once);
        if (!result.ok) {
            state.SkipWithError("the save did not complete");
            return;
        }
        sim_ms += result.sim_ms;
        host_ms += result.host_ms;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["save_sim_ms"] = sim_ms / runs;
    state.counters["save_host_ms"] = host_ms / runs;
}
BENCHMARK(BM_BackupSave)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
