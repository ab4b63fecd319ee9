#pragma once
// Setup passcode, discriminator and SPAKE2+ parameters from the factory items (key type
// KiroHalCryptoKeyTypeMatterSetup). They cannot be changed from Matter.
#include "chip/device_layer/commissionable_data_provider.h"

namespace chip::DeviceLayer {

class CommissionableDataProviderImpl final : public CommissionableDataProvider {
public:
    CHIP_ERROR GetSetupDiscriminator(uint16_t& setupDiscriminator) override;
    CHIP_ERROR SetSetupDiscriminator(uint16_t setupDiscriminator) override;
    CHIP_ERROR GetSpake2pIterationCount(uint32_t& iterationCount) override;
    CHIP_ERROR GetSpake2pSalt(MutableByteSpan& saltBuf) override;
    CHIP_ERROR GetSpake2pVerifier(MutableByteSpan& verifierBuf, size_t& outVerifierLen) override;
    CHIP_ERROR GetSetupPasscode(uint32_t& setupPasscode) override;
    CHIP_ERROR SetSetupPasscode(uint32_t setupPasscode) override;
};

namespace PYX {
CommissionableDataProviderImpl* GetCommissionableDataProvider();
}  // namespace PYX

}  // namespace chip::DeviceLayer
