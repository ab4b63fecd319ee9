/*
 * Converts UUID bytes into the SDK's uuid_t, compares two uuid_t values, and walks the local
 * attribute table handle by handle to find a characteristic's value handle. The walk reads each
 * attribute with rsi_ble_get_local_att_value and tells service declarations from characteristic
 * declarations only by the length of the value.
 */
#include "ble/worker/ble_worker_util.h"

#include <cstring>

#include "kiro/core/log.h"

namespace {

constexpr const char* kTag = "BleWorker";
constexpr uint8_t kNotifyOrIndicate = 0x30;
// The local form of a characteristic declaration: properties, a reserved byte, the value handle,
// the UUID.
constexpr size_t kDeclarationUuidOffset = 4;

bool is_service_declaration(uint16_t length) {
    return length == 2 || length == 16 || length == 32;
}

}  // namespace

uuid_t ble_prepare_uuid(const uint8_t* uuid, size_t size) {
    uuid_t out{};
    // Any size other than 2 takes the 16-byte path, which reads uuid[0] to uuid[15].
    out.size = static_cast<uint8_t>(size);
    if (size == 2) {
        memcpy(&out.val.val16, uuid, 2);
        return out;
    }
    // data1, data2 and data3 take bytes 0 to 7 most significant first: bytes 12 34 56 78 give
    // data1 0x12345678. data4 takes the last eight bytes in the order kOrder lists.
    out.val.val128.data1 =
        (uint32_t{uuid[0]} << 24) | (uint32_t{uuid[1]} << 16) | (uint32_t{uuid[2]} << 8) | uuid[3];
    out.val.val128.data2 = static_cast<uint16_t>((uuid[4] << 8) | uuid[5]);
    out.val.val128.data3 = static_cast<uint16_t>((uuid[6] << 8) | uuid[7]);
    static constexpr uint8_t kOrder[8] = {9, 8, 11, 10, 15, 14, 13, 12};
    for (size_t i = 0; i < 8; ++i)
        out.val.val128.data4[i] = uuid[kOrder[i]];
    return out;
}

bool ble_compare_uuid(const uuid_t& a, const uuid_t& b) {
    // Sizes must match first. 16-bit values compare by value and 128-bit ones bytewise, so both
    // sides must be filled the same way, as ble_prepare_uuid does.
    if (a.size != b.size)
        return false;
    if (a.size == 2)
        return a.val.val16 == b.val.val16;
    return memcmp(&a.val.val128, &b.val.val128, sizeof a.val.val128) == 0;
}

bool ble_find_characteristic_value_handle_by_uiid(const uuid_t& uuid, uint16_t last_handle,
                                                  uint16_t* output_handle) {
    rsi_ble_resp_local_att_value_t value;
    bool expect_service = true;
    bool found = false;
    // Ends after last_handle or at the first match; unreadable and empty attributes are passed
    // over.
    for (uint16_t handle = 1; handle <= last_handle && !found; ++handle) {
        if (rsi_ble_get_local_att_value(handle, &value) != 0 || value.data_len == 0) {
            kiro_log_print_format(KiroLogLevelInfo, kTag, "Take next handle");
            continue;
        }
        if (expect_service && is_service_declaration(value.data_len)) {
            expect_service = false;
            continue;
        }
        // Only values of 6 or 20 bytes count as characteristic declarations. Any other length ends
        // the current group, so the next handle may again be a service declaration.
        if (value.data_len != kDeclarationUuidOffset + 2 &&
            value.data_len != kDeclarationUuidOffset + 16) {
            expect_service = true;  // another group begins
            continue;
        }
        const uint8_t properties = value.data[0];
        const uint16_t value_handle = static_cast<uint16_t>(value.data[2] | (value.data[3] << 8));
        uuid_t declared{};
        declared.size = static_cast<uint8_t>(value.data_len - kDeclarationUuidOffset);
        if (declared.size == 2) {
            memcpy(&declared.val.val16, value.data + kDeclarationUuidOffset, 2);
            found = ble_compare_uuid(declared, uuid);
        }
        if (found) {
            *output_handle = value_handle;
            break;
        }
        if (value_handle <= handle)
            break;  // a broken declaration: stop rather than loop
        // Jumps past the value attribute. With value handle 6 the loop reads 7 next, or 8 when a
        // bit of kNotifyOrIndicate is set, since the for step adds one more.
        handle = value_handle;
        if ((properties & kNotifyOrIndicate) != 0)
            ++handle;
    }
    kiro_log_print_format(KiroLogLevelInfo, kTag, "Exit");
    return found;
}
