#pragma once

// The manual pairing code: 11 decimal digits (discriminator's upper 4 bits and passcode), or 21
// when the vendor and product ids follow for a flow other than the standard one; the last digit is
// a Verhoeff check digit.
//
//   digit 1      bit 2: vendor and product id present; bits 0-1: short discriminator bits 3-2
//   digits 2-6   passcode bits 0-13, short discriminator bits 1-0 in bits 14-15
//   digits 7-10  passcode bits 14-26
//   digits 11-20 vendor id, product id (5 digits each, 21-digit code only)
//   last digit   check digit

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "chip/core/chip_error.h"
#include "chip/setup_payload/setup_payload.h"

namespace chip {

inline constexpr size_t kManualSetupShortCodeLength = 11;
inline constexpr size_t kManualSetupLongCodeLength = 21;

class ManualSetupPayloadGenerator {
public:
    explicit ManualSetupPayloadGenerator(const SetupPayload& payload) : mPayload(payload) {}

    // An 11-digit code even for a non-standard flow.
    void SetForceShortCode(bool forceShort) { mForceShortCode = forceShort; }

    // Writes the digits and a terminating NUL into `out` (at least kManualSetupLongCodeLength + 1
    // bytes for a long code) and sets `length`. CHIP_ERROR_INVALID_ARGUMENT if the payload is not
    // valid for a manual code (see SetupPayload::isValidManualCode).
    CHIP_ERROR payloadDecimalStringRepresentation(std::span<char> out, size_t& length) const;
    CHIP_ERROR payloadDecimalStringRepresentation(std::string& out) const;

private:
    SetupPayload mPayload;
    bool mForceShortCode = false;
};

class ManualSetupPayloadParser {
public:
    // Dashes between digits, as codes are often printed ("3497-011-2332"), are ignored.
    explicit ManualSetupPayloadParser(std::string_view code) : mCode(code) {}

    // Fills the discriminator (short), passcode and, for a 21-digit code, vendor and product id
    // with commissioningFlow kCustom. Errors: CHIP_ERROR_INVALID_STRING_LENGTH,
    // CHIP_ERROR_INVALID_INTEGER_VALUE (a non-digit or a field out of range),
    // CHIP_ERROR_INTEGRITY_CHECK_FAILED (wrong check digit), CHIP_ERROR_INVALID_ARGUMENT (an
    // invalid passcode).
    CHIP_ERROR populatePayload(SetupPayload& payload) const;

private:
    std::string_view mCode;
};

}  // namespace chip
