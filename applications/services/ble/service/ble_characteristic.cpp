/*
 * Holds one characteristic's value in a heap buffer whose capacity is fixed when the buffer is
 * first allocated, either from the descriptor or from the first value stored. A stored value
 * either goes straight to a registered update callback or stays marked modified until it is read
 * or packed by ble_characteristic_fill_update_struct. The object also keeps its GATT and CCCD
 * handles, each set at most once, and the CCCD value.
 */
#include "ble/service/ble_characteristic.h"

#include <cstdlib>
#include <cstring>

#include "kiro/core/check.h"

struct BleCharacteristicObject {
    bool modified;
    // Capacity, at most 255 by its type; it is 0 while no buffer exists.
    uint8_t max_data_size;
    uint8_t data_size;
    uint8_t cccd_value;
    uint16_t cccd_handle;
    uint16_t handle;
    uint8_t* data;
    BleDataUpdatedCallback update_cb;
    void* update_ctx;
    BleDataTransmitDoneCallback tx_done_cb;
    void* tx_done_ctx;
    const BleCharacteristicDescriptor* descriptor;
};

BleCharacteristicObject* ble_characteristic_alloc(const BleCharacteristicDescriptor* descriptor) {
    kiro_check(descriptor != nullptr);
    auto* ch = static_cast<BleCharacteristicObject*>(calloc(1, sizeof(BleCharacteristicObject)));
    ch->descriptor = descriptor;
    // With initial_data_size 0 no buffer is made here; the first non-empty set_data sizes it.
    if (descriptor->initial_data_size != 0) {
        ch->max_data_size = descriptor->initial_data_size;
        ch->data_size = descriptor->initial_data_size;
        ch->data = static_cast<uint8_t*>(calloc(1, ch->max_data_size));
    }
    return ch;
}

void ble_characteristic_free(BleCharacteristicObject* ch) {
    free(ch->data);
    free(ch);
}

bool ble_characteristic_set_data(BleCharacteristicObject* ch, const uint8_t* data, size_t size) {
    // Example: a first value of 10 bytes makes the capacity 10; a later 11-byte value is refused,
    // and a 4-byte one is stored with data_size 4. An empty first value is refused.
    if (ch->data == nullptr) {
        if (size == 0 || size > BleCharacteristicValueMax)
            return false;
        ch->max_data_size = static_cast<uint8_t>(size);
        ch->data = static_cast<uint8_t*>(calloc(1, size));
    } else if (size > ch->max_data_size) {
        return false;
    }
    if (size > 0)
        memcpy(ch->data, data, size);
    ch->data_size = static_cast<uint8_t>(size);
    ch->modified = true;
    if (ch->update_cb != nullptr) {
        ch->update_cb(ch->data_size, ch->data, ch->update_ctx);
        // A callback that has seen the value consumes it, so modified stays false.
        ch->modified = false;
    }
    return true;
}

const uint8_t* ble_characteristic_get_data(BleCharacteristicObject* ch) {
    ch->modified = false;
    return ch->data;
}

size_t ble_characteristic_get_data_size(const BleCharacteristicObject* ch) {
    return ch->data_size;
}

size_t ble_characteristic_get_capacity(const BleCharacteristicObject* ch) {
    return ch->max_data_size;
}

bool ble_characteristic_is_modified(const BleCharacteristicObject* ch) {
    return ch->modified;
}

const BleCharacteristicDescriptor* ble_characteristic_get_config(
    const BleCharacteristicObject* ch) {
    return ch->descriptor;
}

void ble_characteristic_set_handle(BleCharacteristicObject* ch, uint16_t handle) {
    // A handle can be set only once; 0 means unassigned.
    kiro_check(ch->handle == 0);
    ch->handle = handle;
}

uint16_t ble_characteristic_get_handle(const BleCharacteristicObject* ch) {
    return ch->handle;
}

void ble_characteristic_set_cccd_handle(BleCharacteristicObject* ch, uint16_t handle) {
    kiro_check(ch->cccd_handle == 0);
    ch->cccd_handle = handle;
}

bool ble_characteristic_is_cccd_handle(const BleCharacteristicObject* ch, uint16_t handle) {
    // Handle 0 never matches, so an unassigned CCCD is never mistaken for a written one.
    return ch->cccd_handle != 0 && ch->cccd_handle == handle;
}

void ble_characteristic_set_cccd_value(BleCharacteristicObject* ch, uint8_t value) {
    ch->cccd_value = value;
}

uint8_t ble_characteristic_get_cccd_value(const BleCharacteristicObject* ch) {
    return ch->cccd_value;
}

size_t ble_characteristic_fill_update_struct(BleCharacteristicObject* ch, uint8_t* output) {
    // Only the low byte of intercom_index is written. Example: index 1 holding 3 bytes gives 1, 3
    // and the three bytes, and the function returns 5.
    output[0] = static_cast<uint8_t>(ch->descriptor->intercom_index);
    output[1] = ch->data_size;
    if (ch->data_size > 0)
        memcpy(output + 2, ch->data, ch->data_size);
    ch->modified = false;
    return 2u + ch->data_size;
}

void ble_characteristic_register_update_callback(BleCharacteristicObject* ch,
                                                 BleDataUpdatedCallback callback, void* context) {
    ch->update_cb = callback;
    ch->update_ctx = context;
}

void ble_characteristic_register_tx_done_callback(BleCharacteristicObject* ch,
                                                  BleDataTransmitDoneCallback callback,
                                                  void* context) {
    ch->tx_done_cb = callback;
    ch->tx_done_ctx = context;
}
