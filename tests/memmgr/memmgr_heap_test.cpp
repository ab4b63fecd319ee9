// The allocator on a small region of the test's own, called directly (host context, no scheduler).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crash_expectation.h"
#include "kiro_hal/kiro_hal_memory.h"
#include "kiro/core/memmgr.h"
#include "kiro/core/memmgr_heap.h"
#include "kiro/core/memmgr_heap_trace_map.h"

namespace {

constexpr size_t kRegionSize = 1024;
// 1024 - 8 = 1016 bytes are free once the heap is up.
constexpr size_t kFreeAtStart = kRegionSize - 8;  // the end marker takes the last header slot

class HeapTest : public testing::Test {
protected:
    void SetUp() override {
        // Dirty memory, as after a reset: every block must still come back zeroed.
        memset(region_, 0xA5, sizeof(region_));
        memmgr_heap_reset_for_test(region_, sizeof(region_));
    }
    void TearDown() override { memmgr_heap_reset_for_test(nullptr, 0); }

    size_t offset_of(const void* block) const {
        return static_cast<const uint8_t*>(block) - region_;
    }

    // Free blocks as printed, each as "<offset from region start>:<size>".
    std::vector<std::string> free_blocks() {
        testing::internal::CaptureStdout();
        memmgr_heap_printf_free_blocks();
        // Flushes stdio so everything printed reaches the capture before it is read.
        fflush(stdout);
        std::string printed = testing::internal::GetCapturedStdout();
        std::vector<std::string> blocks;
        size_t start = 0;
        while (start < printed.size()) {
            size_t end = printed.find("\r\n", start);
            EXPECT_NE(end, std::string::npos) << "unterminated line in " << printed;
            // An unterminated line has already been flagged; stop rather than loop.
            if (end == std::string::npos)
                break;
            void* address = nullptr;
            unsigned long size = 0;
            std::string line = printed.substr(start, end - start);
            EXPECT_EQ(sscanf(line.c_str(), "A %p S %lu", &address, &size), 2) << line;
            blocks.push_back(std::to_string(offset_of(address)) + ":" + std::to_string(size));
            start = end + 2;
        }
        return blocks;
    }

