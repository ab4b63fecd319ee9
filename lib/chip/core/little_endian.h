// Bounds-checked little-endian reading and writing over byte spans.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/core/types.h"

namespace chip::Encoding::LittleEndian {

// Puts byte i into bits 8*i, so the bytes {0x34, 0x12} read as uint16_t give 0x1234. There is no
// bounds check: the caller must supply sizeof(T) readable bytes.
template <typename T>
T Get(const uint8_t* p) {
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        value = static_cast<T>(value | static_cast<T>(static_cast<T>(p[i]) << (8 * i)));
    }
    return value;
}

template <typename T>
void Put(uint8_t* p, T value) {
    for (size_t i = 0; i < sizeof(T); ++i) {
        // Widening to uint64_t first keeps the shift below the operand width for every T of up to
        // 8 bytes; a negative signed value is written in two's complement.
        p[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    }
}

// Reads forward; once a read would pass the end every later read fails too.
class Reader {
public:
    explicit Reader(ByteSpan data) : data_(data) {}
    template <typename T>
    bool Read(T& out) {
        // offset_ never exceeds data_.size(), so the subtraction cannot wrap. A failed read leaves
        // offset_ and out unchanged and sets ok_ false for good, so a caller can check Ok() once
        // after a series of reads.
        if (!ok_ || data_.size() - offset_ < sizeof(T)) {
            ok_ = false;
            return false;
        }
        out = Get<T>(data_.data() + offset_);
        offset_ += sizeof(T);
        return true;
    }
    bool ReadSpan(size_t length, ByteSpan& out) {
        if (!ok_ || data_.size() - offset_ < length) {
            ok_ = false;
            return false;
        }
        out = data_.subspan(offset_, length);
        offset_ += length;
        return true;
    }
    bool Ok() const { return ok_; }
    size_t Offset() const { return offset_; }

private:
    ByteSpan data_;
    size_t offset_ = 0;
    bool ok_ = true;
};

class Writer {
public:
    explicit Writer(MutableByteSpan out) : out_(out) {}
    template <typename T>
    bool Write(T value) {
        if (!ok_ || out_.size() - offset_ < sizeof(T)) {
            ok_ = false;
            return false;
        }
        Put<T>(out_.data() + offset_, value);
        offset_ += sizeof(T);
        return true;
    }
    bool Ok() const { return ok_; }
    size_t Offset() const { return offset_; }

private:
    MutableByteSpan out_;
    size_t offset_ = 0;
    bool ok_ = true;
};

}  // namespace chip::Encoding::LittleEndian
