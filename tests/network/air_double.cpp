/*
 * Stands in for the SDK's raw-frame calls in the tests. Each transmitted frame is stamped with the
 * kernel tick and copied into a fixed array of 64 records, which the readers then return.
 * receive() builds one packet in a single static buffer, with a descriptor and then the frame, and
 * hands it to the firmware's receive hook. The hook reads the packet back through
 * sl_si91x_host_get_buffer_data, which is defined here too. The association calls do nothing and
 * report success.
 */
#include "air_double.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "kiro/core/kernel.h"
#include "platform/sl_net.h"
#include "platform/sl_wifi.h"

// size counts the descriptor plus the frame bytes, including any padding.
struct sl_wifi_buffer {
    size_t size;
    uint8_t bytes[sizeof(sl_wifi_system_packet_t) + air_double::kMaxFrameSize];
};

namespace air_double {
namespace {

constexpr size_t kMaxFrames = 64;
// receive() pads shorter frames to this many bytes. For example, a 42-byte frame gives a packet
// size of the descriptor plus 60.
constexpr size_t kMinFrameSize = 60;

struct Record {
    uint32_t tick;
    size_t size;
    uint8_t bytes[kMaxFrameSize];
};

std::array<Record, kMaxFrames> records;
size_t record_count;
// The one packet buffer is reused by every receive() call, so each call overwrites the previous
// packet.
sl_wifi_buffer packet;

}  // namespace

// Only the count is cleared; old records are overwritten by later sends.
void reset() {
    record_count = 0;
}

std::vector<AirFrame> transmitted() {
    std::vector<AirFrame> frames;
    for (size_t i = 0; i < record_count; ++i) {
        frames.push_back({records[i].tick, {records[i].bytes, records[i].bytes + records[i].size}});
    }
    return frames;
}

size_t transmitted_count() {
    return record_count;
}

// index must be below transmitted_count() for the record to hold a sent frame.
size_t copy_transmitted(size_t index, uint8_t* out) {
    std::memcpy(out, records[index].bytes, records[index].size);
    return records[index].size;
}

void receive(const uint8_t* frame, size_t size, uint16_t claimed_length) {
    sl_wifi_system_packet_t descriptor{};
    descriptor.length = claimed_length;
    // Zeroing first makes the padding up to kMinFrameSize zero bytes.
    std::memset(packet.bytes, 0, sizeof packet.bytes);
    std::memcpy(packet.bytes, &descriptor, sizeof descriptor);
    std::memcpy(packet.bytes + sizeof descriptor, frame, size);
    packet.size = sizeof descriptor + std::max(size, kMinFrameSize);
    sl_si91x_host_process_data_frame(SL_WIFI_CLIENT_INTERFACE, &packet);
}

}  // namespace air_double

using air_double::records;

// With offset 0 the pointer starts at the descriptor, and the length covers the descriptor plus
// the frame.
void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset,
                                    uint16_t* data_length) {
    if (data_length != nullptr)
        *data_length = static_cast<uint16_t>(buffer->size - offset);
    return buffer->bytes + offset;
}

sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data,
                                        uint16_t data_length) {
    if (interface != SL_WIFI_CLIENT_INTERFACE)
        return SL_STATUS_INVALID_PARAMETER;
    // Once 64 frames are recorded, later frames are refused and not recorded until reset().
    if (air_double::record_count == records.size())
        return SL_STATUS_FAIL;
    auto& record = records[air_double::record_count];
    record.tick = kiro_get_tick();
    // Longer frames are cut to kMaxFrameSize bytes.
    record.size = std::min<size_t>(data_length, air_double::kMaxFrameSize);
    std::memcpy(record.bytes, data, record.size);
    ++air_double::record_count;  // readers on other threads see only whole records
    return SL_STATUS_OK;
}

// The association side is not under test here: it always succeeds.
sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t*, const sl_wifi_device_context_t*,
                         sl_wifi_event_handler_t) {
    return SL_STATUS_OK;
}
sl_status_t sl_wifi_deinit(void) {
    return SL_STATUS_OK;
}
sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t, sl_wifi_buffer_t*) {
    return SL_STATUS_OK;
}
sl_status_t sl_net_get_profile(sl_net_interface_t, sl_net_profile_id_t, sl_net_profile_t*) {
    return SL_STATUS_OK;
}
sl_status_t sl_wifi_connect(sl_wifi_interface_t, const sl_wifi_client_configuration_t*, uint32_t) {
    return SL_STATUS_OK;
}
sl_status_t sl_wifi_disconnect(sl_wifi_interface_t) {
    return SL_STATUS_OK;
}
