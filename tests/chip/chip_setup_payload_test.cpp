/*
 * Builds setup payloads in code, turns them into QR and manual pairing codes, and compares the
 * results with fixed strings. It then parses the strings back and compares the payloads field by
 * field. QRCode and ManualCode wrap the two generators, record a failure on error and still return
 * whatever string was written. Later tests cover the Verhoeff check digit, passcode validity,
 * inputs the generators and parsers must refuse, and seeded random round trips. The last test
 * checks Base38 group lengths directly.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "chip/setup_payload/base38.h"
#include "chip/setup_payload/manual_setup_payload.h"
#include "chip/setup_payload/qr_code_setup_payload.h"
#include "chip/setup_payload/verhoeff.h"

namespace chip {
namespace {

// The payload of the SDK's example devices: passcode 20202021, discriminator 3840, test vendor.
SetupPayload ExampleDevicePayload(uint16_t productId, RendezvousInformationFlag rendezvous) {
    SetupPayload payload;
    payload.vendorID = 0xFFF1;
    payload.productID = productId;
    payload.rendezvousInformation = rendezvous;
    // The QR code keeps this long discriminator whole. The manual code keeps only its short form,
    // which the parser test below reads back as 15.
    payload.discriminator.SetLongValue(3840);
    payload.setUpPINCode = 20202021;
    return payload;
}

// EXPECT is used rather than ASSERT because ASSERT can only appear in functions returning void. On
// failure the test goes on and compares whatever code was produced.
std::string QRCode(const SetupPayload& payload) {
    std::string code;
    EXPECT_EQ(QRCodeSetupPayloadGenerator(payload).payloadBase38Representation(code),
              CHIP_NO_ERROR);
    return code;
}

std::string ManualCode(const SetupPayload& payload) {
    std::string code;
    EXPECT_EQ(ManualSetupPayloadGenerator(payload).payloadDecimalStringRepresentation(code),
              CHIP_NO_ERROR);
    return code;
}

TEST(ChipSetupPayload, PublishedQRCodesEncodeAndDecode) {
    struct Case {
        uint16_t productId;
        RendezvousInformationFlag rendezvous;
        const char* code;
    };
    // Each string must be produced from its payload and must also parse back to an equal payload.
    // This checks encoding and decoding against each other and against a fixed vector.
    for (const Case& c :
         {Case{0x8000, RendezvousInformationFlag::kBLE, "MT:Y.K9042C00KA0648G00"},
          Case{0x8001, RendezvousInformationFlag::kOnNetwork, "MT:-24J0AFN00KA0648G00"}}) {
        SCOPED_TRACE(c.code);
        SetupPayload payload = ExampleDevicePayload(c.productId, c.rendezvous);
        EXPECT_EQ(QRCode(payload), c.code);

        SetupPayload parsed;
        // ASSERT stops the case here, so a failed parse never leads to comparing a half-filled
        // payload.
        ASSERT_EQ(QRCodeSetupPayloadParser(c.code).populatePayload(parsed), CHIP_NO_ERROR);
        EXPECT_EQ(parsed, payload);
    }
}

TEST(ChipSetupPayload, PublishedManualCodeAndItsLongForm) {
    SetupPayload payload = ExampleDevicePayload(0x8000, RendezvousInformationFlag::kBLE);
    // Standard flow gives 11 digits, split as 3 | 49701 | 1233 | 2, where the last digit is the
    // check digit.
    EXPECT_EQ(ManualCode(payload), "34970112332");

    // A non-standard flow switches to the 21-digit form 7 | 49701 | 1233 | 65521 | 32768 | 7. The
    // middle groups stay the same and the first digit changes. Vendor 65521 (0xFFF1) and product
    // 32768 (0x8000) follow, then a new check digit.
    payload.commissioningFlow = CommissioningFlow::kCustom;
    EXPECT_EQ(ManualCode(payload), "749701123365521327687");

    // Forcing the short code drops the ids and gives back the 11-digit string even for the custom
    // flow.
    ManualSetupPayloadGenerator forcedShort(payload);
    forcedShort.SetForceShortCode(true);
    std::string code;
    ASSERT_EQ(forcedShort.payloadDecimalStringRepresentation(code), CHIP_NO_ERROR);
    EXPECT_EQ(code, "34970112332");
}

TEST(ChipSetupPayload, ManualCodesParseToShortDiscriminatorAndIds) {
    SetupPayload parsed;
    // Dashes between digit groups are accepted here; the malformed cases below show that spaces
    // are not.
    ASSERT_EQ(ManualSetupPayloadParser("3497-011-2332").populatePayload(parsed), CHIP_NO_ERROR);
    EXPECT_EQ(parsed.setUpPINCode, 20202021u);
    // Only the short discriminator survives a manual code, so the parsed value matches the long
    // value 3840 it came from but not its neighbour 3839.
    EXPECT_TRUE(parsed.discriminator.IsShortDiscriminator());
    EXPECT_EQ(parsed.discriminator.GetShortValue(), 15);
    EXPECT_TRUE(parsed.discriminator.MatchesLongValue(3840));
    EXPECT_FALSE(parsed.discriminator.MatchesLongValue(3839));
    EXPECT_EQ(parsed.commissioningFlow, CommissioningFlow::kStandard);
    // The manual code carries no rendezvous information, so that field comes back empty.
    EXPECT_FALSE(parsed.rendezvousInformation.has_value());

    // The same payload object is reused, so this parse must overwrite the earlier fields.
    ASSERT_EQ(ManualSetupPayloadParser("749701123365521327687").populatePayload(parsed),
              CHIP_NO_ERROR);
    EXPECT_EQ(parsed.vendorID, 0xFFF1);
    EXPECT_EQ(parsed.productID, 0x8000);
    EXPECT_EQ(parsed.commissioningFlow, CommissioningFlow::kCustom);
    EXPECT_EQ(parsed.setUpPINCode, 20202021u);
}

TEST(ChipSetupPayload, VerhoeffVectors) {
    struct Case {
        const char* digits;
        char check;
    };
    for (const Case& c : {Case{"236", '3'}, Case{"12345", '1'}, Case{"75872", '2'},
                          Case{"142857", '0'}, Case{"123456789012", '0'}}) {
        SCOPED_TRACE(c.digits);
        EXPECT_EQ(VerhoeffComputeCheckChar(c.digits), c.check);
        std::string withCheck = std::string(c.digits) + c.check;
        EXPECT_TRUE(VerhoeffValidateCheckChar(withCheck));
        // The check character is bumped by one, wrapping '9' to '0', so it is always a different
        // digit and validation must fail.
        withCheck.back() = c.check == '9' ? '0' : static_cast<char>(c.check + 1);
        EXPECT_FALSE(VerhoeffValidateCheckChar(withCheck));
    }
    // A non-digit yields no check character, and an empty string never validates.
    EXPECT_FALSE(VerhoeffComputeCheckChar("12a4").has_value());
    EXPECT_FALSE(VerhoeffValidateCheckChar(""));
}

TEST(ChipSetupPayload, ManualCodeCatchesEverySingleDigitErrorAndAdjacentSwap) {
    const std::string good = "749701123365521327687";
    for (size_t i = 0; i < good.size(); ++i) {
        for (char d = '0'; d <= '9'; ++d) {
            if (d == good[i]) {
                continue;
            }
            std::string bad = good;
            bad[i] = d;
            SetupPayload parsed;
            // Any error counts here, since a changed digit may trip a range check before the check
            // digit is compared.
            EXPECT_NE(ManualSetupPayloadParser(bad).populatePayload(parsed), CHIP_NO_ERROR) << bad;
        }
        // Swapping equal neighbours leaves the string unchanged, so only distinct pairs are tried.
        // These must fail on the check digit itself.
        if (i + 1 < good.size() && good[i] != good[i + 1]) {
            std::string swapped = good;
            std::swap(swapped[i], swapped[i + 1]);
            SetupPayload parsed;
            EXPECT_EQ(ManualSetupPayloadParser(swapped).populatePayload(parsed),
                      CHIP_ERROR_INTEGRITY_CHECK_FAILED)
                << swapped;
        }
    }
}

TEST(ChipSetupPayload, PasscodeValidity) {
    // The invalid set is zero, all eight same digits, the ascending and descending runs, and
    // values above eight digits such as 100000000 and 2^27 - 1 = 134217727.
    for (uint32_t invalid :
         {0u, 11111111u, 22222222u, 33333333u, 44444444u, 55555555u, 66666666u, 77777777u,
          88888888u, 99999999u, 12345678u, 87654321u, 100000000u, (1u << 27) - 1}) {
        EXPECT_FALSE(SetupPayload::IsValidSetupPIN(invalid)) << invalid;
    }
    // Valid cases sit next to invalid ones. 11111112 and 99999998 differ by one digit from a
    // repeat, 1111111 is a seven-digit repeat, and 111111111 / 10 - 1 = 11111110.
    for (uint32_t valid : {1u, 20202021u, 11111112u, 99999998u, 1111111u, 111111111u / 10 - 1}) {
        EXPECT_TRUE(SetupPayload::IsValidSetupPIN(valid)) << valid;
    }
}

TEST(ChipSetupPayload, GeneratorsRefuseInvalidPayloads) {
    const SetupPayload good = ExampleDevicePayload(0x8000, RendezvousInformationFlag::kBLE);
    struct Case {
        const char* what;
        void (*spoil)(SetupPayload&);
        bool manualStillValid;
    };
    // manualStillValid marks changes the manual code is blind to: it holds only a short
    // discriminator and no rendezvous bits. So short value 15, missing rendezvous data and
    // reserved bit 0x12 still encode there, while the QR generator refuses every case.
    const Case cases[] = {
        {"passcode 12345678", [](SetupPayload& p) { p.setUpPINCode = 12345678; }, false},
        {"passcode too large", [](SetupPayload& p) { p.setUpPINCode = 99999999 + 1; }, false},
        {"discriminator 4096", [](SetupPayload& p) { p.discriminator.SetLongValue(4096); }, false},
        {"short discriminator", [](SetupPayload& p) { p.discriminator.SetShortValue(15); }, true},
        {"short discriminator 16", [](SetupPayload& p) { p.discriminator.SetShortValue(16); },
         false},
        {"version 1", [](SetupPayload& p) { p.version = 1; }, false},
        {"flow 3", [](SetupPayload& p) { p.commissioningFlow = static_cast<CommissioningFlow>(3); },
         false},
        {"no rendezvous", [](SetupPayload& p) { p.rendezvousInformation.reset(); }, true},
        {"reserved rendezvous bit",
         [](SetupPayload& p) { p.rendezvousInformation = RendezvousInformationFlags(0x12); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetupPayload payload = good;
        c.spoil(payload);
        std::string code;
        EXPECT_EQ(QRCodeSetupPayloadGenerator(payload).payloadBase38Representation(code),
                  CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(ManualSetupPayloadGenerator(payload).payloadDecimalStringRepresentation(code),
                  c.manualStillValid ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_ARGUMENT);
    }

    // Each buffer is exactly the code's length, leaving no byte for a terminating NUL, so both
    // generators report it as too small.
    std::array<char, kQRCodeLength> noRoomForNul;
    size_t length = 0;
    EXPECT_EQ(QRCodeSetupPayloadGenerator(good).payloadBase38Representation(noRoomForNul, length),
              CHIP_ERROR_BUFFER_TOO_SMALL);
    std::array<char, kManualSetupShortCodeLength> shortBuffer;
    EXPECT_EQ(
        ManualSetupPayloadGenerator(good).payloadDecimalStringRepresentation(shortBuffer, length),
        CHIP_ERROR_BUFFER_TOO_SMALL);
}

TEST(ChipSetupPayload, MalformedQRCodesAreRejected) {
    struct Case {
        const char* code;
        CHIP_ERROR error;
    };
    // The prefix must be exactly "MT:", case included, and the length must match exactly.
    // Characters outside the alphabet, such as lowercase, space and '/', are integer errors.
    const Case cases[] = {
        {"", CHIP_ERROR_INVALID_ARGUMENT},
        {"MT-Y.K9042C00KA0648G00", CHIP_ERROR_INVALID_ARGUMENT},
        {"mt:Y.K9042C00KA0648G00", CHIP_ERROR_INVALID_ARGUMENT},
        {"MT:", CHIP_ERROR_INVALID_STRING_LENGTH},
        {"MT:Y.K9042C00KA0648G0", CHIP_ERROR_INVALID_STRING_LENGTH},
        {"MT:Y.K9042C00KA0648G000", CHIP_ERROR_INVALID_STRING_LENGTH},
        // Optional vendor data after the 88 bits is not supported.
        {"MT:Y.K9042C00KA0648G0000000", CHIP_ERROR_INVALID_STRING_LENGTH},
        {"MT:Y.K9042C00KA0648g00", CHIP_ERROR_INVALID_INTEGER_VALUE},
        {"MT:Y.K9042C00KA0648G0 ", CHIP_ERROR_INVALID_INTEGER_VALUE},
        {"MT:Y.K9042C00K/0648G00", CHIP_ERROR_INVALID_INTEGER_VALUE},
        // A five-character group worth more than 24 bits.
        {"MT:.....42C00KA0648G00", CHIP_ERROR_INVALID_INTEGER_VALUE},
        // The last two characters hold one byte; "..." is worth more.
        {"MT:Y.K9042C00KA0648G..", CHIP_ERROR_INVALID_INTEGER_VALUE},
        // Padding bits set (top nibble of the last byte).
        {"MT:Y.K9042C00KA0648G70", CHIP_ERROR_INVALID_ARGUMENT},
        // Passcode 0: every passcode bit cleared.
        {"MT:Y.K9042C00KA0000000", CHIP_ERROR_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // This starting payload (product 1, SoftAP) differs from every code's. Each failed parse
        // must leave it untouched, so no partial result leaks out.
        SetupPayload parsed = ExampleDevicePayload(1, RendezvousInformationFlag::kSoftAP);
        const SetupPayload before = parsed;
        EXPECT_EQ(QRCodeSetupPayloadParser(c.code).populatePayload(parsed), c.error);
        EXPECT_EQ(parsed, before);
    }
}

TEST(ChipSetupPayload, MalformedManualCodesAreRejected) {
    struct Case {
        const char* code;
        CHIP_ERROR error;
    };
    // Only 11 and 21 digits make whole codes, so 10, 12 and 23 digits are refused by length.
    const Case cases[] = {
        {"", CHIP_ERROR_INVALID_STRING_LENGTH},
        {"3497011233", CHIP_ERROR_INVALID_STRING_LENGTH},
        {"349701123320", CHIP_ERROR_INVALID_STRING_LENGTH},
        {"34970112332000000000000", CHIP_ERROR_INVALID_STRING_LENGTH},
        // First digit says vendor and product id follow, but the code is short.
        {"74970112332", CHIP_ERROR_INVALID_STRING_LENGTH},
        {"3497011233a", CHIP_ERROR_INVALID_INTEGER_VALUE},
        {"3497 011 2332", CHIP_ERROR_INVALID_INTEGER_VALUE},
        {"34970112333", CHIP_ERROR_INTEGRITY_CHECK_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        SetupPayload parsed;
        EXPECT_EQ(ManualSetupPayloadParser(c.code).populatePayload(parsed), c.error);
    }
}

// Codes with a correct check digit whose fields are out of range or invalid.
TEST(ChipSetupPayload, ManualCodeFieldsAreRangeChecked) {
    // Appends a correct Verhoeff digit, so every case gets past the check digit and must be
    // refused by a field check instead.
    auto withCheck = [](std::string digits) { return digits + *VerhoeffComputeCheckChar(digits); };
    struct Case {
        std::string code;
        CHIP_ERROR error;
    };
    // The groups are first digit, five digits, four digits and, in the long form, vendor then
    // product. First digit 8, 99999 and 9999 are out of range for their groups. Vendor 99999 and
    // product 65536 exceed 16 bits.
    const Case cases[] = {
        {withCheck("8"
                   "49701"
                   "1233"),
         CHIP_ERROR_INVALID_INTEGER_VALUE},
        {withCheck("3"
                   "99999"
                   "1233"),
         CHIP_ERROR_INVALID_INTEGER_VALUE},
        {withCheck("3"
                   "49701"
                   "9999"),
         CHIP_ERROR_INVALID_INTEGER_VALUE},
        {withCheck("7"
                   "49701"
                   "1233"
                   "99999"
                   "32768"),
         CHIP_ERROR_INVALID_INTEGER_VALUE},
        {withCheck("7"
                   "49701"
                   "1233"
                   "65521"
                   "65536"),
         CHIP_ERROR_INVALID_INTEGER_VALUE},
        // Passcode 0 and 12345678 (= 753 << 14 | 8526).
        {withCheck("3"
                   "49152"
                   "0000"),
         CHIP_ERROR_INVALID_ARGUMENT},
        {withCheck("3"
                   "57678"
                   "0753"),
         CHIP_ERROR_INVALID_ARGUMENT},
    };
    // In the passcode cases, 49152 with 0000 encodes passcode 0. 57678 - 49152 = 8526 gives the
    // low part and 0753 the high part of 12345678.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        SetupPayload parsed;
        EXPECT_EQ(ManualSetupPayloadParser(c.code).populatePayload(parsed), c.error);
    }
}

TEST(ChipSetupPayload, RandomPayloadsRoundTripThroughBothCodes) {
    // The fixed seed makes failures reproducible. The loop draws flows 0 to 2, rendezvous values 0
    // to 15 and discriminators 0 to 4095.
    std::mt19937 random(7);
    for (int i = 0; i < 500; ++i) {
        SetupPayload payload;
        payload.vendorID = static_cast<uint16_t>(random());
        payload.productID = static_cast<uint16_t>(random());
        payload.commissioningFlow = static_cast<CommissioningFlow>(random() % 3);
        payload.rendezvousInformation = RendezvousInformationFlags(random() % 16);
        payload.discriminator.SetLongValue(static_cast<uint16_t>(random() % 4096));
        // Draws are repeated until the passcode is valid, since both generators refuse invalid
        // ones.
        do {
            payload.setUpPINCode = random() % (SetupPayload::kSetupPINCodeMax + 1);
        } while (!SetupPayload::IsValidSetupPIN(payload.setUpPINCode));

        SetupPayload fromQR;
        ASSERT_EQ(QRCodeSetupPayloadParser(QRCode(payload)).populatePayload(fromQR), CHIP_NO_ERROR);
        EXPECT_EQ(fromQR, payload);

        SetupPayload fromManual;
        std::string manual = ManualCode(payload);
        ASSERT_EQ(ManualSetupPayloadParser(manual).populatePayload(fromManual), CHIP_NO_ERROR);
        EXPECT_EQ(fromManual.setUpPINCode, payload.setUpPINCode);
        // The manual code keeps only the short discriminator, so it is compared with
        // MatchesLongValue rather than for equality.
        EXPECT_TRUE(
            fromManual.discriminator.MatchesLongValue(payload.discriminator.GetLongValue()));
        // Vendor and product ids appear only for non-standard flows, which also fix the length at
        // 21 instead of 11.
        bool withIds = payload.commissioningFlow != CommissioningFlow::kStandard;
        EXPECT_EQ(manual.size(), withIds ? 21u : 11u);
        if (withIds) {
            EXPECT_EQ(fromManual.vendorID, payload.vendorID);
            EXPECT_EQ(fromManual.productID, payload.productID);
        }
    }
}

TEST(ChipSetupPayload, Base38GroupSizes) {
    const uint8_t bytes[] = {0x00, 0xFF, 0x10, 0xFF, 0xFF, 0x01};
    // Inputs of 0 to 6 bytes cover empty input and partial as well as whole groups. Each must
    // decode to exactly n bytes equal to the input.
    for (size_t n = 0; n <= sizeof(bytes); ++n) {
        SCOPED_TRACE(n);
        std::array<char, 16> text{};
        ASSERT_EQ(Base38Encode({bytes, n}, text), CHIP_NO_ERROR);
        std::array<uint8_t, 8> back{};
        size_t decoded = 0;
        // Only Base38EncodedLength(n) characters are passed, because the rest of the zero-filled
        // text buffer is not part of the code.
        ASSERT_EQ(Base38Decode({text.data(), Base38EncodedLength(n)}, back, decoded),
                  CHIP_NO_ERROR);
        ASSERT_EQ(decoded, n);
        EXPECT_TRUE(std::equal(bytes, bytes + n, back.begin()));
    }
    std::array<uint8_t, 8> out{};
    size_t decoded = 0;
    // These character counts fit no sequence of groups and are refused by length.
    for (const char* badLength : {"A", "ABC", "ABCDEF", "ABCDEFGH"}) {
        EXPECT_EQ(Base38Decode(badLength, out, decoded), CHIP_ERROR_INVALID_STRING_LENGTH)
            << badLength;
    }
    // Ten characters decode to more than the five bytes this span allows.
    EXPECT_EQ(Base38Decode("0000000000", std::span<uint8_t>(out.data(), 5), decoded),
              CHIP_ERROR_BUFFER_TOO_SMALL);
}

}  // namespace
}  // namespace chip
