// The heap under the kernel on the simulated core: per-thread tracing and the interrupt rule.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>

#include "kiro/core/check.h"
#include "kiro/core/memmgr.h"
#include "kiro/core/memmgr_heap.h"
#include "scenario.h"

namespace {

alignas(8) uint8_t region[64 * 1024];

class HeapKernelTest : public testing::Test {
protected:
    void SetUp() override { memmgr_heap_reset_for_test(region, sizeof(region)); }
    void TearDown() override { memmgr_heap_reset_for_test(nullptr, 0); }
};

// What the traced thread saw at each step.
struct TraceFigures {
    size_t before_enable;
    size_t two_blocks;
    size_t one_freed;
    size_t freed_by_other_thread;
    size_t many_blocks;
    size_t many_blocks_charged;  // what the blocks really take
    size_t half_freed;
    size_t half_freed_charged;
    size_t holes_taken_by_other_thread;
    size_t after_disable;
};

// Enough blocks for the tracer's map to grow several times.
constexpr size_t kManyBlocks = 64;

TEST_F(HeapKernelTest, TracingChargesTheThreadsBlocksThatAreStillAllocated) {
    TraceFigures seen{};
    TaskHandle_t helper = nullptr;
    std::function<void()> helper_job;
    // The helper (higher priority) runs a job as soon as it is notified, then waits again.
    auto on_helper = [&](std::function<void()> job) {
        helper_job = std::move(job);
        xTaskNotifyGive(helper);
    };

    SimRunResult result = k40test::run_scenario([&] {
        helper = k40test::spawn("Helper", 2, [&] {
            for (;;) {
                ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
                helper_job();
            }
        });
        k40test::spawn("Traced", 1, [&] {
            KiroThreadId self = xTaskGetCurrentTaskHandle();
            seen.before_enable = memmgr_heap_get_thread_memory(self);
            memmgr_heap_enable_thread_trace(self);

            void* small = memmgr_malloc(10);   // 24
            void* large = memmgr_malloc(100);  // 112
            seen.two_blocks = memmgr_heap_get_thread_memory(self);
            memmgr_free(small);
            seen.one_freed = memmgr_heap_get_thread_memory(self);
            on_helper([&] { memmgr_free(large); });
            seen.freed_by_other_thread = memmgr_heap_get_thread_memory(self);

            // The tracer's map grows on this same heap without being charged.
            std::array<void*, kManyBlocks> blocks{};
            // A block may take a whole hole of 24 bytes: charge what each really takes.
            for (void*& block : blocks) {
                block = memmgr_malloc(8);
                size_t charged = memmgr_heap_get_usable_size(block) + 8;
                seen.many_blocks_charged += charged;
                if ((&block - blocks.data()) % 2 == 0)
                    seen.half_freed_charged += charged;
            }
            seen.many_blocks = memmgr_heap_get_thread_memory(self);
            for (size_t i = 1; i < kManyBlocks; i += 2)
                memmgr_free(blocks[i]);
            seen.half_freed = memmgr_heap_get_thread_memory(self);

            // The helper refills every hole; a record the free failed to drop would count again.
            on_helper([] {
                for (size_t i = 0; i < kManyBlocks; i++)
                    memmgr_malloc(8);
            });
            seen.holes_taken_by_other_thread = memmgr_heap_get_thread_memory(self);

            memmgr_heap_disable_thread_trace(self);
            seen.after_disable = memmgr_heap_get_thread_memory(self);
            k40test::end_scenario();
        });
    });

    ASSERT_EQ(result, SimRunResult::Returned);
    EXPECT_EQ(seen.before_enable, SIZE_MAX);
    EXPECT_EQ(seen.two_blocks, 24u + 112u);
    EXPECT_EQ(seen.one_freed, 112u);
    EXPECT_EQ(seen.freed_by_other_thread, 0u);
    EXPECT_GE(seen.many_blocks_charged, kManyBlocks * 16);
    EXPECT_EQ(seen.many_blocks, seen.many_blocks_charged);
    EXPECT_EQ(seen.half_freed, seen.half_freed_charged);
    EXPECT_EQ(seen.holes_taken_by_other_thread, seen.half_freed_charged);
    EXPECT_EQ(seen.after_disable, SIZE_MAX);
}

void* block_for_interrupt;

TEST_F(HeapKernelTest, AllocationAndFreeFromAnInterruptAreFatal) {
    struct Case {
        const char* name;
        SimHandler handler;
    };
    const Case cases[] = {
        {"malloc", [] { memmgr_malloc(8); }},
        {"free", [] { memmgr_free(block_for_interrupt); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        __kiro_check_message = nullptr;
        SimRunResult result = k40test::run_scenario([&] {
            block_for_interrupt = memmgr_malloc(8);
            k40test::install_irq(3, 0x40, c.handler);
            sim_nvic_set_pending(SimExceptionIrq0 + 3);
            sim_cpu_yield_point();
        });
        EXPECT_EQ(result, SimRunResult::Halted);
        const char* message = const_cast<const char*>(__kiro_check_message);
        ASSERT_NE(message, nullptr);
        EXPECT_STREQ(message, "memmgt in ISR");
    }
}

}  // namespace
