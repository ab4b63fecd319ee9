// The simulated program's malloc and new: firmware context uses the firmware heap, everything
// else the host allocator, and blocks are released by address from either side.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "kiro/core/memmgr.h"
#include "kiro/core/memmgr_heap.h"
#include "sim/cpu.h"

namespace {

#if defined(K40_SANITIZE)
// With the sanitizer the test is skipped; otherwise the macro expands to a no-op expression so the
// call still forms a statement.
#define SKIP_UNDER_SANITIZER() GTEST_SKIP() << "AddressSanitizer owns malloc and new in this build"
#else
#define SKIP_UNDER_SANITIZER() (void)0
#endif

// The 16 KiB region SetUp gives to the firmware heap, aligned to 8 like the heap's blocks.
alignas(8) uint8_t region[16 * 1024];

struct alignas(32) OverAligned {
    uint8_t bytes[32];
};

// One allocation path under test; name labels the trace, release must match allocate, and
// from_firmware_heap is the expected routing.
struct Allocation {
    const char* name;
    std::function<void*()> allocate;
    std::function<void(void*)> release;
    bool from_firmware_heap;  // when called from firmware context
};

// Built once as a function-local static, so every test walks the same rows in the same order and
// index i in the first test matches seen[i].
const std::vector<Allocation>& allocations() {
    static const std::vector<Allocation> table = {
        {"malloc", [] { return malloc(10); }, free, true},
        {"calloc", [] { return calloc(2, 8); }, free, true},
        {"realloc of null", [] { return realloc(nullptr, 32); }, free, true},
        {"strdup", [] { return static_cast<void*>(strdup("text")); }, free, true},
        {"aligned_alloc by 8", [] { return aligned_alloc(8, 16); }, free, true},
        {"memalign by 4", [] { return memalign(4, 16); }, free, true},
        {"posix_memalign by 8",
         [] {
             void* block = nullptr;
             // posix_memalign reports through its return value, so a failure is turned into null
             // here.
             return posix_memalign(&block, 8, 16) == 0 ? block : nullptr;
         },
         free, true},
        {"new", [] { return static_cast<void*>(new int(7)); },
         [](void* p) { delete static_cast<int*>(p); }, true},
        {"new[]", [] { return static_cast<void*>(new int[5]); },
         [](void* p) { delete[] static_cast<int*>(p); }, true},
        {"nothrow new", [] { return static_cast<void*>(new (std::nothrow) int(7)); },
         [](void* p) { delete static_cast<int*>(p); }, true},
        {"new of size 0", [] { return static_cast<void*>(new uint8_t[0]); },
         [](void* p) { delete[] static_cast<uint8_t*>(p); }, true},
        // The heap aligns to 8 only: over-aligned requests go to the host allocator.
        {"over-aligned new", [] { return static_cast<void*>(new OverAligned); },
         [](void* p) { delete static_cast<OverAligned*>(p); }, false},
        {"aligned_alloc by 64", [] { return aligned_alloc(64, 64); }, free, false},
    };
    return table;
}

class HeapRoutingTest : public testing::Test {
protected:
    // Each test starts with a fresh heap on region; TearDown's null, 0 puts the default heap
    // section back.
    void SetUp() override { memmgr_heap_reset_for_test(region, sizeof(region)); }
    void TearDown() override { memmgr_heap_reset_for_test(nullptr, 0); }

