// The device's onboarding codes (QR code payload text and manual pairing code) from its setup
// data: passcode and discriminator from the commissionable data provider, vendor and product from
// the device instance info provider, standard commissioning flow.
#pragma once

#include "chip/core/chip_error.h"
#include "chip/core/types.h"
#include "chip/setup_payload/setup_payload.h"

// Fills `aPayload` with the device's setup data and the given rendezvous flags.
CHIP_ERROR GetPayloadContents(chip::SetupPayload& aPayload,
                              chip::RendezvousInformationFlags aRendezvousFlags);

// Write the code and a NUL into the span and shrink it to the code's length. Errors: the
// providers' (setup data missing), CHIP_ERROR_INVALID_ARGUMENT for setup data no code can carry,
// CHIP_ERROR_BUFFER_TOO_SMALL.
CHIP_ERROR GetQRCode(chip::MutableCharSpan& aQRCode,
                     chip::RendezvousInformationFlags aRendezvousFlags);
CHIP_ERROR GetManualPairingCode(chip::MutableCharSpan& aManualPairingCode,
                                chip::RendezvousInformationFlags aRendezvousFlags);
