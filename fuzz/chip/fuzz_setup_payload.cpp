// The QR code and manual pairing code parsers. A code that parses must come back unchanged from
// the generators (both encodings are canonical).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "chip/setup_payload/manual_setup_payload.h"
#include "chip/setup_payload/qr_code_setup_payload.h"

// The input bytes are viewed as-is, without NUL termination.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view code(reinterpret_cast<const char*>(data), size);

    chip::SetupPayload payload;
    if (chip::QRCodeSetupPayloadParser(code).populatePayload(payload).IsSuccess()) {
        std::string again;
        // A QR code that parses must regenerate without error and byte for byte.
        if (!chip::QRCodeSetupPayloadGenerator(payload)
                 .payloadBase38Representation(again)
                 .IsSuccess() ||
            again != code) {
            abort();
        }
    }

    if (chip::ManualSetupPayloadParser(code).populatePayload(payload).IsSuccess()) {
        // Dashes are dropped because the generator's output is compared without them.
        std::string digits;
        for (char c : code) {
            if (c != '-') {
                digits.push_back(c);
            }
        }
        chip::ManualSetupPayloadGenerator generator(payload);
        // A code with the short-code digit count is regenerated in short form; other lengths use
        // the generator's default.
        generator.SetForceShortCode(digits.size() == chip::kManualSetupShortCodeLength);
        std::string again;
        if (!generator.payloadDecimalStringRepresentation(again).IsSuccess() || again != digits) {
            abort();
        }
    }
    return 0;
}
