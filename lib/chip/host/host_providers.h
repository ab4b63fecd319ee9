// The four identity providers on a host, filled from the device app's options and files (test
// credentials from host/matter_creds): setup data, attestation material and key, descriptive
// identity, labels and locales. Host programs and tests only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chip/crypto/p256.h"
#include "chip/crypto/spake2p.h"
#include "chip/device_layer/commissionable_data_provider.h"
#include "chip/device_layer/device_attestation_credentials_provider.h"
#include "chip/device_layer/device_info_provider.h"
#include "chip/device_layer/device_instance_info_provider.h"

namespace chip::DeviceLayer {

class HostCommissionableDataProvider final : public CommissionableDataProvider {
public:
    // Computes the SPAKE2+ verifier from the passcode (the device never needs it otherwise).
    // Salt 16-32 bytes, 1000-100000 iterations, a valid passcode, a 12-bit discriminator.
    CHIP_ERROR Init(uint32_t passcode, uint16_t discriminator, uint32_t iterations, ByteSpan salt);

    CHIP_ERROR GetSetupDiscriminator(uint16_t& setupDiscriminator) override;
    CHIP_ERROR SetSetupDiscriminator(uint16_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetSpake2pIterationCount(uint32_t& iterationCount) override;
    CHIP_ERROR GetSpake2pSalt(MutableByteSpan& saltBuf) override;
    CHIP_ERROR GetSpake2pVerifier(MutableByteSpan& verifierBuf, size_t& outVerifierLen) override;
    CHIP_ERROR GetSetupPasscode(uint32_t& setupPasscode) override;
    CHIP_ERROR SetSetupPasscode(uint32_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }

private:
    bool mInitialized = false;
    uint32_t mPasscode = 0;
    uint16_t mDiscriminator = 0;
    uint32_t mIterations = 0;
    std::vector<uint8_t> mSalt;
    uint8_t mVerifier[Crypto::kSpake2p_VerifierSerialized_Length] = {};
};

class HostDeviceAttestationCredentialsProvider final
    : public Credentials::DeviceAttestationCredentialsProvider {
public:
    // `dacKey` is the DAC's private key: DER (SEC1 or PKCS#8) or PEM, or 97 raw bytes (public key
    // then private scalar). CHIP_ERROR_INVALID_ARGUMENT when it cannot be read or is not P-256.
    CHIP_ERROR Init(std::vector<uint8_t> dac, std::vector<uint8_t> pai,
                    std::vector<uint8_t> certificationDeclaration,
                    const std::vector<uint8_t>& dacKey);

    CHIP_ERROR GetCertificationDeclaration(MutableByteSpan& outBuffer) override;
    CHIP_ERROR GetFirmwareInformation(MutableByteSpan& outBuffer) override;
    CHIP_ERROR GetDeviceAttestationCert(MutableByteSpan& outBuffer) override;
    CHIP_ERROR GetProductAttestationIntermediateCert(MutableByteSpan& outBuffer) override;
    CHIP_ERROR SignWithDeviceAttestationKey(const ByteSpan& messageToSign,
                                            MutableByteSpan& outSignBuffer) override;

private:
    std::vector<uint8_t> mDac;
    std::vector<uint8_t> mPai;
    std::vector<uint8_t> mCd;
    Crypto::P256Keypair mKey;
    bool mHasKey = false;
};

class HostDeviceInstanceInfoProvider final : public DeviceInstanceInfoProvider {
public:
    struct Identity {
        uint16_t vendorId = 0xFFF1;
        uint16_t productId = 0x8000;
        std::string vendorName = "K40";
        std::string productName = "K40 plug";
        std::string partNumber = "K40-PLUG";
        std::string productUrl = "https://example.com/k40";
        std::string productLabel = "K40 plug";
        std::string serialNumber = "K40-0001";
        uint16_t year = 2025;
        uint8_t month = 1;
        uint8_t day = 1;
        uint16_t hardwareVersion = 1;
        std::string hardwareVersionString = "1.0";
    };

    void Init(const Identity& identity) { mIdentity = identity; }

    CHIP_ERROR GetVendorName(char* buf, size_t bufSize) override;
    CHIP_ERROR GetVendorId(uint16_t& vendorId) override;
    CHIP_ERROR GetProductName(char* buf, size_t bufSize) override;
    CHIP_ERROR GetProductId(uint16_t& productId) override;
    CHIP_ERROR GetPartNumber(char* buf, size_t bufSize) override;
    CHIP_ERROR GetProductURL(char* buf, size_t bufSize) override;
    CHIP_ERROR GetProductLabel(char* buf, size_t bufSize) override;
    CHIP_ERROR GetSerialNumber(char* buf, size_t bufSize) override;
    CHIP_ERROR GetManufacturingDate(uint16_t& year, uint8_t& month, uint8_t& day) override;
    CHIP_ERROR GetHardwareVersion(uint16_t& hardwareVersion) override;
    CHIP_ERROR GetHardwareVersionString(char* buf, size_t bufSize) override;
    CHIP_ERROR GetRotatingDeviceIdUniqueId(MutableByteSpan& uniqueIdSpan) override;

private:
    Identity mIdentity;
};

// User labels in the storage delegate ("g/userlbl/<endpoint>" holds the count, ".../<index>" a
// TLV structure {0: label, 1: value}); no fixed labels; locales en-US, zh-CN, ru-RU; Gregorian.
class HostDeviceInfoProvider final : public DeviceInfoProvider {
public:
    FixedLabelIterator* IterateFixedLabel(EndpointId endpoint) override;
    UserLabelIterator* IterateUserLabel(EndpointId endpoint) override;
    SupportedLocalesIterator* IterateSupportedLocales() override;
    SupportedCalendarTypesIterator* IterateSupportedCalendarTypes() override;

protected:
    CHIP_ERROR SetUserLabelAt(EndpointId endpoint, size_t index,
                              const UserLabelType& userLabel) override;
    CHIP_ERROR DeleteUserLabelAt(EndpointId endpoint, size_t index) override;
    CHIP_ERROR SetUserLabelLength(EndpointId endpoint, size_t val) override;
    CHIP_ERROR GetUserLabelLength(EndpointId endpoint, size_t& val) override;

private:
    friend class UserLabelIteratorImpl;
    CHIP_ERROR ReadUserLabel(EndpointId endpoint, size_t index, char* label, char* value);
};

}  // namespace chip::DeviceLayer
