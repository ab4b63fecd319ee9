// Secure channel: status reports, PASE message codecs, the PASE handshake both ways and the
// commissioning window's admission rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/random.h>
#include <vector>

#include "chip/core/tlv_types.h"
#include "chip/crypto/random.h"
#include "chip/secure_channel/commissioning_window.h"
#include "chip/secure_channel/pase_messages.h"
#include "chip/secure_channel/pase_session.h"
#include "chip/secure_channel/status_report.h"
#include "chip/system/manual_system_layer.h"

namespace chip::SecureChannel {
namespace {

using Bytes = std::vector<uint8_t>;

// Passcode for the initiators; the Responder and window verifiers are derived from it, and
// kPasscode + 1 serves as the wrong guess.
constexpr uint32_t kPasscode = 20202021;
// Iteration count for every verifier here; the window accepts it, while OpenValidatesItsParameters
// shows 999 being refused.
constexpr uint32_t kIterations = 1000;
// 16-byte salt shared by the verifiers and the advertised PBKDF parameters; it has no terminating
// NUL.
const Bytes kSalt = {'S', 'P', 'A', 'K', 'E', '2', 'P', ' ',
                     'K', 'e', 'y', ' ', 'S', 'a', 'l', 't'};

// Entropy callback for the DRBG: it returns 0 only when getrandom fills all length bytes, and -1
// on an error or a short read.
int HostEntropy(void*, uint8_t* out, size_t length) {
    return getrandom(out, length, 0) == static_cast<ssize_t>(length) ? 0 : -1;
}

class DrbgEnvironment : public ::testing::Environment {
public:
    // Seeds the DRBG once before any test runs; if init fails, the environment setup fails.
    void SetUp() override { ASSERT_EQ(Crypto::DRBG_Init(HostEntropy, nullptr), CHIP_NO_ERROR); }
};
// Registered during static initialization, so gtest runs its SetUp before the first test; gtest
// takes ownership of the environment object.
const auto* const kDrbg = ::testing::AddGlobalTestEnvironment(new DrbgEnvironment);

// Copies the first length bytes of the buffer, so the result outlives later writes into the same
// PaseMessage.
Bytes Payload(const PaseMessage& message) {
    return Bytes(message.buffer, message.buffer + message.length);
}

// Checks that the message is a present StatusReport and decodes it; if decoding fails, the test is
// marked failed and a default report is returned.
StatusReport DecodeReport(const PaseMessage& message) {
    EXPECT_TRUE(message.present);
    EXPECT_EQ(message.type, MsgType::StatusReport);
    StatusReport report;
    EXPECT_EQ(StatusReport::Decode(message.Payload(), report), CHIP_NO_ERROR);
    return report;
}

// ---- Status reports ----

TEST(ChipPaseStatusReport, EncodesFieldsLittleEndianAndRoundTrips) {
    // Protocol data for the busy case; its expected wire image ends with these same two bytes.
    const uint8_t busyWait[2] = {0x88, 0x13};
    struct Case {
        StatusReport report;
        Bytes wire;
    };
    // The busy report carries two bytes of protocol data, so it encodes to 10 bytes, not the 8 of
    // the other cases.
    StatusReport busy =
        StatusReport::SecureChannel(GeneralStatusCode::kBusy, ProtocolStatusCode::kBusy);
    busy.protocolData = ByteSpan(busyWait);
    StatusReport otherVendor;
    otherVendor.generalCode = GeneralStatusCode::kUnsupported;
    // The wire case shows this protocol id written as one 32-bit little-endian value: 0x01, 0x00,
    // 0xF1, 0xFF.
    otherVendor.protocolId = 0xFFF10001;
    otherVendor.protocolCode = 0x1234;
    // Each wire image is the general code (2 bytes), the protocol id (4) and the protocol code
    // (2), then any protocol data, all little-endian; for example, Failure with InvalidParameter
    // under protocol id 0 gives 1,0 | 0,0,0,0 | 2,0.
    const Case cases[] = {
        {StatusReport::SecureChannel(GeneralStatusCode::kSuccess,
                                     ProtocolStatusCode::kSessionEstablishmentSuccess),
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {StatusReport::SecureChannel(GeneralStatusCode::kFailure,
                                     ProtocolStatusCode::kInvalidParameter),
         {1, 0, 0, 0, 0, 0, 2, 0}},
        {busy, {8, 0, 0, 0, 0, 0, 4, 0, 0x88, 0x13}},
        {otherVendor, {5, 0, 0x01, 0x00, 0xF1, 0xFF, 0x34, 0x12}},
    };
    for (const Case& c : cases) {
        // 16 bytes is enough for the longest case, which is 10 bytes.
        uint8_t buffer[16];
        size_t written = 0;
        ASSERT_EQ(c.report.Encode(MutableByteSpan(buffer), written), CHIP_NO_ERROR);
        EXPECT_EQ(Bytes(buffer, buffer + written), c.wire);
        StatusReport decoded;
        ASSERT_EQ(StatusReport::Decode(ByteSpan(c.wire), decoded), CHIP_NO_ERROR);
        EXPECT_EQ(decoded.generalCode, c.report.generalCode);
        EXPECT_EQ(decoded.protocolId, c.report.protocolId);
        EXPECT_EQ(decoded.protocolCode, c.report.protocolCode);
        EXPECT_EQ(Bytes(decoded.protocolData.begin(), decoded.protocolData.end()),
                  Bytes(c.report.protocolData.begin(), c.report.protocolData.end()));
    }
    StatusReport decoded;
    // Seven bytes is one short of the fixed 8-byte header, so decoding refuses it.
    EXPECT_EQ(StatusReport::Decode(ByteSpan(cases[1].wire).first(7), decoded),
              CHIP_ERROR_INVALID_MESSAGE_LENGTH);
    uint8_t small[9];
    size_t written = 0;
    // The busy report needs 10 bytes, one more than this buffer holds.
    EXPECT_EQ(busy.Encode(MutableByteSpan(small), written), CHIP_ERROR_BUFFER_TOO_SMALL);
}

// ---- Message codecs ----

TEST(ChipPaseMessages, Pake3HasTheExpectedTlvLayout) {
    Pake3 pake3;
    memset(pake3.cA, 0xAB, sizeof(pake3.cA));
    uint8_t buffer[64];
    size_t written = 0;
    ASSERT_EQ(Encode(pake3, MutableByteSpan(buffer), written), CHIP_NO_ERROR);
    // Expected layout: an anonymous structure start, then a member with context tag 1 holding a
    // byte string with a one-byte length of 32, then the 32 cA bytes and the end-of-container
    // byte, 37 bytes in all.
    Bytes expected = {0x15, 0x30, 0x01, 0x20};
    expected.insert(expected.end(), 32, 0xAB);
    expected.push_back(0x18);
    EXPECT_EQ(Bytes(buffer, buffer + written), expected);
}

TEST(ChipPaseMessages, ParamRequestAndResponseRoundTrip) {
    PbkdfParamRequest request;
    memset(request.initiatorRandom, 7, sizeof(request.initiatorRandom));
    request.initiatorSessionId = 0xBEEF;
    request.hasPbkdfParameters = true;
    SessionParameters params;
    params.idleRetransTimeoutMs = 5000;
    params.activeRetransTimeoutMs = 300;
    params.activeThresholdMs = 4000;
    params.specificationVersion = 0x01040000;
    request.sessionParameters = params;
    // kMaxLength fits either message; the same buffer and written count are reused for the
    // response below.
    uint8_t buffer[PaseMessage::kMaxLength];
    size_t written = 0;
    ASSERT_EQ(Encode(request, MutableByteSpan(buffer), written), CHIP_NO_ERROR);
    PbkdfParamRequest decodedRequest;
    ASSERT_EQ(Decode(ByteSpan(buffer, written), decodedRequest), CHIP_NO_ERROR);
    EXPECT_EQ(decodedRequest.initiatorSessionId, 0xBEEF);
    EXPECT_TRUE(decodedRequest.hasPbkdfParameters);
    ASSERT_TRUE(decodedRequest.sessionParameters.has_value());
    EXPECT_EQ(decodedRequest.sessionParameters->idleRetransTimeoutMs, 5000u);
    EXPECT_EQ(decodedRequest.sessionParameters->activeThresholdMs, 4000);
    EXPECT_EQ(decodedRequest.sessionParameters->specificationVersion, 0x01040000u);
    // An optional member that was never set is still absent after decoding.
    EXPECT_FALSE(decodedRequest.sessionParameters->dataModelRevision.has_value());

    PbkdfParamResponse response;
    response.responderSessionId = 3;
    response.hasPbkdfParameters = true;
    response.iterations = 100000;
    memcpy(response.salt, kSalt.data(), kSalt.size());
    response.saltLength = kSalt.size();
    ASSERT_EQ(Encode(response, MutableByteSpan(buffer), written), CHIP_NO_ERROR);
    PbkdfParamResponse decodedResponse;
    ASSERT_EQ(Decode(ByteSpan(buffer, written), decodedResponse), CHIP_NO_ERROR);
    EXPECT_TRUE(decodedResponse.hasPbkdfParameters);
    EXPECT_EQ(decodedResponse.iterations, 100000u);
    EXPECT_EQ(Bytes(decodedResponse.Salt().begin(), decodedResponse.Salt().end()), kSalt);
    // The response set no session parameters, so none come back.
    EXPECT_FALSE(decodedResponse.sessionParameters.has_value());
}

// Pake1 with pA = 65 x 0x04, and variants of it.
Bytes Pake1Wire(const Bytes& prefix, const Bytes& suffix) {
    // prefix normally holds the structure start and the pA tag with its length byte 0x41 (65);
    // suffix normally holds the end marker.
    Bytes wire = prefix;
    wire.insert(wire.end(), 65, 0x04);
    wire.insert(wire.end(), suffix.begin(), suffix.end());
    return wire;
}

// Pake1 with an unknown member that nests structures deeper than TLV readers accept.
Bytes TooDeeplyNested() {
    // Starts an anonymous structure; each pass of the loop then opens a structure with context tag
    // 9.
    Bytes wire = {0x15};
    for (unsigned level = 0; level < TLV::kMaxContainerDepth; ++level) {
        wire.insert(wire.end(), {0x35, 0x09});
    }
    // Closes the nested structures; counting the outer one, kMaxContainerDepth + 1 containers were
    // open at the innermost point.
    wire.insert(wire.end(), TLV::kMaxContainerDepth, 0x18);
    // A valid pA member and the outer end marker follow, so apart from its depth the message is
    // well formed.
    const Bytes pa = Pake1Wire({0x30, 0x01, 0x41}, {0x18});
    wire.insert(wire.end(), pa.begin(), pa.end());
    return wire;
}

TEST(ChipPaseMessages, DecoderRejectsMalformedAndSkipsUnknownMembers) {
    const Bytes good = Pake1Wire({0x15, 0x30, 0x01, 0x41}, {0x18});
    Pake1 pake1;
    ASSERT_EQ(Decode(ByteSpan(good), pake1), CHIP_NO_ERROR);
    // Checks the last of the 65 pA bytes, which shows the full length was copied.
    EXPECT_EQ(pake1.pA[64], 0x04);

    struct Case {
        const char* what;
        Bytes wire;
        bool accepted;
    };
    // The first case must be accepted and the rest refused. In the first case, tag 9 (a one-byte
    // unsigned 5) and a structure under tag 10 come before pA, and that structure has its own
    // member tagged 1; the decoder must skip both without mistaking the inner tag 1 for pA.
    const Case cases[] = {
        {"unknown scalar and nested structure are skipped",
         Pake1Wire({0x15, 0x24, 0x09, 0x05, 0x35, 0x0A, 0x24, 0x01, 0x02, 0x18, 0x30, 0x01, 0x41},
                   {0x18}),
         true},
        {"empty input", {}, false},
        {"truncated before the end marker", Pake1Wire({0x15, 0x30, 0x01, 0x41}, {}), false},
        {"length beyond the input", {0x15, 0x30, 0x01, 0x41, 0x04, 0x04, 0x18}, false},
        {"pA one byte short", {0x15, 0x30, 0x01, 0x40, 0x18}, false},
        {"pA as an unsigned integer", {0x15, 0x24, 0x01, 0x05, 0x18}, false},
        {"pA missing", {0x15, 0x18}, false},
        {"pA twice", Pake1Wire({0x15, 0x30, 0x01, 0x41}, Pake1Wire({0x30, 0x01, 0x41}, {0x18})),
         false},
        {"trailing byte", Pake1Wire({0x15, 0x30, 0x01, 0x41}, {0x18, 0x00}), false},
        {"top level is an array", Pake1Wire({0x16, 0x30, 0x01, 0x41}, {0x18}), false},
        {"member with a profile tag", Pake1Wire({0x15, 0x50, 0x01, 0x00, 0x41}, {0x18}), false},
        {"anonymous member", Pake1Wire({0x15, 0x10, 0x41}, {0x18}), false},
        {"reserved element type", {0x15, 0x3F, 0x01, 0x18}, false},
        {"nesting too deep", TooDeeplyNested(), false},
    };
    for (const Case& c : cases) {
        // The case description is printed only when a case gives the wrong result.
        EXPECT_EQ(Decode(ByteSpan(c.wire), pake1) == CHIP_NO_ERROR, c.accepted) << c.what;
    }
}

// ---- The handshake ----

struct Responder {
    // Verifier built from kPasscode, kSalt and kIterations; config holds only a pointer to it, so
    // it must live as long as pase.
    Crypto::Spake2pVerifier verifier;
    PaseResponder pase;

    Responder() {
        EXPECT_EQ(verifier.Generate(kPasscode, ByteSpan(kSalt), kIterations), CHIP_NO_ERROR);
        PaseResponder::Config config;
        config.verifier = &verifier;
        config.salt = ByteSpan(kSalt);
        config.iterations = kIterations;
        // Advertised to the initiator; the first handshake test checks that the controller
        // received 500 as its peer parameter.
        config.localParameters.idleRetransTimeoutMs = 500;
        // Local session id 0x1111, which the initiator later sees as its peer id.
        EXPECT_EQ(pase.Start(config, 0x1111), CHIP_NO_ERROR);
    }
};

TEST(ChipPaseHandshake, RightPasscodeGivesBothSidesTheSameSessionKeys) {
    Responder device;
    PaseInitiator controller;
    PaseMessage toDevice, toController;
    // The controller's session id 0x2222 travels in the request and becomes the device's peer id.
    ASSERT_EQ(controller.Start(kPasscode, 0x2222, SessionParameters{}, toDevice), CHIP_NO_ERROR);
    const MsgType expected[] = {MsgType::PBKDFParamResponse, MsgType::PASE_Pake2,
                                MsgType::StatusReport};
    // Each pass sends the controller's current message to the device and the reply back: the
    // request gets PBKDFParamResponse, Pake1 gets Pake2, and Pake3 gets the StatusReport, after
    // which both sides report kEstablished.
    for (MsgType reply : expected) {
        const PaseOutcome deviceOutcome =
            device.pase.HandleMessage(toDevice.type, toDevice.Payload(), toController);
        ASSERT_EQ(toController.type, reply);
        EXPECT_EQ(deviceOutcome, reply == MsgType::StatusReport ? PaseOutcome::kEstablished
                                                                : PaseOutcome::kContinue);
        const PaseOutcome controllerOutcome =
            controller.HandleMessage(toController.type, toController.Payload(), toDevice);
        EXPECT_EQ(controllerOutcome, reply == MsgType::StatusReport ? PaseOutcome::kEstablished
                                                                    : PaseOutcome::kContinue);
    }
    const PaseSessionInfo& d = device.pase.SessionInfo();
    const PaseSessionInfo& c = controller.SessionInfo();
    EXPECT_EQ(d.localSessionId, 0x1111);
    EXPECT_EQ(d.peerSessionId, 0x2222);
    EXPECT_EQ(c.peerSessionId, 0x1111);
    EXPECT_FALSE(d.isInitiator);
    EXPECT_TRUE(c.isInitiator);
    // The whole keys struct matches byte for byte across the two sides; the next check shows the
    // two directional keys differ.
    EXPECT_EQ(0, memcmp(&d.keys, &c.keys, sizeof(d.keys)));
    EXPECT_NE(0, memcmp(d.keys.initiatorToResponder, d.keys.responderToInitiator, 16));
    ASSERT_TRUE(c.peerParameters.has_value());
    EXPECT_EQ(c.peerParameters->idleRetransTimeoutMs, 500u);
}

TEST(ChipPaseHandshake, WrongPasscodeStopsTheInitiatorAtPake2AndItsReportEndsTheDevice) {
    Responder device;
    PaseInitiator controller;
    PaseMessage toDevice, toController;
    // A passcode off by one; the calls below show the handshake proceeds normally until the
    // controller handles Pake2.
    ASSERT_EQ(controller.Start(kPasscode + 1, 0x2222, SessionParameters{}, toDevice),
              CHIP_NO_ERROR);
    device.pase.HandleMessage(toDevice.type, toDevice.Payload(), toController);
    controller.HandleMessage(toController.type, toController.Payload(), toDevice);  // Pake1
    device.pase.HandleMessage(toDevice.type, toDevice.Payload(), toController);     // Pake2
    // The controller refuses the device's Pake2 and writes a failure StatusReport into toDevice.
    EXPECT_EQ(controller.HandleMessage(toController.type, toController.Payload(), toDevice),
              PaseOutcome::kFailed);
    EXPECT_TRUE(DecodeReport(toDevice).Is(GeneralStatusCode::kFailure,
                                          ProtocolStatusCode::kInvalidParameter));
    // The device takes that report as the end of the handshake, returning kFailed and sending no
    // reply.
    EXPECT_EQ(device.pase.HandleMessage(toDevice.type, toDevice.Payload(), toController),
              PaseOutcome::kFailed);
    EXPECT_FALSE(toController.present);
    // True because the device got as far as sending Pake2, which the window tests tie to a spent
    // passcode guess.
    EXPECT_TRUE(device.pase.SentPake2());
}

// Drives a device through PBKDFParamRequest and Pake1 with a well-behaved initiator, leaving
// `toDevice` holding the initiator's Pake3.
void RunUntilPake3(PaseResponder& device, PaseInitiator& controller, PaseMessage& toDevice) {
    PaseMessage toController;
    ASSERT_EQ(controller.Start(kPasscode, 0x2222, SessionParameters{}, toDevice), CHIP_NO_ERROR);
    // Two rounds: the device answers the request and then Pake1, while the controller answers with
    // Pake1 and then Pake3.
    for (int step = 0; step < 2; ++step) {
        ASSERT_EQ(device.HandleMessage(toDevice.type, toDevice.Payload(), toController),
                  PaseOutcome::kContinue);
        ASSERT_EQ(controller.HandleMessage(toController.type, toController.Payload(), toDevice),
                  PaseOutcome::kContinue);
    }
    // The caller feeds this Pake3 to the device itself.
    ASSERT_EQ(toDevice.type, MsgType::PASE_Pake3);
}

TEST(ChipPaseHandshake, BadPake3ConfirmationIsAnsweredWithInvalidParameter) {
    Responder device;
    PaseInitiator controller;
    PaseMessage toDevice, toController;
    RunUntilPake3(device.pase, controller, toDevice);
    // Pake3 has four header bytes before cA, so cA spans bytes 4 through 35; flipping a bit in
    // byte 10 breaks the confirmation while leaving the TLV valid.
    toDevice.buffer[10] ^= 0x01;  // inside cA
    EXPECT_EQ(device.pase.HandleMessage(toDevice.type, toDevice.Payload(), toController),
              PaseOutcome::kFailed);
    EXPECT_TRUE(DecodeReport(toController)
                    .Is(GeneralStatusCode::kFailure, ProtocolStatusCode::kInvalidParameter));
    // A failed confirmation ends the device's handshake.
    EXPECT_FALSE(device.pase.InProgress());
}

TEST(ChipPaseHandshake, OutOfOrderMessagesAreRejectedWithoutChangingState) {
    Responder device;
    PaseInitiator controller;
    PaseMessage toDevice, toController;
    ASSERT_EQ(controller.Start(kPasscode, 0x2222, SessionParameters{}, toDevice), CHIP_NO_ERROR);
    // The request payload is reused as the body for every wrong type, so the rejections here come
    // from the message type and the device's state.
    const Bytes request = Payload(toDevice);
    // Before the request: Pake1 and Pake3 are out of order.
    for (MsgType type : {MsgType::PASE_Pake1, MsgType::PASE_Pake3, MsgType::CASE_Sigma1}) {
        EXPECT_EQ(device.pase.HandleMessage(type, ByteSpan(request), toController),
                  PaseOutcome::kRejected);
        EXPECT_TRUE(DecodeReport(toController)
                        .Is(GeneralStatusCode::kUnexpected, ProtocolStatusCode::kInvalidParameter));
    }
    ASSERT_EQ(device.pase.HandleMessage(toDevice.type, toDevice.Payload(), toController),
              PaseOutcome::kContinue);
    // Waiting for Pake1: a repeated request and an early Pake3 change nothing.
    PaseMessage ignored;
    // kRejected leaves the handshake waiting for Pake1, as the uninterrupted run to kEstablished
    // below proves; the replies land in ignored and are not checked.
    EXPECT_EQ(device.pase.HandleMessage(MsgType::PBKDFParamRequest, ByteSpan(request), ignored),
              PaseOutcome::kRejected);
    EXPECT_EQ(device.pase.HandleMessage(MsgType::PASE_Pake3, ByteSpan(request), ignored),
              PaseOutcome::kRejected);
    ASSERT_EQ(controller.HandleMessage(toController.type, toController.Payload(), toDevice),
              PaseOutcome::kContinue);
    ASSERT_EQ(device.pase.HandleMessage(toDevice.type, toDevice.Payload(), toController),
              PaseOutcome::kContinue);
    ASSERT_EQ(controller.HandleMessage(toController.type, toController.Payload(), toDevice),
              PaseOutcome::kContinue);
    EXPECT_EQ(device.pase.HandleMessage(toDevice.type, toDevice.Payload(), toController),
              PaseOutcome::kEstablished);
}

TEST(ChipPaseHandshake, DeviceRefusesBadRequests) {
    struct Case {
        const char* what;
        uint16_t sessionId;
        uint16_t passcodeId;
    };
    // Each case uses a fresh Responder and leaves the request's other fields at their defaults; a
    // zero initiator session id and a nonzero passcode id are each refused.
    for (const Case& c : {Case{"session id 0", 0, 0}, Case{"unknown passcode id", 5, 1}}) {
        Responder device;
        PbkdfParamRequest request;
        request.initiatorSessionId = c.sessionId;
        request.passcodeId = c.passcodeId;
        PaseMessage message, reply;
        // Only the buffer and length are filled in; the type is passed to HandleMessage directly.
        ASSERT_EQ(Encode(request, MutableByteSpan(message.buffer), message.length), CHIP_NO_ERROR);
        EXPECT_EQ(device.pase.HandleMessage(MsgType::PBKDFParamRequest, message.Payload(), reply),
                  PaseOutcome::kFailed)
            << c.what;
        // Both refusals end the handshake with kFailed and a Failure/InvalidParameter report.
        EXPECT_TRUE(DecodeReport(reply).Is(GeneralStatusCode::kFailure,
                                           ProtocolStatusCode::kInvalidParameter));
    }
}

// ---- Commissioning window ----

class RecordingDelegate : public CommissioningWindowDelegate {
public:
    // Hands out session ids 1, 2, 3 and so on.
    CHIP_ERROR AllocateSessionId(uint16_t& sessionId) override {
        sessionId = ++nextSessionId;
        return CHIP_NO_ERROR;
    }
    void OnPaseEstablished(ConversationId conversation, const PaseSessionInfo&) override {
        established.push_back(conversation);
    }
    void OnPaseFailed(ConversationId, bool spentAttempt) override {
        failures++;
        // Adds 1 for each failure that consumed a passcode guess.
        spentAttempts += spentAttempt;
    }
    void OnWindowClosed() override { closed = true; }

    uint16_t nextSessionId = 0;
    std::vector<ConversationId> established;
    int failures = 0;
    int spentAttempts = 0;
    bool closed = false;
};

class ChipPaseWindow : public ::testing::Test {
protected:
    // Opens the window with the same passcode, salt and iterations as Responder, and a
    // discriminator that fits in 12 bits.
    void SetUp() override {
        CommissioningWindow::Parameters params;
        ASSERT_EQ(params.verifier.Generate(kPasscode, ByteSpan(kSalt), kIterations), CHIP_NO_ERROR);
        memcpy(params.salt, kSalt.data(), kSalt.size());
        params.saltLength = kSalt.size();
        params.iterations = kIterations;
        params.discriminator = 3840;
        ASSERT_EQ(window.Open(params), CHIP_NO_ERROR);
    }

    // Runs a whole PASE on `conversation` with `passcode`; returns the controller's outcome.
    PaseOutcome Pair(ConversationId conversation, uint32_t passcode) {
        PaseInitiator controller;
        PaseMessage toDevice, toController;
        EXPECT_EQ(controller.Start(passcode, 0x2222, SessionParameters{}, toDevice), CHIP_NO_ERROR);
        PaseOutcome outcome = PaseOutcome::kContinue;
        // Loops while the controller continues and has something to send; it stops early when the
        // window gives no reply, for example once the window is closed.
        while (outcome == PaseOutcome::kContinue && toDevice.present) {
            window.OnMessage(conversation, toDevice.type, toDevice.Payload(), toController);
            if (!toController.present) {
                break;
            }
            outcome = controller.HandleMessage(toController.type, toController.Payload(), toDevice);
        }
        // After a controller-side failure, its StatusReport is delivered too, so the window sees
        // the handshake end before the next Pair begins.
        if (outcome == PaseOutcome::kFailed && toDevice.present) {
            window.OnMessage(conversation, toDevice.type, toDevice.Payload(), toController);
        }
        return outcome;
    }

    System::ManualSystemLayer clock;
    RecordingDelegate delegate;
    // Declared after clock and delegate, so both exist before the window that refers to them is
    // constructed.
    CommissioningWindow window{clock, delegate};
};

TEST_F(ChipPaseWindow, WrongPasscodeFailsAndTheWindowKeepsServing) {
    // Conversation ids only need to differ between handshakes; the initiator session id 0x2222 is
    // reused each time.
    EXPECT_EQ(Pair(1, kPasscode + 1), PaseOutcome::kFailed);
    // One Pake2 went out for the wrong passcode, so exactly one attempt is counted and reported as
    // spent.
    EXPECT_EQ(window.FailedAttempts(), 1);
    EXPECT_EQ(delegate.spentAttempts, 1);
    EXPECT_EQ(Pair(2, kPasscode), PaseOutcome::kEstablished);
    // Only the second conversation established a session.
    EXPECT_EQ(delegate.established, std::vector<ConversationId>{2});
    EXPECT_TRUE(window.IsOpen());
    EXPECT_FALSE(window.PaseInProgress());
}

TEST_F(ChipPaseWindow, SecondRequestWhileBusyGetsBusyReportAndFirstCompletes) {
    PaseInitiator first, second;
    PaseMessage firstOut, secondOut, reply;
    ASSERT_EQ(first.Start(kPasscode, 0x10, SessionParameters{}, firstOut), CHIP_NO_ERROR);
    ASSERT_EQ(second.Start(kPasscode, 0x20, SessionParameters{}, secondOut), CHIP_NO_ERROR);
    window.OnMessage(1, firstOut.type, firstOut.Payload(), reply);
    ASSERT_EQ(reply.type, MsgType::PBKDFParamResponse);
    PaseMessage busy;
    // The second request arrives while conversation 1 is mid-handshake, so it gets a busy report
    // carrying a wait value instead of PBKDF parameters.
    window.OnMessage(2, secondOut.type, secondOut.Payload(), busy);
    const StatusReport report = DecodeReport(busy);
    EXPECT_TRUE(report.Is(GeneralStatusCode::kBusy, ProtocolStatusCode::kBusy));
    EXPECT_EQ(Bytes(report.protocolData.begin(), report.protocolData.end()), (Bytes{0x88, 0x13}));
    // A stray Pake1 on another conversation is refused too.
    window.OnMessage(2, MsgType::PASE_Pake1, secondOut.Payload(), busy);
    EXPECT_TRUE(DecodeReport(busy).Is(GeneralStatusCode::kUnexpected,
                                      ProtocolStatusCode::kInvalidParameter));

    // In round one, first answers PBKDFParamResponse with Pake1 and the window answers with Pake2;
    // in round two come Pake3 and the window's success StatusReport, which is left in reply.
    for (int step = 0; step < 2; ++step) {
        ASSERT_EQ(first.HandleMessage(reply.type, reply.Payload(), firstOut),
                  PaseOutcome::kContinue);
        window.OnMessage(1, firstOut.type, firstOut.Payload(), reply);
    }
    EXPECT_EQ(first.HandleMessage(reply.type, reply.Payload(), firstOut),
              PaseOutcome::kEstablished);
    EXPECT_EQ(delegate.established, std::vector<ConversationId>{1});
}

TEST_F(ChipPaseWindow, ClosesAfterTwentyFailedAttempts) {
    // Attempts 1 to kMaxFailedAttempts - 1 each spend a guess but leave the window open; each uses
    // its own conversation id.
    for (int attempt = 1; attempt < CommissioningWindow::kMaxFailedAttempts; ++attempt) {
        ASSERT_EQ(Pair(attempt, kPasscode + 1), PaseOutcome::kFailed);
        ASSERT_TRUE(window.IsOpen()) << attempt;
    }
    EXPECT_FALSE(delegate.closed);
    // The kMaxFailedAttempts-th wrong guess closes the window and notifies the delegate.
    EXPECT_EQ(Pair(100, kPasscode + 1), PaseOutcome::kFailed);
    EXPECT_TRUE(delegate.closed);
    EXPECT_FALSE(window.IsOpen());
    // Closed: even the right passcode gets no answer.
    PaseInitiator controller;
    PaseMessage toDevice, reply;
    ASSERT_EQ(controller.Start(kPasscode, 0x2222, SessionParameters{}, toDevice), CHIP_NO_ERROR);
    // A closed window writes no reply at all, not even a status report.
    window.OnMessage(101, toDevice.type, toDevice.Payload(), reply);
    EXPECT_FALSE(reply.present);
}

TEST_F(ChipPaseWindow, SilentInitiatorTimesOutAndFreesTheWindow) {
    PaseInitiator stalled;
    PaseMessage out, reply;
    ASSERT_EQ(stalled.Start(kPasscode, 0x10, SessionParameters{}, out), CHIP_NO_ERROR);
    window.OnMessage(1, out.type, out.Payload(), reply);
    ASSERT_TRUE(window.PaseInProgress());
    // One tick short of kPaseTimeout the handshake is still alive; the next tick reaches the
    // timeout exactly and ends it.
    clock.AdvanceBy(CommissioningWindow::kPaseTimeout - System::Clock::Timeout(1));
    EXPECT_TRUE(window.PaseInProgress());
    clock.AdvanceBy(System::Clock::Timeout(1));
    EXPECT_FALSE(window.PaseInProgress());
    // The timeout reaches the delegate as a single failure.
    EXPECT_EQ(delegate.failures, 1);
    // No Pake2 went out, so no passcode guess was spent.
    EXPECT_EQ(window.FailedAttempts(), 0);
    // The freed window accepts a new handshake.
    EXPECT_EQ(Pair(2, kPasscode), PaseOutcome::kEstablished);
}

TEST_F(ChipPaseWindow, OpenValidatesItsParameters) {
    // The same parameters are changed in place for each case, and the verifier is never generated
    // here.
    CommissioningWindow::Parameters params;
    params.saltLength = 16;
    params.iterations = kIterations;
    struct Case {
        const char* what;
        size_t saltLength;
        uint32_t iterations;
        uint16_t discriminator;
    };
    // Each case sets one field one step past the range its name describes: 15 and 33 salt bytes,
    // 999 and 100001 iterations, and discriminator 0x1000, the first value over 12 bits.
    for (const Case& c :
         {Case{"salt too short", 15, 1000, 0}, Case{"salt too long", 33, 1000, 0},
          Case{"too few iterations", 16, 999, 0}, Case{"too many iterations", 16, 100001, 0},
          Case{"discriminator over 12 bits", 16, 1000, 0x1000}}) {
        params.saltLength = c.saltLength;
        params.iterations = c.iterations;
        params.discriminator = c.discriminator;
        EXPECT_EQ(window.Open(params), CHIP_ERROR_INVALID_ARGUMENT) << c.what;
    }
}

}  // namespace
}  // namespace chip::SecureChannel
