#pragma once
// UUID conversion for the SDK and a walk of the local GATT database.
#include <cstddef>
#include <cstdint>

#include "platform/rsi_ble.h"

// From UUID bytes (2: the 16-bit value; 16: text order, most significant first) to the SDK's
// form.
uuid_t ble_prepare_uuid(const uint8_t* uuid, size_t size);
bool ble_compare_uuid(const uuid_t& a, const uuid_t& b);
// The value handle of the characteristic with `uuid` among handles 1 to `last_handle`.
bool ble_find_characteristic_value_handle_by_uiid(const uuid_t& uuid, uint16_t last_handle,
                                                  uint16_t* output_handle);
