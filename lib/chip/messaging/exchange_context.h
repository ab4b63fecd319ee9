// One exchange: a request/response conversation on a session, identified by the session, the
// exchange id and which side initiated it.
#pragma once

#include <cstdint>

#include "chip/core/chip_error.h"
#include "chip/core/types.h"
#include "chip/messaging/exchange_delegate.h"
#include "chip/system/clock.h"
#include "chip/system/system_layer.h"
#include "chip/transport/message_header.h"
#include "chip/transport/protocol_id.h"
#include "chip/transport/session.h"

namespace chip::Messaging {

class ExchangeManager;

namespace SendFlags {
constexpr uint8_t kNone = 0;
constexpr uint8_t kExpectResponse = 0x01;    // keep the exchange open and arm the response timer
constexpr uint8_t kNoAutoRequestAck = 0x02;  // send without reliability (no R flag, no retries)
}  // namespace SendFlags

class ExchangeContext {
public:
    // Sends one message. A pending acknowledgement for the peer is piggy-backed. Unless
    // kNoAutoRequestAck is given the message asks for an acknowledgement and is retransmitted
    // until acknowledged (MRP). Without kExpectResponse the exchange closes once the message is
    // handed over (unless called from inside OnMessageReceived, where closing happens after it).
    CHIP_ERROR SendMessage(Protocols::Id protocol, uint8_t message_type, ByteSpan payload,
                           uint8_t send_flags = SendFlags::kNone);

    // Response timeout armed by the next send with kExpectResponse; zero (default) waits only
    // for MRP to give up.
    void SetResponseTimeout(System::Clock::Timeout timeout) { response_timeout_ = timeout; }
    // Keep the exchange open after the current OnMessageReceived returns.
    void WillSendMessage() { will_send_message_ = true; }
    void SetDelegate(ExchangeDelegate* delegate) { delegate_ = delegate; }
    ExchangeDelegate* GetDelegate() const { return delegate_; }

    // Ends the exchange: a pending acknowledgement is sent now, the delegate is told, the slot
    // is released. Messages still awaiting an acknowledgement keep being retransmitted.
    void Close();
    // Ends the exchange without sending anything more (and stops its retransmissions).
    void Abort();

    Transport::Session* GetSession() const { return session_; }
    uint16_t GetExchangeId() const { return exchange_id_; }
    bool IsInitiator() const { return initiator_; }
    bool IsResponseExpected() const { return response_expected_; }
    ExchangeManager* GetExchangeMgr() const { return manager_; }

private:
    friend class ExchangeManager;
    friend class ReliableMessageMgr;

    static void OnResponseTimer(System::Layer* layer, void* context);
    static void OnAckTimer(System::Layer* layer, void* context);

    bool Matches(const Transport::Session& session, const Transport::PayloadHeader& header) const;
    void HandleMessage(const Transport::PayloadHeader& header, ByteSpan payload);
    void SetPendingAck(uint32_t counter);
    CHIP_ERROR FlushAck();
    void Release(bool stop_retransmissions);
    void OnRetransmissionsExhausted();
    void TimeOut();

    ExchangeManager* manager_ = nullptr;
    Transport::Session* session_ = nullptr;
    ExchangeDelegate* delegate_ = nullptr;
    uint16_t exchange_id_ = 0;
    bool initiator_ = false;
    bool in_use_ = false;
    uint32_t generation_ = 0;  // tells a reused slot from the exchange a callback started on
    bool response_expected_ = false;
    bool will_send_message_ = false;
    bool handling_message_ = false;
    bool ack_pending_ = false;
    uint32_t pending_ack_counter_ = 0;
    System::Clock::Timeout response_timeout_{0};
};

}  // namespace chip::Messaging
