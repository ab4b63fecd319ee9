/*
 * Gathers the firmware's build version, the network processor's firmware version and MAC
 * addresses, and security bits from the chip's boot record, and emits them as key/value
 * properties. kiro_hal_info_get drives the flow. It reads the build version and allocates a
 * KiroHalInfoNwp, fills it through kiro_hal_info_get_nwp, emits its strings and frees it. It then
 * decodes the boot record with kiro_hal_info_get_mbr and emits each setting as true/false or a
 * mode name. Callers that use the NWP struct directly must pair kiro_hal_info_nwp_alloc with
 * kiro_hal_info_nwp_free.
 */
#include "kiro_hal/kiro_hal_info.h"

#include <cstdlib>

#include "formatters/sl_rps/sl_rps.h"
#include "kiro/core/check.h"
#include "kiro/core/log.h"
#include "kiro/core/record.h"
#include "kiro_hal/kiro_hal_version.h"
#include "platform/flash_map.h"
#include "platform/sl_wifi.h"

namespace {

constexpr const char* kTag = "KiroHalInfo";
constexpr const char* kMacFormat = "%02x:%02x:%02x:%02x:%02x:%02x";

// Reads one bit of one byte of the mapped record: a byte of 0x40 at 0x151 shifted right by 6
// leaves 1, so bit(record, 0x151, 6) is true.
bool bit(const uint8_t* mbr, uint32_t byte, uint32_t position) {
    return ((mbr[byte] >> position) & 1) != 0;
}

const char* text(bool value) {
    return value ? "true" : "false";
}

}  // namespace

// Reports 0.0; kiro_hal_info_get publishes these as the api major and minor properties.
void kiro_hal_info_get_api_version(uint16_t* major, uint16_t* minor) {
    *major = 0;
    *minor = 0;
}

// Names a two-bit mode read from the boot record; 3, the only other value such a field holds, and
// anything larger give "unknown".
const char* kiro_hal_info_get_encryption_mode(uint8_t mode) {
    switch (mode) {
        case 0:
            return "none";
        case 1:
            return "ctr";
        case 2:
            return "xts";
        default:
            return "unknown";
    }
}

// Maps 0x195 bytes at the boot record's address, just enough to reach the last byte read at 0x194,
// and copies single bits and two-bit fields into *mbr; a null mbr or a failed mapping is a fatal
// check.
void kiro_hal_info_get_mbr(KiroHalInfo917Mbr* mbr) {
    kiro_check(mbr);
    const uint8_t* record = platform_flash_map(PLATFORM_FLASH_MBR_ADDRESS, 0x195);
    kiro_check(record);
    mbr->ta_secure_boot_enable = bit(record, 0x151, 6);
    mbr->ta_anti_roll_back = bit(record, 0x151, 7);
    mbr->ta_digital_signature_validation = bit(record, 0x152, 0);
    mbr->m4_anti_roll_back = bit(record, 0x152, 1);
    mbr->m4_digital_signature_validation = bit(record, 0x152, 2);
    // Two-bit field from bits 1 and 2: a byte of 0x04 gives (0x04 >> 1) & 3 = 2, named "xts" by
    // kiro_hal_info_get_encryption_mode.
    mbr->ta_encrypt_firmware = (record[0x157] >> 1) & 3;
    mbr->m4_secure_boot_enable = bit(record, 0x159, 4);
    mbr->m4_encrypt_firmware = bit(record, 0x159, 5);
    mbr->disable_ta_jtag = bit(record, 0x15F, 4);
    mbr->disable_m4_jtag = bit(record, 0x162, 2);
    mbr->disable_m4_access_frm_tass_sec = bit(record, 0x162, 4);
    // Two-bit field from bits 4 and 5 of its byte, decoded the same way.
    mbr->m4_fw_encryption_mode = (record[0x165] >> 4) & 3;
    mbr->mbr_variant = record[0x194];
}

