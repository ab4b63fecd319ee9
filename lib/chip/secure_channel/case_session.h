// CASE: the certificate-authenticated session establishment between operational nodes.
//
// `CASEResponder` is the device side (Sigma1 in, Sigma2 out, Sigma3 in, status report out);
// `CASEInitiator` is the other side, used by tests and tools. Like PASE, both are transport-free
// state machines: one message in, at most one reply out, carried by the caller on the exchange.
//
// Sigma1 names the destination by HMAC(IPK, initiator random || root public key || fabric id ||
// node id); the responder finds the fabric whose values give the same MAC. Session resumption is
// not offered: a Sigma1 with a resumption id gets a full Sigma2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "chip/core/chip_error.h"
#include "chip/core/types.h"
#include "chip/credentials/fabric_table.h"
#include "chip/crypto/p256.h"
#include "chip/secure_channel/constants.h"
#include "chip/secure_channel/pase_messages.h"
#include "chip/secure_channel/pase_session.h"
#include "chip/secure_channel/status_report.h"

namespace chip::SecureChannel {

constexpr size_t kSigmaRandomLength = 32;
constexpr size_t kCaseResumptionIdLength = 16;
constexpr size_t kCaseMicLength = 16;

// What an established CASE hands to the session table.
struct CaseSessionInfo {
    uint16_t localSessionId = 0;
    uint16_t peerSessionId = 0;
    FabricIndex fabricIndex = kUndefinedFabricIndex;
    NodeId localNodeId = kUndefinedNodeId;
    NodeId peerNodeId = kUndefinedNodeId;
    // CASE authenticated tags from the peer's NOC subject (0 = absent).
    uint32_t peerCATs[3] = {};
    SessionKeys keys;
    std::optional<SessionParameters> peerParameters;
};

struct CaseMessage {
    static constexpr size_t kMaxLength = 1200;

    MsgType type = MsgType::StatusReport;
    uint8_t buffer[kMaxLength] = {};
    size_t length = 0;
    bool present = false;

    ByteSpan Payload() const { return ByteSpan(buffer, length); }
    void Clear() { present = false, length = 0; }
};

enum class CaseOutcome : uint8_t {
    kContinue,     // reply carries the next handshake message
    kRejected,     // message out of order or not for us: reply is a status report, state kept
    kEstablished,  // session ready (responder: reply is the success status report)
    kFailed,       // handshake over; reply (if present) tells the peer why
};

class CASEResponder {
public:
    struct Config {
        const FabricTable* fabrics = nullptr;
        SessionParameters localParameters;
        // Seconds since the Matter epoch for certificate validity; 0 skips the time checks
        // (a device without a trusted clock).
        uint32_t currentTime = 0;
    };

    ~CASEResponder() { Clear(); }

    // Waits for a Sigma1; the session will be known locally as `localSessionId`.
    CHIP_ERROR Start(const Config& config, uint16_t localSessionId);
    CaseOutcome HandleMessage(MsgType type, ByteSpan payload, CaseMessage& reply);
    void Clear();

    bool InProgress() const {
        return mState == State::kExpectSigma1 || mState == State::kExpectSigma3;
    }
    const CaseSessionInfo& SessionInfo() const { return mInfo; }

private:
    enum class State : uint8_t { kIdle, kExpectSigma1, kExpectSigma3, kDone };

    CaseOutcome HandleSigma1(ByteSpan payload, CaseMessage& reply);
    CHIP_ERROR BuildSigma2(const FabricInfo& fabric, ByteSpan sigma1, CaseMessage& reply);
    CaseOutcome HandleSigma3(ByteSpan payload, CaseMessage& reply);
    CaseOutcome Fail(CaseMessage& reply, GeneralStatusCode general, ProtocolStatusCode code);
    CaseOutcome Reject(CaseMessage& reply);
    const FabricInfo* FindDestination(ByteSpan initiatorRandom, ByteSpan destinationId) const;

    State mState = State::kIdle;
    Config mConfig;
    CaseSessionInfo mInfo;
    Crypto::P256Keypair mEphemeralKey;
    Crypto::P256PublicKey mInitiatorEphemeralKey;
    Crypto::P256ECDHDerivedSecret mSharedSecret;
    uint8_t mIpk[kIPKLength] = {};
    Crypto::Hash_SHA256_stream mTranscript;            // Sigma1 || Sigma2
    Crypto::Hash_SHA256_stream mTranscriptWithSigma3;  // Sigma1 || Sigma2 || Sigma3
};

class CASEInitiator {
public:
    struct OperationalCredentials {
        ByteSpan noc;
        ByteSpan icac;
        ByteSpan rcac;  // the responder's chain must end in this root
        const Crypto::P256Keypair* operationalKey = nullptr;
        ByteSpan ipk;  // operational IPK of the fabric
        NodeId peerNodeId = kUndefinedNodeId;
    };

    ~CASEInitiator() { Clear(); }

    // Builds Sigma1 into `out`. `credentials` must stay valid while the handshake runs.
    CHIP_ERROR Start(const OperationalCredentials& credentials, uint16_t localSessionId,
                     const SessionParameters& localParameters, CaseMessage& out);
    CaseOutcome HandleMessage(MsgType type, ByteSpan payload, CaseMessage& reply);
    void Clear();

    const CaseSessionInfo& SessionInfo() const { return mInfo; }
    const std::optional<StatusReport>& PeerStatus() const { return mPeerStatus; }

private:
    enum class State : uint8_t { kIdle, kExpectSigma2, kExpectStatus, kDone };

    CaseOutcome HandleSigma2(ByteSpan payload, CaseMessage& reply);
    CHIP_ERROR BuildSigma3(CaseMessage& reply);
    CaseOutcome HandleStatus(ByteSpan payload);

    State mState = State::kIdle;
    OperationalCredentials mCredentials;
    CaseSessionInfo mInfo;
    Crypto::P256Keypair mEphemeralKey;
    Crypto::P256PublicKey mResponderEphemeralKey;
    Crypto::P256ECDHDerivedSecret mSharedSecret;
    uint64_t mFabricId = 0;
    uint8_t mSigma1Hash[Crypto::kSHA256_Hash_Length] = {};
    Crypto::Hash_SHA256_stream mTranscript;
    Crypto::Hash_SHA256_stream mTranscriptWithSigma3;
    std::optional<StatusReport> mPeerStatus;
};

}  // namespace chip::SecureChannel
