// Certificates from the network: any bytes as a Matter TLV certificate and as an X.509 one.
// Whatever decodes must convert to the other form and back to the same bytes (DER is canonical),
// and chain validation must never crash whatever sits in the root, ICAC and NOC positions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "chip/credentials/chip_cert.h"

namespace {

using namespace chip;
using namespace chip::Credentials;

void CheckTlvRoundTrip(ByteSpan input) {
    uint8_t der[kMaxDERCertLength];
    size_t derLength = 0;
    if (ConvertChipCertToX509Cert(input, der, derLength) != CHIP_NO_ERROR) {
        return;
    }
    uint8_t tlv[kMaxCHIPCertLength];
    size_t tlvLength = 0;
    if (ConvertX509CertToChipCert(ByteSpan(der, derLength), tlv, tlvLength) != CHIP_NO_ERROR) {
        abort();  // our own DER must read back
    }
    uint8_t der2[kMaxDERCertLength];
    size_t der2Length = 0;
    if (ConvertChipCertToX509Cert(ByteSpan(tlv, tlvLength), der2, der2Length) != CHIP_NO_ERROR ||
        der2Length != derLength || std::memcmp(der, der2, derLength) != 0) {
        abort();
    }
}

void CheckX509(ByteSpan input) {
    uint8_t tlv[kMaxCHIPCertLength];
    size_t tlvLength = 0;
    if (ConvertX509CertToChipCert(input, tlv, tlvLength) != CHIP_NO_ERROR) {
        return;
    }
    uint8_t der[kMaxDERCertLength];
    size_t derLength = 0;
    if (ConvertChipCertToX509Cert(ByteSpan(tlv, tlvLength), der, derLength) != CHIP_NO_ERROR ||
        derLength != input.size() || std::memcmp(der, input.data(), derLength) != 0) {
        abort();  // accepted X.509 must be reproduced exactly
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteSpan input(data, size);
    CheckTlvRoundTrip(input);
    CheckX509(input);
    (void)ValidateChipRCAC(input);
    // Split the input in three for a chain: NOC | ICAC | RCAC.
    const size_t third = size / 3;
    ValidatedChain chain;
    (void)ValidateChipOperationalChain(input.first(third), input.subspan(third, third),
                                       input.subspan(2 * third), 0, chain);
    return 0;
}
