// Host time of the crypto engine and the key storage on the simulated chip in virtual time (the
// NWP's simulated time costs no host time):
// - ECDSA P-256 sign of a 32-byte message through kiro_hal_crypto_ecdsa_sign (firmware thread,
//   NWP request, Mbed TLS in the model), beside a bare mbedtls_ecdsa_sign loop (SHA-256 of the
//   same message, the key and group loaded once); BM_EcdsaSignRatio runs both in turns and reports
//   their ratio;
// - "crypto list 0" of a main partition filled with as many one-byte records as fit.
#include <benchmark/benchmark.h>

#include <mbedtls/ecdsa.h>
#include <mbedtls/hmac_drbg.h>
#include <mbedtls/md.h>

#include <time.h>

#include <cstring>

#include "crypto/crypto.h"
#include "nwp_run.h"
#include "kiro/core/record.h"
#include "kiro/core/string.h"
#include "kiro/core/thread.h"
#include "kiro_hal/kiro_hal_crypto.h"
#include "kiro_hal/kiro_hal_crypto_storage.h"

namespace {

uint8_t private_key[32];
uint8_t message[32];

KiroHalCryptoEcdsa* hal_signer;

void hal_sign_once() {
    uint8_t signature[KIRO_HAL_CRYPTO_ECDSA_MAX_SIGNATURE_SIZE];
    size_t length = sizeof signature;
    if (!kiro_hal_crypto_ecdsa_sign(hal_signer, message, sizeof message, signature, &length))
        std::abort();
    benchmark::DoNotOptimize(signature);
}

struct BareSigner {
    mbedtls_ecp_group group;
    mbedtls_mpi d;
    mbedtls_mpi r;
    mbedtls_mpi s;
    mbedtls_hmac_drbg_context rng;

    BareSigner() {
        mbedtls_ecp_group_init(&group);
        mbedtls_mpi_init(&d);
        mbedtls_mpi_init(&r);
        mbedtls_mpi_init(&s);
        mbedtls_hmac_drbg_init(&rng);
        mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1);
        mbedtls_mpi_read_binary(&d, private_key, sizeof private_key);
        const uint8_t seed[32] = {1};
        mbedtls_hmac_drbg_seed_buf(&rng, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), seed,
                                   sizeof seed);
    }
    ~BareSigner() {
        mbedtls_ecp_group_free(&group);
        mbedtls_mpi_free(&d);
        mbedtls_mpi_free(&r);
        mbedtls_mpi_free(&s);
        mbedtls_hmac_drbg_free(&rng);
    }
    void sign_once() {
        uint8_t hash[32];
        mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), message, sizeof message, hash);
        if (mbedtls_ecdsa_sign(&group, &r, &s, &d, hash, sizeof hash, mbedtls_hmac_drbg_random,
                               &rng) != 0) {
            std::abort();
        }
    }
};

void BM_EcdsaSignP256Hal(benchmark::State& state) {
    for (auto _ : state)
        hal_sign_once();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EcdsaSignP256Hal)->Unit(benchmark::kMicrosecond);

void BM_EcdsaSignP256BareMbedTls(benchmark::State& state) {
    BareSigner bare;
    for (auto _ : state)
        bare.sign_once();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EcdsaSignP256BareMbedTls)->Unit(benchmark::kMicrosecond);

double thread_cpu_us() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Both loops in turns of 20 signatures, timed in the host thread's CPU time (the simulation runs
// on one host thread; other processes on the machine do not stretch it).
void BM_EcdsaSignRatio(benchmark::State& state) {
    BareSigner bare;
    double hal_us = 0;
    double bare_us = 0;
    int64_t signatures = 0;
    for (auto _ : state) {
        double start = thread_cpu_us();
        for (int i = 0; i < 20; ++i)
            hal_sign_once();
        hal_us += thread_cpu_us() - start;
        start = thread_cpu_us();
        for (int i = 0; i < 20; ++i)
            bare.sign_once();
        bare_us += thread_cpu_us() - start;
        signatures += 20;
    }
    state.counters["hal_cpu_us"] = hal_us / static_cast<double>(signatures);
    state.counters["bare_cpu_us"] = bare_us / static_cast<double>(signatures);
    state.counters["ratio"] = hal_us / bare_us;
}
BENCHMARK(BM_EcdsaSignRatio)->Unit(benchmark::kMillisecond)->Iterations(25);

// Fills the main partition with one-byte records until it refuses; the count.
int fill_main_partition() {
    int records = 0;
    KiroHalCryptoKey* key = kiro_hal_crypto_storage_alloc(KiroHalCryptoPartitionMain);
    key->header.type = KiroHalCryptoKeyTypeMatterDeviceInfo;
    key->header.size = 1;
    for (;;) {
        key->header.id = static_cast<uint32_t>(records);
        key->data[0] = static_cast<uint8_t>(records);
        if (kiro_hal_crypto_storage_write(key) != KiroHalCryptoStatusOk)
            break;
        ++records;
    }
    kiro_hal_crypto_storage_free(key);
    return records;
}

void BM_CryptoListFullMainPartition(benchmark::State& state) {
    // Google Benchmark calls this more than once; the partition is filled the first time.
    static const int records = fill_main_partition();
    KiroString* args = kiro_string_alloc();
    for (auto _ : state) {
        kiro_string_set_str(args, "list 0");
        crypto_command(nullptr, args, nullptr);
    }
    kiro_string_free(args);
    state.counters["records"] = records;
}
BENCHMARK(BM_CryptoListFullMainPartition)->Unit(benchmark::kMillisecond);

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
    private_key[31] = 0x17;
    private_key[0] = 0x4b;
    hal_signer = kiro_hal_crypto_ecdsa_sign_init(KiroHalCryptoEcdsaModeSha256, private_key, 32,
                                                 KiroHalCryptoWrappingModeOff);
    // Google Benchmark's reporting wants more stack than a firmware thread usually has.
    kiro_thread_start(kiro_thread_alloc_ex("Bench", 32 * 1024, bench_thread, nullptr));
    while (!bench_done)
        kiro_delay_ms(100);
    kiro_hal_crypto_ecdsa_deinit(hal_signer);
}

}  // namespace

int main(int argc, char** argv) {
    argc_saved = argc;
    argv_saved = argv;
    k40test::NwpOptions options;
    options.flash_timing = false;
    if (k40test::run_with_nwp(body, options) == SimRunResult::Stopped)
        return 0;
    std::fprintf(stderr, "%s\n", k40test::captured_log().c_str());
    return 1;
}
