/*
 * Supplies device attestation material. The DAC, PAI and certification declaration are loaded from
 * items of the Matter attestation key type into caller buffers. Signing goes through
 * SignWithECDSA256Key, which is given the key type and item number rather than the key's bytes.
 * Firmware information is reported as an empty span. One static instance is returned by
 * GetDeviceAttestationCredentialsProvider.
 */
#include "pyx_device_attestation_creds_provider.h"

#include "crypto_storage.h"

namespace chip::Credentials::PYX {
namespace {

// Item numbers within the attestation key type. Each getter below names one of them.
enum AttestationItem : uint32_t {
    kAttestationKey = 0,
    kDeviceAttestationCert = 1,
    kProductAttestationIntermediateCert = 2,
    kCertificationDeclaration = 3,
};

constexpr KiroHalCryptoKeyType kAttestation = KiroHalCryptoKeyTypeMatterAttestation;

}  // namespace

CHIP_ERROR PYXDACProvider::GetCertificationDeclaration(MutableByteSpan& outBuffer) {
    return DeviceLayer::PYX::LoadCryptoStorageKey(kAttestation, kCertificationDeclaration,
                                                  outBuffer);
}

CHIP_ERROR PYXDACProvider::GetFirmwareInformation(MutableByteSpan& outBuffer) {
    // first(0) keeps the caller's memory but sets the size to zero. The caller gets success with
    // no data.
    outBuffer = outBuffer.first(0);
    return CHIP_NO_ERROR;
}

CHIP_ERROR PYXDACProvider::GetDeviceAttestationCert(MutableByteSpan& outBuffer) {
    return DeviceLayer::PYX::LoadCryptoStorageKey(kAttestation, kDeviceAttestationCert, outBuffer);
}

CHIP_ERROR PYXDACProvider::GetProductAttestationIntermediateCert(MutableByteSpan& outBuffer) {
    return DeviceLayer::PYX::LoadCryptoStorageKey(kAttestation, kProductAttestationIntermediateCert,
                                                  outBuffer);
}

CHIP_ERROR PYXDACProvider::SignWithDeviceAttestationKey(const ByteSpan& messageToSign,
                                                        MutableByteSpan& outSignBuffer) {
    // Only the key type and item number are passed, so the private key's bytes never pass through
    // this code.
    return DeviceLayer::PYX::SignWithECDSA256Key(kAttestation, kAttestationKey, messageToSign,
                                                 outSignBuffer);
}

PYXDACProvider* GetDeviceAttestationCredentialsProvider() {
    static PYXDACProvider provider;
    return &provider;
}

}  // namespace chip::Credentials::PYX
