// The commissioning window: while open, the device accepts PASE with its setup passcode.
//
// One PASE runs at a time; a PBKDFParamRequest on another exchange meanwhile gets a busy status
// report. A handshake that falls silent is dropped after kPaseTimeout. Every handshake that got
// as far as Pake2 and then failed (wrong confirmation, abort by the initiator, time-out) spent a
// passcode guess; after kMaxFailedAttempts of them the window closes for good.
//
// The window is transport-free: the exchange layer passes in each secure-channel message that
// arrived over an unsecured session, with an identifier of its exchange, and sends the reply it
// gets back on that exchange.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/core/chip_error.h"
#include "chip/core/types.h"
#include "chip/crypto/spake2p.h"
#include "chip/secure_channel/pase_session.h"
#include "chip/system/system_layer.h"

namespace chip::SecureChannel {

// Identifies one conversation (peer and exchange) for the window; chosen by the exchange layer.
using ConversationId = uint64_t;

class CommissioningWindowDelegate {
public:
    virtual ~CommissioningWindowDelegate() = default;
    // A free local session id for the session about to be established.
    virtual CHIP_ERROR AllocateSessionId(uint16_t& sessionId) = 0;
    // PASE succeeded; the delegate installs the secure session. Called after the reply to
    // Pake3 was handed back for sending.
    virtual void OnPaseEstablished(ConversationId conversation, const PaseSessionInfo& info) = 0;
    virtual void OnPaseFailed(ConversationId conversation, bool spentAttempt) = 0;
    virtual void OnWindowClosed() = 0;
};

class CommissioningWindow {
public:
    static constexpr uint8_t kMaxFailedAttempts = 20;
    static constexpr System::Clock::Timeout kPaseTimeout{60000};
    // What a busy reply asks the second initiator to wait before trying again.
    static constexpr uint16_t kBusyWaitMs = 5000;

    struct Parameters {
        Crypto::Spake2pVerifier verifier;
        uint8_t salt[kPbkdfMaxSaltLength] = {};
        size_t saltLength = 0;
        uint32_t iterations = 0;
        uint16_t discriminator = 0;
        SessionParameters localParameters;
    };

    CommissioningWindow(System::Layer& systemLayer, CommissioningWindowDelegate& delegate)
        : mSystemLayer(systemLayer), mDelegate(delegate) {}
    ~CommissioningWindow() { Close(); }
    CommissioningWindow(const CommissioningWindow&) = delete;
    CommissioningWindow& operator=(const CommissioningWindow&) = delete;

    // Opens (or reopens, with a fresh attempt count) the window.
    CHIP_ERROR Open(const Parameters& parameters);
    // Closes the window, abandoning a handshake in progress. Does not call OnWindowClosed.
    void Close();

    bool IsOpen() const { return mOpen; }
    bool PaseInProgress() const { return mPase.InProgress(); }
    uint16_t Discriminator() const { return mParameters.discriminator; }
    uint8_t FailedAttempts() const { return mFailedAttempts; }

    // Handles one secure-channel message; `reply.present` tells whether to answer. Messages are
    // ignored (no reply) while the window is closed.
    void OnMessage(ConversationId conversation, MsgType type, ByteSpan payload, PaseMessage& reply);

private:
    void StartHandshake(ConversationId conversation, ByteSpan payload, PaseMessage& reply);
    void EndHandshake(PaseOutcome outcome);
    void CountFailure();
    static void OnTimeout(System::Layer* layer, void* context);

    System::Layer& mSystemLayer;
    CommissioningWindowDelegate& mDelegate;
    Parameters mParameters;
    PaseResponder mPase;
    ConversationId mConversation = 0;
    uint8_t mFailedAttempts = 0;
    bool mOpen = false;
};

}  // namespace chip::SecureChannel
