// The firmware heap under a long mix of allocations and frees of mixed sizes on a fragmented
// heap of the device's size: throughput, and the slowest single operation seen.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <random>

#include "kiro_hal_memory.h"
#include "memmgr.h"
#include "memmgr_heap.h"

namespace {

constexpr size_t kSlots = 384;
// Keeps room for the largest request however the holes fall.
constexpr size_t kReserve = 32 * 1024;

alignas(8) uint8_t region[kKiroHalMemoryHeapSizeDefault];

// Mostly small objects, some buffers, a few large ones: roughly what the services allocate.
size_t pick_size(std::mt19937& random) {
    uint32_t kind = random() % 100;
    if (kind < 70)
        return 8 + random() % 57;
    if (kind < 95)
        return 64 + random() % 449;
    return 1024 + random() % 3073;
}

class FragmentedHeap {
public:
    FragmentedHeap() : random_(1234) {
        memmgr_heap_reset_for_test(region, sizeof(region));
        for (void*& block : blocks_)
            block = memmgr_malloc(pick_size(random_));
        // Every other block freed: holes of all sizes between live blocks.
        for (size_t i = 0; i < kSlots; i += 2)
            release(i);
    }
    ~FragmentedHeap() { memmgr_heap_reset_for_test(nullptr, 0); }

    // Frees the slot's block if it has one, otherwise fills it: one heap operation.
    void step() {
        size_t slot = random_() % kSlots;
        if (blocks_[slot] != nullptr) {
            release(slot);
        } else if (memmgr_get_free_heap() > kReserve) {
            blocks_[slot] = memmgr_malloc(pick_size(random_));
        }
    }

private:
    void release(size_t slot) {
        memmgr_free(blocks_[slot]);
        blocks_[slot] = nullptr;
    }

    std::mt19937 random_;
    std::array<void*, kSlots> blocks_{};
};

void BM_HeapMixedOperations(benchmark::State& state) {
    FragmentedHeap heap;
    for (auto _ : state)
        heap.step();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_HeapMixedOperations);

void BM_HeapWorstOperation(benchmark::State& state) {
    FragmentedHeap heap;
    std::chrono::nanoseconds worst{0};
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        heap.step();
        auto took = std::chrono::steady_clock::now() - start;
        if (took > worst)
            worst = std::chrono::duration_cast<std::chrono::nanoseconds>(took);
    }
    state.counters["worst_ns"] = static_cast<double>(worst.count());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_HeapWorstOperation);

}  // namespace

BENCHMARK_MAIN();
