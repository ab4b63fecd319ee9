// Exchanges on top of the session manager: matching received messages to exchanges, starting
// exchanges for unsolicited messages through per-protocol handlers, acknowledgements and
// retransmissions (MRP).
//
// Typical device set-up:
//     sessions.Init(layer, &udp_endpoint, random);
//     exchanges.Init(sessions);
//     exchanges.RegisterUnsolicitedMessageHandlerForType(Protocols::SecureChannel::Id,
//                                                        kPBKDFParamRequest, &pase_handler);
#pragma once

#include <array>
#include <cstdint>

#include "chip/core/chip_error.h"
#include "chip/messaging/exchange_context.h"
#include "chip/messaging/exchange_delegate.h"
#include "chip/messaging/reliable_message_mgr.h"
#include "chip/transport/session_manager.h"

namespace chip::Messaging {

// Secure channel opcode of an MRP standalone acknowledgement (empty payload).
constexpr uint8_t kStandaloneAckMessageType = 0x10;

class ExchangeManager : public Transport::SessionMessageDelegate,
                        public Transport::SessionReleaseDelegate {
public:
    static constexpr size_t kMaxExchanges = 16;
    static constexpr size_t kMaxUnsolicitedHandlers = 8;
    // Matches every message type of a protocol.
    static constexpr int kAnyMessageType = -1;

    CHIP_ERROR Init(Transport::SessionManager& sessions);
    void Shutdown();

    // Starts an exchange as initiator; nullptr when the table is full.
    ExchangeContext* NewContext(Transport::Session& session, ExchangeDelegate* delegate);

    CHIP_ERROR RegisterUnsolicitedMessageHandlerForProtocol(Protocols::Id protocol,
                                                            UnsolicitedMessageHandler* handler);
    CHIP_ERROR RegisterUnsolicitedMessageHandlerForType(Protocols::Id protocol,
                                                        uint8_t message_type,
                                                        UnsolicitedMessageHandler* handler);
    CHIP_ERROR UnregisterUnsolicitedMessageHandlerForProtocol(Protocols::Id protocol);
    CHIP_ERROR UnregisterUnsolicitedMessageHandlerForType(Protocols::Id protocol,
                                                          uint8_t message_type);

    Transport::SessionManager& GetSessionManager() { return *sessions_; }
    ReliableMessageMgr& GetReliableMessageMgr() { return rm_; }
    size_t ActiveExchangeCount() const;

    // SessionMessageDelegate
    void OnMessageReceived(const Transport::PacketHeader& packet_header,
                           const Transport::PayloadHeader& payload_header,
                           Transport::Session& session, DuplicateMessage duplicate,
                           ByteSpan payload) override;
    // SessionReleaseDelegate
    void OnSessionReleased(Transport::Session& session) override;

private:
    friend class ExchangeContext;

    struct HandlerEntry {
        Protocols::Id protocol;
        int messageType = kAnyMessageType;
        UnsolicitedMessageHandler* handler = nullptr;
    };

    ExchangeContext* Allocate(Transport::Session& session, uint16_t exchange_id, bool initiator,
                              ExchangeDelegate* delegate);
    UnsolicitedMessageHandler* FindHandler(const Transport::PayloadHeader& header) const;
    CHIP_ERROR RegisterHandler(Protocols::Id protocol, int message_type,
                               UnsolicitedMessageHandler* handler);
    CHIP_ERROR UnregisterHandler(Protocols::Id protocol, int message_type);
    // Acknowledges `counter` outside any exchange (duplicates, messages for closed exchanges).
    void SendStandaloneAck(Transport::Session& session, const Transport::PayloadHeader& incoming,
                           uint32_t counter);
    CHIP_ERROR SendFromExchange(ExchangeContext& exchange, Protocols::Id protocol,
                                uint8_t message_type, ByteSpan payload, bool reliable);

    Transport::SessionManager* sessions_ = nullptr;
    ReliableMessageMgr rm_;
    std::array<ExchangeContext, kMaxExchanges> exchanges_{};
    std::array<HandlerEntry, kMaxUnsolicitedHandlers> handlers_{};
    uint16_t next_exchange_id_ = 0;
    // Unreliable messages (standalone acknowledgements) are encoded here.
    Transport::EncodedMessage scratch_message_;
};

}  // namespace chip::Messaging
