// The standard allocation functions and heap figures, all over the kernel's heap interface.
#include "kiro/core/memmgr.h"

#include <algorithm>
#include <cstring>

#include "FreeRTOS.h"
#include "kiro/core/check.h"
#include "kiro_hal/kiro_hal_memory.h"
#include "kiro/core/memmgr_heap.h"

void* memmgr_malloc(size_t size) {
    return pvPortMalloc(size);
}

void memmgr_free(void* ptr) {
    vPortFree(ptr);
}

// A count times size that overflows size_t is treated as running out of memory. A zero count or
// size reaches pvPortMalloc as 0 and is fatal there as "malloc(0)". pvPortMalloc zeroes the block,
// which gives calloc its cleared memory.
void* memmgr_calloc(size_t count, size_t size) {
    size_t total;
    if (__builtin_mul_overflow(count, size, &total))
        kiro_crash("out of memory");
    return pvPortMalloc(total);
}

void* memmgr_realloc(void* ptr, size_t size) {
    if (size == 0) {
        vPortFree(ptr);
        return nullptr;
    }
    // This always takes a new block before the old one is freed, so the old bytes can still be
    // copied. A null ptr makes this behave like a plain allocation.
    void* block = pvPortMalloc(size);
    if (ptr != nullptr) {
        // The copy covers the old block's usable size, rounding included, capped at the new size.
        // For example, a 13-byte request got a 24-byte block with 16 usable bytes, so growing it
        // to 20 copies 16 bytes.
        memcpy(block, ptr, std::min(memmgr_heap_get_usable_size(ptr), size));
        vPortFree(ptr);
    }
    return block;
}

char* memmgr_strdup(const char* s) {
    kiro_check(s != nullptr);
    size_t size = strlen(s) + 1;
    return static_cast<char*>(memcpy(pvPortMalloc(size), s, size));
}

size_t memmgr_get_total_heap() {
    return xPortGetTotalHeapSize();
}

size_t memmgr_get_free_heap() {
    return xPortGetFreeHeapSize();
}

size_t memmgr_get_minimum_free_heap() {
    return xPortGetMinimumEverFreeHeapSize();
}

void* memmgr_alloc_from_pool(size_t size) {
    void* block = kiro_hal_memory_pool_alloc(size);
    return block != nullptr ? block : pvPortMalloc(size);
}

size_t memmgr_pool_get_free() {
    return kiro_hal_memory_pool_get_free();
}

size_t memmgr_pool_get_max_block() {
    return kiro_hal_memory_pool_get_max_block();
}
