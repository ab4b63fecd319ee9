// The device's CASE responder on the exchange manager: Sigma1 starts an exchange, an established
// handshake becomes a CASE secure session on the fabric it was addressed to. One handshake runs at
// a time; a Sigma1 meanwhile gets a BUSY status report.
#pragma once

#include <cstdint>

#include "chip/credentials/fabric_table.h"
#include "chip/messaging/exchange_manager.h"
#include "chip/secure_channel/case_session.h"

namespace chip {

class CASEServer : public Messaging::UnsolicitedMessageHandler, public Messaging::ExchangeDelegate {
public:
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void OnCaseSessionEstablished(const SecureChannel::CaseSessionInfo& info) = 0;
        virtual void OnCaseFailed() {}
    };

    // How long a handshake may wait for the initiator's next message.
    static constexpr System::Clock::Timeout kHandshakeTimeout =
        System::Clock::Milliseconds32(30000);

    ~CASEServer() override { Shutdown(); }

    CHIP_ERROR Init(Messaging::ExchangeManager& exchanges, const FabricTable& fabrics,
                    const SecureChannel::SessionParameters& localParameters,
                    Observer* observer = nullptr);
    void Shutdown();
    bool HandshakeInProgress() const { return mExchange != nullptr; }

    CHIP_ERROR OnUnsolicitedMessageReceived(const Transport::PayloadHeader& header,
                                            Messaging::ExchangeDelegate*& newDelegate) override;
    CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* exchange,
                                 const Transport::PayloadHeader& header, ByteSpan payload) override;
    void OnResponseTimeout(Messaging::ExchangeContext* exchange) override;
    void OnExchangeClosing(Messaging::ExchangeContext* exchange) override;

private:
    CHIP_ERROR InstallSession(Messaging::ExchangeContext& exchange);
    CHIP_ERROR SendBusy(Messaging::ExchangeContext& exchange);
    void EndHandshake();

    Messaging::ExchangeManager* mExchanges = nullptr;
    const FabricTable* mFabrics = nullptr;
    SecureChannel::SessionParameters mLocalParameters;
    Observer* mObserver = nullptr;
    SecureChannel::CASEResponder mResponder;
    Messaging::ExchangeContext* mExchange = nullptr;  // the handshake's exchange
    uint16_t mPendingSessionId = 0;
    bool mRegistered = false;
};

}  // namespace chip
