#pragma once
// Service data (the data of Init and Update frames): a count, then per characteristic its index,
// its value's size and the value, without padding.
#include <cstddef>
#include <cstdint>

#include "ble/service/ble_service_config.h"

typedef void (*BleServiceDataEntryCallback)(uint8_t index, const uint8_t* value, uint8_t size,
                                            void* context);

// Every entry inside `data_size`, its index within the service, its size within the
// characteristic's capacity (`capacities`, one per characteristic; 0: sized by the first value,
// which must then be 1 to 240 bytes), and nothing after the last entry.
bool ble_service_data_is_valid(const BleServiceDescriptor* config, const uint8_t* data,
                               size_t data_size, const size_t* capacities);
// Calls `callback` for each entry of data that passed the check above.
void ble_service_data_for_each(const uint8_t* data, size_t data_size,
                               BleServiceDataEntryCallback callback, void* context);
