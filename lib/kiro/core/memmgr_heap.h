#pragma once
// The heap's internals shown to the rest of the runtime: free-block figures, per-thread
// allocation tracing, and what the simulated program's malloc routing needs to know.
#include <cstddef>

#include "kiro/core/thread.h"

// The kernel's heap figures (same allocator as pvPortMalloc/vPortFree): free bytes now, lowest
// free bytes ever, and the region size.
extern "C" {
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);
size_t xPortGetTotalHeapSize(void);
}

// Size of the largest free block, header included.
size_t memmgr_heap_get_max_free_block();

// One line "A <address> S <size>\r\n" per free block, through printf (the caller's stdout).
void memmgr_heap_printf_free_blocks();

// Per-thread tracing: blocks a traced thread allocates are charged to it until freed.
void memmgr_heap_enable_thread_trace(KiroThreadId thread_id);   // fatal if already traced
void memmgr_heap_disable_thread_trace(KiroThreadId thread_id);  // fatal if not traced
// Bytes (headers and rounding included) of the thread's blocks still allocated; SIZE_MAX when
// the thread is not traced.
size_t memmgr_heap_get_thread_memory(KiroThreadId thread_id);

// True when ptr points into the heap's region (so free/realloc know whose block it is).
bool memmgr_heap_contains(const void* ptr);
// Bytes usable behind a block returned by the heap (its size minus the header).
size_t memmgr_heap_get_usable_size(const void* ptr);

// Tests only: forgets the heap's state (leaks everything) and manages [start, start + size_bytes)
// from now on, as a fresh heap; null start returns to the hardware layer's region on next use.
void memmgr_heap_reset_for_test(void* start, size_t size_bytes);
