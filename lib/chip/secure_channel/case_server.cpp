/*
 * Runs the responder side of CASE, one handshake at a time. It registers for unsolicited Sigma1
 * messages and claims the first such exchange. It then allocates a session id, starts mResponder,
 * and passes every later message on that exchange through HandleMessage, sending whatever reply
 * comes back. A Sigma1 on any other exchange meanwhile gets a BUSY status report. On success,
 * InstallSession gives the derived keys and peer details to the session manager. Success, failure,
 * a response timeout or the exchange closing all end in EndHandshake, which frees the single slot.
 * The optional observer hears about established and failed handshakes.
 */
#include "chip/secure_channel/case_server.h"

#include <cstring>

#include "chip/crypto/hash.h"

namespace chip {

using SecureChannel::CaseMessage;
using SecureChannel::CaseOutcome;
using SecureChannel::MsgType;

namespace {

// Builds the peer's MRP timing from the parameters it announced; each field it left out keeps the
// ReliableMessageProtocolConfig default.
ReliableMessageProtocolConfig RemoteMrpConfig(
    const std::optional<SecureChannel::SessionParameters>& peer) {
    ReliableMessageProtocolConfig config;
    if (peer) {
        if (peer->idleRetransTimeoutMs) {
            config.idleRetransTimeout = System::Clock::Milliseconds32(*peer->idleRetransTimeoutMs);
        }
        if (peer->activeRetransTimeoutMs) {
            config.activeRetransTimeout =
                System::Clock::Milliseconds32(*peer->activeRetransTimeoutMs);
        }
        if (peer->activeThresholdMs) {
            config.activeThresholdTime = System::Clock::Milliseconds32(*peer->activeThresholdMs);
        }
    }
    return config;
}

}  // namespace

CHIP_ERROR CASEServer::Init(Messaging::ExchangeManager& exchanges, const FabricTable& fabrics,
                            const SecureChannel::SessionParameters& localParameters,
                            Observer* observer) {
    // Calling Shutdown first means a repeated Init drops any running handshake and the earlier
    // Sigma1 registration before registering again.
    Shutdown();
    mExchanges = &exchanges;
    mFabrics = &fabrics;
    mLocalParameters = localParameters;
    mObserver = observer;
    ReturnErrorOnFailure(exchanges.RegisterUnsolicitedMessageHandlerForType(
        Protocols::SecureChannel::Id, static_cast<uint8_t>(MsgType::CASE_Sigma1), this));
    mRegistered = true;
    return CHIP_NO_ERROR;
}

void CASEServer::Shutdown() {
    if (mExchange != nullptr) {
        // The exchange is saved because EndHandshake nulls mExchange. The state is cleared before
        // Abort so that this exchange no longer matches mExchange in any callback that follows.
        Messaging::ExchangeContext* exchange = mExchange;
        EndHandshake();
        exchange->Abort();
    }
    if (mRegistered) {
        mExchanges->UnregisterUnsolicitedMessageHandlerForType(
            Protocols::SecureChannel::Id, static_cast<uint8_t>(MsgType::CASE_Sigma1));
        mRegistered = false;
    }
}

CHIP_ERROR CASEServer::OnUnsolicitedMessageReceived(const Transport::PayloadHeader&,
                                                    Messaging::ExchangeDelegate*& newDelegate) {
    // Every unsolicited Sigma1 lands here; OnMessageReceived then decides whether it opens a
    // handshake or is turned away.
    newDelegate = this;
    return CHIP_NO_ERROR;
}

CHIP_ERROR CASEServer::SendBusy(Messaging::ExchangeContext& exchange) {
    // BUSY carries the time to wait (ms) as protocol data.
    static constexpr uint8_t kWaitMs[] = {0x88, 0x13};  // 5000 ms
    SecureChannel::StatusReport report = SecureChannel::StatusReport::SecureChannel(
        SecureChannel::GeneralStatusCode::kBusy, SecureChannel::ProtocolStatusCode::kBusy);
    report.protocolData = ByteSpan(kWaitMs);
    uint8_t buffer[16];
    size_t length = 0;
    ReturnErrorOnFailure(report.Encode(buffer, length));
    return exchange.SendMessage(Protocols::SecureChannel::Id,
                                static_cast<uint8_t>(MsgType::StatusReport),
                                ByteSpan(buffer, length), Messaging::SendFlags::kNone);
}

CHIP_ERROR CASEServer::OnMessageReceived(Messaging::ExchangeContext* exchange,
                                         const Transport::PayloadHeader& header, ByteSpan payload) {
    // CASE runs over unsecured sessions and speaks only the secure channel protocol.
    VerifyOrReturnError(
        header.protocolId == Protocols::SecureChannel::Id && !exchange->GetSession()->IsSecure(),
        CHIP_ERROR_INVALID_MESSAGE_TYPE);
    const auto type = static_cast<MsgType>(header.messageType);
    // Only a Sigma1 can open a handshake. mExchange is set only after the session id and the
    // responder start both succeed, so a failure in either leaves the server idle and returns the
    // error.
    if (mExchange == nullptr) {
        if (type != MsgType::CASE_Sigma1) {
            return CHIP_ERROR_INVALID_MESSAGE_TYPE;
        }
        ReturnErrorOnFailure(mExchanges->GetSessionManager().AllocateSessionId(mPendingSessionId));
        ReturnErrorOnFailure(mResponder.Start({mFabrics, mLocalParameters, 0}, mPendingSessionId));
        mExchange = exchange;
    } else if (exchange != mExchange) {
        // A second initiator's Sigma1 is answered with BUSY without taking over the slot; any
        // other message on a foreign exchange is an error.
        return type == MsgType::CASE_Sigma1 ? SendBusy(*exchange) : CHIP_ERROR_INCORRECT_STATE;
    }

    CaseMessage reply;
    CaseOutcome outcome = mResponder.HandleMessage(type, payload, reply);
    CHIP_ERROR err = CHIP_NO_ERROR;
    if (outcome == CaseOutcome::kEstablished) {
        err = InstallSession(*exchange);
        if (err != CHIP_NO_ERROR) {
            // No room for the session (or it could not be set up): the initiator must not
            // believe it has one.
            outcome = CaseOutcome::kFailed;
            // The responder's own reply is replaced by this report. If encoding fails, present
            // becomes false and nothing is sent.
            reply.type = MsgType::StatusReport;
            reply.present = SecureChannel::StatusReport::SecureChannel(
                                SecureChannel::GeneralStatusCode::kResourceExhausted,
                                SecureChannel::ProtocolStatusCode::kBusy)
                                .Encode(reply.buffer, reply.length) == CHIP_NO_ERROR;
        }
    }
    if (reply.present) {
        // kContinue and kRejected both expect the initiator to answer on this exchange, so only
        // they arm kHandshakeTimeout and request a response.
        const bool more = outcome == CaseOutcome::kContinue || outcome == CaseOutcome::kRejected;
        if (more) {
            exchange->SetResponseTimeout(kHandshakeTimeout);
        }
        const CHIP_ERROR sendErr = exchange->SendMessage(
            Protocols::SecureChannel::Id, static_cast<uint8_t>(reply.type), reply.Payload(),
            more ? Messaging::SendFlags::kExpectResponse : Messaging::SendFlags::kNone);
        // An install error wins over a send error, so the caller learns why the handshake failed.
        if (err == CHIP_NO_ERROR) {
            err = sendErr;
        }
    }
    // For kContinue and kRejected, the responder state is kept for the next message on this
    // exchange.
    if (outcome == CaseOutcome::kEstablished || outcome == CaseOutcome::kFailed) {
        if (outcome == CaseOutcome::kFailed && mObserver != nullptr) {
            mObserver->OnCaseFailed();
        }
        EndHandshake();
    }
    return err;
}

CHIP_ERROR CASEServer::InstallSession(Messaging::ExchangeContext& exchange) {
    const SecureChannel::CaseSessionInfo& info = mResponder.SessionInfo();
    Transport::SecureSessionParams params;
    params.type = Transport::SecureSessionParams::Type::kCASE;
    params.role = Transport::SecureSessionParams::Role::kResponder;
    params.localSessionId = info.localSessionId;
    params.peerSessionId = info.peerSessionId;
    params.localNodeId = info.localNodeId;
    params.peerNodeId = info.peerNodeId;
    params.fabricIndex = info.fabricIndex;
    std::memcpy(params.i2rKey, info.keys.initiatorToResponder, sizeof(params.i2rKey));
    std::memcpy(params.r2iKey, info.keys.responderToInitiator, sizeof(params.r2iKey));
    std::memcpy(params.attestationChallenge, info.keys.attestationChallenge,
                sizeof(params.attestationChallenge));
    // The peer address comes from the unsecured session the handshake ran over.
    params.peerAddress = exchange.GetSession()->GetPeerAddress();
    params.remoteMRPConfig = RemoteMrpConfig(info.peerParameters);
    Transport::SecureSession* session = nullptr;
    const CHIP_ERROR err = mExchanges->GetSessionManager().InstallSecureSession(params, session);
    // The keys are wiped from the local copy once the session manager has seen them, whether or
    // not installation succeeded.
    Crypto::ClearSecretData(MutableByteSpan(params.i2rKey));
    Crypto::ClearSecretData(MutableByteSpan(params.r2iKey));
    if (err == CHIP_NO_ERROR && mObserver != nullptr) {
        mObserver->OnCaseSessionEstablished(info);
    }
    return err;
}

void CASEServer::OnResponseTimeout(Messaging::ExchangeContext* exchange) {
    // Timeouts on exchanges other than the handshake's are ignored.
    if (exchange == mExchange) {
        if (mObserver != nullptr) {
            mObserver->OnCaseFailed();
        }
        EndHandshake();
    }
}

void CASEServer::OnExchangeClosing(Messaging::ExchangeContext* exchange) {
    if (exchange == mExchange) {
        // Unlike a timeout, a closing exchange does not report a failure to the observer.
        EndHandshake();
    }
}

void CASEServer::EndHandshake() {
    mResponder.Clear();
    // Clearing mExchange is what lets the next Sigma1 start a new handshake.
    mExchange = nullptr;
    mPendingSessionId = 0;
}

}  // namespace chip