// Each string starts as "unknown", so a query kiro_hal_info_get_nwp cannot answer still leaves a
// readable value; the caller owns the result.
KiroHalInfoNwp* kiro_hal_info_nwp_alloc() {
    auto* info = static_cast<KiroHalInfoNwp*>(malloc(sizeof(KiroHalInfoNwp)));
    info->firmware_version = kiro_string_alloc_set_str("unknown");
    info->mac_ble = kiro_string_alloc_set_str("unknown");
    info->mac_wifi = kiro_string_alloc_set_str("unknown");
    return info;
}

// Frees the three strings before the struct that holds their pointers.
void kiro_hal_info_nwp_free(KiroHalInfoNwp* info) {
    kiro_check(info);
    kiro_string_free(info->firmware_version);
    kiro_string_free(info->mac_ble);
    kiro_string_free(info->mac_wifi);
    free(info);
}

void kiro_hal_info_get_nwp(KiroHalInfoNwp* info) {
    kiro_check(info);
    // The three queries below run between opening and closing the record "wifi"; each is
    // independent, so a failure only logs its status and leaves that one string unchanged.
    kiro_record_open("wifi");
    sl_wifi_firmware_version_t version{};
    sl_status_t status = sl_wifi_get_firmware_version(&version);
    if (status == SL_STATUS_OK) {
        const SlRpsNwpVersion data = {version.major,
                                      version.minor,
                                      version.patch_num,
                                      static_cast<uint8_t>(version.build_num),
                                      version.security_version,
                                      version.rom_id,
                                      version.chip_id,
                                      version.customer_id};
        sl_rps_format_nwp_version(info->firmware_version, &data);
    } else {
        kiro_log_print_format(KiroLogLevelError, kTag, "Failed to get firmware version: 0x%08lX",
                              static_cast<unsigned long>(status));
    }
    uint8_t ble[6] = {};
    status = static_cast<sl_status_t>(rsi_bt_get_local_device_address(ble));
    if (status == SL_STATUS_OK) {
        // Prints the address bytes from index 5 down to 0, the reverse of the Wi-Fi octets below,
        // which print in array order.
        kiro_string_printf(info->mac_ble, kMacFormat, ble[5], ble[4], ble[3], ble[2], ble[1],
                           ble[0]);
    } else {
        kiro_log_print_format(KiroLogLevelError, kTag,
                              "Failed to get local device address: 0x%08lX",
                              static_cast<unsigned long>(status));
    }
    sl_mac_address_t mac{};
    status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac);
    if (status == SL_STATUS_OK) {
        const uint8_t* o = mac.octet;
        kiro_string_printf(info->mac_wifi, kMacFormat, o[0], o[1], o[2], o[3], o[4], o[5]);
    } else {
        kiro_log_print_format(KiroLogLevelError, kTag, "Failed to get WiFi MAC address: 0x%08lX",
                              static_cast<unsigned long>(status));
    }
    kiro_record_close("wifi");
}

