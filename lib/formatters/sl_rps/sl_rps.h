#pragma once
// Text form of the network processor's firmware version.
#include <cstdint>

#include "kiro/core/string.h"

struct SlRpsNwpVersion {
    uint8_t major;
    uint8_t minor;
    uint8_t patch;
    uint8_t build;
    uint8_t security;
    uint8_t rom_id;
    uint8_t chip_id;
    uint8_t customer_id;
};

// Replaces `string` with chip and ROM id in hex, then major, minor, security, patch, customer
// id and build in decimal: "%x%x.%u.%u.%u.%u.%u.%u".
void sl_rps_format_nwp_version(KiroString* string, const SlRpsNwpVersion* data);