    alignas(8) uint8_t region_[kRegionSize];
};

TEST_F(HeapTest, FreshHeapFigures) {
    // The heap comes up on first use.
    memmgr_free(memmgr_malloc(1));  // the heap comes up on first use
    EXPECT_EQ(memmgr_get_total_heap(), kRegionSize);
    EXPECT_EQ(memmgr_get_free_heap(), kFreeAtStart);
    // The 1-byte request held a 16-byte block at its peak, so the lowest mark is 16 below the free
    // total.
    EXPECT_EQ(memmgr_get_minimum_free_heap(), kFreeAtStart - 16);
    EXPECT_EQ(memmgr_heap_get_max_free_block(), kFreeAtStart);
    EXPECT_EQ(free_blocks(), std::vector<std::string>{"0:1016"});
}

TEST_F(HeapTest, BlockIsRequestPlusHeaderRoundedToEight) {
    struct Case {
        size_t request;
        size_t block;
    };
    // Block = request + 8-byte header, rounded up to 8: 9 + 8 = 17 rounds to 24, and 100 + 8 = 108
    // rounds to 112.
    const Case cases[] = {{1, 16}, {7, 16}, {8, 16}, {9, 24}, {16, 24}, {17, 32}, {100, 112}};
    memmgr_free(memmgr_malloc(1));
    for (const Case& c : cases) {
        size_t free_before = memmgr_get_free_heap();
        void* block = memmgr_malloc(c.request);
        EXPECT_EQ(free_before - memmgr_get_free_heap(), c.block) << "malloc(" << c.request << ")";
        // The usable size is the block less its 8-byte header.
        EXPECT_EQ(memmgr_heap_get_usable_size(block), c.block - 8);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
        memmgr_free(block);
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
    }
}

TEST_F(HeapTest, RemainderIsSplitOnlyAboveSixteenBytes) {
    struct Case {
        size_t request;     // block = request + 8 on this 8-aligned size
        size_t free_after;  // what is left of the 1016-byte free block
    };
    const Case cases[] = {
        {1008, 0},  // exact fit
        {1000, 0},  // 8 left: handed out with the block
        {992, 0},   // 16 left: still handed out
        {984, 24},  // 24 left: split off
    };
    for (const Case& c : cases) {
        // Reset without a warm-up allocation, so each case starts from the single 1016-byte free
        // block.
        memmgr_heap_reset_for_test(region_, sizeof(region_));
        void* block = memmgr_malloc(c.request);
        EXPECT_EQ(memmgr_get_free_heap(), c.free_after) << "malloc(" << c.request << ")";
        // The handed-out block covers everything not left free; for 1000 the 8 spare bytes join
        // it, giving 1016 - 0 - 8 = 1008 usable.
        EXPECT_EQ(memmgr_heap_get_usable_size(block), kFreeAtStart - c.free_after - 8);
    }
}

TEST_F(HeapTest, NeighboursCoalesceOnFree) {
    // Three 32-byte blocks at offsets 0, 32, 64, then the free tail of 920 bytes at 96.
    struct Case {
        const char* name;
        std::vector<int> frees;  // indices into {a, b, c}
        std::vector<std::string> free_blocks;
    };
    const Case cases[] = {
        {"one alone", {1}, {"32:32", "96:920"}},
        {"with the following", {0, 1}, {"0:64", "96:920"}},
        {"with the preceding", {1, 0}, {"0:64", "96:920"}},
        {"with the tail", {2}, {"64:952"}},
        {"with both sides", {0, 2, 1}, {"0:1016"}},
    };
    for (const Case& c : cases) {
        memmgr_heap_reset_for_test(region_, sizeof(region_));
        // Each malloc(24) takes 24 + 8 = 32 bytes.
        void* blocks[] = {memmgr_malloc(24), memmgr_malloc(24), memmgr_malloc(24)};
        for (int index : c.frees)
            memmgr_free(blocks[index]);
        EXPECT_EQ(free_blocks(), c.free_blocks) << c.name;
        // Headers sit at the block's start, so the third payload lies at 64 + 8.
        EXPECT_EQ(offset_of(blocks[2]), 64u + 8u);
    }
}

TEST_F(HeapTest, BlocksComeZeroedAndAreWipedOnFree) {
    auto* first = static_cast<uint8_t*>(memmgr_malloc(40));
    EXPECT_EQ(std::vector<uint8_t>(first, first + 40), std::vector<uint8_t>(40, 0));

    memset(first, 0x5A, 40);
    memmgr_free(first);
    EXPECT_EQ(std::vector<uint8_t>(first, first + 40), std::vector<uint8_t>(40, 0))
        << "freed payload not wiped";

    // A request spanning a merged neighbour's old header and dirty memory beyond it.
    auto* small = static_cast<uint8_t*>(memmgr_malloc(8));
    memset(small, 0x5A, 8);
    memmgr_free(small);
    auto* large = static_cast<uint8_t*>(memmgr_malloc(200));
    // Zeros across all 200 bytes show that neither the old header nor the 0xA5 fill from SetUp
    // survives into the new block.
    EXPECT_EQ(std::vector<uint8_t>(large, large + 200), std::vector<uint8_t>(200, 0));
}

TEST_F(HeapTest, MinimumEverFreeKeepsTheLowestMark) {
    memmgr_free(memmgr_malloc(1));
    void* a = memmgr_malloc(100);  // 112
    void* b = memmgr_malloc(200);  // 208
    memmgr_free(a);
    void* c = memmgr_malloc(8);  // 16, takes a's place
    memmgr_free(b);
    memmgr_free(c);
    EXPECT_EQ(memmgr_get_free_heap(), kFreeAtStart);
    // a (112) and b (208) were held together at the peak, while c fitted in a's old place, so the
    // mark is 1016 - 320 = 696.
    EXPECT_EQ(memmgr_get_minimum_free_heap(), kFreeAtStart - 112 - 208);
}

TEST_F(HeapTest, MaxFreeBlockIsTheLargestHole) {
    void* a = memmgr_malloc(200);  // 208 at 0
    void* b = memmgr_malloc(8);    // 16 at 208
    void* c = memmgr_malloc(600);  // 608 at 224, tail 184 at 832
    memmgr_free(a);
    EXPECT_EQ(memmgr_heap_get_max_free_block(), 208u);
    memmgr_free(c);
    // Freeing c merges it with the 184-byte tail into one 792-byte hole; freeing b then joins
    // everything.
    EXPECT_EQ(memmgr_heap_get_max_free_block(), 608u + 184u);
    memmgr_free(b);
    EXPECT_EQ(memmgr_heap_get_max_free_block(), kFreeAtStart);
}

TEST_F(HeapTest, Realloc) {
    memmgr_free(memmgr_malloc(1));

    // NULL behaves as malloc.
    auto* fresh = static_cast<uint8_t*>(memmgr_realloc(nullptr, 32));
    // 32 + 8 = 40 bytes.
    EXPECT_EQ(memmgr_get_free_heap(), kFreeAtStart - 40);
    EXPECT_EQ(std::vector<uint8_t>(fresh, fresh + 32), std::vector<uint8_t>(32, 0));

    // Size 0 frees and gives null.
    EXPECT_EQ(memmgr_realloc(fresh, 0), nullptr);
    EXPECT_EQ(memmgr_get_free_heap(), kFreeAtStart);

    // Growing copies the old block's whole usable size (8 for malloc(1)), the rest is zero.
    auto* small = static_cast<uint8_t*>(memmgr_malloc(1));
    memcpy(small, "ABCDEFGH", 8);
    auto* grown = static_cast<uint8_t*>(memmgr_realloc(small, 32));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(grown), 8), "ABCDEFGH");
    EXPECT_EQ(std::vector<uint8_t>(grown + 8, grown + 32), std::vector<uint8_t>(24, 0));
    EXPECT_EQ(memmgr_get_free_heap(), kFreeAtStart - 40) << "old block not freed";

    // Shrinking keeps the first `size` bytes.
    auto* shrunk = static_cast<uint8_t*>(memmgr_realloc(grown, 3));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(shrunk), 3), "ABC");
    // 3 + 8 rounds to a 16-byte block, and the 40-byte block is released.
    EXPECT_EQ(memmgr_get_free_heap(), kFreeAtStart - 16);
}

