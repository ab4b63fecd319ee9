/*
 * A service descriptor holds its UUID with its size, its table position, the count and array of
 * its characteristic descriptors, a local or remote init method and a display name. service_config
 * holds one constant descriptor per BleServiceIndex.
 */
#pragma once
// The five GATT services the peripheral offers, in BleServiceIndex order.
#include <cstddef>
#include <cstdint>

#include "ble/service/ble_characteristic.h"

typedef enum : uint16_t {
    BleServiceIndexDeviceInfo = 0,
    BleServiceIndexBattery = 1,
    BleServiceIndexNordicUart = 2,
    BleServiceIndexHm10Uart = 3,
    BleServiceIndexDeviceEvents = 4,
    BleServiceIndexCount = 5,
} BleServiceIndex;

typedef enum : uint8_t {
    BleServiceInitMethodLocal = 0,
    BleServiceInitMethodRemote = 1,
} BleServiceInitMethod;

typedef struct {
    Char_UUID_t uuid;
    uint8_t uuid_size;
    BleServiceIndex index;
    uint8_t char_count;
    BleServiceInitMethod init_method;
    const BleCharacteristicDescriptor* char_descriptors;
    const char* name;
} BleServiceDescriptor;

extern const BleServiceDescriptor service_config[BleServiceIndexCount];
