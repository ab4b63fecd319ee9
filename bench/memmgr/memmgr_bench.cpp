// The firmware heap under a long mix of allocations and frees of mixed sizes on a fragmented
// heap of the device's size: throughput, and the slowest single operation seen.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "kiro_hal/kiro_hal_memory.h"
#include "kiro/core/memmgr.h"
#include "kiro/core/memmgr_heap.h"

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

// Times every operation on its own. The host may preempt the process in the middle of one, so
// the 99.9th percentile is reported beside the worst as the figure that belongs to the heap.
void BM_HeapWorstOperation(benchmark::State& state) {
    FragmentedHeap heap;
    std::vector<int64_t> took;
    took.reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        heap.step();
        auto end = std::chrono::steady_clock::now();
        took.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    }
    std::sort(took.begin(), took.end());
    state.counters["worst_ns"] = static_cast<double>(took.back());
    state.counters["p999_ns"] = static_cast<double>(took[took.size() * 999 / 1000]);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_HeapWorstOperation)->Iterations(2'000'000);

}  // namespace

BENCHMARK_MAIN();
