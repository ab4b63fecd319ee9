/*
 * Builds the device's onboarding codes from its setup data. GetPayloadContents gathers the
 * discriminator and passcode from the commissionable data provider and the vendor and product ids
 * from the instance info provider into a fresh SetupPayload. GetQRCode and GetManualPairingCode
 * each rebuild that payload, render it into the caller's buffer and narrow the caller's span to
 * the rendered length.
 */
#include "chip/server/onboarding_codes_util.h"

#include "chip/device_layer/commissionable_data_provider.h"
#include "chip/device_layer/device_instance_info_provider.h"
#include "chip/setup_payload/manual_setup_payload.h"
#include "chip/setup_payload/qr_code_setup_payload.h"

using namespace chip;

CHIP_ERROR GetPayloadContents(SetupPayload& aPayload, RendezvousInformationFlags aRendezvousFlags) {
    DeviceLayer::CommissionableDataProvider* commissionable =
        DeviceLayer::GetCommissionableDataProvider();
    DeviceLayer::DeviceInstanceInfoProvider* instance =
        DeviceLayer::GetDeviceInstanceInfoProvider();
    // Both providers must be registered; otherwise nothing is read and the payload is left
    // untouched.
    VerifyOrReturnError(commissionable != nullptr && instance != nullptr,
                        CHIP_ERROR_INCORRECT_STATE);
    // Reset first so no field from an earlier use survives; if a later provider call fails, the
    // payload is left partly filled.
    aPayload = SetupPayload{};
    aPayload.commissioningFlow = CommissioningFlow::kStandard;
    aPayload.rendezvousInformation = aRendezvousFlags;
    uint16_t discriminator = 0;
    ReturnErrorOnFailure(commissionable->GetSetupDiscriminator(discriminator));
    // The full discriminator read from the provider is stored as the long value.
    aPayload.discriminator.SetLongValue(discriminator);
    ReturnErrorOnFailure(commissionable->GetSetupPasscode(aPayload.setUpPINCode));
    ReturnErrorOnFailure(instance->GetVendorId(aPayload.vendorID));
    return instance->GetProductId(aPayload.productID);
}

CHIP_ERROR GetQRCode(MutableCharSpan& aQRCode, RendezvousInformationFlags aRendezvousFlags) {
    SetupPayload payload;
    ReturnErrorOnFailure(GetPayloadContents(payload, aRendezvousFlags));
    size_t length = 0;
    ReturnErrorOnFailure(QRCodeSetupPayloadGenerator(payload).payloadBase38Representation(
        std::span<char>(aQRCode.data(), aQRCode.size()), length));
    // Narrowed only on success; on any error the caller's span keeps its full size.
    aQRCode = aQRCode.first(length);
    return CHIP_NO_ERROR;
}

CHIP_ERROR GetManualPairingCode(MutableCharSpan& aManualPairingCode,
                                RendezvousInformationFlags aRendezvousFlags) {
    SetupPayload payload;
    ReturnErrorOnFailure(GetPayloadContents(payload, aRendezvousFlags));
    size_t length = 0;
    ReturnErrorOnFailure(ManualSetupPayloadGenerator(payload).payloadDecimalStringRepresentation(
        std::span<char>(aManualPairingCode.data(), aManualPairingCode.size()), length));
    // Same narrowing as for the QR code.
    aManualPairingCode = aManualPairingCode.first(length);
    return CHIP_NO_ERROR;
}
