// The simulated program's allocation entry points. Firmware code (a task, an interrupt, the boot
// context) allocates from the firmware heap, as on the device; the simulator, the test framework
// and the host libraries keep the host's allocator. Freeing goes by address, so a block may be
// released from either side. The heap's blocks are 8-byte aligned: over-aligned requests are
// served by the host even from firmware.
#include <bits/functexcept.h>
#include <dlfcn.h>
#include <malloc.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kiro/core/memmgr.h"
#include "kiro/core/memmgr_heap.h"
#include "sim/cpu.h"

#if !defined(K40_SANITIZE)  // the sanitizers own malloc and new

extern "C" {
// glibc's own allocator entry points, called directly so that the overrides below can reach the
// host allocator without calling themselves.
void* __libc_malloc(size_t size);
void __libc_free(void* ptr);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

// The firmware heap's block alignment. allocate_aligned sends anything above it to the host.
constexpr size_t kHeapAlignment = 8;

// Chooses by who is running now, not by size: the same call made from simulator code gets host
// memory.
void* allocate(size_t size) {
    return sim_cpu_in_firmware() ? memmgr_malloc(size) : __libc_malloc(size);
}

// From firmware, an alignment of 4 or 8 goes to memmgr_malloc, whose blocks are 8-aligned already.
// An alignment of 16 or more goes to __libc_memalign.
void* allocate_aligned(size_t alignment, size_t size) {
    if (sim_cpu_in_firmware() && alignment <= kHeapAlignment)
        return memmgr_malloc(size);
    return __libc_memalign(alignment, size);
}

// Chooses by address, so a block allocated in firmware and freed by host code, or the other way
// round, goes back to the heap it came from.
void release(void* ptr) {
    if (memmgr_heap_contains(ptr)) {
        memmgr_free(ptr);
    } else {
        __libc_free(ptr);
    }
}

// 8 passes because 8 & 7 is 0. 12 fails because 12 & 11 is 8. 0 is refused outright.
bool is_power_of_two(size_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// operator new: a zero-size request still gets a distinct block (as the C++ runtime does
// before it calls malloc); only the host allocator can give null.
void* new_block(size_t size) {
    void* block = allocate(size == 0 ? 1 : size);
    // Throws only when the chosen allocator returned null.
    if (block == nullptr)
        std::__throw_bad_alloc();
    return block;
}

void* new_block_aligned(size_t size, std::align_val_t alignment) {
    void* block = allocate_aligned(static_cast<size_t>(alignment), size == 0 ? 1 : size);
    if (block == nullptr)
        std::__throw_bad_alloc();
    return block;
}

void* new_block_nothrow(size_t size) noexcept {
    return allocate(size == 0 ? 1 : size);
}

void* new_block_aligned_nothrow(size_t size, std::align_val_t alignment) noexcept {
    return allocate_aligned(static_cast<size_t>(alignment), size == 0 ? 1 : size);
}

}  // namespace

extern "C" {

void* malloc(size_t size) noexcept {
    return allocate(size);
}

void free(void* ptr) noexcept {
    release(ptr);
}

void* calloc(size_t count, size_t size) noexcept {
    return sim_cpu_in_firmware() ? memmgr_calloc(count, size) : __libc_calloc(count, size);
}

void* realloc(void* ptr, size_t size) noexcept {
    // A null pointer means a fresh allocation, so it goes by the caller's side. An existing block
    // stays with the heap that holds it, whoever the caller is.
    if (memmgr_heap_contains(ptr) || (ptr == nullptr && sim_cpu_in_firmware())) {
        return memmgr_realloc(ptr, size);
    }
    return __libc_realloc(ptr, size);
}

char* strdup(const char* s) noexcept {
    if (sim_cpu_in_firmware())
        return memmgr_strdup(s);
    // Counts the terminating zero, so memcpy copies it too.
    size_t size = strlen(s) + 1;
    void* copy = __libc_malloc(size);
    return copy == nullptr ? nullptr : static_cast<char*>(memcpy(copy, s, size));
}

void* memalign(size_t alignment, size_t size) noexcept {
    return allocate_aligned(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
    if (!is_power_of_two(alignment)) {
        errno = EINVAL;
        return nullptr;
    }
    return allocate_aligned(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
    // Also needs a multiple of the pointer size: with 8-byte pointers, an alignment of 4 is a
    // power of two but still EINVAL.
    if (!is_power_of_two(alignment) || alignment % sizeof(void*) != 0)
        return EINVAL;
    void* block = allocate_aligned(alignment, size);
    if (block == nullptr)
        return ENOMEM;
    *result = block;
    return 0;
}

size_t malloc_usable_size(void* ptr) noexcept {
    if (memmgr_heap_contains(ptr))
        return memmgr_heap_get_usable_size(ptr);
    using UsableSize = size_t (*)(void*);
    // Finds the next definition after this one, once, on the first call for a block outside the
    // firmware heap.
    static auto host_usable_size =
        reinterpret_cast<UsableSize>(dlsym(RTLD_NEXT, "malloc_usable_size"));
    return host_usable_size(ptr);
}

}  // extern "C"

void* operator new(size_t size) {
    return new_block(size);
}

void* operator new[](size_t size) {
    return new_block(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return new_block_nothrow(size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return new_block_nothrow(size);
}

void* operator new(size_t size, std::align_val_t alignment) {
    return new_block_aligned(size, alignment);
}

void* operator new[](size_t size, std::align_val_t alignment) {
    return new_block_aligned(size, alignment);
}

void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return new_block_aligned_nothrow(size, alignment);
}

void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return new_block_aligned_nothrow(size, alignment);
}

// Every delete form ignores its size and alignment hints, because release decides by address
// alone.
void operator delete(void* ptr) noexcept {
    release(ptr);
}

void operator delete[](void* ptr) noexcept {
    release(ptr);
}

void operator delete(void* ptr, size_t) noexcept {
    release(ptr);
}

void operator delete[](void* ptr, size_t) noexcept {
    release(ptr);
}

void operator delete(void* ptr, const std::nothrow_t&) noexcept {
    release(ptr);
}

void operator delete[](void* ptr, const std::nothrow_t&) noexcept {
    release(ptr);
}

void operator delete(void* ptr, std::align_val_t) noexcept {
    release(ptr);
}

void operator delete[](void* ptr, std::align_val_t) noexcept {
    release(ptr);
}

void operator delete(void* ptr, size_t, std::align_val_t) noexcept {
    release(ptr);
}

void operator delete[](void* ptr, size_t, std::align_val_t) noexcept {
    release(ptr);
}

void operator delete(void* ptr, std::align_val_t, const std::nothrow_t&) noexcept {
    release(ptr);
}

void operator delete[](void* ptr, std::align_val_t, const std::nothrow_t&) noexcept {
    release(ptr);
}

#endif  // !K40_SANITIZE
