#pragma once

// The QR code form of a SetupPayload: "MT:" followed by base-38 of the 88-bit packed payload
// (version 3 bits, vendor id 16, product id 16, commissioning flow 2, discovery capabilities 8,
// discriminator 12, passcode 27, padding 4; the first field in the lowest bits of the first byte).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "chip/core/chip_error.h"
#include "chip/setup_payload/setup_payload.h"

namespace chip {

inline constexpr std::string_view kQRCodePrefix = "MT:";
inline constexpr size_t kQRCodePackedBytes = 11;
// "MT:" and 19 base-38 characters.
inline constexpr size_t kQRCodeLength = 22;

class QRCodeSetupPayloadGenerator {
public:
    explicit QRCodeSetupPayloadGenerator(const SetupPayload& payload) : mPayload(payload) {}

    // Writes the code and a terminating NUL into `out` (at least kQRCodeLength + 1 bytes) and sets
    // `length` to the code's length. CHIP_ERROR_INVALID_ARGUMENT if the payload is not valid for a
    // QR code (see SetupPayload::isValidQRCodePayload).
    CHIP_ERROR payloadBase38Representation(std::span<char> out, size_t& length) const;
    CHIP_ERROR payloadBase38Representation(std::string& out) const;

private:
    SetupPayload mPayload;
};

class QRCodeSetupPayloadParser {
public:
    explicit QRCodeSetupPayloadParser(std::string_view code) : mCode(code) {}

    // Errors: CHIP_ERROR_INVALID_ARGUMENT (no "MT:" prefix, or fields a valid code cannot hold),
    // CHIP_ERROR_INVALID_STRING_LENGTH, CHIP_ERROR_INVALID_INTEGER_VALUE (a character outside the
    // base-38 alphabet). Codes that carry optional vendor data after the 88 bits are refused with
    // CHIP_ERROR_INVALID_STRING_LENGTH.
    CHIP_ERROR populatePayload(SetupPayload& payload) const;

private:
    std::string_view mCode;
};

}  // namespace chip
