// The stack's heap. Everything the stack allocates at run time goes through these functions, so a
// platform can route them to its own heap and the figures below describe the stack alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "chip/core/chip_error.h"

namespace chip::Platform {

// Prepares the allocator; `buf`/`bufSize` are accepted for heaps that need a region (ignored by
// this implementation, which sits on the platform's malloc). Calls nest with MemoryShutdown.
CHIP_ERROR MemoryInit(void* buf = nullptr, size_t bufSize = 0);
void MemoryShutdown();

void* MemoryAlloc(size_t size);
void* MemoryCalloc(size_t num, size_t size);
void* MemoryRealloc(void* p, size_t size);
void MemoryFree(void* p);

// Use figures since start-up (or since ResetMemoryStats): bytes in live blocks, their peak, and
// the number of allocations made.
struct MemoryStats {
    size_t bytesInUse = 0;
    size_t peakBytesInUse = 0;
    size_t blocksInUse = 0;
    uint64_t allocations = 0;
};
MemoryStats GetMemoryStats();
void ResetMemoryStats();  // peak := current, allocations := 0

template <typename T, typename... Args>
T* New(Args&&... args) {
    void* p = MemoryAlloc(sizeof(T));
    return p == nullptr ? nullptr : new (p) T(std::forward<Args>(args)...);
}

template <typename T>
void Delete(T* p) {
    if (p != nullptr) {
        p->~T();
        MemoryFree(p);
    }
}

template <typename T>
struct Deleter {
    void operator()(T* p) const { Delete(p); }
};

template <typename T>
using UniquePtr = std::unique_ptr<T, Deleter<T>>;

template <typename T, typename... Args>
UniquePtr<T> MakeUnique(Args&&... args) {
    return UniquePtr<T>(New<T>(std::forward<Args>(args)...));
}

// A heap buffer of trivially constructible elements that frees itself.
template <typename T>
class ScopedMemoryBuffer {
public:
    ScopedMemoryBuffer() = default;
    ~ScopedMemoryBuffer() { Free(); }
    ScopedMemoryBuffer(const ScopedMemoryBuffer&) = delete;
    ScopedMemoryBuffer& operator=(const ScopedMemoryBuffer&) = delete;

    // Allocates `count` zeroed elements; false when out of memory (the old buffer is freed).
    bool Calloc(size_t count) {
        Free();
        mBuffer = static_cast<T*>(MemoryCalloc(count, sizeof(T)));
        mCount = mBuffer != nullptr ? count : 0;
        return mBuffer != nullptr;
    }
    void Free() {
        MemoryFree(mBuffer);
        mBuffer = nullptr;
        mCount = 0;
    }
    T* Get() { return mBuffer; }
    const T* Get() const { return mBuffer; }
    size_t AllocatedSize() const { return mCount; }
    T& operator[](size_t i) { return mBuffer[i]; }

private:
    T* mBuffer = nullptr;
    size_t mCount = 0;
};

}  // namespace chip::Platform
