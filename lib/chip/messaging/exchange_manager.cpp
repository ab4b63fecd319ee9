/*
 * Routes messages between the session manager and a fixed table of exchange slots. Init registers
 * the manager as the session manager's message and release delegate and seeds the exchange ids at
 * random; Shutdown aborts every exchange and unregisters both delegates. Exchanges send through
 * SendFromExchange, which reserves a retransmission entry for reliable messages and commits it
 * only after a successful send. OnMessageReceived processes acks first, re-acks duplicates, gives
 * messages to a matching exchange, or else lets a registered unsolicited handler open a new
 * exchange. Handlers are kept per protocol and message type, with kAnyMessageType as a
 * protocol-wide fallback.
 */
#include "chip/messaging/exchange_manager.h"

namespace chip::Messaging {

using Transport::PayloadHeader;
using Transport::Session;

CHIP_ERROR ExchangeManager::Init(Transport::SessionManager& sessions) {
    sessions_ = &sessions;
    rm_.Init(sessions.SystemLayer(), sessions, sessions.Random());
    // The 16-bit counter wraps from 65535 to 0 as exchanges are created.
    next_exchange_id_ = static_cast<uint16_t>(sessions.Random().NextUInt32());
    sessions.SetMessageDelegate(this);
    sessions.SetReleaseDelegate(this);
    return CHIP_NO_ERROR;
}

void ExchangeManager::Shutdown() {
    // Abort is used rather than Close, so no acks are sent and retransmissions stop during
    // shutdown.
    for (ExchangeContext& exchange : exchanges_) {
        exchange.Abort();
    }
    rm_.Shutdown();
    if (sessions_ != nullptr) {
        sessions_->SetMessageDelegate(nullptr);
        sessions_->SetReleaseDelegate(nullptr);
    }
    handlers_ = {};
}

ExchangeContext* ExchangeManager::Allocate(Session& session, uint16_t exchange_id, bool initiator,
                                           ExchangeDelegate* delegate) {
    for (ExchangeContext& exchange : exchanges_) {
        if (exchange.in_use_) {
            continue;
        }
        // The generation is bumped before the reset, and the reset clears every other field,
        // including the response timeout. For example, a slot at generation 3 becomes 4, so a
        // callback that started on the old exchange sees the mismatch and does not touch the new
        // one.
        const uint32_t generation = exchange.generation_ + 1;
        exchange = ExchangeContext();
        exchange.generation_ = generation;
        exchange.in_use_ = true;
        exchange.manager_ = this;
        exchange.session_ = &session;
        exchange.exchange_id_ = exchange_id;
        exchange.initiator_ = initiator;
        exchange.delegate_ = delegate;
        return &exchange;
    }
    // nullptr when every slot is in use.
    return nullptr;
}

ExchangeContext* ExchangeManager::NewContext(Session& session, ExchangeDelegate* delegate) {
    // Locally started exchanges take the next id and are the initiator.
    return Allocate(session, next_exchange_id_++, true, delegate);
}

size_t ExchangeManager::ActiveExchangeCount() const {
    size_t count = 0;
    for (const ExchangeContext& exchange : exchanges_) {
        count += exchange.in_use_ ? 1 : 0;
    }
    return count;
}

CHIP_ERROR ExchangeManager::RegisterHandler(Protocols::Id protocol, int message_type,
                                            UnsolicitedMessageHandler* handler) {
    VerifyOrReturnError(handler != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    HandlerEntry* free_entry = nullptr;
    // One pass both finds an existing entry for the same key and remembers the first free slot.
    for (HandlerEntry& entry : handlers_) {
        if (entry.handler != nullptr && entry.protocol == protocol &&
            entry.messageType == message_type) {
            entry.handler = handler;  // re-registration replaces
            return CHIP_NO_ERROR;
        }
        if (entry.handler == nullptr && free_entry == nullptr) {
            free_entry = &entry;
        }
    }
    VerifyOrReturnError(free_entry != nullptr, CHIP_ERROR_TOO_MANY_UNSOLICITED_MESSAGE_HANDLERS);
    *free_entry = HandlerEntry{protocol, message_type, handler};
    return CHIP_NO_ERROR;
}

CHIP_ERROR ExchangeManager::UnregisterHandler(Protocols::Id protocol, int message_type) {
    for (HandlerEntry& entry : handlers_) {
        if (entry.handler != nullptr && entry.protocol == protocol &&
            entry.messageType == message_type) {
            entry = HandlerEntry();
            return CHIP_NO_ERROR;
        }
    }
    return CHIP_ERROR_NO_UNSOLICITED_MESSAGE_HANDLER;
}

CHIP_ERROR ExchangeManager::RegisterUnsolicitedMessageHandlerForProtocol(
    Protocols::Id protocol, UnsolicitedMessageHandler* handler) {
    return RegisterHandler(protocol, kAnyMessageType, handler);
}

CHIP_ERROR ExchangeManager::RegisterUnsolicitedMessageHandlerForType(
    Protocols::Id protocol, uint8_t message_type, UnsolicitedMessageHandler* handler) {
    return RegisterHandler(protocol, message_type, handler);
}

CHIP_ERROR ExchangeManager::UnregisterUnsolicitedMessageHandlerForProtocol(Protocols::Id protocol) {
    return UnregisterHandler(protocol, kAnyMessageType);
}

CHIP_ERROR ExchangeManager::UnregisterUnsolicitedMessageHandlerForType(Protocols::Id protocol,
                                                                       uint8_t message_type) {
    return UnregisterHandler(protocol, message_type);
}

UnsolicitedMessageHandler* ExchangeManager::FindHandler(const PayloadHeader& header) const {
    UnsolicitedMessageHandler* protocol_handler = nullptr;
    for (const HandlerEntry& entry : handlers_) {
        if (entry.handler == nullptr || !(entry.protocol == header.protocolId)) {
            continue;
        }
        // An exact-type entry wins whatever its position in the table; a wildcard entry is used
        // only if no exact match exists.
        if (entry.messageType == header.messageType) {
            return entry.handler;  // a handler for the exact type wins
        }
        if (entry.messageType == kAnyMessageType) {
            protocol_handler = entry.handler;
        }
    }
    return protocol_handler;
}

CHIP_ERROR ExchangeManager::SendFromExchange(ExchangeContext& exchange, Protocols::Id protocol,
                                             uint8_t message_type, ByteSpan payload,
                                             bool reliable) {
    PayloadHeader header;
    header.exchangeId = exchange.exchange_id_;
    header.SetInitiator(exchange.initiator_);
    header.protocolId = protocol;
    header.messageType = message_type;
    header.SetNeedsAck(reliable);
    // A pending ack is piggy-backed on this message.
    if (exchange.ack_pending_) {
        header.ackMessageCounter = exchange.pending_ack_counter_;
    }
    Session& session = *exchange.session_;
    ReliableMessageMgr::RetransEntry* entry = nullptr;
    if (reliable) {
        // If no retransmission entry is free, the error is returned before anything is encoded or
        // sent.
        ReturnErrorOnFailure(rm_.Reserve(entry));
    }
    // Reliable messages are encoded into the reserved entry's buffer, which is committed with the
    // entry. Unreliable ones share scratch_message_.
    Transport::EncodedMessage& message = reliable ? entry->message : scratch_message_;
    CHIP_ERROR err = sessions_->PrepareMessage(session, header, payload, message);
    if (err == CHIP_NO_ERROR) {
        err = sessions_->SendPreparedMessage(session, message);
    }
    // On failure the reserved entry is returned and ack_pending_ stays set, so the ack is still
    // owed.
    if (err != CHIP_NO_ERROR) {
        if (entry != nullptr) {
            rm_.Release(*entry);
        }
        return err;
    }
    // The piggy-backed ack counts as delivered only after a successful send, and only then is its
    // timer cancelled.
    if (exchange.ack_pending_) {
        exchange.ack_pending_ = false;
        sessions_->SystemLayer().CancelTimer(ExchangeContext::OnAckTimer, &exchange);
    }
    if (entry != nullptr) {
        rm_.Commit(*entry, &exchange, session);
    }
    return CHIP_NO_ERROR;
}

void ExchangeManager::SendStandaloneAck(Session& session, const PayloadHeader& incoming,
                                        uint32_t counter) {
    PayloadHeader header;
    header.exchangeId = incoming.exchangeId;
    // The reply takes the opposite initiator flag so that it matches the peer's side of the
    // exchange.
    header.SetInitiator(!incoming.IsInitiator());
    header.protocolId = Protocols::SecureChannel::Id;
    header.messageType = kStandaloneAckMessageType;
    header.ackMessageCounter = counter;
    // Best effort: a failure to prepare or send is ignored, and the peer's retransmission will
    // bring another chance.
    if (sessions_->PrepareMessage(session, header, ByteSpan(), scratch_message_) == CHIP_NO_ERROR) {
        (void)sessions_->SendPreparedMessage(session, scratch_message_);
    }
}

void ExchangeManager::OnMessageReceived(const Transport::PacketHeader& packet_header,
                                        const PayloadHeader& payload_header, Session& session,
                                        DuplicateMessage duplicate, ByteSpan payload) {
    // Acks are processed before the duplicate and standalone-ack checks, so even those messages
    // can clear retransmission entries.
    if (payload_header.ackMessageCounter) {
        rm_.CheckAndRemoveEntry(session, *payload_header.ackMessageCounter);
    }
    const uint32_t counter = packet_header.messageCounter;
    if (duplicate == DuplicateMessage::kYes) {
        // Our acknowledgement was probably lost: acknowledge again, deliver nothing.
        if (payload_header.NeedsAck()) {
            SendStandaloneAck(session, payload_header, counter);
        }
        return;
    }
    // A standalone ack only settles reliability and is never passed to a delegate.
    const bool standalone_ack =
        payload_header.HasMessageType(Protocols::SecureChannel::Id, kStandaloneAckMessageType);

    for (ExchangeContext& exchange : exchanges_) {
        if (!exchange.Matches(session, payload_header)) {
            continue;
        }
        // The ack is deferred so it can ride on the exchange's next message, or go out when
        // OnAckTimer fires.
        if (payload_header.NeedsAck()) {
            exchange.SetPendingAck(counter);
        }
        if (!standalone_ack) {
            exchange.HandleMessage(payload_header, payload);
        }
        return;
    }

    UnsolicitedMessageHandler* handler = nullptr;
    // Only a message from an initiator can open an exchange; a stray response with no matching
    // exchange falls through to the ack below.
    if (payload_header.IsInitiator() && !standalone_ack) {
        handler = FindHandler(payload_header);
    }
    // With the exchange table full the message is dropped like an unhandled one: its counter is
    // already in the window, so a retransmission could never be delivered either.
    ExchangeContext* exchange = nullptr;
    if (handler != nullptr) {
        // The new exchange takes the peer's exchange id and is not the initiator.
        exchange = Allocate(session, payload_header.exchangeId, false, nullptr);
    }
    if (exchange != nullptr) {
        ExchangeDelegate* delegate = nullptr;
        // Returning success with no delegate is treated as a refusal.
        if (handler->OnUnsolicitedMessageReceived(payload_header, delegate) == CHIP_NO_ERROR &&
            delegate != nullptr) {
            exchange->SetDelegate(delegate);
            if (payload_header.NeedsAck()) {
                exchange->SetPendingAck(counter);
            }
            exchange->HandleMessage(payload_header, payload);
            return;
        }
        // The refused slot is released at once, before the standalone ack below is sent.
        exchange->Release(true);
    }
    // Nobody takes the message (or its handler refused it): acknowledge it so that the peer
    // does not keep retransmitting, and drop it.
    if (payload_header.NeedsAck()) {
        SendStandaloneAck(session, payload_header, counter);
    }
}

// Every exchange on the session is released without flushing acks, and then the reliability
// manager drops its entries for the session.
void ExchangeManager::OnSessionReleased(Session& session) {
    for (ExchangeContext& exchange : exchanges_) {
        if (exchange.in_use_ && exchange.session_ == &session) {
            exchange.Release(true);
        }
    }
    rm_.OnSessionReleased(session);
}

}  // namespace chip::Messaging
