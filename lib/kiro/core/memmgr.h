#pragma once
// The firmware heap behind malloc, free and friends, the kernel's allocations and the pool.
// Allocation never returns null (exhaustion is fatal) and every new block is zeroed.
#include <cstddef>

// The allocator the standard functions are bound to. Fatal "memmgt in ISR" from an interrupt.
void* memmgr_malloc(size_t size);  // "malloc(0)" / "out of memory" are fatal
void memmgr_free(void* ptr);       // null is ignored
void* memmgr_calloc(size_t count, size_t size);
void* memmgr_realloc(void* ptr, size_t size);  // size 0 frees ptr and returns null
char* memmgr_strdup(const char* s);            // fatal check on null

// Heap figures in bytes.
size_t memmgr_get_total_heap();         // the region size
size_t memmgr_get_free_heap();          // free now
size_t memmgr_get_minimum_free_heap();  // lowest free since start

// Long-lived blocks that are never freed; falls back to the heap when the pool gives nothing.
void* memmgr_alloc_from_pool(size_t size);
size_t memmgr_pool_get_free();
size_t memmgr_pool_get_max_block();
