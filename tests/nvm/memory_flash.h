#pragma once
// Ten NOR pages in memory for the store's engine, with a power cut that can be armed to strike
// at a chosen program or erase: the interrupted program leaves only its first part on flash.
#include <array>
#include <cstdint>
#include <cstring>

#include "nvm3_log.h"

namespace nvmtest {

struct MemoryFlash {
    std::array<uint8_t, nvm3log::kAreaSize> bytes;
    uint64_t operations = 0;
    uint64_t cut_at = UINT64_MAX;  // the operation that is interrupted; later ones fail too
    bool cut = false;

    MemoryFlash() { bytes.fill(0xFF); }

    nvm3log::Flash port() { return {bytes.data(), program, erase_page, this}; }

    static bool program(void* context, uint32_t offset, const uint8_t* data, uint32_t length) {
        auto* self = static_cast<MemoryFlash*>(context);
        const Power power = self->power();
        const uint32_t reach = power == Power::On        ? length
                               : power == Power::Failing ? length / 2
                                                         : 0;
        for (uint32_t i = 0; i < reach; ++i)
            self->bytes[offset + i] &= data[i];
        return power == Power::On && std::memcmp(&self->bytes[offset], data, length) == 0;
    }

    static bool erase_page(void* context, uint32_t page) {
        auto* self = static_cast<MemoryFlash*>(context);
        const Power power = self->power();
        if (power != Power::On) {
            // Half-erased: the first half is blank, the rest still holds the old bytes.
            if (power == Power::Failing)
                std::memset(&self->bytes[page * nvm3log::kPageSize], 0xFF, nvm3log::kPageSize / 2);
            return false;
        }
        std::memset(&self->bytes[page * nvm3log::kPageSize], 0xFF, nvm3log::kPageSize);
        return true;
    }

private:
    enum class Power { On, Failing, Off };
    Power power() {
        if (cut)
            return Power::Off;
        if (operations++ != cut_at)
            return Power::On;
        cut = true;
        return Power::Failing;
    }
};

}  // namespace nvmtest
