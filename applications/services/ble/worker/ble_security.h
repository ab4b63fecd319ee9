#pragma once
// The bond with one central: its 116-byte record in NVM (key NvmKeyBlePairingData), the keys the
// NWP is given for address resolution, and a log of it that never shows key material.
#include <cstdint>

#include "platform/rsi_ble.h"

typedef struct __attribute__((packed)) {
    rsi_bt_event_le_security_keys_t irk;
    rsi_bt_event_encryption_enabled_t ltk;
} BleSecurityData;
static_assert(sizeof(BleSecurityData) == 116);

BleSecurityData* ble_security_alloc();
void ble_security_free(BleSecurityData* security);
// Loads the bond and gives its keys to the NWP; true when the bond is usable.
bool ble_security_init(BleSecurityData* security);
bool ble_security_load_data(BleSecurityData* security);
bool ble_security_save_data(BleSecurityData* security);
bool ble_security_delete_data(BleSecurityData* security);
bool ble_security_rpa_init(BleSecurityData* security);
bool ble_security_rpa_enable(BleSecurityData* security);
bool ble_security_rpa_disable();
// A local IRK is stored.
bool ble_security_rpa_present(const BleSecurityData* security);
const rsi_bt_event_le_security_keys_t* ble_security_get_rpa_data(const BleSecurityData* security);
void ble_security_set_rpa_data(BleSecurityData* security,
                               const rsi_bt_event_le_security_keys_t* data);
const rsi_bt_event_encryption_enabled_t* ble_security_get_pairing_data(
    const BleSecurityData* security);
void ble_security_set_pairing_data(BleSecurityData* security,
                                   const rsi_bt_event_encryption_enabled_t* data);
void ble_security_log_keys(const BleSecurityData* security);
