#pragma once
// Status codes of the network processor's SDK: 32-bit values, 0 on success. Generic codes are
// small numbers; the Wi-Fi firmware's own codes live at 0x10000 and above.
#include <stdint.h>

typedef uint32_t sl_status_t;

enum : sl_status_t {
    SL_STATUS_OK = 0x0000,
    SL_STATUS_FAIL = 0x0001,
    SL_STATUS_INVALID_STATE = 0x0002,
    SL_STATUS_NOT_READY = 0x0003,
    SL_STATUS_BUSY = 0x0004,
    SL_STATUS_IN_PROGRESS = 0x0005,  // accepted; the result arrives later as an event
    SL_STATUS_TIMEOUT = 0x0007,
    SL_STATUS_NOT_AVAILABLE = 0x000E,
    SL_STATUS_NOT_SUPPORTED = 0x000F,
    SL_STATUS_NOT_INITIALIZED = 0x0011,
    SL_STATUS_ALREADY_INITIALIZED = 0x0012,
    SL_STATUS_ALLOCATION_FAILED = 0x0019,
    SL_STATUS_INVALID_PARAMETER = 0x0021,
    SL_STATUS_NULL_POINTER = 0x0022,
    SL_STATUS_WOULD_OVERFLOW = 0x002E,

    // Wi-Fi firmware statuses.
    SL_STATUS_SI91X_SCAN_NOT_POSSIBLE = 0x10002,  // a scan or join is already under way
    SL_STATUS_SI91X_NO_AP_FOUND = 0x10003,        // no access point with that SSID answers
    SL_STATUS_SI91X_INVALID_PSK = 0x10008,        // the 4-way handshake failed (wrong key)
    SL_STATUS_SI91X_SECURITY_MISMATCH = 0x10028,  // the access point uses another security mode
};
