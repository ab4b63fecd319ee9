/*
 * Converts a setup payload to and from the QR text, which is the prefix followed by the base-38
 * encoding of a fixed-size packed bit record. Pack writes version, vendor id, product id, flow,
 * rendezvous flags, long discriminator, passcode and zero padding in that order, each field least
 * significant bit first. Unpack reads the fields back in the same order, so the two field lists
 * must change together. Generation validates the payload first. Parsing checks the prefix, exact
 * length, base-38 digits, padding and payload validity, and copies out only when all of these
 * pass.
 */
#include "chip/setup_payload/qr_code_setup_payload.h"

#include <array>
#include <cstdint>

#include "chip/setup_payload/base38.h"

namespace chip {

namespace {

constexpr unsigned kVersionBits = 3;
constexpr unsigned kVendorIdBits = 16;
constexpr unsigned kProductIdBits = 16;
constexpr unsigned kFlowBits = 2;
constexpr unsigned kRendezvousBits = 8;
constexpr unsigned kDiscriminatorBits = 12;
constexpr unsigned kPaddingBits = 4;

using PackedPayload = std::array<uint8_t, kQRCodePackedBytes>;

// Appends fields bit by bit, starting from the LSB of each byte; mBytes starts zeroed, so only 1
// bits need writing, and mBit carries the position across Put calls.
class BitPacker {
public:
    void Put(uint32_t value, unsigned bits) {
        for (unsigned i = 0; i < bits; ++i, ++mBit) {
            if ((value >> i) & 1u) {
                mBytes[mBit / 8] = static_cast<uint8_t>(mBytes[mBit / 8] | (1u << (mBit % 8)));
            }
        }
    }
    const PackedPayload& Bytes() const { return mBytes; }

private:
    PackedPayload mBytes{};
    unsigned mBit = 0;
};

// Holds a reference to the packed bytes, so they must outlive the unpacker; mBit advances across
// Take calls exactly as BitPacker's did, so fields come back in packing order.
class BitUnpacker {
public:
    explicit BitUnpacker(const PackedPayload& bytes) : mBytes(bytes) {}
    uint32_t Take(unsigned bits) {
        uint32_t value = 0;
        for (unsigned i = 0; i < bits; ++i, ++mBit) {
            value |= static_cast<uint32_t>((mBytes[mBit / 8] >> (mBit % 8)) & 1u) << i;
        }
        return value;
    }

private:
    const PackedPayload& mBytes;
    unsigned mBit = 0;
};

PackedPayload Pack(const SetupPayload& payload) {
    BitPacker packer;
    packer.Put(payload.version, kVersionBits);
    packer.Put(payload.vendorID, kVendorIdBits);
    packer.Put(payload.productID, kProductIdBits);
    packer.Put(static_cast<uint32_t>(payload.commissioningFlow), kFlowBits);
    packer.Put(payload.rendezvousInformation->Raw(), kRendezvousBits);
    packer.Put(payload.discriminator.GetLongValue(), kDiscriminatorBits);
    packer.Put(payload.setUpPINCode, SetupPayload::kSetupPINCodeBits);
    // The padding is always written as zero; Unpack rejects a record whose padding bits are not
    // zero.
    packer.Put(0, kPaddingBits);
    return packer.Bytes();
}

// Fills `payload` from the packed bits; false if the padding is not zero.
bool Unpack(const PackedPayload& bytes, SetupPayload& payload) {
    BitUnpacker unpacker(bytes);
    payload.version = static_cast<uint8_t>(unpacker.Take(kVersionBits));
    payload.vendorID = static_cast<uint16_t>(unpacker.Take(kVendorIdBits));
    payload.productID = static_cast<uint16_t>(unpacker.Take(kProductIdBits));
    payload.commissioningFlow = static_cast<CommissioningFlow>(unpacker.Take(kFlowBits));
    payload.rendezvousInformation =
        RendezvousInformationFlags(static_cast<uint8_t>(unpacker.Take(kRendezvousBits)));
    payload.discriminator.SetLongValue(static_cast<uint16_t>(unpacker.Take(kDiscriminatorBits)));
    payload.setUpPINCode = unpacker.Take(SetupPayload::kSetupPINCodeBits);
    return unpacker.Take(kPaddingBits) == 0;
}

}  // namespace

CHIP_ERROR QRCodeSetupPayloadGenerator::payloadBase38Representation(std::span<char> out,
                                                                    size_t& length) const {
    if (!mPayload.isValidQRCodePayload()) {
        return CHIP_ERROR_INVALID_ARGUMENT;
    }
    if (out.size() < kQRCodeLength + 1) {
        return CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    // The prefix is copied without a terminator, and the base-38 text starts right after it. The
    // NUL goes at kQRCodeLength, which the size check above leaves room for.
    kQRCodePrefix.copy(out.data(), kQRCodePrefix.size());
    PackedPayload packed = Pack(mPayload);
    CHIP_ERROR err = Base38Encode(packed, out.subspan(kQRCodePrefix.size()));
    if (err != CHIP_NO_ERROR) {
        return err;
    }
    out[kQRCodeLength] = '\0';
    length = kQRCodeLength;
    return CHIP_NO_ERROR;
}

CHIP_ERROR QRCodeSetupPayloadGenerator::payloadBase38Representation(std::string& out) const {
    std::array<char, kQRCodeLength + 1> buffer;
    size_t length = 0;
    CHIP_ERROR err = payloadBase38Representation(buffer, length);
    if (err == CHIP_NO_ERROR) {
        out.assign(buffer.data(), length);
    }
    return err;
}

CHIP_ERROR QRCodeSetupPayloadParser::populatePayload(SetupPayload& payload) const {
    if (!mCode.starts_with(kQRCodePrefix)) {
        return CHIP_ERROR_INVALID_ARGUMENT;
    }
    std::string_view encoded = mCode.substr(kQRCodePrefix.size());
    // Requiring the exact encoded length here means Base38Decode fills packed completely, so the
    // decoded count it returns needs no further check.
    if (encoded.size() != Base38EncodedLength(kQRCodePackedBytes)) {
        return CHIP_ERROR_INVALID_STRING_LENGTH;
    }
    PackedPayload packed{};
    size_t decoded = 0;
    CHIP_ERROR err = Base38Decode(encoded, packed, decoded);
    if (err != CHIP_NO_ERROR) {
        return err;
    }
    SetupPayload result;
    // A record with nonzero padding, or one that unpacks into a payload failing validation, gets
    // the same error as a missing prefix.
    if (!Unpack(packed, result) || !result.isValidQRCodePayload()) {
        return CHIP_ERROR_INVALID_ARGUMENT;
    }
    payload = result;
    return CHIP_NO_ERROR;
}

}  // namespace chip
