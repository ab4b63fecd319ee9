#pragma once
// Device attestation from the factory items (key type KiroHalCryptoKeyTypeMatterAttestation):
// DAC, PAI and certification declaration as stored, and signatures made by the crypto engine
// with the stored attestation key, which is never copied out.
#include "chip/device_layer/device_attestation_credentials_provider.h"

namespace chip::Credentials::PYX {

class PYXDACProvider final : public DeviceAttestationCredentialsProvider {
public:
    CHIP_ERROR GetCertificationDeclaration(MutableByteSpan& outBuffer) override;
    // No firmware information: success, empty.
    CHIP_ERROR GetFirmwareInformation(MutableByteSpan& outBuffer) override;
    CHIP_ERROR GetDeviceAttestationCert(MutableByteSpan& outBuffer) override;
    CHIP_ERROR GetProductAttestationIntermediateCert(MutableByteSpan& outBuffer) override;
    CHIP_ERROR SignWithDeviceAttestationKey(const ByteSpan& messageToSign,
                                            MutableByteSpan& outSignBuffer) override;
};

PYXDACProvider* GetDeviceAttestationCredentialsProvider();

}  // namespace chip::Credentials::PYX
