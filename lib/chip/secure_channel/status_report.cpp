/*
 * Encodes and decodes a StatusReport as an 8-byte little-endian fixed part followed by the
 * protocol data. The fixed part holds the general code, the protocol id as two 16-bit halves, and
 * the protocol code. Decode does not copy the data: out.protocolData points into the caller's
 * buffer, which must outlive the report.
 */
#include "chip/secure_channel/status_report.h"

#include <cstring>

namespace chip::SecureChannel {
namespace {

// Low byte first: 0x1234 is stored as 0x34 then 0x12.
void Put16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

uint16_t Get16(const uint8_t* in) {
    return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

}  // namespace

CHIP_ERROR StatusReport::Encode(MutableByteSpan out, size_t& written) const {
    VerifyOrReturnError(out.size() >= EncodedLength(), CHIP_ERROR_BUFFER_TOO_SMALL);
    Put16(out.data(), static_cast<uint16_t>(generalCode));
    Put16(out.data() + 2, static_cast<uint16_t>(protocolId));
    Put16(out.data() + 4, static_cast<uint16_t>(protocolId >> 16));
    Put16(out.data() + 6, protocolCode);
    if (!protocolData.empty()) {
        memcpy(out.data() + kFixedLength, protocolData.data(), protocolData.size());
    }
    written = EncodedLength();
    return CHIP_NO_ERROR;
}

CHIP_ERROR StatusReport::Decode(ByteSpan in, StatusReport& out) {
    VerifyOrReturnError(in.size() >= kFixedLength, CHIP_ERROR_INVALID_MESSAGE_LENGTH);
    out.generalCode = static_cast<GeneralStatusCode>(Get16(in.data()));
    // Bytes 2..3 give the low half and bytes 4..5 the upper (vendor) half, mirroring Encode's two
    // Put16 calls; bytes 01 00 02 00 give 0x00020001.
    out.protocolId = static_cast<uint32_t>(Get16(in.data() + 2)) |
                     (static_cast<uint32_t>(Get16(in.data() + 4)) << 16);
    out.protocolCode = Get16(in.data() + 6);
    // Whatever follows the fixed eight bytes, possibly nothing.
    out.protocolData = in.subspan(kFixedLength);
    return CHIP_NO_ERROR;
}

}  // namespace chip::SecureChannel
