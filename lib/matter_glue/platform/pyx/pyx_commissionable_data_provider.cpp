/*
 * Serves the commissioning values (discriminator, passcode, and the SPAKE2+ salt, verifier and
 * iteration count) by reading numbered items of the Matter setup key type through the PYX
 * factory-item and crypto-storage loaders. Both setters return CHIP_ERROR_NOT_IMPLEMENTED, so
 * Matter cannot change these values. PYX::GetCommissionableDataProvider hands out one
 * function-local static instance.
 */
#include "pyx_commissionable_data_provider.h"

#include "crypto_storage.h"
#include "factory_items.h"

namespace chip::DeviceLayer {
namespace {

// Item numbers passed as the second argument of every load below. Changing a value makes its
// getter read a different stored item.
enum SetupItem : uint32_t {
    kSpake2pSalt = 0,
    kSpake2pVerifier = 1,
    kSpake2pIterationCount = 2,
    kSetupDiscriminator = 3,
    kSetupPasscode = 4,
};

constexpr KiroHalCryptoKeyType kSetup = KiroHalCryptoKeyTypeMatterSetup;

}  // namespace

CHIP_ERROR CommissionableDataProviderImpl::GetSetupDiscriminator(uint16_t& setupDiscriminator) {
    return PYX::LoadFactoryUint16(kSetup, kSetupDiscriminator, setupDiscriminator);
}

CHIP_ERROR CommissionableDataProviderImpl::SetSetupDiscriminator(uint16_t) {
    return CHIP_ERROR_NOT_IMPLEMENTED;
}

CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pIterationCount(uint32_t& iterationCount) {
    return PYX::LoadFactoryUint32(kSetup, kSpake2pIterationCount, iterationCount);
}

CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pSalt(MutableByteSpan& saltBuf) {
    return PYX::LoadCryptoStorageKey(kSetup, kSpake2pSalt, saltBuf);
}

CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pVerifier(MutableByteSpan& verifierBuf,
                                                              size_t& outVerifierLen) {
    // The loader is given the caller's span. outVerifierLen is then taken from the span's size, so
    // it reports whatever length the loader leaves the span at. On a failed load the error returns
    // before outVerifierLen is written.
    ReturnErrorOnFailure(PYX::LoadCryptoStorageKey(kSetup, kSpake2pVerifier, verifierBuf));
    outVerifierLen = verifierBuf.size();
    return CHIP_NO_ERROR;
}

CHIP_ERROR CommissionableDataProviderImpl::GetSetupPasscode(uint32_t& setupPasscode) {
    return PYX::LoadFactoryUint32(kSetup, kSetupPasscode, setupPasscode);
}

CHIP_ERROR CommissionableDataProviderImpl::SetSetupPasscode(uint32_t) {
    return CHIP_ERROR_NOT_IMPLEMENTED;
}

// Built on the first call; every later call returns the same pointer.
CommissionableDataProviderImpl* PYX::GetCommissionableDataProvider() {
    static CommissionableDataProviderImpl provider;
    return &provider;
}

}  // namespace chip::DeviceLayer
