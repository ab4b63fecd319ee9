/*
 * Checks and walks service data: one count byte, then for each entry an index byte, a size byte
 * and that many value bytes. The walk assumes the check has already passed. It stops early only
 * when an entry header would run past the end.
 */
#include "ble/service/ble_service_data.h"

namespace {

constexpr size_t kEntryHeaderSize = 2;  // index, data_size

}  // namespace

bool ble_service_data_is_valid(const BleServiceDescriptor* config, const uint8_t* data,
                               size_t data_size, const size_t* capacities) {
    if (data_size < 1)
        return false;
    const size_t count = data[0];
    size_t offset = 1;
    for (size_t i = 0; i < count; ++i) {
        if (data_size - offset < kEntryHeaderSize)
            return false;
        const uint8_t index = data[offset];
        const uint8_t size = data[offset + 1];
        offset += kEntryHeaderSize;
        if (index >= config->char_count || size > data_size - offset)
            return false;
        const size_t capacity = capacities[index];
        // A capacity of 0 means the value sets the size, so only 1 to BleCharacteristicValueMax
        // bytes pass. Otherwise any size up to the capacity passes, 0 included.
        if (capacity != 0 ? size > capacity : (size == 0 || size > BleCharacteristicValueMax))
            return false;
        offset += size;
    }
    return offset == data_size;
}

void ble_service_data_for_each(const uint8_t* data, size_t data_size,
                               BleServiceDataEntryCallback callback, void* context) {
    size_t offset = 1;
    for (size_t i = 0; i < data[0] && offset + kEntryHeaderSize <= data_size; ++i) {
        const uint8_t size = data[offset + 1];
        callback(data[offset], data + offset + kEntryHeaderSize, size, context);
        offset += kEntryHeaderSize + size;
    }
}
