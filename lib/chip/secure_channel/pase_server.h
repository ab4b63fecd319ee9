// Connects the commissioning window to the exchange manager: PBKDFParamRequests start exchanges
// that the window answers, and an established PASE becomes a secure session in the session
// manager.
#pragma once

#include <cstdint>

#include "chip/messaging/exchange_manager.h"
#include "chip/secure_channel/commissioning_window.h"

namespace chip::SecureChannel {

// Receives the server's outcomes: a session installed with its local and peer ids, a failed PASE
// with whether it used up a passcode attempt, and the closing of the window.
class PaseServerObserver {
public:
    virtual ~PaseServerObserver() = default;
    virtual void OnSessionEstablished(const Transport::PeerAddress& peer, uint16_t localSessionId,
                                      uint16_t peerSessionId) = 0;
    virtual void OnPaseFailed(const Transport::PeerAddress& peer, bool spentAttempt) = 0;
    virtual void OnWindowClosed() = 0;
};

// The exchange-side interfaces are public for the exchange manager. The window delegate is
// inherited privately, so outside code cannot call those callbacks through a PaseServer.
class PaseServer : public Messaging::UnsolicitedMessageHandler,
                   public Messaging::ExchangeDelegate,
                   private CommissioningWindowDelegate {
public:
    // The window runs on the session manager's system layer and reports to this object. The
    // observer may be null, and every call to it is checked first.
    PaseServer(Messaging::ExchangeManager& exchanges, PaseServerObserver* observer)
        : mExchanges(exchanges),
          mObserver(observer),
          mWindow(exchanges.GetSessionManager().SystemLayer(), *this) {}
    // Closing here unregisters the unsolicited handler before the object is destroyed.
    ~PaseServer() override { Close(); }

    CHIP_ERROR Open(const CommissioningWindow::Parameters& parameters);
    void Close();
    const CommissioningWindow& Window() const { return mWindow; }

    CHIP_ERROR OnUnsolicitedMessageReceived(const Transport::PayloadHeader& header,
                                            Messaging::ExchangeDelegate*& newDelegate) override;
    CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* exchange,
                                 const Transport::PayloadHeader& header, ByteSpan payload) override;
    void OnResponseTimeout(Messaging::ExchangeContext* exchange) override;

private:
    CHIP_ERROR AllocateSessionId(uint16_t& sessionId) override;
    void OnPaseEstablished(ConversationId conversation, const PaseSessionInfo& info) override;
    void OnPaseFailed(ConversationId conversation, bool spentAttempt) override;
    void OnWindowClosed() override;

    Messaging::ExchangeManager& mExchanges;
    PaseServerObserver* mObserver;
    CommissioningWindow mWindow;
    Messaging::ExchangeContext* mCurrentExchange = nullptr;  // during OnMessageReceived only
    // Records whether the unsolicited handler is registered, so that Open and Close each change
    // the registration only once.
    bool mRegistered = false;
};

}  // namespace chip::SecureChannel
