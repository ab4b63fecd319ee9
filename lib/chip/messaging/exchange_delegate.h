// What applications implement to take part in exchanges.
#pragma once

#include "chip/core/chip_error.h"
#include "chip/core/types.h"
#include "chip/transport/message_header.h"

namespace chip::Messaging {

class ExchangeContext;

class ExchangeDelegate {
public:
    virtual ~ExchangeDelegate() = default;
    // A message on the exchange (never a duplicate, never a standalone ack). `payload` is valid
    // during the call. After it returns the exchange closes itself unless the delegate sent a
    // message expecting a response or called WillSendMessage().
    virtual CHIP_ERROR OnMessageReceived(ExchangeContext* exchange,
                                         const Transport::PayloadHeader& header,
                                         ByteSpan payload) = 0;
    // No response arrived in time (response timeout, or the message expecting it was never
    // acknowledged). The exchange closes after this returns.
    virtual void OnResponseTimeout(ExchangeContext* exchange) = 0;
    // Last call before the exchange is released (also when its session goes away).
    virtual void OnExchangeClosing(ExchangeContext* exchange) { (void)exchange; }
};

// Registered per protocol (or per protocol and message type) for messages that start an
// exchange (I flag set, no matching exchange).
class UnsolicitedMessageHandler {
public:
    virtual ~UnsolicitedMessageHandler() = default;
    // Returns the delegate for the new exchange (or an error to refuse the message).
    virtual CHIP_ERROR OnUnsolicitedMessageReceived(const Transport::PayloadHeader& header,
                                                    ExchangeDelegate*& new_delegate) = 0;
};

}  // namespace chip::Messaging
