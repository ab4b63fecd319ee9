/*
 * Validity checks run on a setup payload before it is encoded. Both code forms need version 0, a
 * known commissioning flow, an in-range discriminator and a passcode that IsValidSetupPIN accepts.
 * Only the QR form adds rules on the discovery capabilities and on the discriminator's length.
 */
#include "chip/setup_payload/setup_payload.h"

namespace chip {

namespace {

bool IsKnownFlow(CommissioningFlow flow) {
    return flow == CommissioningFlow::kStandard || flow == CommissioningFlow::kUserActionRequired ||
           flow == CommissioningFlow::kCustom;
}

}  // namespace

bool SetupPayload::IsValidSetupPIN(uint32_t passcode) {
    if (passcode == 0 || passcode > kSetupPINCodeMax || passcode == 12345678 ||
        passcode == 87654321) {
        return false;
    }
    // Rejects the nine repeated-digit passcodes from 11111111 through 99999999; for example, digit
    // 3 gives 33333333.
    for (uint32_t digit = 1; digit <= 9; ++digit) {
        if (passcode == digit * 11111111u) {
            return false;
        }
    }
    return true;
}

bool SetupPayload::isValidQRCodePayload() const {
    // A QR code needs discovery capabilities that are present, have no bit outside kKnownBits, and
    // come with a full 12-bit discriminator rather than a short one.
    return version == 0 && IsKnownFlow(commissioningFlow) && rendezvousInformation.has_value() &&
           (rendezvousInformation->Raw() & ~RendezvousInformationFlags::kKnownBits) == 0 &&
           !discriminator.IsShortDiscriminator() && discriminator.IsValid() &&
           IsValidSetupPIN(setUpPINCode);
}

bool SetupPayload::isValidManualCode() const {
    return version == 0 && IsKnownFlow(commissioningFlow) && discriminator.IsValid() &&
           IsValidSetupPIN(setUpPINCode);
}

}  // namespace chip
