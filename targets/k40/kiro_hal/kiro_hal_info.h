#pragma once
// What the firmware knows about itself and the chip, as a flat list of key/value properties:
// the build version, the NWP's firmware version and MAC addresses, and the security settings
// of the chip's master boot record.
#include <cstdint>

#include "kiro/core/string.h"
#include "toolbox_k40/property_value.h"

struct KiroHalInfoNwp {
    KiroString* firmware_version;  // "unknown" until filled
    KiroString* mac_ble;
    KiroString* mac_wifi;
};

// The boot record's security settings (fields of the record at the start of the MBR area).
struct KiroHalInfo917Mbr {
    bool ta_secure_boot_enable;
    bool ta_anti_roll_back;
    bool ta_digital_signature_validation;
    bool m4_anti_roll_back;
    bool m4_digital_signature_validation;
    uint8_t ta_encrypt_firmware;
    bool m4_secure_boot_enable;
    bool m4_encrypt_firmware;
    bool disable_ta_jtag;
    bool disable_m4_jtag;
    bool disable_m4_access_frm_tass_sec;
    uint8_t m4_fw_encryption_mode;
    uint8_t mbr_variant;
};

// Emits every property through `out`, key parts joined with `sep` ('_' or '.').
void kiro_hal_info_get(PropertyValueCallback out, char sep, void* context);

KiroHalInfoNwp* kiro_hal_info_nwp_alloc();
// Asks the NWP (waits for the record "wifi"); a value the NWP does not give stays "unknown".
void kiro_hal_info_get_nwp(KiroHalInfoNwp* info);
void kiro_hal_info_nwp_free(KiroHalInfoNwp* info);

void kiro_hal_info_get_mbr(KiroHalInfo917Mbr* mbr);
const char* kiro_hal_info_get_encryption_mode(uint8_t mode);
void kiro_hal_info_get_api_version(uint16_t* major, uint16_t* minor);
