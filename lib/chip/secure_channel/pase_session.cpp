/*
 * Runs both sides of PASE as transport-free state machines over SPAKE2+. The responder moves from
 * waiting for the PBKDFParamRequest, to Pake1, to Pake3, to kDone; the initiator moves from
 * waiting for the PBKDFParamResponse, to Pake2, to the closing status, to kDone. A message out of
 * turn gets an "unexpected" status report and leaves the state as it was. A bad message in turn
 * moves to kDone and answers with a failure report. Both sides hash the exact encoded request and
 * response bytes into the SPAKE2+ context, so the initiator keeps a copy of the request it sent.
 * Session keys come from HKDF over Ke, and Clear wipes them.
 */
#include "chip/secure_channel/pase_session.h"

#include <cstring>

#include "chip/crypto/random.h"

namespace chip::SecureChannel {
namespace {

// Both strings are fed to the hash and HKDF through Text, without their terminating NUL.
constexpr char kContextPrefix[] = "CHIP PAKE V1 Commissioning";
constexpr char kSessionKeysInfo[] = "SessionKeys";

// Drops the trailing NUL: sizeof("SessionKeys") is 12, which gives an 11-byte span.
ByteSpan Text(const char* text, size_t sizeWithNul) {
    return ByteSpan(reinterpret_cast<const uint8_t*>(text), sizeWithNul - 1);
}

// SHA256(prefix || PBKDFParamRequest || PBKDFParamResponse) binds SPAKE2+ to both messages.
CHIP_ERROR ComputeContext(ByteSpan request, ByteSpan response,
                          std::span<uint8_t, Crypto::kSHA256_Hash_Length> out) {
    Crypto::Hash_SHA256_stream hash;
    ReturnErrorOnFailure(hash.Begin());
    ReturnErrorOnFailure(hash.AddData(Text(kContextPrefix, sizeof(kContextPrefix))));
    ReturnErrorOnFailure(hash.AddData(request));
    ReturnErrorOnFailure(hash.AddData(response));
    return hash.Finish(out);
}

// Runs HKDF with an empty salt to produce 48 bytes (3 × 16). They are split in order into the
// initiator-to-responder key, the responder-to-initiator key and the attestation challenge. Once
// HKDF has run, ke and okm are wiped whether it succeeded or not.
CHIP_ERROR DeriveSessionKeys(const Crypto::Spake2pP256& spake, SessionKeys& keys) {
    uint8_t ke[Crypto::kSpake2p_Ke_Length];
    uint8_t okm[3 * kSessionKeyLength];
    ReturnErrorOnFailure(spake.GetKeys(ke));
    CHIP_ERROR err = Crypto::HKDF_SHA256(ByteSpan(ke), ByteSpan(),
                                         Text(kSessionKeysInfo, sizeof(kSessionKeysInfo)), okm);
    if (err.IsSuccess()) {
        memcpy(keys.initiatorToResponder, okm, kSessionKeyLength);
        memcpy(keys.responderToInitiator, okm + kSessionKeyLength, kSessionKeyLength);
        memcpy(keys.attestationChallenge, okm + 2 * kSessionKeyLength, kSessionKeyLength);
    }
    Crypto::ClearSecretData(ke);
    Crypto::ClearSecretData(okm);
    return err;
}

template <typename Message>
CHIP_ERROR EncodeInto(const Message& message, MsgType type, PaseMessage& out) {
    // Clearing first means a failed encode returns with present still false, so no half-built
    // message is treated as a reply.
    out.Clear();
    ReturnErrorOnFailure(Encode(message, MutableByteSpan(out.buffer), out.length));
    out.type = type;
    out.present = true;
    return CHIP_NO_ERROR;
}

// Wipes the key bytes in place, then resets every field, ids and peer parameters included, to its
// default.
void WipeSessionInfo(PaseSessionInfo& info) {
    Crypto::ClearSecretData(
        MutableByteSpan(reinterpret_cast<uint8_t*>(&info.keys), sizeof(info.keys)));
    info = PaseSessionInfo();
}

}  // namespace

void MakeStatusReport(GeneralStatusCode general, ProtocolStatusCode code, PaseMessage& reply,
                      ByteSpan protocolData) {
    StatusReport report = StatusReport::SecureChannel(general, code);
    report.protocolData = protocolData;
    reply.Clear();
    reply.type = MsgType::StatusReport;
    // A report that fails to encode leaves present false, so the caller sends nothing.
    reply.present = report.Encode(MutableByteSpan(reply.buffer), reply.length).IsSuccess();
}

// ---- Responder ----

CHIP_ERROR PaseResponder::Start(const Config& config, uint16_t localSessionId) {
    // A missing verifier, session id 0, or a salt or iteration count out of PBKDF bounds is
    // refused before any state changes. A rejected Start leaves the earlier handshake untouched.
    VerifyOrReturnError(config.verifier != nullptr && localSessionId != 0,
                        CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(
        config.salt.size() >= kPbkdfMinSaltLength && config.salt.size() <= kPbkdfMaxSaltLength,
        CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(
        config.iterations >= kPbkdfMinIterations && config.iterations <= kPbkdfMaxIterations,
        CHIP_ERROR_INVALID_ARGUMENT);
    Clear();
    mConfig = config;
    mInfo.localSessionId = localSessionId;
    mState = State::kExpectPbkdfParamRequest;
    return CHIP_NO_ERROR;
}

void PaseResponder::Clear() {
    WipeSessionInfo(mInfo);
    mState = State::kIdle;
    mSentPake2 = false;
}

PaseOutcome PaseResponder::HandleMessage(MsgType type, ByteSpan payload, PaseMessage& reply) {
    reply.Clear();
    if (mState == State::kExpectPbkdfParamRequest && type == MsgType::PBKDFParamRequest) {
        return HandlePbkdfParamRequest(payload, reply);
    }
    if (mState == State::kExpectPake1 && type == MsgType::PASE_Pake1) {
        return HandlePake1(payload, reply);
    }
    if (mState == State::kExpectPake3 && type == MsgType::PASE_Pake3) {
        return HandlePake3(payload, reply);
    }
    // A status report from the initiator while a handshake runs ends it with no answer. When idle
    // or done, a status report falls through to the rejection below.
    if (InProgress() && type == MsgType::StatusReport) {
        // The initiator gave up (for instance because our confirmation did not match its
        // passcode); nothing to answer.
        mState = State::kDone;
        return PaseOutcome::kFailed;
    }
    // A wrong type for the state, or any message while idle or done, leaves the state unchanged.
    // For example, a second Pake1 while Pake3 is expected is rejected, and the handshake goes on.
    MakeStatusReport(GeneralStatusCode::kUnexpected, ProtocolStatusCode::kInvalidParameter, reply);
    return PaseOutcome::kRejected;
}

// Called for any failure of an in-turn message. The state becomes kDone, so later messages are
// only rejected.
PaseOutcome PaseResponder::Fail(PaseMessage& reply) {
    MakeStatusReport(GeneralStatusCode::kFailure, ProtocolStatusCode::kInvalidParameter, reply);
    mState = State::kDone;
    return PaseOutcome::kFailed;
}

PaseOutcome PaseResponder::HandlePbkdfParamRequest(ByteSpan payload, PaseMessage& reply) {
    PbkdfParamRequest request;
    // Only the default passcode id is accepted. An initiator session id of 0 is refused.
    if (!Decode(payload, request).IsSuccess() ||
        request.passcodeId != kDefaultCommissioningPasscodeId || request.initiatorSessionId == 0) {
        return Fail(reply);
    }
    mInfo.peerSessionId = request.initiatorSessionId;
    mInfo.peerParameters = request.sessionParameters;

    PbkdfParamResponse response;
    memcpy(response.initiatorRandom, request.initiatorRandom, kPaseRandomLength);
    response.responderSessionId = mInfo.localSessionId;
    // The flag is the inverse of the request's flag, so a request saying it already has the PBKDF
    // parameters gets a response with hasPbkdfParameters false.
    response.hasPbkdfParameters = !request.hasPbkdfParameters;
    response.iterations = mConfig.iterations;
    // Start bounded the salt length by kPbkdfMaxSaltLength before this copy.
    memcpy(response.salt, mConfig.salt.data(), mConfig.salt.size());
    response.saltLength = mConfig.salt.size();
    response.sessionParameters = mConfig.localParameters;
    uint8_t context[Crypto::kSHA256_Hash_Length];
    // The order matters. The random must be in place before encoding, and the context must hash
    // the encoded reply exactly as it will be sent, so it follows EncodeInto and precedes Init.
    // The first failing step stops the chain, and Fail then overwrites the reply.
    const bool ok =
        Crypto::DRBG_get_bytes(response.responderRandom).IsSuccess() &&
        EncodeInto(response, MsgType::PBKDFParamResponse, reply).IsSuccess() &&
        ComputeContext(payload, reply.Payload(), context).IsSuccess() &&
        mSpake.Init(ByteSpan(context)).IsSuccess() &&
        mSpake.BeginVerifier(ByteSpan(), ByteSpan(), mConfig.verifier->w0, mConfig.verifier->L)
            .IsSuccess();
    if (!ok) {
        return Fail(reply);
    }
    mState = State::kExpectPake1;
    return PaseOutcome::kContinue;
}

PaseOutcome PaseResponder::HandlePake1(ByteSpan payload, PaseMessage& reply) {
    Pake1 pake1;
    Pake2 pake2;
    // The responder computes both pB and the confirmation cB from pA in this one message.
    const bool ok = Decode(payload, pake1).IsSuccess() &&
                    mSpake.ComputeRoundOne(ByteSpan(pake1.pA), pake2.pB).IsSuccess() &&
                    mSpake.ComputeRoundTwo(ByteSpan(pake1.pA), pake2.cB).IsSuccess() &&
                    EncodeInto(pake2, MsgType::PASE_Pake2, reply).IsSuccess();
    if (!ok) {
        return Fail(reply);
    }
    // From this point a failure counts as a spent attempt. Clear, which Start also calls, resets
    // the flag.
    mSentPake2 = true;
    mState = State::kExpectPake3;
    return PaseOutcome::kContinue;
}

PaseOutcome PaseResponder::HandlePake3(ByteSpan payload, PaseMessage& reply) {
    Pake3 pake3;
    // A mismatched cA, for example from a wrong passcode, fails here after Pake2 has already gone
    // out. Keys are derived only after confirmation passes.
    if (!Decode(payload, pake3).IsSuccess() || !mSpake.KeyConfirm(ByteSpan(pake3.cA)).IsSuccess() ||
        !DeriveSessionKeys(mSpake, mInfo.keys).IsSuccess()) {
        return Fail(reply);
    }
    mInfo.isInitiator = false;
    MakeStatusReport(GeneralStatusCode::kSuccess, ProtocolStatusCode::kSessionEstablishmentSuccess,
                     reply);
    mState = State::kDone;
    return PaseOutcome::kEstablished;
}

// ---- Initiator ----

CHIP_ERROR PaseInitiator::Start(uint32_t passcode, uint16_t localSessionId,
                                const SessionParameters& localParameters, PaseMessage& out) {
    // Clear wipes any earlier handshake before the new request is built.
    VerifyOrReturnError(localSessionId != 0, CHIP_ERROR_INVALID_ARGUMENT);
    Clear();
    PbkdfParamRequest request;
    ReturnErrorOnFailure(Crypto::DRBG_get_bytes(request.initiatorRandom));
    request.initiatorSessionId = localSessionId;
    request.sessionParameters = localParameters;
    ReturnErrorOnFailure(EncodeInto(request, MsgType::PBKDFParamRequest, out));
    // The request bytes are kept because HandlePbkdfParamResponse hashes them into the context.
    // out.length fits, since both buffers hold PaseMessage::kMaxLength bytes.
    memcpy(mRequest, out.buffer, out.length);
    mRequestLength = out.length;
    // Kept so the response can be checked to echo the same random.
    memcpy(mInitiatorRandom, request.initiatorRandom, kPaseRandomLength);
    mPasscode = passcode;
    mInfo.localSessionId = localSessionId;
    mInfo.isInitiator = true;
    mState = State::kExpectPbkdfParamResponse;
    return CHIP_NO_ERROR;
}

void PaseInitiator::Clear() {
    WipeSessionInfo(mInfo);
    mPasscode = 0;
    mPeerStatus.reset();
    mState = State::kIdle;
}

PaseOutcome PaseInitiator::HandleMessage(MsgType type, ByteSpan payload, PaseMessage& reply) {
    reply.Clear();
    // A status report in any active state ends the handshake, including one that arrives before
    // Pake3 was sent.
    if (type == MsgType::StatusReport && mState != State::kIdle && mState != State::kDone) {
        return HandleStatusReport(payload);
    }
    if (mState == State::kExpectPbkdfParamResponse && type == MsgType::PBKDFParamResponse) {
        return HandlePbkdfParamResponse(payload, reply);
    }
    if (mState == State::kExpectPake2 && type == MsgType::PASE_Pake2) {
        return HandlePake2(payload, reply);
    }
    MakeStatusReport(GeneralStatusCode::kUnexpected, ProtocolStatusCode::kInvalidParameter, reply);
    return PaseOutcome::kRejected;
}

PaseOutcome PaseInitiator::Fail(PaseMessage& reply) {
    MakeStatusReport(GeneralStatusCode::kFailure, ProtocolStatusCode::kInvalidParameter, reply);
    mState = State::kDone;
    return PaseOutcome::kFailed;
}

PaseOutcome PaseInitiator::HandlePbkdfParamResponse(ByteSpan payload, PaseMessage& reply) {
    PbkdfParamResponse response;
    // The response must echo this initiator's random, carry PBKDF parameters, and give a non-zero
    // responder session id, an iteration count within bounds and a salt at least
    // kPbkdfMinSaltLength long.
    if (!Decode(payload, response).IsSuccess() ||
        memcmp(response.initiatorRandom, mInitiatorRandom, kPaseRandomLength) != 0 ||
        !response.hasPbkdfParameters || response.responderSessionId == 0 ||
        response.iterations < kPbkdfMinIterations || response.iterations > kPbkdfMaxIterations ||
        response.saltLength < kPbkdfMinSaltLength) {
        return Fail(reply);
    }
    mInfo.peerSessionId = response.responderSessionId;
    mInfo.peerParameters = response.sessionParameters;

    uint8_t context[Crypto::kSHA256_Hash_Length];
    uint8_t w0[Crypto::kP256_FE_Length], w1[Crypto::kP256_FE_Length];
    Pake1 pake1;
    // The context covers the stored request and the received response bytes. w0 and w1 come from
    // the passcode with the responder's salt and iteration count, and round one produces pA for
    // Pake1.
    const bool ok =
        ComputeContext(ByteSpan(mRequest, mRequestLength), payload, context).IsSuccess() &&
        Crypto::Spake2pComputeW0W1(mPasscode, response.Salt(), response.iterations, w0, w1)
            .IsSuccess() &&
        mSpake.Init(ByteSpan(context)).IsSuccess() &&
        mSpake.BeginProver(ByteSpan(), ByteSpan(), w0, w1).IsSuccess() &&
        mSpake.ComputeRoundOne(ByteSpan(), pake1.pA).IsSuccess() &&
        EncodeInto(pake1, MsgType::PASE_Pake1, reply).IsSuccess();
    // w0 and w1 are wiped on both the success path and the failure path.
    Crypto::ClearSecretData(w0);
    Crypto::ClearSecretData(w1);
    if (!ok) {
        return Fail(reply);
    }
    mState = State::kExpectPake2;
    return PaseOutcome::kContinue;
}

PaseOutcome PaseInitiator::HandlePake2(ByteSpan payload, PaseMessage& reply) {
    Pake2 pake2;
    Pake3 pake3;
    // cA is computed from pB before the responder's cB is checked. With a wrong passcode
    // KeyConfirm fails, and Fail sends a status report instead of Pake3.
    const bool ok = Decode(payload, pake2).IsSuccess() &&
                    mSpake.ComputeRoundTwo(ByteSpan(pake2.pB), pake3.cA).IsSuccess() &&
                    mSpake.KeyConfirm(ByteSpan(pake2.cB)).IsSuccess() &&
                    DeriveSessionKeys(mSpake, mInfo.keys).IsSuccess() &&
                    EncodeInto(pake3, MsgType::PASE_Pake3, reply).IsSuccess();
    if (!ok) {
        return Fail(reply);
    }
    // The keys exist now, but the handshake counts as established only after the responder's
    // success report.
    mState = State::kExpectStatus;
    return PaseOutcome::kContinue;
}

PaseOutcome PaseInitiator::HandleStatusReport(ByteSpan payload) {
    StatusReport report;
    const bool decoded = StatusReport::Decode(payload, report).IsSuccess();
    if (decoded) {
        mPeerStatus = report;
        mPeerStatus->protocolData = ByteSpan();  // points into the caller's buffer
    }
    // Success needs a decodable report that arrives after Pake3 was sent and carries kSuccess with
    // kSessionEstablishmentSuccess. A success report received while Pake2 is expected still ends
    // as kFailed.
    const bool success =
        decoded && mState == State::kExpectStatus &&
        report.Is(GeneralStatusCode::kSuccess, ProtocolStatusCode::kSessionEstablishmentSuccess);
    mState = State::kDone;
    if (!success) {
        // On failure the derived keys and session ids are wiped. A decoded report is still kept in
        // mPeerStatus.
        WipeSessionInfo(mInfo);
        return PaseOutcome::kFailed;
    }
    return PaseOutcome::kEstablished;
}

}  // namespace chip::SecureChannel
