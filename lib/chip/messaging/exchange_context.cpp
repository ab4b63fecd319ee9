/*
 * Drives one exchange slot: it sends through the manager, hands incoming messages to the delegate,
 * and holds a pending acknowledgement that is either piggy-backed on the next send or flushed as a
 * standalone ack by a timer. The exchange closes itself when no response is expected and nothing
 * more will be sent. Because the delegate may close the exchange, and the slot may be reused,
 * during a callback, the code snapshots generation_ before each callback and checks it afterwards.
 * Release is the one place that clears all state and cancels both timers; it tells the
 * ReliableMessageMgr and then, last, the delegate.
 */
#include "chip/messaging/exchange_context.h"

#include "chip/messaging/exchange_manager.h"

namespace chip::Messaging {

CHIP_ERROR ExchangeContext::SendMessage(Protocols::Id protocol, uint8_t message_type,
                                        ByteSpan payload, uint8_t send_flags) {
    VerifyOrReturnError(in_use_, CHIP_ERROR_INCORRECT_STATE);
    const bool reliable = (send_flags & SendFlags::kNoAutoRequestAck) == 0;
    ReturnErrorOnFailure(
        manager_->SendFromExchange(*this, protocol, message_type, payload, reliable));
    System::Layer& layer = manager_->GetSessionManager().SystemLayer();
    // Any earlier response timer is cancelled before a new one may be armed, so only the latest
    // send's timeout can fire.
    layer.CancelTimer(OnResponseTimer, this);
    response_expected_ = (send_flags & SendFlags::kExpectResponse) != 0;
    // With a zero timeout no timer runs, and the wait ends only through
    // OnRetransmissionsExhausted.
    if (response_expected_ && response_timeout_.count() > 0) {
        ReturnErrorOnFailure(layer.StartTimer(response_timeout_, OnResponseTimer, this));
    }
    // Inside OnMessageReceived the close is left to HandleMessage, which decides after the
    // delegate returns.
    if (!response_expected_ && !handling_message_) {
        Close();
    }
    return CHIP_NO_ERROR;
}

bool ExchangeContext::Matches(const Transport::Session& session,
                              const Transport::PayloadHeader& header) const {
    // A message from the peer carries the opposite initiator flag from ours, so equal flags mean a
    // different exchange.
    return in_use_ && session_ == &session && exchange_id_ == header.exchangeId &&
           initiator_ != header.IsInitiator();
}

void ExchangeContext::HandleMessage(const Transport::PayloadHeader& header, ByteSpan payload) {
    const uint32_t generation = generation_;
    manager_->GetSessionManager().SystemLayer().CancelTimer(OnResponseTimer, this);
    // The flags are cleared so that the exchange stays open only if the delegate sets them again
    // during this call.
    response_expected_ = false;
    will_send_message_ = false;
    handling_message_ = true;
    if (delegate_ != nullptr) {
        (void)delegate_->OnMessageReceived(this, header, payload);
    }
    if (!in_use_ || generation != generation_) {
        return;  // closed (and maybe reused) by the delegate
    }
    handling_message_ = false;
    if (!response_expected_ && !will_send_message_) {
        Close();
    }
}

void ExchangeContext::SetPendingAck(uint32_t counter) {
    // Only one counter can be held, so an older, different ack is sent before it is replaced.
    if (ack_pending_ && pending_ack_counter_ != counter) {
        (void)FlushAck();
    }
    ack_pending_ = true;
    pending_ack_counter_ = counter;
    if (manager_->GetSessionManager().SystemLayer().StartTimer(kMrpStandaloneAckTimeout, OnAckTimer,
                                                               this) != CHIP_NO_ERROR) {
        (void)FlushAck();  // no timer to wait with: acknowledge now rather than never
    }
}

CHIP_ERROR ExchangeContext::FlushAck() {
    if (!ack_pending_) {
        return CHIP_NO_ERROR;
    }
    // The ack goes out unreliably. SendFromExchange puts pending_ack_counter_ in the header and
    // clears ack_pending_ only if the send succeeds.
    return manager_->SendFromExchange(*this, Protocols::SecureChannel::Id,
                                      kStandaloneAckMessageType, ByteSpan(), false);
}

void ExchangeContext::OnAckTimer(System::Layer*, void* context) {
    (void)static_cast<ExchangeContext*>(context)->FlushAck();
}

void ExchangeContext::OnResponseTimer(System::Layer*, void* context) {
    static_cast<ExchangeContext*>(context)->TimeOut();
}

void ExchangeContext::OnRetransmissionsExhausted() {
    if (in_use_ && response_expected_) {
        TimeOut();
    }
}

void ExchangeContext::TimeOut() {
    const uint32_t generation = generation_;
    response_expected_ = false;
    if (delegate_ != nullptr) {
        delegate_->OnResponseTimeout(this);
    }
    // The delegate may have sent again with kExpectResponse, which sets response_expected_ and
    // keeps the exchange open.
    if (in_use_ && generation == generation_ && !response_expected_) {
        Close();
    }
}

void ExchangeContext::Close() {
    if (!in_use_) {
        return;
    }
    (void)FlushAck();
    Release(false);
}

void ExchangeContext::Abort() {
    if (in_use_) {
        Release(true);
    }
}

void ExchangeContext::Release(bool stop_retransmissions) {
    System::Layer& layer = manager_->GetSessionManager().SystemLayer();
    layer.CancelTimer(OnResponseTimer, this);
    layer.CancelTimer(OnAckTimer, this);
    // The delegate is saved before delegate_ is cleared so it can still be told. It is told after
    // in_use_ is false, so a Close or Abort it makes from OnExchangeClosing returns at once.
    ExchangeDelegate* delegate = delegate_;
    in_use_ = false;
    delegate_ = nullptr;
    ack_pending_ = false;
    response_expected_ = false;
    handling_message_ = false;
    will_send_message_ = false;
    manager_->GetReliableMessageMgr().OnExchangeReleased(this, stop_retransmissions);
    if (delegate != nullptr) {
        delegate->OnExchangeClosing(this);
    }
}

}  // namespace chip::Messaging
