/*
 * Holds one bond record, with the resolution keys in irk and the encryption event in ltk. It moves
 * that record between RAM, the NVM entry and the NWP. Load, save and delete each open the "nvm"
 * record and close it again before returning. init loads the record, then gives a non-zero local
 * IRK to the NWP and enables address resolution. rpa_disable turns resolution off and clears the
 * resolving list.
 */
#include "ble/worker/ble_security.h"

#include <cstdlib>
#include <cstring>

#include "kiro/core/log.h"
#include "kiro/core/record.h"
#include "kiro/core/string.h"
#include "nvm/nvm.h"

namespace {

constexpr const char* kTag = "BleSecurity";
constexpr const char* kNvmRecord = "nvm";
constexpr uint16_t kResolutionTimeoutS = 900;
// These are the operation codes passed to rsi_ble_resolvlist: add an entry, and clear the list.
constexpr uint8_t kResolvingListAdd = 1;
constexpr uint8_t kResolvingListClear = 3;

// Goes through uint32_t so that a negative status prints as its 32-bit pattern under %08lX rather
// than as a sign-extended long.
unsigned long hex(int32_t status) {
    return static_cast<unsigned long>(static_cast<uint32_t>(status));
}

// Appends the six bytes in stored order, each followed by a space.
void cat_address(KiroString* out, const uint8_t* address) {
    for (int i = 0; i < 6; ++i)
        kiro_string_cat_printf(out, "%02X ", address[i]);
}

bool all_zero(const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

}  // namespace

BleSecurityData* ble_security_alloc() {
    return static_cast<BleSecurityData*>(calloc(1, sizeof(BleSecurityData)));
}

void ble_security_free(BleSecurityData* security) {
    free(security);
}

// The record is accepted only if it exists and is exactly sizeof(BleSecurityData), so a record of
// any other size is rejected rather than read short. A failed read zeroes the struct so no partial
// bytes stay. On the first two failures the struct is left as it was.
bool ble_security_load_data(BleSecurityData* security) {
    auto* nvm = static_cast<Nvm*>(kiro_record_open(kNvmRecord));
    size_t length = 0;
    bool loaded = false;
    if (!nvm_exists(nvm, NvmKeyBlePairingData, &length)) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Security data missing");
    } else if (length != sizeof(BleSecurityData)) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Wrong entity size %d != %d",
                              static_cast<int>(length), static_cast<int>(sizeof(BleSecurityData)));
    } else if (!nvm_read(nvm, NvmKeyBlePairingData, security, sizeof(BleSecurityData))) {
        memset(security, 0, sizeof(BleSecurityData));
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Failed to read security data");
    } else {
        loaded = true;
    }
    // The record is closed on every path before keys are logged.
    kiro_record_close(kNvmRecord);
    if (loaded)
        ble_security_log_keys(security);
    return loaded;
}

bool ble_security_save_data(BleSecurityData* security) {
    auto* nvm = static_cast<Nvm*>(kiro_record_open(kNvmRecord));
    const bool written = nvm_write(nvm, NvmKeyBlePairingData, security, sizeof(BleSecurityData));
    kiro_record_close(kNvmRecord);
    // The keys are logged even when the write failed.
    ble_security_log_keys(security);
    return written;
}

bool ble_security_delete_data(BleSecurityData* security) {
    auto* nvm = static_cast<Nvm*>(kiro_record_open(kNvmRecord));
    const bool deleted = nvm_delete(nvm, NvmKeyBlePairingData);
    kiro_record_close(kNvmRecord);
    // The RAM copy is zeroed whatever the delete returned, so rpa_present is false afterwards.
    memset(security, 0, sizeof(BleSecurityData));
    return deleted;
}

bool ble_security_init(BleSecurityData* security) {
    // The load result is ignored. A missing record leaves the struct unchanged, so on a freshly
    // allocated, zeroed struct rpa_init reports that no IRK is present.
    ble_security_load_data(security);
    return ble_security_rpa_init(security);
}

bool ble_security_rpa_init(BleSecurityData* security) {
    if (!ble_security_rpa_present(security)) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "IRK not present");
        return false;
    }
    const int32_t status = rsi_ble_set_local_irk_value(security->irk.local_irk);
    if (status != 0) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Failed to set IRK: %08lX", hex(status));
        return false;
    }
    const bool enabled = ble_security_rpa_enable(security);
    if (enabled) {
        kiro_log_print_format(KiroLogLevelInfo, kTag, "RPA init done");
    } else {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "RPA init failed");
    }
    return enabled;
}