TEST_F(HeapTest, CallocAndStrdup) {
    memmgr_free(memmgr_malloc(1));
    auto* array = static_cast<uint8_t*>(memmgr_calloc(3, 10));
    // 3 × 10 = 30, plus 8 is 38, rounded to 40; "heap" with its terminator takes 5 + 8, rounded to
    // 16.
    EXPECT_EQ(memmgr_get_free_heap(), kFreeAtStart - 40);
    EXPECT_EQ(std::vector<uint8_t>(array, array + 30), std::vector<uint8_t>(30, 0));

    char* copy = memmgr_strdup("heap");
    EXPECT_STREQ(copy, "heap");
    EXPECT_TRUE(memmgr_heap_contains(copy));
    EXPECT_EQ(memmgr_get_free_heap(), kFreeAtStart - 40 - 16);
}

TEST_F(HeapTest, PoolFallsBackToTheHeap) {
    memmgr_free(memmgr_malloc(1));
    void* block = memmgr_alloc_from_pool(100);
    EXPECT_TRUE(memmgr_heap_contains(block));
    EXPECT_EQ(memmgr_get_free_heap(), kFreeAtStart - 112);
    // With no pool room, the request is served from the heap as a 112-byte block.
    EXPECT_EQ(memmgr_pool_get_free(), 0u);
    EXPECT_EQ(memmgr_pool_get_max_block(), 0u);
}

