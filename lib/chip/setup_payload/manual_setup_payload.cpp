/*
 * Builds and parses the decimal manual pairing code. The generator splits the short discriminator
 * and passcode across fixed-width decimal chunks, adds vendor and product id for a non-standard
 * flow unless forced short, then appends a Verhoeff check digit. The parser strips dashes, infers
 * the code length from the first digit's flag bit, verifies the check digit and reverses the same
 * bit split. Both directions use the same Chunk constants, so their widths and limits stay in
 * step.
 */
#include "chip/setup_payload/manual_setup_payload.h"

#include <array>
#include <cstdint>
#include <optional>

#include "chip/setup_payload/verhoeff.h"

namespace chip {

namespace {

constexpr uint32_t kVidPidPresentBit = 1u << 2;
constexpr unsigned kPasscodeLowBits = 14;
constexpr uint32_t kPasscodeLowMask = (1u << kPasscodeLowBits) - 1;
constexpr unsigned kShortDiscriminatorLowBits = 2;
constexpr uint32_t kShortDiscriminatorLowMask = (1u << kShortDiscriminatorLowBits) - 1;

// Each chunk has a width in decimal digits and the largest value it may hold; the parser rejects a
// chunk above max, such as a first digit of 8 or 9.
struct Chunk {
    size_t digits;
    uint32_t max;
};
constexpr Chunk kFirstChunk{1, 7};
constexpr Chunk kSecondChunk{5, 0xFFFF};
constexpr Chunk kThirdChunk{4, (1u << (SetupPayload::kSetupPINCodeBits - kPasscodeLowBits)) - 1};
constexpr Chunk kIdChunk{5, 0xFFFF};

// Appends `value` as exactly `chunk.digits` decimal digits.
void PutDigits(uint32_t value, const Chunk& chunk, std::span<char> out, size_t& pos) {
    for (size_t i = chunk.digits; i-- > 0;) {
        out[pos + i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    pos += chunk.digits;
}

// Reads chunk.digits characters as decimal and advances pos even when the value is out of range;
// the parser calls it only after checking that every character is a digit and that the length fits
// all chunks.
std::optional<uint32_t> TakeDigits(std::string_view digits, const Chunk& chunk, size_t& pos) {
    uint32_t value = 0;
    for (size_t i = 0; i < chunk.digits; ++i) {
        value = value * 10 + static_cast<uint32_t>(digits[pos + i] - '0');
    }
    pos += chunk.digits;
    if (value > chunk.max) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

CHIP_ERROR ManualSetupPayloadGenerator::payloadDecimalStringRepresentation(std::span<char> out,
                                                                           size_t& length) const {
    if (!mPayload.isValidManualCode()) {
        return CHIP_ERROR_INVALID_ARGUMENT;
    }
    // A standard flow always gets the 11-digit code, since that form carries no vendor or product
    // id.
    bool withIds = mPayload.commissioningFlow != CommissioningFlow::kStandard && !mForceShortCode;
    size_t codeLength = withIds ? kManualSetupLongCodeLength : kManualSetupShortCodeLength;
    if (out.size() < codeLength + 1) {
        return CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    uint32_t shortDiscriminator = mPayload.discriminator.GetShortValue();
    uint32_t passcode = mPayload.setUpPINCode;
    size_t pos = 0;
    // With short discriminator 11 and passcode 20202021 in a standard flow, the first digit is
    // 11>>2 = 2, the second chunk is 549 | (3<<14) = 49701, and the third chunk is 20202021>>14 =
    // 1233. That gives "2497011233" before the check digit.
    PutDigits(
        (withIds ? kVidPidPresentBit : 0) | (shortDiscriminator >> kShortDiscriminatorLowBits),
        kFirstChunk, out, pos);
    PutDigits((passcode & kPasscodeLowMask) |
                  ((shortDiscriminator & kShortDiscriminatorLowMask) << kPasscodeLowBits),
              kSecondChunk, out, pos);
    PutDigits(passcode >> kPasscodeLowBits, kThirdChunk, out, pos);
    if (withIds) {
        PutDigits(mPayload.vendorID, kIdChunk, out, pos);
        PutDigits(mPayload.productID, kIdChunk, out, pos);
    }
    // The check digit is computed over the pos digits just written and lands at codeLength - 1;
    // the NUL after it is why out needs codeLength + 1 chars.
    out[pos] = *VerhoeffComputeCheckChar(std::string_view(out.data(), pos));
    out[codeLength] = '\0';
    length = codeLength;
    return CHIP_NO_ERROR;
}

CHIP_ERROR ManualSetupPayloadGenerator::payloadDecimalStringRepresentation(std::string& out) const {
    std::array<char, kManualSetupLongCodeLength + 1> buffer;
    size_t length = 0;
    CHIP_ERROR err = payloadDecimalStringRepresentation(buffer, length);
    if (err == CHIP_NO_ERROR) {
        out.assign(buffer.data(), length);
    }
    return err;
}

CHIP_ERROR ManualSetupPayloadParser::populatePayload(SetupPayload& payload) const {
    std::array<char, kManualSetupLongCodeLength> buffer;
    size_t count = 0;
    for (char c : mCode) {
        if (c == '-') {
            continue;
        }
        if (c < '0' || c > '9') {
            return CHIP_ERROR_INVALID_INTEGER_VALUE;
        }
        // At most 21 digits are kept; any more is a length error, raised even before the flag
        // digit is read.
        if (count == buffer.size()) {
            return CHIP_ERROR_INVALID_STRING_LENGTH;
        }
        buffer[count++] = c;
    }
    std::string_view digits(buffer.data(), count);
    if (digits.empty()) {
        return CHIP_ERROR_INVALID_STRING_LENGTH;
    }
    // Bit 2 of the first digit selects 21 versus 11 digits, so a first digit from 4 to 7 requires
    // the long form.
    bool withIds = ((digits[0] - '0') & kVidPidPresentBit) != 0;
    if (digits.size() != (withIds ? kManualSetupLongCodeLength : kManualSetupShortCodeLength)) {
        return CHIP_ERROR_INVALID_STRING_LENGTH;
    }
    if (!VerhoeffValidateCheckChar(digits)) {
        return CHIP_ERROR_INTEGRITY_CHECK_FAILED;
    }
    size_t pos = 0;
    std::optional<uint32_t> first = TakeDigits(digits, kFirstChunk, pos);
    std::optional<uint32_t> second = TakeDigits(digits, kSecondChunk, pos);
    std::optional<uint32_t> third = TakeDigits(digits, kThirdChunk, pos);
    if (!first || !second || !third) {
        return CHIP_ERROR_INVALID_INTEGER_VALUE;
    }
    SetupPayload result;
    // Reverses the generator's split. The passcode takes the low 14 bits of the second chunk plus
    // the third chunk shifted up. The short discriminator takes the first digit without its flag
    // bit as its high two bits and the second chunk's bits 14-15 as its low two.
    result.setUpPINCode = (*second & kPasscodeLowMask) | (*third << kPasscodeLowBits);
    result.discriminator.SetShortValue(
        static_cast<uint8_t>(((*first & ~kVidPidPresentBit) << kShortDiscriminatorLowBits) |
                             (*second >> kPasscodeLowBits)));
    if (withIds) {
        std::optional<uint32_t> vendor = TakeDigits(digits, kIdChunk, pos);
        std::optional<uint32_t> product = TakeDigits(digits, kIdChunk, pos);
        if (!vendor || !product) {
            return CHIP_ERROR_INVALID_INTEGER_VALUE;
        }
        result.vendorID = static_cast<uint16_t>(*vendor);
        result.productID = static_cast<uint16_t>(*product);
        // The long code records only that the flow is not standard, so the parser sets kCustom.
        result.commissioningFlow = CommissioningFlow::kCustom;
    }
    if (!SetupPayload::IsValidSetupPIN(result.setUpPINCode)) {
        return CHIP_ERROR_INVALID_ARGUMENT;
    }
    // payload is untouched on every error path, because result is copied out only here.
    payload = result;
    return CHIP_NO_ERROR;
}

}  // namespace chip
