// First-fit heap over one region: address-ordered free list, coalescing on free, blocks zeroed
// on allocation and wiped on free, optional per-thread accounting of allocated blocks.
#include "kiro/core/memmgr_heap.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "FreeRTOS.h"
#include "task.h"
#include "kiro/core/check.h"
#include "kiro_hal/kiro_hal_memory.h"
#include "kiro/core/memmgr_heap_trace_map.h"
#include "platform/cmsis_core.h"

namespace {

// The device's 8-byte header. On the 64-bit host the link is a 32-bit offset from heap_base
// instead of a pointer, so block sizes stay those of the device.
struct BlockLink_t {
    // Next free block in address order; 0 = none, and always 0 while allocated.
    uint32_t pxNextFreeBlock;
    // The whole block, header included; xBlockAllocatedBit set while allocated.
    uint32_t xBlockSize;
};
static_assert(sizeof(BlockLink_t) == 8);

constexpr size_t kHeaderSize = sizeof(BlockLink_t);
constexpr uintptr_t kAlignmentMask = 8 - 1;
// A free remainder is split off only when it can hold more than a bare header pair.
constexpr size_t kMinimumBlockSize = 2 * kHeaderSize;
constexpr uint32_t xBlockAllocatedBit = 0x80000000u;

constexpr const char* kMessageInIsr = "memmgt in ISR";
constexpr const char* kMessageKernelAssert = "FreeRTOS Assert";

KiroHalMemoryRegion heap_region;
KiroHalMemoryRegion test_region;  // set by memmgr_heap_reset_for_test
uintptr_t heap_base;              // one header below the first block: offset 0 names no block
BlockLink_t xStart;
BlockLink_t* pxEnd;
size_t xFreeBytesRemaining;
size_t xMinimumEverFreeBytesRemaining;

uintptr_t align_up(uintptr_t value) {
    return (value + kAlignmentMask) & ~kAlignmentMask;
}

uintptr_t align_down(uintptr_t value) {
    return value & ~kAlignmentMask;
}

BlockLink_t* block_at(uint32_t offset) {
    return offset == 0 ? nullptr : reinterpret_cast<BlockLink_t*>(heap_base + offset);
}

uint32_t offset_of(const BlockLink_t* block) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block) - heap_base);
}

BlockLink_t* next_free(const BlockLink_t* block) {
    return block_at(block->pxNextFreeBlock);
}

void set_next_free(BlockLink_t* block, const BlockLink_t* next) {
    block->pxNextFreeBlock = next == nullptr ? 0 : offset_of(next);
}

uint8_t* end_of(BlockLink_t* block) {
    return reinterpret_cast<uint8_t*>(block) + block->xBlockSize;
}

void* payload_of(BlockLink_t* block) {
    return reinterpret_cast<uint8_t*>(block) + kHeaderSize;
}

BlockLink_t* header_of(const void* payload) {
    return reinterpret_cast<BlockLink_t*>(reinterpret_cast<uintptr_t>(payload) - kHeaderSize);
}

bool is_allocated(const BlockLink_t* block) {
    return (block->xBlockSize & xBlockAllocatedBit) != 0;
}

void kernel_assert(bool condition) {
    if (!condition)
        kiro_crash(kMessageKernelAssert);
}

bool in_interrupt() {
    return __get_IPSR() != 0;
}

// Keeps other tasks off the heap; interrupts stay on (they may not allocate). Before the
// scheduler runs there is nobody to keep off.
class SchedulerSuspension {
public:
    SchedulerSuspension() : active_(xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) {
        if (active_)
            vTaskSuspendAll();
    }
    ~SchedulerSuspension() {
        if (active_)
            xTaskResumeAll();
    }
    SchedulerSuspension(const SchedulerSuspension&) = delete;
    SchedulerSuspension& operator=(const SchedulerSuspension&) = delete;

private:
    bool active_;
};

// --- Per-thread tracing ------------------------------------------------------------------------

// Block offset -> bytes charged (the whole block).
using BlockTrace = TraceMap<uint32_t, uint32_t>;

TraceMap<uintptr_t, BlockTrace> memmgr_heap_thread_dict;
volatile uint32_t memmgr_heap_thread_trace_depth;

class TraceDepthGuard {
public:
    TraceDepthGuard() { memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth + 1; }
    ~TraceDepthGuard() { memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth - 1; }
    TraceDepthGuard(const TraceDepthGuard&) = delete;
    TraceDepthGuard& operator=(const TraceDepthGuard&) = delete;
};

// The traced map of the calling thread, when the caller is a traced thread and the tracer is
// not already at work.
BlockTrace* current_thread_trace() {
    if (memmgr_heap_thread_trace_depth != 0)
        return nullptr;
    if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED)
        return nullptr;
    TaskHandle_t task = xTaskGetCurrentTaskHandle();
    if (task == nullptr)
        return nullptr;
    return memmgr_heap_thread_dict.find(reinterpret_cast<uintptr_t>(task));
}

