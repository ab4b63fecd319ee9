// Values to the bench's central through the BLE worker with a 10 ms connection interval and MTU
// 240 (2M PHY, 251-byte link-layer packets), in simulated time:
//   - "HM10 Tx" notifications and "Uart Tx" indications, 100 chunks of 237 bytes each, against
//     the air's limit for that interval and PHY (docs/ble_model.md has the model's assumptions);
//   - the host CPU each chunk costs from the first send to the end of the run (the whole
//     simulation: firmware, SDK threads, model, central);
//   - the firmware heap (`free` and its minimum) with the central connected and Wi-Fi joined.
#include <benchmark/benchmark.h>
#include <time.h>

#include <vector>

#include "in_child.h"
#include "ble/ble.h"
#include "ble/worker/ble_worker.h"
#include "device_run.h"
#include "k40host/ble.h"
#include "k40host/wifi.h"
#include "kiro/core/kernel.h"
#include "kiro/core/memmgr.h"
#include "network/network.h"
#include "nvm/nvm.h"
#include "sim/nwp/ble.h"
#include "sim/nwp/nwp.h"
#include "sim/nwp/nwp_world.h"
#include "sim/world.h"
#include "wifi/wifi_backend.h"

namespace {

namespace ble = k40host::ble;
namespace wifi = k40host::wifi;
using k40test::kMs;

constexpr size_t kChunk = 237;
constexpr size_t kChunks = 100;
constexpr uint64_t kSendAtMs = 3000;
constexpr uint64_t kRunMs = 8000;
// The air at 2M with 251-byte packets: 1064 us per packet, 150 us gap, a 44 us empty answer and
// 150 us again: seven exchanges fit a 10 ms event.
constexpr double kPacketsPerEvent = 7;
constexpr double kEventsPerS = 100;

struct Result {
    double first_ms;
    double last_ms;
    uint64_t received;
    uint64_t cpu_ns;
    uint64_t heap_free;
    uint64_t heap_min;
};

uint64_t process_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000ULL + now.tv_nsec;
}

uint16_t send_handle;
uint64_t cpu_at_send_ns;
uint8_t send_cccd;
uint64_t heap_free, heap_min;

void firmware() {
    network_on_system_start();
    nvm_on_system_start();
    while (send_handle == 0)
        kiro_delay_ms(10);
    heap_free = memmgr_get_free_heap();
    heap_min = memmgr_get_minimum_free_heap();
    std::vector<uint8_t> data(kChunk * kChunks, 0x5A);
    ble_worker_send(send_handle, data.size(), data.data(), send_cccd);
}

Result run_once(bool indications) {
    simnwp::nwp_reset();
    simnwp::ble_central_reset();
    simnwp::AccessPoint ap;
    ap.ssid = "Bench";
    ap.bssid = {0x02, 0x57, 0x4C, 0x00, 0x09, 0x01};
    simnwp::nwp_world_replace({ap});
    k40test::Device device({"IntercomSrv", "WifiSrv", "BleSrv"});
    device.in_firmware(firmware);
    auto send = [&](uint64_t at, std::vector<uint8_t> bytes, uint8_t channel) {
        device.at(at, [&device, bytes, channel] { device.host().send(channel, bytes); });
    };
    const wifi::Request join = wifi::connect_request("Bench", "", 0);
    send(1000, {join.begin(), join.end()}, wifi::kWifiChannel);
    send(1000, ble::system_request(ble::Command::Init), ble::kBleChannel);
    // Init waits for the storage, which waits while the NWP joins the network.
    send(1600, ble::system_request(ble::Command::Enable), ble::kBleChannel);
    send(1700, ble::service_request(2, ble::ServiceCommand::Init, ble::service_data({{1, {0}}})),
         ble::kBleChannel);
    send(1700, ble::service_request(3, ble::ServiceCommand::Init, ble::service_data({{1, {0}}})),
         ble::kBleChannel);
    device.at(1800, [] {
        std::string error;
        simnwp::ble_central_connect(&error);
    });
    const std::string uuid = indications ? "6e400003-b5a3-f393-e0a9-e50e24dcca9e"
                                         : "0000ffe1-0000-1000-8000-00805f9b34fb";
    device.at(kSendAtMs - 200, [uuid, indications] {
        for (const auto& service : simnwp::ble_central_discover()) {
            for (const auto& ch : service.characteristics) {
                if (ch.uuid != uuid)
                    continue;
                std::string error;
                simnwp::ble_central_write(ch.cccd_handle, {uint8_t(indications ? 2 : 1), 0}, true,
                                          &error);
            }
        }
    });
    device.at(kSendAtMs, [uuid, indications] {
        for (const auto& service : simnwp::ble_central_discover()) {
            for (const auto& ch : service.characteristics) {
                if (ch.uuid == uuid)
                    send_handle = ch.value_handle;
            }
        }
        send_cccd = indications ? 2 : 1;
        cpu_at_send_ns = process_cpu_ns();
    });
    device.run(kRunMs);
    Result result{};
    result.cpu_ns = process_cpu_ns() - cpu_at_send_ns;
    const auto values = simnwp::ble_central_take_values();
    for (const auto& v : values) {
        if (v.handle != send_handle)
            continue;
        const double at_ms = static_cast<double>(v.at_ns) / kMs;
        if (result.received++ == 0)
            result.first_ms = at_ms;
        result.last_ms = at_ms;
    }
    result.heap_free = heap_free;
    result.heap_min = heap_min;
    return result;
}

void report(benchmark::State& state, const Result& r) {
    const double seconds = (r.last_ms - r.first_ms) / 1000.0;
    const double intervals = static_cast<double>(r.received > 1 ? r.received - 1 : 1);
    state.counters["chunks"] = static_cast<double>(r.received);
    state.counters["bytes_per_s_sim"] = seconds > 0 ? kChunk * intervals / seconds : 0;
    state.counters["air_limit_bytes_per_s"] = kPacketsPerEvent * kEventsPerS * kChunk;
    state.counters["host_cpu_us_per_chunk"] =
        r.received > 0 ? static_cast<double>(r.cpu_ns) / 1000.0 / static_cast<double>(r.received)
                       : 0;
    state.counters["heap_free"] = static_cast<double>(r.heap_free);
    state.counters["heap_min_free"] = static_cast<double>(r.heap_min);
}

void BM_Hm10TxNotifications(benchmark::State& state) {
    Result result{};
    for (auto _ : state)
        result = k40bench::in_child<Result>([] { return run_once(false); });
    report(state, result);
}
BENCHMARK(BM_Hm10TxNotifications)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_UartTxIndications(benchmark::State& state) {
    Result result{};
    for (auto _ : state)
        result = k40bench::in_child<Result>([] { return run_once(true); });
    report(state, result);
}
BENCHMARK(BM_UartTxIndications)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
