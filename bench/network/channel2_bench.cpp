// IPv4 frames through the device's frame switch on intercom channel 2 at the modelled
// 11 250 000 baud, in virtual time with byte timing (the link's own pace, free of the host
// machine's load): the firmware's data path, the WiseConnect stand-in and the NWP model
// associated with the default world's open network, the host peer on the virtual wire and the
// NWP's in-process air peer. 1019-byte frames (one full link frame each), each way; the share of
// the wire limit is channel-2 bytes per simulated second against 1 125 000 line bytes/s times
// 1019 payload bytes per 1024-byte link frame.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <cstring>
#include <vector>

#include "in_child.h"
#include "config/wifi_config.h"
#include "intercom_system.h"
#include "k40host/frame.h"
#include "kiro/core/semaphore.h"
#include "network/network.h"
#include "network/wifi_backend_net.h"
#include "platform/sl_net.h"
#include "sim/nwp/air.h"
#include "sim/nwp/nwp.h"
#include "sim/world.h"

namespace {

using intercom_test::System;

constexpr uint64_t kMs = 1'000'000;
constexpr size_t kFrameSize = 1019;
constexpr double kWirePayloadBytesPerS = 11'250'000.0 / 10 * kFrameSize / 1024;
constexpr uint64_t kWindowStartMs = 2000;  // associated since about 650 ms
constexpr uint64_t kWindowEndMs = 4000;

Wifi wifi;

void associate_without_interface(Intercom* intercom) {
    network_on_system_start();
    wifi.intercom = intercom;
    wifi.tcpip_lock = kiro_semaphore_alloc(1, 0);
    wifi.ip6_addr_valid = kiro_semaphore_alloc(1, 0);
    intercom_set_rx_callback(intercom, IntercomChannelWifiData, wifi_net_intercom_rx_callback,
                             &wifi);
    sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &wifi_config_client, nullptr, nullptr);
    sl_mac_address_t mac{};
    sl_wifi_get_mac_address(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &mac);
    wifi_net_tcpip_init(&wifi, mac.octet);
    sl_wifi_client_configuration_t config{};
    config.ssid.length = 8;
    std::memcpy(config.ssid.value, "K40-Open", 8);
    config.security = SL_WIFI_OPEN;
    sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &config, 120000);
}

std::vector<uint8_t> ipv4_frame(const uint8_t* destination) {
    std::vector<uint8_t> frame(kFrameSize);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 13);
    std::memcpy(frame.data(), destination, 6);
    const uint8_t source[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    std::memcpy(frame.data() + 6, source, 6);
    frame[12] = 0x08;
    frame[13] = 0x00;
    return frame;
}

// Bytes counted inside the window.
uint64_t counted_bytes;
bool counting;
void count(size_t size) {
    if (counting)
        counted_bytes += size;
}

struct Result {
    double bytes_per_s;
};

template <typename Setup>
Result measure_in_child(Setup setup) {
    return k40bench::in_child<Result>([&setup] {
        simnwp::nwp_reset();
        System system;
        setup(system);
        system.at(kWindowStartMs, [] { counting = true; });
        system.at(kWindowEndMs, [] {
            counting = false;
            sim_cpu_stop(0);
        });
        system.run({.run_ms = kWindowEndMs + 1000,
                    .firmware_body = associate_without_interface,
                    .register_test_channel = false});
        return Result{counted_bytes / ((kWindowEndMs - kWindowStartMs) / 1000.0)};
    });
}

void report(benchmark::State& state, const Result& result) {
    state.counters["bytes_per_s_simulated"] = result.bytes_per_s;
    state.counters["of_wire_limit_pct"] = 100.0 * result.bytes_per_s / kWirePayloadBytesPerS;
}

// The host keeps the link busy with frames to the air; the air peer counts what arrives.
void BM_Channel2HostToAir(benchmark::State& state) {
    for (auto _ : state) {
        report(state, measure_in_child([](System& system) {
                   simnwp::air_peer_attach([](const uint8_t*, size_t size, void*) { count(size); },
                                           nullptr);
                   static k40host::FrameBytes link_frame;
                   const uint8_t peer[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
                   link_frame = k40host::frame_build(IntercomChannelWifiData, ipv4_frame(peer));
                   system.host().set_idle_handler(
                       [&system] { system.host().send_frame_bytes(link_frame); });
                   system.at(1000, [&system] { system.host().send_frame_bytes(link_frame); });
               }));
    }
}
BENCHMARK(BM_Channel2HostToAir)->Iterations(1)->Unit(benchmark::kMillisecond);

// The air peer keeps the NWP's receive queue topped up (it refuses frames when full); the host
// counts channel-2 bytes.
void top_up(void*) {
    static const std::vector<uint8_t> frame = ipv4_frame(simnwp::nwp_wifi_mac().octet);
    while (simnwp::air_peer_inject(frame.data(), frame.size())) {
    }
    sim_world_schedule_in(kMs, top_up, nullptr);
}

void BM_Channel2AirToHost(benchmark::State& state) {
    for (auto _ : state) {
        report(state, measure_in_child([](System& system) {
                   system.host().set_channel_handler(
                       IntercomChannelWifiData,
                       [](std::span<const uint8_t> payload) { count(payload.size()); });
                   system.at(1000, [] { top_up(nullptr); });
               }));
    }
}
BENCHMARK(BM_Channel2AirToHost)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
