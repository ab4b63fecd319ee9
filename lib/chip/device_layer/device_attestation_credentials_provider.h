// The device attestation material: DAC, PAI, certification declaration, and signing with the
// DAC's private key (which never leaves the provider).
#pragma once

#include "chip/core/chip_error.h"
#include "chip/core/types.h"

namespace chip::Credentials {

class DeviceAttestationCredentialsProvider {
public:
    virtual ~DeviceAttestationCredentialsProvider() = default;

    // Each fills the buffer and shrinks it to the length written.
    virtual CHIP_ERROR GetCertificationDeclaration(MutableByteSpan& outBuffer) = 0;
    virtual CHIP_ERROR GetFirmwareInformation(MutableByteSpan& outBuffer) = 0;
    virtual CHIP_ERROR GetDeviceAttestationCert(MutableByteSpan& outBuffer) = 0;
    virtual CHIP_ERROR GetProductAttestationIntermediateCert(MutableByteSpan& outBuffer) = 0;
    // ECDSA P-256 with SHA-256 over `messageToSign`; the signature in raw form (r || s, 64
    // bytes), `outSignBuffer` shrunk to 64.
    virtual CHIP_ERROR SignWithDeviceAttestationKey(const ByteSpan& messageToSign,
                                                    MutableByteSpan& outSignBuffer) = 0;
};

// nullptr until set.
DeviceAttestationCredentialsProvider* GetDeviceAttestationCredentialsProvider();
void SetDeviceAttestationCredentialsProvider(DeviceAttestationCredentialsProvider* provider);

}  // namespace chip::Credentials
