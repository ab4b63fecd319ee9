#pragma once
// The heap tracer's map: open addressing with linear probing and backward-shift erase, storage
// from the firmware heap itself (pvPortMalloc, so it comes zeroed). Key 0 marks an empty slot,
// so a zeroed table is an empty one. Users keep the tracer's re-entrance counter raised around
// every call that may allocate, so the map's own blocks are never traced.
#include <cstdint>

#include "FreeRTOS.h"

template <typename Key, typename Value>
class TraceMap {
public:
    Value* find(Key key) {
        if (capacity_ == 0)
            return nullptr;
        for (uint32_t i = home(key);; i = next(i)) {
            if (slots_[i].key == key)
                return &slots_[i].value;
            if (slots_[i].key == 0)
                return nullptr;
        }
    }

    Value& insert(Key key) {
        if ((count_ + 1) * 4 > capacity_ * 3)
            grow();
        uint32_t i = home(key);
        while (slots_[i].key != 0 && slots_[i].key != key)
            i = next(i);
        if (slots_[i].key == 0) {
            slots_[i].key = key;
            count_++;
        }
        return slots_[i].value;
    }

    void erase(Key key) {
        if (capacity_ == 0)
            return;
        uint32_t hole = home(key);
        while (slots_[hole].key != key) {
            if (slots_[hole].key == 0)
                return;
            hole = next(hole);
        }
        // Pull later members of the probe run back into the hole so lookups never stop early.
        for (uint32_t i = next(hole); slots_[i].key != 0; i = next(i)) {
            uint32_t wanted = home(slots_[i].key);
            bool reachable_from_hole =
                hole <= i ? (wanted <= hole || wanted > i) : (wanted <= hole && wanted > i);
            if (reachable_from_hole) {
                slots_[hole] = slots_[i];
                hole = i;
            }
        }
        slots_[hole] = Slot{};
        count_--;
    }

    template <typename Visit>
    void for_each(Visit visit) const {
        for (uint32_t i = 0; i < capacity_; i++) {
            if (slots_[i].key != 0)
                visit(slots_[i].key, slots_[i].value);
        }
    }

    void release() {
        vPortFree(slots_);
        *this = TraceMap{};
    }

private:
    struct Slot {
        Key key;
        Value value;
    };

    uint32_t home(Key key) const {
        uint64_t hash = static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull;
        return static_cast<uint32_t>(hash >> 32) & (capacity_ - 1);
    }

    uint32_t next(uint32_t index) const { return (index + 1) & (capacity_ - 1); }

    void grow() {
        TraceMap bigger;
        bigger.capacity_ = capacity_ == 0 ? 8 : capacity_ * 2;
        bigger.slots_ = static_cast<Slot*>(pvPortMalloc(bigger.capacity_ * sizeof(Slot)));
        for_each([&](Key key, const Value& value) { bigger.insert(key) = value; });
        vPortFree(slots_);
        *this = bigger;
    }

    Slot* slots_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t count_ = 0;
};
