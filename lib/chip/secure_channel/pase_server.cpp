/*
 * Connects the exchange layer to the commissioning window. Open opens the window and registers
 * this object for unsolicited PBKDFParamRequest messages. Each such message makes this object the
 * delegate of its exchange, and OnMessageReceived passes every message on that exchange to the
 * window under a conversation id, then sends back whatever reply the window built. The window
 * answers through the private delegate methods. mCurrentExchange is set only around the window
 * call, so those callbacks can read the peer address of the triggering exchange. An established
 * PASE is installed as a responder PASE secure session, and the observer is told.
 */
#include "chip/secure_channel/pase_server.h"

#include <cstring>

namespace chip::SecureChannel {
namespace {

// The exchange's session slot and exchange id name the conversation.
ConversationId ConversationOf(const Messaging::ExchangeContext& exchange) {
    // The session pointer is shifted up 16 bits and XORed with the exchange id. For example,
    // exchange 7 on session P gives (P << 16) ^ 7, so two exchanges on one session differ in their
    // low bits.
    return (static_cast<ConversationId>(reinterpret_cast<uintptr_t>(exchange.GetSession())) << 16) ^
           exchange.GetExchangeId();
}

// Starts from the default ReliableMessageProtocolConfig and overrides each interval only when the
// peer sent it. With no peer parameters at all, every default stays.
ReliableMessageProtocolConfig RemoteMrpConfig(const std::optional<SessionParameters>& peer) {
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

CHIP_ERROR PaseServer::Open(const CommissioningWindow::Parameters& parameters) {
    // The window is opened before registration, so a failed open leaves the handler unregistered.
    // mRegistered stops a second Open from registering twice.
    ReturnErrorOnFailure(mWindow.Open(parameters));
    if (!mRegistered) {
        ReturnErrorOnFailure(mExchanges.RegisterUnsolicitedMessageHandlerForType(
            Protocols::SecureChannel::Id, static_cast<uint8_t>(MsgType::PBKDFParamRequest), this));
        mRegistered = true;
    }
    return CHIP_NO_ERROR;
}

void PaseServer::Close() {
    // The window is closed even when no handler was registered. Because mRegistered is cleared, a
    // second Close does not unregister again.
    mWindow.Close();
    if (mRegistered) {
        mExchanges.UnregisterUnsolicitedMessageHandlerForType(
            Protocols::SecureChannel::Id, static_cast<uint8_t>(MsgType::PBKDFParamRequest));
        mRegistered = false;
    }
}

CHIP_ERROR PaseServer::OnUnsolicitedMessageReceived(const Transport::PayloadHeader&,
                                                    Messaging::ExchangeDelegate*& newDelegate) {
    // A closed window refuses the new exchange with an error. Otherwise this object becomes the
    // exchange's delegate, so the exchange's later messages arrive in OnMessageReceived.
    VerifyOrReturnError(mWindow.IsOpen(), CHIP_ERROR_INCORRECT_STATE);
    newDelegate = this;
    return CHIP_NO_ERROR;
}

CHIP_ERROR PaseServer::OnMessageReceived(Messaging::ExchangeContext* exchange,
                                         const Transport::PayloadHeader& header, ByteSpan payload) {
    // PASE runs only over unsecured sessions and only speaks the secure channel protocol.
    VerifyOrReturnError(
        header.protocolId == Protocols::SecureChannel::Id && !exchange->GetSession()->IsSecure(),
        CHIP_ERROR_INVALID_MESSAGE_TYPE);
    PaseMessage reply;
    // The window may call OnPaseEstablished or OnPaseFailed from inside OnMessage. Those callbacks
    // take the peer address from this pointer, which is null again once the call returns.
    mCurrentExchange = exchange;
    mWindow.OnMessage(ConversationOf(*exchange), static_cast<MsgType>(header.messageType), payload,
                      reply);
    mCurrentExchange = nullptr;
    if (!reply.present) {
        return CHIP_NO_ERROR;
    }
    // Handshake messages expect an answer; a status report ends the exchange.
    const bool more = reply.type != MsgType::StatusReport;
    // Handshake replies ask the exchange to wait for a response. A status report is sent with no
    // flags.
    return exchange->SendMessage(
        Protocols::SecureChannel::Id, static_cast<uint8_t>(reply.type), reply.Payload(),
        more ? Messaging::SendFlags::kExpectResponse : Messaging::SendFlags::kNone);
}

void PaseServer::OnResponseTimeout(Messaging::ExchangeContext*) {
    // The window's own handshake time-out ends the PASE.
}

CHIP_ERROR PaseServer::AllocateSessionId(uint16_t& sessionId) {
    return mExchanges.GetSessionManager().AllocateSessionId(sessionId);
}

void PaseServer::OnPaseEstablished(ConversationId, const PaseSessionInfo& info) {
    // An establishment reported outside OnMessageReceived has no exchange to supply the peer
    // address, so no session is installed and the observer hears nothing.
    if (mCurrentExchange == nullptr) {
        return;
    }
    Transport::SecureSessionParams params;
    params.type = Transport::SecureSessionParams::Type::kPASE;
    params.role = Transport::SecureSessionParams::Role::kResponder;
    params.localSessionId = info.localSessionId;
    params.peerSessionId = info.peerSessionId;
    memcpy(params.i2rKey, info.keys.initiatorToResponder, sizeof(params.i2rKey));
    memcpy(params.r2iKey, info.keys.responderToInitiator, sizeof(params.r2iKey));
    memcpy(params.attestationChallenge, info.keys.attestationChallenge,
           sizeof(params.attestationChallenge));
    // The secure session reuses the peer address of the unsecured session that carried the
    // handshake.
    params.peerAddress = mCurrentExchange->GetSession()->GetPeerAddress();
    params.remoteMRPConfig = RemoteMrpConfig(info.peerParameters);
    Transport::SecureSession* session = nullptr;
    const CHIP_ERROR err = mExchanges.GetSessionManager().InstallSecureSession(params, session);
    // The copies of the two traffic keys in params are wiped once InstallSecureSession returns,
    // whether it succeeded or not.
    Crypto::ClearSecretData(MutableByteSpan(params.i2rKey));
    Crypto::ClearSecretData(MutableByteSpan(params.r2iKey));
    // The observer is told only when the session manager accepted the session.
    if (err.IsSuccess() && mObserver != nullptr) {
        mObserver->OnSessionEstablished(params.peerAddress, info.localSessionId,
                                        info.peerSessionId);
    }
}

void PaseServer::OnPaseFailed(ConversationId, bool spentAttempt) {
    if (mObserver != nullptr) {
        // A failure reported outside a message call has no exchange, so the observer gets a
        // default-constructed PeerAddress.
        mObserver->OnPaseFailed(mCurrentExchange != nullptr
                                    ? mCurrentExchange->GetSession()->GetPeerAddress()
                                    : Transport::PeerAddress(),
                                spentAttempt);
    }
}

void PaseServer::OnWindowClosed() {
    if (mObserver != nullptr) {
        mObserver->OnWindowClosed();
    }
}

}  // namespace chip::SecureChannel