    // Runs `body` in the boot context of the simulated core (firmware context).
    static void in_firmware(const std::function<void()>& body) {
        // sim_cpu_run takes a plain function and a void pointer, so the captureless lambda
        // converts and the body is passed by address; Returned shows the body ran to its end.
        SimRunResult result = sim_cpu_run(
            [](void* argument) { (*static_cast<const std::function<void()>*>(argument))(); },
            const_cast<std::function<void()>*>(&body));
        ASSERT_EQ(result, SimRunResult::Returned);
    }
};

TEST_F(HeapRoutingTest, FirmwareContextAllocatesFromTheFirmwareHeap) {
    SKIP_UNDER_SANITIZER();
    struct Seen {
        bool in_heap;
        bool heap_used;
        bool heap_restored;
    };
    // Outcomes are recorded in firmware context and checked afterwards on the host side.
    std::vector<Seen> seen(allocations().size());
    in_firmware([&] {
        // Brings the heap up first, so free_before for the first row is measured on an initialised
        // heap.
        memmgr_free(memmgr_malloc(1));
        for (size_t i = 0; i < allocations().size(); i++) {
            const Allocation& allocation = allocations()[i];
            size_t free_before = memmgr_get_free_heap();
            void* block = allocation.allocate();
            seen[i].in_heap = memmgr_heap_contains(block);
            // The free count must drop while the block is held and come back exactly after
            // release.
            seen[i].heap_used = memmgr_get_free_heap() < free_before;
            allocation.release(block);
            seen[i].heap_restored = memmgr_get_free_heap() == free_before;
        }
    });
    for (size_t i = 0; i < allocations().size(); i++) {
        const Allocation& allocation = allocations()[i];
        SCOPED_TRACE(allocation.name);
        EXPECT_EQ(seen[i].in_heap, allocation.from_firmware_heap);
        EXPECT_EQ(seen[i].heap_used, allocation.from_firmware_heap);
        EXPECT_TRUE(seen[i].heap_restored);
    }
}

TEST_F(HeapRoutingTest, HostContextKeepsTheHostAllocator) {
    SKIP_UNDER_SANITIZER();
    // free_before is taken on the initialised heap, so the closing check shows no host-context row
    // used the firmware heap.
    memmgr_free(memmgr_malloc(1));
    size_t free_before = memmgr_get_free_heap();
    for (const Allocation& allocation : allocations()) {
        SCOPED_TRACE(allocation.name);
        void* block = allocation.allocate();
        EXPECT_NE(block, nullptr);
        EXPECT_FALSE(memmgr_heap_contains(block));
        allocation.release(block);
    }
    EXPECT_EQ(memmgr_get_free_heap(), free_before);
}

TEST_F(HeapRoutingTest, BlocksAreReleasedByAddressFromEitherSide) {
    SKIP_UNDER_SANITIZER();
    void* host_block = malloc(40);
    memcpy(host_block, "host", 5);
    void* firmware_block = nullptr;
    void* regrown_host_block = nullptr;
    size_t free_at_start = 0;
    in_firmware([&] {
        memmgr_free(memmgr_malloc(1));
        free_at_start = memmgr_get_free_heap();
        firmware_block = malloc(10);
        memcpy(firmware_block, "firmware", 9);
        // A host block stays on the host even when firmware grows it.
        regrown_host_block = realloc(host_block, 4000);
    });
    EXPECT_FALSE(memmgr_heap_contains(regrown_host_block));
    EXPECT_STREQ(static_cast<char*>(regrown_host_block), "host");
    // malloc(10) became a 24-byte firmware block (10 + 8 header, rounded to 8), so the usable size
    // is 16.
    EXPECT_EQ(malloc_usable_size(firmware_block), 16u);

    // The host grows and frees the firmware's block in the firmware heap.
    void* regrown_firmware_block = realloc(firmware_block, 100);
    EXPECT_TRUE(memmgr_heap_contains(regrown_firmware_block));
    EXPECT_STREQ(static_cast<char*>(regrown_firmware_block), "firmware");
    free(regrown_firmware_block);
    // The 100-byte block was returned in full to the firmware heap.
    EXPECT_EQ(memmgr_get_free_heap(), free_at_start);

    in_firmware([&] { free(regrown_host_block); });
    // Freeing the host block from firmware leaves the firmware heap untouched.
    EXPECT_EQ(memmgr_get_free_heap(), free_at_start);
}

TEST_F(HeapRoutingTest, AlignmentArgumentsAreChecked) {
    SKIP_UNDER_SANITIZER();
    int status = 0;
    // Both outputs start at 1, so any write to them on failure would be seen.
    void* block = reinterpret_cast<void*>(1);
    void* odd = reinterpret_cast<void*>(1);
    int odd_errno = 0;
    in_firmware([&] {
        // 12 is not a power of two, so both calls must fail with EINVAL.
        status = posix_memalign(&block, 12, 16);
        odd = aligned_alloc(12, 16);
        odd_errno = errno;
    });
    EXPECT_EQ(status, EINVAL);
    EXPECT_EQ(block, reinterpret_cast<void*>(1)) << "result written on failure";
    EXPECT_EQ(odd, nullptr);
    EXPECT_EQ(odd_errno, EINVAL);
}

}  // namespace
