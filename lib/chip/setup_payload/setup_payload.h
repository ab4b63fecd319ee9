#pragma once

// The onboarding payload a device prints on its label: what a commissioner needs to find the
// device and prove it holds the passcode. Encoded as a QR code ("MT:...") or a manual pairing code.

#include <cstdint>
#include <optional>

namespace chip {

enum class CommissioningFlow : uint8_t {
    kStandard = 0,            // commissionable as soon as it is powered
    kUserActionRequired = 1,  // the user must do something (press a button) first
    kCustom = 2,              // the vendor's own instructions
};

enum class RendezvousInformationFlag : uint8_t {
    kNone = 0,
    kSoftAP = 1 << 0,
    kBLE = 1 << 1,
    kOnNetwork = 1 << 2,
    kWiFiPAF = 1 << 3,
};

// The discovery capabilities bit map of the QR code.
class RendezvousInformationFlags {
public:
    static constexpr uint8_t kKnownBits = 0x0F;

    constexpr RendezvousInformationFlags() = default;
    constexpr explicit RendezvousInformationFlags(uint8_t raw) : mRaw(raw) {}
    constexpr RendezvousInformationFlags(RendezvousInformationFlag flag)
        : mRaw(static_cast<uint8_t>(flag)) {}

    constexpr bool Has(RendezvousInformationFlag flag) const {
        return (mRaw & static_cast<uint8_t>(flag)) != 0;
    }
    constexpr RendezvousInformationFlags& Set(RendezvousInformationFlag flag) {
        mRaw = static_cast<uint8_t>(mRaw | static_cast<uint8_t>(flag));
        return *this;
    }
    constexpr uint8_t Raw() const { return mRaw; }
    constexpr bool operator==(const RendezvousInformationFlags&) const = default;

private:
    uint8_t mRaw = 0;
};

// A 12-bit discriminator, or only its upper 4 bits when it came from a manual pairing code.
class SetupDiscriminator {
public:
    static constexpr uint16_t kLongMax = 0xFFF;
    static constexpr uint8_t kShortMax = 0xF;
    static constexpr unsigned kShortShift = 8;

    constexpr void SetLongValue(uint16_t value) {
        mValue = value;
        mIsShort = false;
    }
    constexpr void SetShortValue(uint8_t value) {
        mValue = value;
        mIsShort = true;
    }
    constexpr bool IsShortDiscriminator() const { return mIsShort; }
    // Meaningful only for a long discriminator.
    constexpr uint16_t GetLongValue() const { return mValue; }
    constexpr uint8_t GetShortValue() const {
        return static_cast<uint8_t>(mIsShort ? mValue : mValue >> kShortShift);
    }
    constexpr bool IsValid() const { return mValue <= (mIsShort ? kShortMax : kLongMax); }
    // Whether a device advertising `longValue` may be the one this discriminator names.
    constexpr bool MatchesLongValue(uint16_t longValue) const {
        return mIsShort ? (longValue >> kShortShift) == mValue : longValue == mValue;
    }
    constexpr bool operator==(const SetupDiscriminator&) const = default;

private:
    uint16_t mValue = 0;
    bool mIsShort = false;
};

struct SetupPayload {
    static constexpr uint32_t kSetupPINCodeMax = 99999998;
    static constexpr unsigned kSetupPINCodeBits = 27;

    uint8_t version = 0;
    uint16_t vendorID = 0;
    uint16_t productID = 0;
    CommissioningFlow commissioningFlow = CommissioningFlow::kStandard;
    // Absent in a payload read from a manual pairing code, which does not carry it.
    std::optional<RendezvousInformationFlags> rendezvousInformation;
    SetupDiscriminator discriminator;
    uint32_t setUpPINCode = 0;

    // Passcodes that are trivially guessed are refused: 0, repeated digits, the two sequences,
    // and anything beyond 99999998.
    static bool IsValidSetupPIN(uint32_t passcode);

    bool isValidQRCodePayload() const;
    bool isValidManualCode() const;

    bool operator==(const SetupPayload&) const = default;
};

}  // namespace chip
