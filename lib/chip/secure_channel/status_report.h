// StatusReport: general code, protocol (vendor id << 16 | protocol id), protocol code and
// optional protocol-specific data, all little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/core/chip_error.h"
#include "chip/core/types.h"
#include "chip/secure_channel/constants.h"

namespace chip::SecureChannel {

struct StatusReport {
    static constexpr size_t kFixedLength = 8;

    GeneralStatusCode generalCode = GeneralStatusCode::kSuccess;
    uint32_t protocolId = kProtocolId;  // vendor id in the upper 16 bits
    uint16_t protocolCode = 0;
    ByteSpan protocolData;  // points into the decoded buffer, or at caller-owned bytes to encode

    static StatusReport SecureChannel(GeneralStatusCode general, ProtocolStatusCode code) {
        StatusReport report;
        report.generalCode = general;
        report.protocolCode = static_cast<uint16_t>(code);
        return report;
    }

    bool IsSecureChannel() const { return protocolId == kProtocolId; }
    bool Is(GeneralStatusCode general, ProtocolStatusCode code) const {
        return IsSecureChannel() && generalCode == general &&
               protocolCode == static_cast<uint16_t>(code);
    }

    size_t EncodedLength() const { return kFixedLength + protocolData.size(); }
    // Writes the report to the start of `out`; `written` receives its length.
    CHIP_ERROR Encode(MutableByteSpan out, size_t& written) const;
    // Reads a report; the protocol data is what follows the fixed part and stays in `in`.
    static CHIP_ERROR Decode(ByteSpan in, StatusReport& out);
};

}  // namespace chip::SecureChannel
