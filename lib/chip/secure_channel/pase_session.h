// PASE: the passcode-authenticated session establishment of commissioning.
//
// `PaseResponder` is the device side: it answers PBKDFParamRequest, Pake1 and Pake3 with
// PBKDFParamResponse, Pake2 and a StatusReport. `PaseInitiator` is the commissioner side, used by
// tests and by the probe's self-test. Both are transport-free state machines: a message goes in,
// at most one reply comes out, and the caller carries it on the same exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "chip/core/chip_error.h"
#include "chip/core/types.h"
#include "chip/crypto/hash.h"
#include "chip/crypto/spake2p.h"
#include "chip/secure_channel/constants.h"
#include "chip/secure_channel/pase_messages.h"
#include "chip/secure_channel/status_report.h"

namespace chip::SecureChannel {

constexpr size_t kSessionKeyLength = 16;

struct SessionKeys {
    uint8_t initiatorToResponder[kSessionKeyLength] = {};
    uint8_t responderToInitiator[kSessionKeyLength] = {};
    uint8_t attestationChallenge[kSessionKeyLength] = {};
};

// What an established PASE hands to the session table.
struct PaseSessionInfo {
    uint16_t localSessionId = 0;
    uint16_t peerSessionId = 0;
    bool isInitiator = false;
    SessionKeys keys;
    std::optional<SessionParameters> peerParameters;
};

// One outgoing secure-channel message.
struct PaseMessage {
    static constexpr size_t kMaxLength = 192;

    MsgType type = MsgType::StatusReport;
    uint8_t buffer[kMaxLength] = {};
    size_t length = 0;
    bool present = false;

    ByteSpan Payload() const { return ByteSpan(buffer, length); }
    void Clear() { present = false, length = 0; }
};

enum class PaseOutcome : uint8_t {
    kContinue,     // reply carries the next handshake message
    kRejected,     // message out of order: reply is a status report, nothing changed
    kEstablished,  // reply is the success status report (responder) or Pake3's answer is in
    kFailed,       // handshake over; reply (if present) tells the peer why
};

class PaseResponder {
public:
    struct Config {
        const Crypto::Spake2pVerifier* verifier = nullptr;
        ByteSpan salt;
        uint32_t iterations = 0;
        SessionParameters localParameters;
    };

    ~PaseResponder() { Clear(); }

    // Waits for a PBKDFParamRequest; the session will be known locally as `localSessionId`.
    // `config` (and what it points to) must stay valid while the handshake runs.
    CHIP_ERROR Start(const Config& config, uint16_t localSessionId);
    PaseOutcome HandleMessage(MsgType type, ByteSpan payload, PaseMessage& reply);
    // Forgets the handshake and wipes its secrets.
    void Clear();

    bool InProgress() const { return mState != State::kIdle && mState != State::kDone; }
    // True once Pake2 went out: from then on a failure is a spent passcode attempt.
    bool SentPake2() const { return mSentPake2; }
    const PaseSessionInfo& SessionInfo() const { return mInfo; }

private:
    enum class State : uint8_t {
        kIdle,
        kExpectPbkdfParamRequest,
        kExpectPake1,
        kExpectPake3,
        kDone
    };

    PaseOutcome HandlePbkdfParamRequest(ByteSpan payload, PaseMessage& reply);
    PaseOutcome HandlePake1(ByteSpan payload, PaseMessage& reply);
    PaseOutcome HandlePake3(ByteSpan payload, PaseMessage& reply);
    PaseOutcome Fail(PaseMessage& reply);

    State mState = State::kIdle;
    bool mSentPake2 = false;
    Config mConfig;
    Crypto::Spake2pP256 mSpake;
    PaseSessionInfo mInfo;
};

class PaseInitiator {
public:
    ~PaseInitiator() { Clear(); }

    // Builds the PBKDFParamRequest into `out`.
    CHIP_ERROR Start(uint32_t passcode, uint16_t localSessionId,
                     const SessionParameters& localParameters, PaseMessage& out);
    PaseOutcome HandleMessage(MsgType type, ByteSpan payload, PaseMessage& reply);
    void Clear();

    const PaseSessionInfo& SessionInfo() const { return mInfo; }
    // The status report that ended the handshake, when the responder sent one.
    const std::optional<StatusReport>& PeerStatus() const { return mPeerStatus; }

private:
    enum class State : uint8_t {
        kIdle,
        kExpectPbkdfParamResponse,
        kExpectPake2,
        kExpectStatus,
        kDone
    };

    PaseOutcome HandlePbkdfParamResponse(ByteSpan payload, PaseMessage& reply);
    PaseOutcome HandlePake2(ByteSpan payload, PaseMessage& reply);
    PaseOutcome HandleStatusReport(ByteSpan payload);
    PaseOutcome Fail(PaseMessage& reply);

    State mState = State::kIdle;
    uint32_t mPasscode = 0;
    uint8_t mRequest[PaseMessage::kMaxLength] = {};
    size_t mRequestLength = 0;
    uint8_t mInitiatorRandom[kPaseRandomLength] = {};
    Crypto::Spake2pP256 mSpake;
    PaseSessionInfo mInfo;
    std::optional<StatusReport> mPeerStatus;
};

// Fills `reply` with a secure-channel status report.
void MakeStatusReport(GeneralStatusCode general, ProtocolStatusCode code, PaseMessage& reply,
                      ByteSpan protocolData = ByteSpan());

}  // namespace chip::SecureChannel
