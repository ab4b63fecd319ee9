// Device-side cost of credentials and CASE: the responder's share of a CASE handshake (CPU time
// and heap), operational chain validation, certificate decoding, and what the fabric table holds
// in RAM and in the key-value store with one and with five fabrics.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "../../tests/chip/chip_creds_fixtures.h"
#include "chip/credentials/fabric_table.h"
#include "chip/secure_channel/case_server.h"
#include "chip/secure_channel/case_session.h"

namespace {

std::atomic<uint64_t> g_allocations{0};
// Usable bytes currently allocated, as reported by malloc_usable_size, which can exceed the
// requested size.
std::atomic<int64_t> g_heapInUse{0};
// The highest g_heapInUse seen since the last reset. Benchmarks store the current in-use value
// here to begin measuring a new peak.
std::atomic<int64_t> g_heapPeak{0};

}  // namespace

extern "C" void* __libc_malloc(size_t);
extern "C" void __libc_free(void*);
extern "C" void* __libc_calloc(size_t, size_t);

extern "C" void* malloc(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = __libc_malloc(size);
    if (p != nullptr) {
        // fetch_add returns the value before the addition, so the block's size is added once more
        // to get the new total.
        const int64_t now = g_heapInUse.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                            static_cast<int64_t>(malloc_usable_size(p));
        int64_t peak = g_heapPeak.load();
        // Raises the peak only if now is higher. On failure compare_exchange_weak reloads peak, so
        // the loop ends once the stored peak is at least now, even if another thread raised it
        // meanwhile.
        while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) {
        }
    }
    return p;
}
extern "C" void* calloc(size_t count, size_t size) {
    // Routing calloc through this malloc counts it the same way, and the memset supplies the
    // zeroing that calloc requires.
    void* p = malloc(count * size);
    if (p != nullptr) {
        std::memset(p, 0, count * size);
    }
    return p;
}
extern "C" void free(void* p) {
    if (p != nullptr) {
        // The usable size is read before __libc_free, because it cannot be asked for once the
        // block is released.
        g_heapInUse.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
    }
    __libc_free(p);
}