// Emits build, NWP and boot-record properties in a fixed order through out; a null firmware
// version returns before anything is emitted. property carries two scratch strings, reused for
// every key and value and freed at the end.
void kiro_hal_info_get(PropertyValueCallback out, char sep, void* context) {
    const Version* version = kiro_hal_version_get_firmware_version();
    if (version == nullptr)
        return;
    PropertyValueContext property = {
        kiro_string_alloc(), kiro_string_alloc(), out, sep, false, context};
    // With '.', the commit hash and branch get a fourth key part ("hash", "name"), so no dotted
    // key such as sl.firmware.commit is also the prefix of another such as
    // sl.firmware.commit.dirty; with '_' they keep three parts.
    const bool dotted = sep == '.';
    uint16_t api_major = 0;
    uint16_t api_minor = 0;
    kiro_hal_info_get_api_version(&api_major, &api_minor);

    if (dotted) {
        property_value_out(&property, nullptr, 4, "sl", "firmware", "commit", "hash",
                           version_get_githash(version));
    } else {
        property_value_out(&property, nullptr, 3, "sl", "firmware", "commit",
                           version_get_githash(version));
    }
    property_value_out(&property, nullptr, 4, "sl", "firmware", "commit", "dirty",
                       text(version_get_dirty_flag(version)));
    if (dotted) {
        property_value_out(&property, nullptr, 4, "sl", "firmware", "branch", "name",
                           version_get_gitbranch(version));
    } else {
        property_value_out(&property, nullptr, 3, "sl", "firmware", "branch",
                           version_get_gitbranch(version));
    }
    property_value_out(&property, nullptr, 3, "sl", "firmware", "version",
                       version_get_version(version));
    property_value_out(&property, nullptr, 3, "sl", "firmware", "builddate",
                       version_get_builddate(version));
    // Integer values come with a format ("%d" here, "%02x" for the variant); string values pass
    // null.
    property_value_out(&property, "%d", 3, "sl", "firmware", "target",
                       static_cast<int>(version_get_target(version)));
    property_value_out(&property, "%d", 4, "sl", "firmware", "api", "major",
                       static_cast<int>(api_major));
    property_value_out(&property, "%d", 4, "sl", "firmware", "api", "minor",
                       static_cast<int>(api_minor));
    property_value_out(&property, nullptr, 4, "sl", "firmware", "origin", "fork",
                       version_get_firmware_origin(version));
    property_value_out(&property, nullptr, 4, "sl", "firmware", "origin", "git",
                       version_get_git_origin(version));

    // The NWP strings are emitted before kiro_hal_info_nwp_free releases them; a query that failed
    // shows as "unknown".
    KiroHalInfoNwp* nwp = kiro_hal_info_nwp_alloc();
    kiro_hal_info_get_nwp(nwp);
    property_value_out(&property, nullptr, 3, "sl", "wifi", "mac",
                       kiro_string_get_cstr(nwp->mac_wifi));
    property_value_out(&property, nullptr, 3, "sl", "ble", "mac",
                       kiro_string_get_cstr(nwp->mac_ble));
    property_value_out(&property, nullptr, 3, "sl", "nwp", "firmware",
                       kiro_string_get_cstr(nwp->firmware_version));
    kiro_hal_info_nwp_free(nwp);

    KiroHalInfo917Mbr mbr{};
    kiro_hal_info_get_mbr(&mbr);
    property_value_out(&property, nullptr, 3, "sl", "nwp", "antirollback",
                       text(mbr.ta_anti_roll_back));
    property_value_out(&property, nullptr, 3, "sl", "nwp", "signature",
                       text(mbr.ta_digital_signature_validation));
    // ta_encrypt_firmware is a two-bit mode and goes through the mode names, while
    // m4_encrypt_firmware below is a single bit shown as true or false.
    property_value_out(&property, nullptr, 3, "sl", "nwp", "encrypt",
                       kiro_hal_info_get_encryption_mode(mbr.ta_encrypt_firmware));
    property_value_out(&property, nullptr, 3, "sl", "nwp", "secureboot",
                       text(mbr.ta_secure_boot_enable));
    property_value_out(&property, nullptr, 3, "sl", "m4", "antirollback",
                       text(mbr.m4_anti_roll_back));
    property_value_out(&property, nullptr, 3, "sl", "m4", "signature",
                       text(mbr.m4_digital_signature_validation));
    property_value_out(&property, nullptr, 3, "sl", "m4", "encrypt", text(mbr.m4_encrypt_firmware));
    property_value_out(&property, nullptr, 3, "sl", "m4", "secureboot",
                       text(mbr.m4_secure_boot_enable));
    property_value_out(&property, nullptr, 3, "sl", "m4", "encryptionmode",
                       kiro_hal_info_get_encryption_mode(mbr.m4_fw_encryption_mode));
    // Disable bits are inverted so the properties read as enabled: a set disable_m4_jtag gives m4
    // debug false.
    property_value_out(&property, nullptr, 3, "sl", "m4", "accessfromtass",
                       text(!mbr.disable_m4_access_frm_tass_sec));
    property_value_out(&property, nullptr, 3, "sl", "m4", "debug", text(!mbr.disable_m4_jtag));
    property_value_out(&property, nullptr, 3, "sl", "nwp", "debug", text(!mbr.disable_ta_jtag));
    // The variant byte prints as two lowercase hex digits, for example 05.
    property_value_out(&property, "%02x", 3, "sl", "mbr", "variant",
                       static_cast<unsigned>(mbr.mbr_variant));

    kiro_string_free(property.key);
    kiro_string_free(property.value);
}
