/*
 * Keeps the advertising payload as raw bytes: a 17-byte header copied from a template, then the
 * local name. actual_size counts the bytes that are sent. set_name rewrites the name and its
 * length byte, refresh_data hands the bytes to rsi_ble_set_advertise_data, and print_data logs a
 * copy. All three hold the context's mutex, so a refresh never sends a half-written name.
 */
#include "ble/worker/ble_advertise.h"

#include <cstdlib>
#include <cstring>

#include "kiro/core/kernel.h"
#include "kiro/core/log.h"
#include "platform/rsi_ble.h"

namespace {

constexpr const char* kTag = "BleAdvertise";

// Each structure's length counts its type byte plus its value. That gives 2 for the one-byte
// flags, 3 for each 16-bit value, and 1 for the name until set_name raises it.
constexpr BleAdvertiseConfig advertise_config_template = {
    {{2, 0x01}, 0x06},   {{3, 0x19}, 0x0880}, {{3, 0xFF}, BleAdvertiseCompanyIdentifier},
    {{3, 0x02}, 0x308A}, {{1, 0x09}},
};

}  // namespace

BleAdvertiseContext* ble_advertise_alloc() {
    auto* instance = static_cast<BleAdvertiseContext*>(calloc(1, sizeof(BleAdvertiseContext)));
    instance->lock = kiro_mutex_alloc(KiroMutexTypeNormal);
    memcpy(instance->advertise_config, &advertise_config_template,
           sizeof advertise_config_template);
    // With no name set yet, only the header goes out. It ends in a name structure of length 1 that
    // holds just its type.
    instance->actual_size = BleAdvertiseNameOffset;
    return instance;
}

void ble_advertise_free(BleAdvertiseContext* instance) {
    kiro_mutex_free(instance->lock);
    free(instance);
}

void ble_advertise_set_name(BleAdvertiseContext* instance, const char* new_name) {
    const size_t length = strlen(new_name);
    kiro_mutex_acquire(instance->lock, KiroWaitForever);
    uint8_t* name = instance->advertise_config + BleAdvertiseNameOffset;
    memset(name, 0, BleAdvertiseNameMax);
    size_t used = length;
    // For example, a 20-character name is cut to 11 characters plus "...", which is 14 bytes and
    // fills the payload to 31. A 14-character name fits whole.
    if (length > BleAdvertiseNameMax) {
        memcpy(name, new_name, BleAdvertiseNameCut);
        memcpy(name + BleAdvertiseNameCut, "...", 3);
        used = BleAdvertiseNameMax;
    } else {
        memcpy(name, new_name, length);
    }
    // The name's length byte sits two bytes before the name and also counts the type byte, hence
    // used + 1.
    instance->advertise_config[BleAdvertiseNameOffset - 2] = static_cast<uint8_t>(used + 1);
    instance->actual_size = BleAdvertiseNameOffset + used;
    kiro_mutex_release(instance->lock);
}

bool ble_advertise_refresh_data(BleAdvertiseContext* instance) {
    kiro_mutex_acquire(instance->lock, KiroWaitForever);
    const int32_t status = rsi_ble_set_advertise_data(instance->advertise_config,
                                                      static_cast<uint16_t>(instance->actual_size));
    kiro_mutex_release(instance->lock);
    return status == 0;
}

void ble_advertise_print_data(BleAdvertiseContext* instance) {
    kiro_mutex_acquire(instance->lock, KiroWaitForever);
    BleAdvertiseConfig config;
    memcpy(&config, instance->advertise_config, sizeof config);
    char name[BleAdvertiseNameMax + 1] = {};
    // name_size is at most 14 and name has room for 15 bytes, zero-filled, so the copy stays
    // terminated.
    const size_t name_size = instance->actual_size - BleAdvertiseNameOffset;
    memcpy(name, instance->advertise_config + BleAdvertiseNameOffset, name_size);
    kiro_mutex_release(instance->lock);
    kiro_log_print_format(KiroLogLevelInfo, kTag, "Flags: %d", config.flags.value);
    kiro_log_print_format(KiroLogLevelInfo, kTag, "Appearance: %04X", config.appearance.value);
    kiro_log_print_format(KiroLogLevelInfo, kTag, "Manufacturer: %04X",
                          config.manufacturer.company);
    kiro_log_print_format(KiroLogLevelInfo, kTag, "Local name: %s, size: %d", name,
                          static_cast<int>(name_size));
}
