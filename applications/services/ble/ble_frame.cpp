/*
 * Decides which channel-5 frames from the host the BLE service acts on. It checks size and header
 * fields first, then the command rules for each source.
 */
#include "ble/ble_frame.h"

#include <cstring>

#include "ble/ble.h"
#include "ble/service/ble_service.h"

namespace {

bool service_frame_is_acceptable(const BleIntercomFrameHeader& header) {
    // Indices 0 to BleServiceIndexCount - 1 name a slot in Ble::services.
    if (header.service_index >= BleServiceIndexCount)
        return false;
    if (header.frame_type == BleIntercomFrameTypeRequest)
        return header.command == BleServiceCommandInit || header.command == BleServiceCommandUpdate;
    return header.command == BleServiceCommandUpdate;  // the host's acknowledgement of writes
}

bool system_frame_is_acceptable(const BleIntercomFrameHeader& header) {
    if (header.command == BleCommandUnknown || header.command >= BleCommandCount)
        return false;
    return header.command != BleCommandSetStatus;  // only this side sends it
}

}  // namespace

bool ble_frame_is_acceptable(const uint8_t* data, size_t size) {
    // A header-only frame of exactly 12 bytes passes this test; a frame of 500 bytes or more does
    // not.
    if (size < sizeof(BleIntercomFrameHeader) || size >= BleIntercomFrameFromHostLimit)
        return false;
    BleIntercomFrameHeader header;
    memcpy(&header, data, sizeof header);
    // The header must count exactly the bytes after it: a 32-byte frame needs data_size 20.
    if (header.data_size != size - sizeof header)
        return false;
    if (header.frame_type != BleIntercomFrameTypeRequest &&
        header.frame_type != BleIntercomFrameTypeResponse) {
        return false;
    }
    switch (header.source) {
        case BleIntercomFrameSourceSystem:
            return system_frame_is_acceptable(header);
        case BleIntercomFrameSourceService:
            return service_frame_is_acceptable(header);
        default:
            return false;
    }
}