// Steps run in this order: the peer is added to the resolving list, resolution is switched on,
// then privacy mode is set for that identity. A failed add is only logged and the later steps
// still run. Failures of the later two steps return false. The list size is read only for the log.
bool ble_security_rpa_enable(BleSecurityData* security) {
    uint8_t size = 0;
    int32_t status = rsi_ble_get_resolving_list_size(&size);
    if (status != 0) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Failed to get resolving list size: 0x%08lx",
                              hex(status));
        return false;
    }
    kiro_log_print_format(KiroLogLevelInfo, kTag, "Resolving list size: %d", size);
    const rsi_bt_event_le_security_keys_t& keys = security->irk;
    status = rsi_ble_resolvlist(kResolvingListAdd, keys.Identity_addr_type, keys.Identity_addr,
                                keys.remote_irk, keys.local_irk);
    if (status != 0)
        kiro_log_print_format(KiroLogLevelWarn, kTag, "rsi_ble_resolvlist status: 0x%08lx",
                              hex(status));
    status = rsi_ble_set_addr_resolution_enable(1, kResolutionTimeoutS);
    if (status != 0) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "line %d -> status: 0x%lx", __LINE__,
                              hex(status));
        return false;
    }
    status = rsi_ble_set_privacy_mode(keys.Identity_addr_type, keys.Identity_addr, 0);
    if (status != 0) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "line %d -> status: 0x%lx", __LINE__,
                              hex(status));
        return false;
    }
    return true;
}

// Resolution is switched off first, and a failure there is only logged. The result reflects only
// the list clear.
bool ble_security_rpa_disable() {
    int32_t status = rsi_ble_set_addr_resolution_enable(0, kResolutionTimeoutS);
    if (status != 0)
        kiro_log_print_format(KiroLogLevelWarn, kTag, "line %d -> status: 0x%lx", __LINE__,
                              hex(status));
    const uint8_t zero[16] = {};
    status = rsi_ble_resolvlist(kResolvingListClear, 0, zero, zero, zero);
    if (status != 0)
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Unable to clear resolvlist %08lX",
                              hex(status));
    kiro_log_print_format(KiroLogLevelInfo, kTag, "RPA disabled");
    return status == 0;
}

// A local IRK that is all zero, as calloc and delete_data leave it, counts as no bond.
bool ble_security_rpa_present(const BleSecurityData* security) {
    return !all_zero(security->irk.local_irk, sizeof security->irk.local_irk);
}

const rsi_bt_event_le_security_keys_t* ble_security_get_rpa_data(const BleSecurityData* security) {
    return &security->irk;
}

void ble_security_set_rpa_data(BleSecurityData* security,
                               const rsi_bt_event_le_security_keys_t* data) {
    memcpy(&security->irk, data, sizeof security->irk);
}

const rsi_bt_event_encryption_enabled_t* ble_security_get_pairing_data(
    const BleSecurityData* security) {
    return &security->ltk;
}

void ble_security_set_pairing_data(BleSecurityData* security,
                                   const rsi_bt_event_encryption_enabled_t* data) {
    memcpy(&security->ltk, data, sizeof security->ltk);
}

// Addresses and types only: key values never reach the log.
void ble_security_log_keys(const BleSecurityData* security) {
    KiroString* text = kiro_string_alloc();
    const rsi_bt_event_le_security_keys_t& keys = security->irk;
    kiro_string_printf(text, "Dev addr type: %02X", keys.dev_addr_type);
    kiro_string_cat_str(text, "\r\nDev addr: ");
    cat_address(text, keys.dev_addr);
    kiro_string_cat_printf(text, "\r\nIdentity addr type: %02X", keys.Identity_addr_type);
    kiro_string_cat_str(text, "\r\nIdentity addr: ");
    cat_address(text, keys.Identity_addr);
    kiro_log_print_format(KiroLogLevelInfo, kTag, "Privacy:\r\n%s", kiro_string_get_cstr(text));
    const rsi_bt_event_encryption_enabled_t& pairing = security->ltk;
    kiro_string_printf(text, "Encryption: %02X, sc: %02X addr type: %02X", pairing.enabled,
                       pairing.sc_enable, pairing.dev_addr_type);
    kiro_string_cat_str(text, "\r\nDev addr: ");
    cat_address(text, pairing.dev_addr);
    kiro_log_print_format(KiroLogLevelInfo, kTag, "Pairing:\r\n%s", kiro_string_get_cstr(text));
    kiro_string_free(text);
}
