/*
 * Runs the device side of the commissioning window. OnMessage sends each message to one of three
 * places: the PASE responder already running for its conversation, a status report, or
 * StartHandshake, which sets up the responder from the window's verifier, salt and iteration
 * count. Each kContinue step re-arms the single kPaseTimeout timer. EndHandshake cancels that
 * timer, clears the responder and reports to the delegate, and CountFailure closes the window
 * after kMaxFailedAttempts spent guesses. Close cancels the timer and clears the responder, and
 * Open calls it first, so reopening drops any running handshake.
 */
#include "chip/secure_channel/commissioning_window.h"

namespace chip::SecureChannel {

CHIP_ERROR CommissioningWindow::Open(const Parameters& parameters) {
    // The ranges are checked before Close: a salt of 16 to 32 bytes and 1000 to 100000 iterations.
    // A rejected Open therefore leaves an already open window as it was.
    VerifyOrReturnError(parameters.saltLength >= kPbkdfMinSaltLength &&
                            parameters.saltLength <= kPbkdfMaxSaltLength,
                        CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(parameters.iterations >= kPbkdfMinIterations &&
                            parameters.iterations <= kPbkdfMaxIterations,
                        CHIP_ERROR_INVALID_ARGUMENT);
    // The discriminator is a 12-bit value, so 0xFFF (4095) is the largest accepted.
    VerifyOrReturnError(parameters.discriminator <= 0xFFF, CHIP_ERROR_INVALID_ARGUMENT);
    Close();
    mParameters = parameters;
    mFailedAttempts = 0;
    mOpen = true;
    return CHIP_NO_ERROR;
}

void CommissioningWindow::Close() {
    mSystemLayer.CancelTimer(OnTimeout, this);
    mPase.Clear();
    mOpen = false;
}

void CommissioningWindow::OnMessage(ConversationId conversation, MsgType type, ByteSpan payload,
                                    PaseMessage& reply) {
    // Cleared first so that any return path that writes nothing leaves no reply to send.
    reply.Clear();
    if (!mOpen) {
        return;
    }
    // Only the conversation that started the running handshake reaches the responder; a message
    // from any other conversation falls through and is handled as a new request.
    if (mPase.InProgress() && conversation == mConversation) {
        const PaseOutcome outcome = mPase.HandleMessage(type, payload, reply);
        if (outcome == PaseOutcome::kContinue) {
            // Each step the initiator takes buys it another full time-out.
            mSystemLayer.StartTimer(kPaseTimeout, OnTimeout, this);
        } else if (outcome != PaseOutcome::kRejected) {
            // kRejected leaves the handshake and its timer as they are; kEstablished and kFailed
            // end it.
            EndHandshake(outcome);
        }
        return;
    }
    if (type != MsgType::PBKDFParamRequest) {
        MakeStatusReport(GeneralStatusCode::kUnexpected, ProtocolStatusCode::kInvalidParameter,
                         reply);
        return;
    }
    if (mPase.InProgress()) {
        // The wait time goes out as two bytes, low byte first: 5000 ms (0x1388) becomes 0x88,
        // 0x13.
        const uint8_t wait[2] = {static_cast<uint8_t>(kBusyWaitMs),
                                 static_cast<uint8_t>(kBusyWaitMs >> 8)};
        MakeStatusReport(GeneralStatusCode::kBusy, ProtocolStatusCode::kBusy, reply,
                         ByteSpan(wait));
        return;
    }
    StartHandshake(conversation, payload, reply);
}

void CommissioningWindow::StartHandshake(ConversationId conversation, ByteSpan payload,
                                         PaseMessage& reply) {
    uint16_t sessionId = 0;
    PaseResponder::Config config;
    config.verifier = &mParameters.verifier;
    config.salt = ByteSpan(mParameters.salt, mParameters.saltLength);
    config.iterations = mParameters.iterations;
    config.localParameters = mParameters.localParameters;
    // If no session id is free or the responder will not start, the initiator gets a busy report
    // and no conversation is recorded.
    if (!mDelegate.AllocateSessionId(sessionId).IsSuccess() ||
        !mPase.Start(config, sessionId).IsSuccess()) {
        MakeStatusReport(GeneralStatusCode::kBusy, ProtocolStatusCode::kBusy, reply);
        return;
    }
    // Set before the first step so that EndHandshake reports this conversation if that step
    // already ends the handshake.
    mConversation = conversation;
    const PaseOutcome outcome = mPase.HandleMessage(MsgType::PBKDFParamRequest, payload, reply);
    if (outcome == PaseOutcome::kContinue) {
        mSystemLayer.StartTimer(kPaseTimeout, OnTimeout, this);
    } else {
        // Unlike in OnMessage, every outcome other than kContinue, kRejected included, ends the
        // handshake and frees the responder.
        EndHandshake(outcome);
    }
}

void CommissioningWindow::EndHandshake(PaseOutcome outcome) {
    mSystemLayer.CancelTimer(OnTimeout, this);
    const ConversationId conversation = mConversation;
    if (outcome == PaseOutcome::kEstablished) {
        // The session info is copied out before mPase.Clear() resets the responder, and only then
        // handed to the delegate.
        const PaseSessionInfo info = mPase.SessionInfo();
        mPase.Clear();
        mDelegate.OnPaseEstablished(conversation, info);
        return;
    }
    // Read before Clear: only a handshake that got as far as Pake2 counts as a spent passcode
    // guess.
    const bool spent = mPase.SentPake2();
    mPase.Clear();
    mDelegate.OnPaseFailed(conversation, spent);
    if (spent) {
        CountFailure();
    }
}

void CommissioningWindow::CountFailure() {
    // Pre-increment, then compare: the 20th counted failure closes the window and notifies the
    // delegate.
    if (++mFailedAttempts >= kMaxFailedAttempts) {
        Close();
        mDelegate.OnWindowClosed();
    }
}

void CommissioningWindow::OnTimeout(System::Layer*, void* context) {
    auto* self = static_cast<CommissioningWindow*>(context);
    // A timer that fires after the handshake has already ended finds no PASE in progress and does
    // nothing.
    if (self->mPase.InProgress()) {
        self->EndHandshake(PaseOutcome::kFailed);
    }
}

}  // namespace chip::SecureChannel