void trace_allocation(const BlockLink_t* block) {
    if (BlockTrace* trace = current_thread_trace()) {
        TraceDepthGuard guard;
        trace->insert(offset_of(block)) = block->xBlockSize & ~xBlockAllocatedBit;
    }
}

void trace_free(const BlockLink_t* block) {
    if (BlockTrace* trace = current_thread_trace()) {
        TraceDepthGuard guard;
        trace->erase(offset_of(block));
    }
}

// --- Free list ---------------------------------------------------------------------------------

void heap_init(const KiroHalMemoryRegion& region) {
    kiro_check(region.start != nullptr);
    kiro_check(region.size_bytes > 4 * kHeaderSize && region.size_bytes < xBlockAllocatedBit);
    uintptr_t start = reinterpret_cast<uintptr_t>(region.start);
    uintptr_t first = align_up(start);
    uintptr_t end = align_down(start + region.size_bytes - kHeaderSize);

    heap_region = region;
    heap_base = first - kHeaderSize;
    pxEnd = reinterpret_cast<BlockLink_t*>(end);
    *pxEnd = BlockLink_t{};

    BlockLink_t* first_block = reinterpret_cast<BlockLink_t*>(first);
    first_block->xBlockSize = static_cast<uint32_t>(end - first);
    set_next_free(first_block, pxEnd);
    xStart.xBlockSize = 0;
    set_next_free(&xStart, first_block);

    xFreeBytesRemaining = first_block->xBlockSize;
    xMinimumEverFreeBytesRemaining = first_block->xBlockSize;
}

void heap_init_on_first_use() {
    if (pxEnd != nullptr)
        return;
    SchedulerSuspension suspension;
    if (test_region.start != nullptr) {
        heap_init(test_region);
    } else {
        const KiroHalMemoryRegion* region = kiro_hal_memory_get_region(KiroHalMemoryRegionIdHeap);
        kiro_check(region != nullptr);
        heap_init(*region);
    }
}

// Inserts in address order, merging with the free neighbours it touches (never the end marker).
void insert_free_block(BlockLink_t* block) {
    BlockLink_t* previous = &xStart;
    while (next_free(previous) < block)
        previous = next_free(previous);

    if (end_of(previous) == reinterpret_cast<uint8_t*>(block)) {
        previous->xBlockSize += block->xBlockSize;
        block = previous;
    }

    BlockLink_t* following = next_free(previous);
    if (following != pxEnd && end_of(block) == reinterpret_cast<uint8_t*>(following)) {
        block->xBlockSize += following->xBlockSize;
        block->pxNextFreeBlock = following->pxNextFreeBlock;
    } else {
        set_next_free(block, following);
    }

    if (previous != block)
        set_next_free(previous, block);
}

// Takes a block of at least `size` payload bytes off the free list; null when none fits.
BlockLink_t* take_block(size_t size) {
    if (size == 0 || size >= xBlockAllocatedBit)
        return nullptr;
    size_t wanted = align_up(size + kHeaderSize);
    if (wanted > xFreeBytesRemaining)
        return nullptr;

    BlockLink_t* previous = &xStart;
    BlockLink_t* block = next_free(previous);
    while (block->xBlockSize < wanted && block->pxNextFreeBlock != 0) {
        previous = block;
        block = next_free(block);
    }
    if (block == pxEnd)
        return nullptr;

    previous->pxNextFreeBlock = block->pxNextFreeBlock;
    if (block->xBlockSize - wanted > kMinimumBlockSize) {
        BlockLink_t* remainder =
            reinterpret_cast<BlockLink_t*>(reinterpret_cast<uint8_t*>(block) + wanted);
        kernel_assert((reinterpret_cast<uintptr_t>(remainder) & kAlignmentMask) == 0);
        remainder->xBlockSize = block->xBlockSize - static_cast<uint32_t>(wanted);
        block->xBlockSize = static_cast<uint32_t>(wanted);
        insert_free_block(remainder);
    }

    xFreeBytesRemaining -= block->xBlockSize;
    if (xFreeBytesRemaining < xMinimumEverFreeBytesRemaining) {
        xMinimumEverFreeBytesRemaining = xFreeBytesRemaining;
    }
    block->xBlockSize |= xBlockAllocatedBit;
    block->pxNextFreeBlock = 0;
    trace_allocation(block);
    return block;
}

}  // namespace

// --- Kernel heap interface ---------------------------------------------------------------------

void* pvPortMalloc(size_t xWantedSize) {
    if (in_interrupt())
        kiro_crash(kMessageInIsr);
    heap_init_on_first_use();

    BlockLink_t* block;
    {
        SchedulerSuspension suspension;
        block = take_block(xWantedSize);
    }
    if (block == nullptr)
        kiro_crash(xWantedSize == 0 ? "malloc(0)" : "out of memory");

    void* payload = payload_of(block);
    kernel_assert((reinterpret_cast<uintptr_t>(payload) & kAlignmentMask) == 0);
    memset(payload, 0, xWantedSize);
    return payload;
}