namespace {

using namespace chip;
using namespace chip::SecureChannel;
using Testing::MemoryStorage;
using Testing::TestFabricIssuer;

constexpr uint8_t kEpochKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Commissions one fabric in this order: pending operational key and CSR, the public key taken from
// the CSR, the issuer's root, a NOC issued for node with that key, then commit. Return codes are
// ignored, and the result stays kUndefinedFabricIndex if the add never sets index.
FabricIndex Commission(FabricTable& table, const TestFabricIssuer& issuer, NodeId node) {
    uint8_t csr[Crypto::kMAX_CSR_Length];
    MutableByteSpan csrSpan(csr);
    Crypto::P256PublicKey key;
    FabricIndex index = kUndefinedFabricIndex;
    table.AllocatePendingOperationalKey(kUndefinedFabricIndex, csrSpan);
    Crypto::VerifyCertificateSigningRequest(csrSpan, key);
    table.AddNewPendingTrustedRootCert(issuer.Rcac());
    table.AddNewPendingFabricWithOperationalKeystore(issuer.IssueNoc(node, key), issuer.Icac(),
                                                     0xFFF1, ByteSpan(kEpochKey), &index);
    table.CommitPendingFabricData();
    return index;
}

// Store footprint: the sum of key and value lengths over all entries.
size_t StoredBytes(const MemoryStorage& storage) {
    size_t total = 0;
    for (const auto& [key, value] : storage.values) {
        total += key.size() + value.size();
    }
    return total;
}

void BM_CaseResponderHandshake(benchmark::State& state) {
    MemoryStorage storage;
    FabricTable fabrics;
    fabrics.Init({&storage});
    TestFabricIssuer issuer;
    const FabricIndex index = Commission(fabrics, issuer, 0x1234);
    Crypto::P256Keypair controllerKey;
    controllerKey.Initialize();
    const auto controllerNoc = issuer.IssueNoc(1, controllerKey.Pubkey());
    uint8_t ipk[16];
    // Copies the fabric's 16-byte operational IPK, so the initiator's credentials carry the same
    // IPK the responder's fabric holds.
    std::memcpy(ipk, fabrics.FindFabricWithIndex(index)->GetOperationalIpk().data(), 16);
    const CASEInitiator::OperationalCredentials creds{controllerNoc,  issuer.Icac(), issuer.Rcac(),
                                                      &controllerKey, ByteSpan(ipk), 0x1234};
    const SessionParameters local;
    uint64_t allocations = 0;
    int64_t peakAboveBase = 0;
    for (auto _ : state) {
        // Object creation and the initiator's Start, which writes Sigma1, run with timing paused
        // and before any allocation baseline.
        state.PauseTiming();
        auto initiator = std::make_unique<CASEInitiator>();
        auto responder = std::make_unique<CASEResponder>();
        auto sigma1 = std::make_unique<CaseMessage>();
        auto sigma2 = std::make_unique<CaseMessage>();
        auto sigma3 = std::make_unique<CaseMessage>();
        auto status = std::make_unique<CaseMessage>();
        responder->Start({&fabrics, local, 0}, 1);
        initiator->Start(creds, 2, local, *sigma1);
        // The count and heap baseline are taken just before each timed step, and the peak is reset
        // to that baseline, so the counters see only the responder's handling.
        const uint64_t allocationsBefore = g_allocations.load();
        const int64_t base = g_heapInUse.load();
        g_heapPeak.store(base);
        state.ResumeTiming();
        const CaseOutcome first =
            responder->HandleMessage(MsgType::CASE_Sigma1, sigma1->Payload(), *sigma2);
        state.PauseTiming();
        allocations += g_allocations.load() - allocationsBefore;
        // The peak is the maximum over both steps and all iterations, not a sum.
        peakAboveBase = std::max(peakAboveBase, g_heapPeak.load() - base);
        // The initiator's Sigma2 handling, which writes Sigma3, runs paused and outside both
        // allocation windows.
        initiator->HandleMessage(MsgType::CASE_Sigma2, sigma2->Payload(), *sigma3);
        const uint64_t allocationsBefore3 = g_allocations.load();
        const int64_t base3 = g_heapInUse.load();
        g_heapPeak.store(base3);
        state.ResumeTiming();
        const CaseOutcome last =
            responder->HandleMessage(MsgType::CASE_Sigma3, sigma3->Payload(), *status);
        state.PauseTiming();
        allocations += g_allocations.load() - allocationsBefore3;
        peakAboveBase = std::max(peakAboveBase, g_heapPeak.load() - base3);
        // Sigma1 must leave the handshake in progress and Sigma3 must establish it; any other
        // outcome ends the run.
        if (first != CaseOutcome::kContinue || last != CaseOutcome::kEstablished) {
            state.SkipWithError("handshake failed");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["allocs_per_handshake"] =
        benchmark::Counter(static_cast<double>(allocations) /
                           static_cast<double>(std::max<int64_t>(1, state.iterations())));
    state.counters["heap_peak_bytes"] = static_cast<double>(peakAboveBase);
    state.counters["sizeof_CASEResponder"] = sizeof(CASEResponder);
    state.counters["sizeof_CASEServer"] = sizeof(CASEServer);
}
BENCHMARK(BM_CaseResponderHandshake)->Unit(benchmark::kMillisecond);

void BM_ValidateOperationalChain(benchmark::State& state) {
    TestFabricIssuer issuer;
    Crypto::P256Keypair key;
    key.Initialize();
    const auto noc = issuer.IssueNoc(0x1234, key.Pubkey());
    for (auto _ : state) {
        // A fresh ValidatedChain each iteration, so every validation fills an empty result.
        Credentials::ValidatedChain chain;
        if (Credentials::ValidateChipOperationalChain(noc, issuer.Icac(), issuer.Rcac(), 0,
                                                      chain) != CHIP_NO_ERROR) {
            state.SkipWithError("chain rejected");
            break;
        }
    }
}
BENCHMARK(BM_ValidateOperationalChain)->Unit(benchmark::kMillisecond);

void BM_DecodeChipCertAndConvertToX509(benchmark::State& state) {
    TestFabricIssuer issuer;
    Crypto::P256Keypair key;
    key.Initialize();
    const auto noc = issuer.IssueNoc(0x1234, key.Pubkey());
    uint8_t der[Credentials::kMaxDERCertLength];
    for (auto _ : state) {
        // length is reset each iteration, and every conversion writes its DER form into the same
        // buffer.
        size_t length = 0;
        benchmark::DoNotOptimize(Credentials::ConvertChipCertToX509Cert(noc, der, length));
    }
}
BENCHMARK(BM_DecodeChipCertAndConvertToX509);

// RAM of the fabric table (fixed, no heap) and bytes it keeps in the key-value store.
void BM_FabricTableFootprint(benchmark::State& state) {
    // Registered with 1 and with 5 fabrics, each from its own issuer.
    const auto fabricCount = static_cast<int>(state.range(0));
    MemoryStorage storage;
    std::vector<std::unique_ptr<TestFabricIssuer>> issuers;
    auto table = std::make_unique<FabricTable>();
    table->Init({&storage});
    const int64_t heapBefore = g_heapInUse.load();
    for (int i = 0; i < fabricCount; ++i) {
        issuers.push_back(std::make_unique<TestFabricIssuer>());
    }
    for (int i = 0; i < fabricCount; ++i) {
        // Node ids are 0x100 + i, so the fifth fabric holds node 0x104.
        Commission(*table, *issuers[i], 0x100 + i);
    }
    // The timed loop only reads the count; the measured values are the counters set below.
    for (auto _ : state) {
        benchmark::DoNotOptimize(table->FabricCount());
    }
    (void)heapBefore;
    state.counters["fabrics"] = table->FabricCount();
    state.counters["sizeof_FabricTable"] = sizeof(FabricTable);
    state.counters["kvs_bytes"] = static_cast<double>(StoredBytes(storage));
}
BENCHMARK(BM_FabricTableFootprint)->Arg(1)->Arg(5);

}  // namespace

BENCHMARK_MAIN();
