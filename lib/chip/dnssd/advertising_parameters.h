#pragma once

// What a device advertises as a commissionable node (`_matterc._udp`).

#include <cstdint>
#include <optional>
#include <string_view>

#include "chip/core/types.h"
#include "chip/system/clock.h"

namespace chip::Dnssd {

inline constexpr uint16_t kDefaultMatterPort = 5540;

enum class CommissioningMode : uint8_t {
    kDisabled = 0,         // not in a commissioning window (extended discovery)
    kEnabledBasic = 1,     // window opened by the device itself (passcode on the label)
    kEnabledEnhanced = 2,  // window opened by an administrator (passcode given out of band)
};

// Message reliability intervals the device tells its peers (TXT keys SII, SAI, SAT); filled
// from the messaging layer's configuration, e.g.
// MrpIntervals{cfg.idleRetransTimeout, cfg.activeRetransTimeout, cfg.activeThresholdTime}.
struct MrpIntervals {
    std::optional<System::Clock::Milliseconds32> idleRetransTimeout;    // at most one hour
    std::optional<System::Clock::Milliseconds32> activeRetransTimeout;  // at most one hour
    std::optional<System::Clock::Milliseconds32> activeThresholdTime;   // at most 65535 ms
};

// Builder-style setters, as commissioning code fills them from the device's configuration.
// String values are copied by Advertiser::Advertise; they need only outlive that call.
class CommissionAdvertisingParameters {
public:
    static constexpr size_t kMaxDeviceNameLength = 32;
    static constexpr size_t kMaxPairingInstructionLength = 128;

    CommissionAdvertisingParameters& SetPort(uint16_t port) {
        mPort = port;
        return *this;
    }
    // The host name is the MAC address (6 bytes) or EUI-64 (8 bytes) in upper-case hex.
    CommissionAdvertisingParameters& SetMac(ByteSpan mac) {
        mMac = mac;
        return *this;
    }
    // 12 bits. The short discriminator (`_S` subtype) is its upper four bits.
    CommissionAdvertisingParameters& SetLongDiscriminator(uint16_t discriminator) {
        mLongDiscriminator = discriminator;
        return *this;
    }
    CommissionAdvertisingParameters& SetVendorId(std::optional<uint16_t> vendorId) {
        mVendorId = vendorId;
        return *this;
    }
    // Advertised only together with a vendor id ("VP=vid+pid").
    CommissionAdvertisingParameters& SetProductId(std::optional<uint16_t> productId) {
        mProductId = productId;
        return *this;
    }
    CommissionAdvertisingParameters& SetCommissioningMode(CommissioningMode mode) {
        mCommissioningMode = mode;
        return *this;
    }
    CommissionAdvertisingParameters& SetDeviceType(std::optional<uint32_t> deviceType) {
        mDeviceType = deviceType;
        return *this;
    }
    CommissionAdvertisingParameters& SetDeviceName(std::optional<std::string_view> name) {
        mDeviceName = name;
        return *this;
    }
    CommissionAdvertisingParameters& SetLocalMRPConfig(const MrpIntervals& intervals) {
        mMrp = intervals;
        return *this;
    }
    // TXT key T: the TCP support bit map (bit 1 client, bit 2 server).
    CommissionAdvertisingParameters& SetTcpSupportModes(std::optional<uint8_t> modes) {
        mTcpSupportModes = modes;
        return *this;
    }
    CommissionAdvertisingParameters& SetPairingHint(std::optional<uint16_t> hint) {
        mPairingHint = hint;
        return *this;
    }
    CommissionAdvertisingParameters& SetPairingInstruction(
        std::optional<std::string_view> instruction) {
        mPairingInstruction = instruction;
        return *this;
    }

    uint16_t GetPort() const { return mPort; }
    ByteSpan GetMac() const { return mMac; }
    uint16_t GetLongDiscriminator() const { return mLongDiscriminator; }
    uint8_t GetShortDiscriminator() const { return static_cast<uint8_t>(mLongDiscriminator >> 8); }
    std::optional<uint16_t> GetVendorId() const { return mVendorId; }
    std::optional<uint16_t> GetProductId() const { return mProductId; }
    CommissioningMode GetCommissioningMode() const { return mCommissioningMode; }
    std::optional<uint32_t> GetDeviceType() const { return mDeviceType; }
    std::optional<std::string_view> GetDeviceName() const { return mDeviceName; }
    const MrpIntervals& GetLocalMRPConfig() const { return mMrp; }
    std::optional<uint8_t> GetTcpSupportModes() const { return mTcpSupportModes; }
    std::optional<uint16_t> GetPairingHint() const { return mPairingHint; }
    std::optional<std::string_view> GetPairingInstruction() const { return mPairingInstruction; }

private:
    uint16_t mPort = kDefaultMatterPort;
    ByteSpan mMac;
    uint16_t mLongDiscriminator = 0;
    std::optional<uint16_t> mVendorId;
    std::optional<uint16_t> mProductId;
    CommissioningMode mCommissioningMode = CommissioningMode::kEnabledBasic;
    std::optional<uint32_t> mDeviceType;
    std::optional<std::string_view> mDeviceName;
    MrpIntervals mMrp;
    std::optional<uint8_t> mTcpSupportModes;
    std::optional<uint16_t> mPairingHint;
    std::optional<std::string_view> mPairingInstruction;
};

}  // namespace chip::Dnssd
