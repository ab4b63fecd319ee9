#pragma once
// A fixed-capacity byte FIFO. Device models never allocate: firmware register accesses reach
// them, and allocations made there would come out of the firmware's heap.
#include <cstddef>
#include <cstdint>

namespace simdev {

template <size_t Capacity>
class ByteRing {
public:
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == Capacity; }
    size_t size() const { return count_; }
    size_t room() const { return Capacity - count_; }
    static constexpr size_t capacity() { return Capacity; }

    bool push(uint8_t byte) {
        if (full()) {
            return false;
        }
        data_[(head_ + count_) % Capacity] = byte;
        ++count_;
        return true;
    }
    uint8_t front() const { return data_[head_]; }
    uint8_t at(size_t index) const { return data_[(head_ + index) % Capacity]; }
    uint8_t pop() {
        const uint8_t byte = data_[head_];
        head_ = (head_ + 1) % Capacity;
        --count_;
        return byte;
    }
    void drop(size_t count) {
        count = count < count_ ? count : count_;
        head_ = (head_ + count) % Capacity;
        count_ -= count;
    }
    void clear() { head_ = count_ = 0; }

private:
    uint8_t data_[Capacity];
    size_t head_ = 0;
    size_t count_ = 0;
};

}  // namespace simdev
