#include "kiro_hal/kiro_hal_memory.h"

#include "kiro/core/check.h"

namespace {

// Stands for the linker's heap section. Reserved at the largest size the simulated program
// accepts; untouched pages cost nothing, and only the first heap_region.size_bytes are used.
alignas(8) uint8_t heap_section[kKiroHalMemoryHeapSizeMax];

KiroHalMemoryRegion heap_region = {heap_section, kKiroHalMemoryHeapSizeDefault};

}  // namespace

const KiroHalMemoryRegion* kiro_hal_memory_get_region(KiroHalMemoryRegionId id) {
    return id == KiroHalMemoryRegionIdHeap ? &heap_region : nullptr;
}

KiroHalMemoryHeapTrackMode kiro_hal_memory_get_heap_track_mode() {
    return KiroHalMemoryHeapTrackModeNone;
}

void* kiro_hal_memory_pool_alloc(size_t) {
    return nullptr;
}

size_t kiro_hal_memory_pool_get_free() {
    return 0;
}

size_t kiro_hal_memory_pool_get_max_block() {
    return 0;
}

void kiro_hal_memory_set_heap_size(size_t size_bytes) {
    kiro_check(size_bytes >= kKiroHalMemoryHeapSizeMin && size_bytes <= kKiroHalMemoryHeapSizeMax);
    heap_region.size_bytes = size_bytes;
}