void vPortFree(void* pv) {
    if (pv == nullptr)
        return;
    if (in_interrupt())
        kiro_crash(kMessageInIsr);

    // A block that is free already, or no block of ours at all.
    BlockLink_t* block = header_of(pv);
    kernel_assert(is_allocated(block));
    kernel_assert(block->pxNextFreeBlock == 0);
    block->xBlockSize &= ~xBlockAllocatedBit;

    SchedulerSuspension suspension;
    kiro_assert(memmgr_heap_contains(pv));
    kiro_assert(block->xBlockSize >= kHeaderSize);
    kiro_assert(block->xBlockSize - kHeaderSize < heap_region.size_bytes);

    xFreeBytesRemaining += block->xBlockSize;
    trace_free(block);
    memset(payload_of(block), 0, block->xBlockSize - kHeaderSize);
    insert_free_block(block);
}

size_t xPortGetFreeHeapSize() {
    return xFreeBytesRemaining;
}

size_t xPortGetMinimumEverFreeHeapSize() {
    return xMinimumEverFreeBytesRemaining;
}

size_t xPortGetTotalHeapSize() {
    if (pxEnd != nullptr)
        return heap_region.size_bytes;
    // Not yet in use: report the region it will manage.
    const KiroHalMemoryRegion* region = kiro_hal_memory_get_region(KiroHalMemoryRegionIdHeap);
    return region == nullptr ? 0 : region->size_bytes;
}

// --- Heap internals ----------------------------------------------------------------------------

size_t memmgr_heap_get_max_free_block() {
    if (pxEnd == nullptr)
        return 0;
    SchedulerSuspension suspension;
    size_t largest = 0;
    for (BlockLink_t* block = next_free(&xStart); block != pxEnd; block = next_free(block)) {
        if (block->xBlockSize > largest)
            largest = block->xBlockSize;
    }
    return largest;
}

void memmgr_heap_printf_free_blocks() {
    // printf may allocate or block, so the list is never held across it: each round looks up
    // the free block that follows the one printed last.
    uintptr_t printed = 0;
    for (;;) {
        const BlockLink_t* block = nullptr;
        size_t size = 0;
        if (pxEnd != nullptr) {
            SchedulerSuspension suspension;
            block = next_free(&xStart);
            while (block != pxEnd && reinterpret_cast<uintptr_t>(block) <= printed) {
                block = next_free(block);
            }
            size = block->xBlockSize;
        }
        if (block == nullptr || block == pxEnd)
            return;
        printf("A %p S %lu\r\n", static_cast<const void*>(block), static_cast<unsigned long>(size));
        printed = reinterpret_cast<uintptr_t>(block);
    }
}

void memmgr_heap_enable_thread_trace(KiroThreadId thread_id) {
    heap_init_on_first_use();
    SchedulerSuspension suspension;
    TraceDepthGuard guard;
    uintptr_t key = reinterpret_cast<uintptr_t>(thread_id);
    kiro_check(memmgr_heap_thread_dict.find(key) == nullptr);
    memmgr_heap_thread_dict.insert(key) = BlockTrace{};
}

void memmgr_heap_disable_thread_trace(KiroThreadId thread_id) {
    SchedulerSuspension suspension;
    TraceDepthGuard guard;
    uintptr_t key = reinterpret_cast<uintptr_t>(thread_id);
    BlockTrace* trace = memmgr_heap_thread_dict.find(key);
    kiro_check(trace != nullptr);
    trace->release();
    memmgr_heap_thread_dict.erase(key);
}

size_t memmgr_heap_get_thread_memory(KiroThreadId thread_id) {
    SchedulerSuspension suspension;
    const BlockTrace* trace = memmgr_heap_thread_dict.find(reinterpret_cast<uintptr_t>(thread_id));
    if (trace == nullptr)
        return SIZE_MAX;
    // Blocks freed by another thread stay listed; only those still allocated count.
    size_t charged = 0;
    trace->for_each([&](uint32_t offset, uint32_t size) {
        if (is_allocated(block_at(offset)))
            charged += size;
    });
    return charged;
}

bool memmgr_heap_contains(const void* ptr) {
    if (pxEnd == nullptr)
        return false;
    auto address = reinterpret_cast<uintptr_t>(ptr);
    auto start = reinterpret_cast<uintptr_t>(heap_region.start);
    return address >= start && address < start + heap_region.size_bytes;
}

size_t memmgr_heap_get_usable_size(const void* ptr) {
    return (header_of(ptr)->xBlockSize & ~xBlockAllocatedBit) - kHeaderSize;
}

void memmgr_heap_reset_for_test(void* start, size_t size_bytes) {
    test_region = KiroHalMemoryRegion{start, size_bytes};
    pxEnd = nullptr;
    xFreeBytesRemaining = 0;
    xMinimumEverFreeBytesRemaining = 0;
    memmgr_heap_thread_dict = {};
    memmgr_heap_thread_trace_depth = 0;
}
