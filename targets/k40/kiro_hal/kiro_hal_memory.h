#pragma once
// Memory regions of the application core: the heap region the allocator manages and the
// long-lived block pool (empty on this target).
#include <cstddef>
#include <cstdint>

typedef struct {
    void* start;
    size_t size_bytes;
} KiroHalMemoryRegion;

typedef enum {
    KiroHalMemoryRegionIdHeap = 0,
} KiroHalMemoryRegionId;

typedef enum {
    KiroHalMemoryHeapTrackModeNone = 0,
    KiroHalMemoryHeapTrackModeMain = 1,
    KiroHalMemoryHeapTrackModeTree = 2,
    KiroHalMemoryHeapTrackModeAll = 3,
} KiroHalMemoryHeapTrackMode;

// Heap section size when nothing enlarges it.
constexpr size_t kKiroHalMemoryHeapSizeDefault = 156616;
// Sizes the simulated program accepts; the section is reserved at the largest.
constexpr size_t kKiroHalMemoryHeapSizeMin = 1024;
constexpr size_t kKiroHalMemoryHeapSizeMax = 32u * 1024u * 1024u;

// The region's descriptor; null when the id names no region.
const KiroHalMemoryRegion* kiro_hal_memory_get_region(KiroHalMemoryRegionId id);

KiroHalMemoryHeapTrackMode kiro_hal_memory_get_heap_track_mode();

// Pool of blocks that are never freed; gives nothing on this target.
void* kiro_hal_memory_pool_alloc(size_t size);
size_t kiro_hal_memory_pool_get_free();
size_t kiro_hal_memory_pool_get_max_block();

// Simulated program only, before boot (before the first allocation): resizes the heap section.
// Fatal check unless kKiroHalMemoryHeapSizeMin <= size_bytes <= kKiroHalMemoryHeapSizeMax.
void kiro_hal_memory_set_heap_size(size_t size_bytes);