TEST_F(HeapTest, ContainsOnlyTheRegionOnceInUse) {
    // The heap is not initialised until the first allocation, so the region is not claimed yet.
    EXPECT_FALSE(memmgr_heap_contains(region_)) << "heap not in use yet";
    memmgr_free(memmgr_malloc(1));
    EXPECT_TRUE(memmgr_heap_contains(region_));
    // The range covers [region_, region_ + 1024) and nothing outside it.
    EXPECT_TRUE(memmgr_heap_contains(region_ + kRegionSize - 1));
    EXPECT_FALSE(memmgr_heap_contains(region_ + kRegionSize));
    EXPECT_FALSE(memmgr_heap_contains(region_ - 1));
    EXPECT_FALSE(memmgr_heap_contains(nullptr));
}

TEST_F(HeapTest, TracingIsEnabledOnceAndDisabledOnce) {
    int thread_stand_in = 0;
    // SIZE_MAX is returned for a thread that is not traced; enabling tracing starts its count at
    // 0, and enabling or disabling a second time is fatal.
    EXPECT_EQ(memmgr_heap_get_thread_memory(&thread_stand_in), SIZE_MAX);
    memmgr_heap_enable_thread_trace(&thread_stand_in);
    EXPECT_EQ(memmgr_heap_get_thread_memory(&thread_stand_in), 0u);
    EXPECT_KIRO_CRASH(memmgr_heap_enable_thread_trace(&thread_stand_in), "kiro_check failed");
    memmgr_heap_disable_thread_trace(&thread_stand_in);
    EXPECT_EQ(memmgr_heap_get_thread_memory(&thread_stand_in), SIZE_MAX);
    EXPECT_KIRO_CRASH(memmgr_heap_disable_thread_trace(&thread_stand_in), "kiro_check failed");
}

TEST_F(HeapTest, TraceMapAgreesWithAReferenceMap) {
    // Random keys from a small pool: homes collide and probe runs wrap around the table, so
    // erase has to close gaps inside runs.
    std::mt19937 random(7);
    std::vector<uint32_t> keys(40);
    for (uint32_t& key : keys)
        key = 1 + random() % 0xFFFFFFFEu;

    TraceMap<uint32_t, uint32_t> map;
    std::map<uint32_t, uint32_t> reference;
    for (uint32_t step = 1; step <= 5000; step++) {
        uint32_t key = keys[random() % keys.size()];
        switch (random() % 3) {
            case 0:
                // insert returns a reference to the slot's value, which is then overwritten.
                map.insert(key) = step;
                reference[key] = step;
                break;
            case 1:
                map.erase(key);
                reference.erase(key);
                break;
            default: {
                const uint32_t* value = map.find(key);
                auto expected = reference.find(key);
                ASSERT_EQ(value != nullptr, expected != reference.end()) << "step " << step;
                if (value != nullptr) {
                    ASSERT_EQ(*value, expected->second) << "step " << step;
                }
            }
        }
    }
    std::map<uint32_t, uint32_t> visited;
    map.for_each([&](uint32_t key, uint32_t value) { visited[key] = value; });
    EXPECT_EQ(visited, reference);

    map.release();
    // The map's table was taken from this heap, so releasing it must return the full 1016 bytes.
    EXPECT_EQ(memmgr_get_free_heap(), kFreeAtStart) << "table storage not returned";
}

