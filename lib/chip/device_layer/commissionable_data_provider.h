// Where the setup code, discriminator and SPAKE2+ verifier come from (factory data).
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/core/chip_error.h"
#include "chip/core/types.h"

namespace chip::DeviceLayer {

class CommissionableDataProvider {
public:
    virtual ~CommissionableDataProvider() = default;

    virtual CHIP_ERROR GetSetupDiscriminator(uint16_t& setupDiscriminator) = 0;
    virtual CHIP_ERROR SetSetupDiscriminator(uint16_t setupDiscriminator) = 0;
    virtual CHIP_ERROR GetSpake2pIterationCount(uint32_t& iterationCount) = 0;
    // Fills `saltBuf` and shrinks it to the salt's length.
    virtual CHIP_ERROR GetSpake2pSalt(MutableByteSpan& saltBuf) = 0;
    // Fills `verifierBuf` (w0 || L, 97 bytes), shrinks it, and reports the length in
    // `outVerifierLen`.
    virtual CHIP_ERROR GetSpake2pVerifier(MutableByteSpan& verifierBuf, size_t& outVerifierLen) = 0;
    virtual CHIP_ERROR GetSetupPasscode(uint32_t& setupPasscode) = 0;
    virtual CHIP_ERROR SetSetupPasscode(uint32_t setupPasscode) = 0;
};

// nullptr until set; the server refuses to start without one.
CommissionableDataProvider* GetCommissionableDataProvider();
void SetCommissionableDataProvider(CommissionableDataProvider* provider);

}  // namespace chip::DeviceLayer
