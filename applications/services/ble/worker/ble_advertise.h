#pragma once
// The advertising payload: flags, appearance, manufacturer data, the 0x308A service UUID and the
// complete local name, 31 bytes at most, under its own mutex.
#include <cstddef>
#include <cstdint>

#include "kiro/core/mutex.h"

constexpr size_t BleAdvertiseDataMax = 31;
constexpr size_t BleAdvertiseNameOffset = 17;
constexpr size_t BleAdvertiseNameMax = BleAdvertiseDataMax - BleAdvertiseNameOffset;  // 14
constexpr size_t BleAdvertiseNameCut = 11;  // longer names: 11 characters and "..."
// The product's company identifier in the manufacturer data (0xFFFF: none assigned yet).
constexpr uint16_t BleAdvertiseCompanyIdentifier = 0xFFFF;

typedef struct __attribute__((packed)) {
    uint8_t length;
    uint8_t type;
} BleAdvertiseHeader;

typedef struct __attribute__((packed)) {
    struct __attribute__((packed)) {
        BleAdvertiseHeader header;
        uint8_t value;
    } flags;
    struct __attribute__((packed)) {
        BleAdvertiseHeader header;
        uint16_t value;
    } appearance;
    struct __attribute__((packed)) {
        BleAdvertiseHeader header;
        uint16_t company;
    } manufacturer;
    struct __attribute__((packed)) {
        BleAdvertiseHeader header;
        uint16_t uuid;
    } service_class;
    struct __attribute__((packed)) {
        BleAdvertiseHeader header;
    } local_name;
} BleAdvertiseConfig;
static_assert(sizeof(BleAdvertiseConfig) == BleAdvertiseNameOffset);

typedef struct {
    KiroMutex* lock;
    size_t actual_size;
    uint8_t advertise_config[BleAdvertiseDataMax];
} BleAdvertiseContext;

BleAdvertiseContext* ble_advertise_alloc();
void ble_advertise_free(BleAdvertiseContext* instance);
void ble_advertise_set_name(BleAdvertiseContext* instance, const char* new_name);
// Pushes the payload to the NWP; false when it refused it.
bool ble_advertise_refresh_data(BleAdvertiseContext* instance);
void ble_advertise_print_data(BleAdvertiseContext* instance);