TEST_F(HeapTest, MisuseIsFatal) {
    struct Case {
        const char* name;
        std::function<void()> misuse;
        const char* message;
    };
    const Case cases[] = {
        {"zero size", [] { memmgr_malloc(0); }, "malloc\\(0\\)"},
        {"more than is free", [] { memmgr_malloc(kFreeAtStart - 7); }, "out of memory"},
        {"bit 31 set", [] { memmgr_malloc(0x80000000u); }, "out of memory"},
        {"calloc overflow", [] { memmgr_calloc(SIZE_MAX / 2, 3); }, "out of memory"},
        {"no hole large enough",
         [] {
             // 600 bytes free in total, but the largest hole holds 208.
             void* a = memmgr_malloc(200);
             memmgr_malloc(200);
             void* c = memmgr_malloc(200);
             memmgr_malloc(200);
             memmgr_free(a);
             memmgr_free(c);
             // The four 208-byte blocks leave a 184-byte tail; a 300-byte request needs a 312-byte
             // block, which fits neither freed 208-byte hole nor the tail.
             memmgr_malloc(300);
         },
         "out of memory"},
        {"double free",
         [] {
             void* block = memmgr_malloc(16);
             memmgr_free(block);
             memmgr_free(block);
         },
         "FreeRTOS Assert"},
        {"pointer into a block", [] { memmgr_free(static_cast<uint8_t*>(memmgr_malloc(64)) + 16); },
         "FreeRTOS Assert"},
        {"strdup of null", [] { memmgr_strdup(nullptr); }, "kiro_check failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_KIRO_CRASH(c.misuse(), c.message);
    }
}

TEST(HeapRegionTest, DefaultRegionIsTheHeapSection) {
    memmgr_heap_reset_for_test(nullptr, 0);
    // Before first use the total reports the default size constant.
    EXPECT_EQ(memmgr_get_total_heap(), kKiroHalMemoryHeapSizeDefault);
    void* block = memmgr_malloc(1);
    EXPECT_EQ(memmgr_get_total_heap(), 156616u);
    // The free figure leaves out the 8-byte end marker and the 16-byte block still held.
    EXPECT_EQ(memmgr_get_free_heap(), 156616u - 8 - 16);
    EXPECT_EQ(memmgr_heap_get_max_free_block(), 156616u - 8 - 16);
    EXPECT_EQ(kiro_hal_memory_get_heap_track_mode(), KiroHalMemoryHeapTrackModeNone);
    // The first block's header begins at the heap region's start.
    EXPECT_EQ(kiro_hal_memory_get_region(KiroHalMemoryRegionIdHeap)->start,
              static_cast<uint8_t*>(block) - 8);
}

TEST(HeapRegionTest, HeapSectionCanBeResizedBeforeUse) {
    struct Case {
        size_t size;
        size_t free_after_100000;  // what a 100000-byte block leaves; 0: does not fit
    };
    const Case cases[] = {
        {4 * kKiroHalMemoryHeapSizeDefault, 4 * kKiroHalMemoryHeapSizeDefault - 8 - 100008},
        {kKiroHalMemoryHeapSizeMax, kKiroHalMemoryHeapSizeMax - 8 - 100008},
        {100020, 0},  // an odd size: the end marker sits on the last 8-aligned slot
    };
    for (const Case& c : cases) {
        // The new size takes effect after the reset, on the next first use.
        kiro_hal_memory_set_heap_size(c.size);
        memmgr_heap_reset_for_test(nullptr, 0);
        memmgr_free(memmgr_malloc(1));
        EXPECT_EQ(memmgr_get_total_heap(), c.size);
        if (c.free_after_100000 != 0) {
            memmgr_free(memmgr_malloc(100000));
            EXPECT_EQ(memmgr_get_minimum_free_heap(), c.free_after_100000);
        } else {
            // The size is rounded down to a multiple of 8 before the end marker is taken off:
            // 100020 gives 100016 - 8 = 100008 free.
            EXPECT_EQ(memmgr_get_free_heap(), (c.size & ~size_t{7}) - 8);
        }
    }

    // Sizes outside the allowed range are rejected as fatal.
    EXPECT_KIRO_CRASH(kiro_hal_memory_set_heap_size(kKiroHalMemoryHeapSizeMin - 1),
                      "kiro_check failed");
    EXPECT_KIRO_CRASH(kiro_hal_memory_set_heap_size(kKiroHalMemoryHeapSizeMax + 1),
                      "kiro_check failed");
    // Restores the default size and resets, so later tests see the default heap section.
    kiro_hal_memory_set_heap_size(kKiroHalMemoryHeapSizeDefault);
    memmgr_heap_reset_for_test(nullptr, 0);
}

}  // namespace
