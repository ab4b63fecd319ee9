// Fixed-capacity object pools: storage for N objects inline, a bitmap of which slots are live.
// Nothing is allocated from the heap; CreateObject returns nullptr when the pool is full.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace chip {

enum class Loop : uint8_t { Continue, Break, Finish };

template <class T, size_t N>
class BitMapObjectPool {
public:
    BitMapObjectPool() = default;
    ~BitMapObjectPool() { ReleaseAll(); }
    BitMapObjectPool(const BitMapObjectPool&) = delete;
    BitMapObjectPool& operator=(const BitMapObjectPool&) = delete;

    template <typename... Args>
    T* CreateObject(Args&&... args) {
        for (size_t word = 0; word < kWords; ++word) {
            if (mUsage[word] == kFullWord) {
                continue;
            }
            for (size_t bit = 0; bit < kBitsPerWord; ++bit) {
                const size_t index = word * kBitsPerWord + bit;
                if (index >= N) {
                    return nullptr;
                }
                if ((mUsage[word] & (Word{1} << bit)) == 0) {
                    mUsage[word] |= Word{1} << bit;
                    ++mAllocated;
                    return new (Slot(index)) T(std::forward<Args>(args)...);
                }
            }
        }
        return nullptr;
    }

    // `object` must come from this pool.
    void ReleaseObject(T* object) {
        if (object == nullptr) {
            return;
        }
        const size_t index = IndexOf(object);
        object->~T();
        mUsage[index / kBitsPerWord] &= ~(Word{1} << (index % kBitsPerWord));
        --mAllocated;
    }

    void ReleaseAll() {
        ForEachActiveObject([this](T* object) {
            ReleaseObject(object);
            return Loop::Continue;
        });
    }

    // Calls `function(T*)` for each live object until it returns Loop::Break. Returns
    // Loop::Break when stopped early, Loop::Finish otherwise. The function may release the
    // object it is given.
    template <typename Function>
    Loop ForEachActiveObject(Function&& function) {
        for (size_t index = 0; index < N; ++index) {
            if (IsLive(index) &&
                function(std::launder(reinterpret_cast<T*>(Slot(index)))) == Loop::Break) {
                return Loop::Break;
            }
        }
        return Loop::Finish;
    }

    size_t Allocated() const { return mAllocated; }
    bool Exhausted() const { return mAllocated == N; }
    static constexpr size_t Capacity() { return N; }

private:
    using Word = uint32_t;
    static constexpr size_t kBitsPerWord = 32;
    static constexpr size_t kWords = (N + kBitsPerWord - 1) / kBitsPerWord;
    static constexpr Word kFullWord = ~Word{0};

    void* Slot(size_t index) { return &mStorage[index * sizeof(T)]; }
    bool IsLive(size_t index) const {
        return (mUsage[index / kBitsPerWord] & (Word{1} << (index % kBitsPerWord))) != 0;
    }
    size_t IndexOf(const T* object) const {
        return static_cast<size_t>(reinterpret_cast<const uint8_t*>(object) - mStorage.data()) /
               sizeof(T);
    }

    std::array<Word, kWords> mUsage{};
    alignas(T) std::array<uint8_t, N * sizeof(T)> mStorage{};
    size_t mAllocated = 0;
};

template <class T, size_t N>
using ObjectPool = BitMapObjectPool<T, N>;

}  // namespace chip
