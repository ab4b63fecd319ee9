#pragma once
// One GATT characteristic's value as the host and the central see it.
#include <cstddef>
#include <cstdint>

typedef union {
    uint16_t Char_UUID_16;
    uint8_t Char_UUID_128[16];  // text order, most significant byte first
} Char_UUID_t;

constexpr uint8_t BleCharPropertyRead = 0x02;
constexpr uint8_t BleCharPropertyWrite = 0x08;
constexpr uint8_t BleCharPropertyNotify = 0x10;
constexpr uint8_t BleCharPropertyIndicate = 0x20;
constexpr uint8_t BleCccdNotify = 0x01;
constexpr uint8_t BleCccdIndicate = 0x02;
constexpr size_t BleCharacteristicValueMax = 240;  // the largest value an attribute takes

typedef struct {
    uint16_t intercom_index;
    Char_UUID_t uuid;
    uint8_t uuid_size;  // 2 or 16
    uint8_t char_properties;
    uint8_t initial_data_size;  // capacity; 0: sized by the first value
    uint8_t security_permissions;
    const char* name;
} BleCharacteristicDescriptor;

typedef void (*BleDataUpdatedCallback)(size_t data_size, const uint8_t* data, void* context);
typedef void (*BleDataTransmitDoneCallback)(void* context);

typedef struct BleCharacteristicObject BleCharacteristicObject;

BleCharacteristicObject* ble_characteristic_alloc(const BleCharacteristicDescriptor* descriptor);
void ble_characteristic_free(BleCharacteristicObject* ch);
// Refuses (false, nothing stored) a value longer than the capacity, or longer than an attribute
// takes for a characteristic still sized by its first value.
bool ble_characteristic_set_data(BleCharacteristicObject* ch, const uint8_t* data, size_t size);
// Clears `modified`.
const uint8_t* ble_characteristic_get_data(BleCharacteristicObject* ch);
size_t ble_characteristic_get_data_size(const BleCharacteristicObject* ch);
size_t ble_characteristic_get_capacity(const BleCharacteristicObject* ch);
bool ble_characteristic_is_modified(const BleCharacteristicObject* ch);
const BleCharacteristicDescriptor* ble_characteristic_get_config(const BleCharacteristicObject* ch);
void ble_characteristic_set_handle(BleCharacteristicObject* ch, uint16_t handle);
uint16_t ble_characteristic_get_handle(const BleCharacteristicObject* ch);
void ble_characteristic_set_cccd_handle(BleCharacteristicObject* ch, uint16_t handle);
bool ble_characteristic_is_cccd_handle(const BleCharacteristicObject* ch, uint16_t handle);
void ble_characteristic_set_cccd_value(BleCharacteristicObject* ch, uint8_t value);
uint8_t ble_characteristic_get_cccd_value(const BleCharacteristicObject* ch);
// Writes index, size and value at `output` (room for 2 + capacity bytes), clears `modified`;
// returns 2 + data size.
size_t ble_characteristic_fill_update_struct(BleCharacteristicObject* ch, uint8_t* output);
void ble_characteristic_register_update_callback(BleCharacteristicObject* ch,
                                                 BleDataUpdatedCallback callback, void* context);
void ble_characteristic_register_tx_done_callback(BleCharacteristicObject* ch,
                                                  BleDataTransmitDoneCallback callback,
                                                  void* context);
