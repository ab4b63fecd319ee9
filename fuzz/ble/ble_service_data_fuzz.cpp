// The service-data parser: data that passes the check lists only characteristics of the service,
// each value within its capacity and inside the data, and nothing after the last entry; the walk
// over it visits exactly those bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ble/service/ble_service_config.h"
#include "ble/service/ble_service_data.h"

namespace {

struct Walk {
    const BleServiceDescriptor* config;
    const std::vector<size_t>* capacities;
    size_t bytes;
};

void check_entry(uint8_t index, const uint8_t* value, uint8_t size, void* context) {
    auto* walk = static_cast<Walk*>(context);
    if (index >= walk->config->char_count)
        std::abort();
    const size_t capacity = (*walk->capacities)[index];
    if ((capacity != 0 && size > capacity) || (capacity == 0 && size == 0))
        std::abort();
    volatile uint8_t sink = 0;
    for (uint8_t i = 0; i < size; ++i)
        sink = sink + value[i];
    walk->bytes += 2u + size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 2)
        return 0;
    // Byte 0: the service and whether its characteristics already hold values of their own size.
    const BleServiceDescriptor& config = service_config[input[0] % BleServiceIndexCount];
    std::vector<size_t> capacities(config.char_count);
    for (size_t i = 0; i < config.char_count; ++i) {
        const size_t fixed = config.char_descriptors[i].initial_data_size;
        capacities[i] = fixed != 0 ? fixed : ((input[0] & 0x80) != 0 ? 1 + i * 7 : 0);
    }
    const std::vector<uint8_t> data(input + 1, input + size);
    if (!ble_service_data_is_valid(&config, data.data(), data.size(), capacities.data()))
        return 0;
    Walk walk{&config, &capacities, 1};
    ble_service_data_for_each(data.data(), data.size(), check_entry, &walk);
    if (walk.bytes != data.size())
        std::abort();
    return 0;
}
