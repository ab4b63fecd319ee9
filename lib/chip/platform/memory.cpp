/*
 * Counts the stack's heap use on top of malloc, realloc and free. Each block gets a BlockHeader
 * holding the requested size in front of the pointer handed out, and HeaderOf steps back to that
 * header on realloc and free. The atomic counters record live bytes, live blocks, their peak and
 * the number of allocations; GetMemoryStats reads them and ResetMemoryStats rebases them.
 */
#include "chip/platform/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace chip::Platform {
namespace {

// Each block carries its size in front so that use can be counted without the allocator's help.
struct alignas(std::max_align_t) BlockHeader {
    // alignas(max_align_t) rounds the header's size up to that alignment, so header + 1 stays
    // suitably aligned for any type.
    size_t size;
};

std::atomic<int> gInitCount{0};
std::atomic<size_t> gBytesInUse{0};
std::atomic<size_t> gPeakBytes{0};
std::atomic<size_t> gBlocksInUse{0};
std::atomic<uint64_t> gAllocations{0};

void CountAllocation(size_t size) {
    const size_t now = gBytesInUse.fetch_add(size) + size;
    size_t peak = gPeakBytes.load();
    // The loop retries only while this total beats the stored peak. A failed exchange reloads
    // peak, so a larger concurrent peak ends the loop instead of being overwritten. For example,
    // with peak 100 and now 120, it stores 120.
    while (now > peak && !gPeakBytes.compare_exchange_weak(peak, now)) {
    }
    gBlocksInUse.fetch_add(1);
    gAllocations.fetch_add(1);
}

void CountRelease(size_t size) {
    gBytesInUse.fetch_sub(size);
    gBlocksInUse.fetch_sub(1);
}

BlockHeader* HeaderOf(void* p) {
    return static_cast<BlockHeader*>(p) - 1;
}

}  // namespace

CHIP_ERROR MemoryInit(void*, size_t) {
    gInitCount.fetch_add(1);
    return CHIP_NO_ERROR;
}

void MemoryShutdown() {
    if (gInitCount.load() > 0) {
        gInitCount.fetch_sub(1);
    }
}

void* MemoryAlloc(size_t size) {
    // Without this check, a size close to SIZE_MAX would wrap the header-plus-size sum into a tiny
    // malloc request.
    if (size > SIZE_MAX - sizeof(BlockHeader)) {
        return nullptr;
    }
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (header == nullptr) {
        return nullptr;
    }
    header->size = size;
    CountAllocation(size);
    return header + 1;
}

void* MemoryCalloc(size_t num, size_t size) {
    // This is the overflow test for num * size. A size of 0 skips it and gives a zero-byte block.
    if (size != 0 && num > SIZE_MAX / size) {
        return nullptr;
    }
    void* p = MemoryAlloc(num * size);
    if (p != nullptr) {
        std::memset(p, 0, num * size);
    }
    return p;
}

void* MemoryRealloc(void* p, size_t size) {
    if (p == nullptr) {
        return MemoryAlloc(size);
    }
    if (size > SIZE_MAX - sizeof(BlockHeader)) {
        return nullptr;
    }
    const size_t old_size = HeaderOf(p)->size;
    auto* header = static_cast<BlockHeader*>(std::realloc(HeaderOf(p), sizeof(BlockHeader) + size));
    if (header == nullptr) {
        return nullptr;
    }
    // The counters change only after realloc succeeds. On failure the old block and its counted
    // size stay as they were.
    CountRelease(old_size);
    header->size = size;
    CountAllocation(size);
    return header + 1;
}

void MemoryFree(void* p) {
    if (p == nullptr) {
        return;
    }
    BlockHeader* header = HeaderOf(p);
    CountRelease(header->size);
    std::free(header);
}

MemoryStats GetMemoryStats() {
    return MemoryStats{gBytesInUse.load(), gPeakBytes.load(), gBlocksInUse.load(),
                       gAllocations.load()};
}

void ResetMemoryStats() {
    gPeakBytes.store(gBytesInUse.load());
    gAllocations.store(0);
}

}  // namespace chip::Platform
