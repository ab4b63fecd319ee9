// The NVM3 store's scan of untrusted flash: the input is the ten pages (short inputs are padded
// with erased bytes). Opening must never read outside the area; an opened store must answer for
// every key it may hold and keep working through writes, a repack and a second opening.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../../tests/nvm/memory_flash.h"
#include "nvm3_log.h"

namespace {

nvmtest::MemoryFlash flash;
nvm3log::Store store;
uint8_t data[nvm3log::kMaxData];

void exercise(const uint8_t* input, size_t size) {
    // Keys named by the input, plus the edges of the key space.
    for (size_t i = 0; i + 3 <= size && i < 96; i += 3) {
        const uint32_t key = input[i] | input[i + 1] << 8 | (input[i + 2] & 0x1F) << 16;
        nvm3log::ObjectInfo info{};
        if (store.info(key, &info) != nvm3log::Status::Ok)
            continue;
        if (info.counter) {
            uint32_t value = 0;
            store.read_counter(key, &value);
            store.increment_counter(key, &value);
        } else {
            store.read(key, data, 0, info.length, true);
            store.read(key, data, info.length / 2, info.length - info.length / 2, false);
            store.write_data(key, data, info.length / 2);
        }
    }
    store.write_data(0xFFFFF, data, 200);
    store.write_data(0, data, nvm3log::kMaxData);
    store.remove(0);
    store.repack();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    flash = nvmtest::MemoryFlash();
    std::memcpy(flash.bytes.data(), input, std::min(size, flash.bytes.size()));
    if (store.open(flash.port()) != nvm3log::Status::Ok)
        return 0;
    exercise(input, size);
    nvm3log::Store again;
    if (again.open(flash.port()) == nvm3log::Status::Ok) {
        nvm3log::ObjectInfo info{};
        again.info(0xFFFFF, &info);
    }
    return 0;
}
