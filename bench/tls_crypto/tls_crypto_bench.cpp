// Signing for the host through the TLS crypto server, end to end: the host sends a sign request
// of 32 bytes on channel 7 and the next one as soon as the answer is in. The whole firmware runs
// on the simulated chip with the host peer in-process.
//   - BM_SignNoBaud: virtual time with baud modelling off, signatures per second of host time
//     (wall clock and CPU): the cost of the path through link, server, key storage and engine.
//   - BM_SignBareEngine: the same key through kiro_hal_crypto_ecdsa_sign alone on a firmware
//     thread, same conditions; ecdsa_share_pct in BM_SignNoBaud compares the two.
//   - BM_SignRealTime: real time at the modelled baud rate, signatures per second.
// Each measurement boots the firmware in a child process of its own.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "in_child.h"
#include "cli_system.h"
#include "k40host/link.h"
#include "k40host/tls.h"
#include "kiro_hal/kiro_hal_crypto.h"
#include "kiro_hal/kiro_hal_crypto_storage.h"
#include "sim/devices/uart.h"
#include "sim/flash/flash.h"
#include "sim/world.h"

namespace {

using cli_system::CliSystem;
namespace tls = k40host::tls;

constexpr uint32_t kSlot0KeyId = 0x10;
constexpr size_t kMessageSize = 32;

uint64_t process_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000ULL + now.tv_nsec;
}

struct Measured {
    uint64_t signatures = 0;
    double wall_s = 0;
    double cpu_s = 0;
    double simulated_s = 0;
    bool ok = false;
};

uint8_t private_key[32];

void provision_slot0() {
    for (size_t i = 0; i < sizeof private_key; ++i)
        private_key[i] = static_cast<uint8_t>(i + 1);
    KiroHalCryptoKey* key = kiro_hal_crypto_storage_alloc(KiroHalCryptoPartitionMain);
    key->header.type = KiroHalCryptoKeyTypeEcdsaPriv256;
    key->header.id = kSlot0KeyId;
    key->header.flags = 0;
    key->header.size = sizeof private_key;
    std::memcpy(key->data, private_key, sizeof private_key);
    if (kiro_hal_crypto_storage_write(key) != KiroHalCryptoStatusOk)
        std::abort();
    kiro_hal_crypto_storage_free(key);
}

// Shared between the script's steps and the host's handler (one thread runs both).
uint64_t signatures_wanted;
uint64_t signatures_done;
std::chrono::steady_clock::time_point started;
uint64_t started_cpu;
uint64_t started_sim;
Measured result;

void start_clock() {
    started = std::chrono::steady_clock::now();
    started_cpu = process_cpu_ns();
    started_sim = sim_clock_now_ns();
}

void stop_clock() {
    result.wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.cpu_s = (process_cpu_ns() - started_cpu) / 1e9;
    result.simulated_s = (sim_clock_now_ns() - started_sim) / 1e9;
}

Measured sign_through_channel_7(bool real_time, uint64_t count) {
    std::string error;
    if (!simflash::flash_open("", &error))
        return {};
    simdev::uart_set_baud_modelling(real_time);
    if (real_time)
        sim_clock_set_mode(SimClockMode::Real);
    signatures_wanted = count;
    CliSystem system;
    system.in_firmware(provision_slot0);
    system.on_host([](k40host::Link& link) {
        const std::vector<uint8_t> request =
            *tls::sign_request(0, std::vector<uint8_t>(kMessageSize, 0x5A));
        link.set_channel_handler(tls::kTlsChannel, [&link, request](std::span<const uint8_t> p) {
            const auto answer = tls::parse_answer(p);
            if (!answer || answer->type != tls::MessageType::SignResponse)
                std::abort();
            if (++signatures_done == signatures_wanted) {
                stop_clock();
                return;
            }
            link.send(tls::kTlsChannel, request);
        });
        start_clock();
        link.send(tls::kTlsChannel, request);
    });
    system.wait_until([] { return signatures_done == signatures_wanted; });
    result.ok = system.run(real_time ? 120'000 : 10'000'000);
    result.signatures = signatures_done;
    return result;
}

void sign_with_bare_engine() {
    KiroHalCryptoEcdsa* signer =
        kiro_hal_crypto_ecdsa_sign_init(KiroHalCryptoEcdsaModeSha256, private_key,
                                        sizeof private_key, KiroHalCryptoWrappingModeOff);
    uint8_t message[kMessageSize];
    std::memset(message, 0x5A, sizeof message);
    start_clock();
    for (signatures_done = 0; signatures_done < signatures_wanted; ++signatures_done) {
        uint8_t signature[KIRO_HAL_CRYPTO_ECDSA_MAX_SIGNATURE_SIZE];
        size_t length = sizeof signature;
        if (!kiro_hal_crypto_ecdsa_sign(signer, message, sizeof message, signature, &length))
            std::abort();
    }
    stop_clock();
    kiro_hal_crypto_ecdsa_deinit(signer);
}

Measured sign_in_firmware(uint64_t count) {
    std::string error;
    if (!simflash::flash_open("", &error))
        return {};
    simdev::uart_set_baud_modelling(false);
    signatures_wanted = count;
    CliSystem system;
    system.in_firmware(provision_slot0);
    system.in_firmware(sign_with_bare_engine);
    result.ok = system.run(10'000'000);
    result.signatures = signatures_done;
    return result;
}

void report(benchmark::State& state, const Measured& measured) {
    if (!measured.ok || measured.signatures == 0) {
        state.SkipWithError("the run did not complete");
        return;
    }
    state.SetIterationTime(measured.wall_s);
    state.counters["signatures"] = static_cast<double>(measured.signatures);
    state.counters["per_s_wall"] = measured.signatures / measured.wall_s;
    state.counters["per_s_cpu"] = measured.signatures / measured.cpu_s;
    state.counters["wall_us_each"] = measured.wall_s * 1e6 / measured.signatures;
    state.counters["simulated_us_each"] = measured.simulated_s * 1e6 / measured.signatures;
}

void BM_SignNoBaud(benchmark::State& state) {
    for (auto _ : state) {
        const uint64_t count = static_cast<uint64_t>(state.range(0));
        const Measured path =
            k40bench::in_child<Measured>([count] { return sign_through_channel_7(false, count); });
        const Measured bare =
            k40bench::in_child<Measured>([count] { return sign_in_firmware(count); });
        report(state, path);
        if (path.ok && bare.ok)
            state.counters["ecdsa_share_pct"] = 100.0 * bare.cpu_s / path.cpu_s;
    }
}
BENCHMARK(BM_SignNoBaud)->Arg(2000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SignBareEngine(benchmark::State& state) {
    for (auto _ : state) {
        const uint64_t count = static_cast<uint64_t>(state.range(0));
        report(state, k40bench::in_child<Measured>([count] { return sign_in_firmware(count); }));
    }
}
BENCHMARK(BM_SignBareEngine)
    ->Arg(2000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_SignRealTime(benchmark::State& state) {
    for (auto _ : state) {
        const uint64_t count = static_cast<uint64_t>(state.range(0));
        report(state, k40bench::in_child<Measured>(
                          [count] { return sign_through_channel_7(true, count); }));
    }
}
BENCHMARK(BM_SignRealTime)->Arg(500)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
