// The channel-5 receive path: a frame is acted on only when it keeps the link contract, and
// what is acted on (the mailbox copy, a name, service data) stays inside the frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ble/ble.h"
#include "ble/ble_frame.h"
#include "ble/service/ble_service.h"
#include "ble/service/ble_service_data.h"

namespace {

void touch(uint8_t index, const uint8_t* value, uint8_t size, void* context) {
    auto* sum = static_cast<unsigned*>(context);
    *sum += index;
    for (uint8_t i = 0; i < size; ++i)
        *sum += value[i];
}

// The starting capacities of a service: fixed ones, or 0 for those sized by the first value.
std::vector<size_t> capacities_of(const BleServiceDescriptor& config) {
    std::vector<size_t> capacities(config.char_count);
    for (size_t i = 0; i < config.char_count; ++i)
        capacities[i] = config.char_descriptors[i].initial_data_size;
    return capacities;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    // An exact-size copy: any read past the frame is caught.
    std::vector<uint8_t> frame(input, input + size);
    if (!ble_frame_is_acceptable(frame.data(), frame.size()))
        return 0;
    BleIntercomFrameHeader header;
    std::memcpy(&header, frame.data(), sizeof header);
    if (size >= BleIntercomFrameFromHostLimit || header.data_size + sizeof header != size ||
        header.source == 0 || header.frame_type == 0)
        std::abort();
    const uint8_t* data = frame.data() + sizeof header;
    if (header.source == BleIntercomFrameSourceSystem) {
        if (header.command == BleCommandUnknown || header.command >= BleCommandCount ||
            header.command == BleCommandSetStatus)
            std::abort();
        BleIntercomFrameGeneric mailbox;
        std::memcpy(&mailbox, frame.data(), size);
        char name[BleIntercomFrameDataMax + 1] = {};
        std::memcpy(name, mailbox.data, mailbox.header.data_size);
        if (std::strlen(name) > BleIntercomFrameDataMax)
            std::abort();
        return 0;
    }
    if (header.service_index >= BleServiceIndexCount)
        std::abort();
    const BleServiceDescriptor& config = service_config[header.service_index];
    const std::vector<size_t> capacities = capacities_of(config);
    if (ble_service_data_is_valid(&config, data, header.data_size, capacities.data())) {
        unsigned sum = 0;
        ble_service_data_for_each(data, header.data_size, touch, &sum);
    }
    return 0;
}
