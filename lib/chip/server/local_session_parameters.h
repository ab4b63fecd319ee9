// The session parameters this device announces in PASE and CASE: the same MRP intervals it
// advertises in DNS-SD.
#pragma once

#include "chip/secure_channel/pase_messages.h"
#include "chip/transport/session.h"

namespace chip {

inline SecureChannel::SessionParameters LocalSessionParameters() {
    const ReliableMessageProtocolConfig& mrp = GetLocalMRPConfig();
    SecureChannel::SessionParameters parameters;
    parameters.idleRetransTimeoutMs = mrp.idleRetransTimeout.count();
    parameters.activeRetransTimeoutMs = mrp.activeRetransTimeout.count();
    parameters.activeThresholdMs = static_cast<uint16_t>(mrp.activeThresholdTime.count());
    return parameters;
}

}  // namespace chip
