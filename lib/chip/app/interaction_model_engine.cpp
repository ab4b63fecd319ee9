/*
 * Accepts unsolicited Interaction Model exchanges for InteractionModelEngine: each new exchange
 * goes to one of four RequestExchange slots, or to BusyExchange when all are taken. A
 * RequestExchange is a small state machine that starts in kFirst and takes the peer's subject from
 * the secure session. It then moves through read chunks, a timed window or write chunks to kDone,
 * handing the work to the request processors and subscriptions to the reporting engine. Every
 * response is encoded into the shared gResponseBuffer and sent before the handler returns. The
 * engine also keeps a singly linked list of command handlers.
 */
#include "chip/app/interaction_model_engine.h"

#include <array>

#include "chip/app/request_processors.h"
#include "chip/messaging/exchange_context.h"
#include "chip/support/no_destructor.h"

namespace chip::app {
namespace {

using Status = Protocols::InteractionModel::Status;

// Shared by every slot and by BusyExchange; reusing it relies on each response being sent before
// the next one is encoded.
uint8_t gResponseBuffer[kMaxResponseSize];

// If encoding fails the error is returned and nothing is sent.
CHIP_ERROR SendStatus(Messaging::ExchangeContext* exchange, Status status, uint8_t flags) {
    size_t length = 0;
    ReturnErrorOnFailure(EncodeStatusResponse(status, gResponseBuffer, length));
    return exchange->SendMessage(Protocols::InteractionModel::Id, MsgType::kStatusResponse,
                                 {gResponseBuffer, length}, flags);
}

// The conversation on one exchange a peer started: a read (with its chunks), a timed request
// and the write or invoke it announces, or a write in several chunks.
class RequestExchange : public Messaging::ExchangeDelegate {
public:
    bool InUse() const { return in_use_; }
    // Called when the engine hands this slot a new exchange; kFirst makes the next message set the
    // subject.
    void Start() {
        in_use_ = true;
        state_ = State::kFirst;
    }

    CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* exchange,
                                 const Transport::PayloadHeader& header,
                                 ByteSpan payload) override {
        const Transport::Session* session = exchange->GetSession();
        if (session == nullptr || !session->IsSecure()) {
            return CHIP_NO_ERROR;  // the interaction model needs a secure session; drop
        }
        if (state_ == State::kFirst) {
            subject_ = SubjectDescriptorForSession(*session);
        }
        // A failed encode or send ends the conversation: later messages on this exchange fall into
        // kDone and are ignored.
        CHIP_ERROR err = Dispatch(exchange, header.messageType, payload);
        if (!err.IsSuccess()) {
            state_ = State::kDone;
        }
        return CHIP_NO_ERROR;
    }

    // The peer did not answer a message that expected a response, so nothing more is done on this
    // exchange.
    void OnResponseTimeout(Messaging::ExchangeContext*) override { state_ = State::kDone; }

    void OnExchangeClosing(Messaging::ExchangeContext*) override {
        // A write in chunks that never finished: its lists end unsuccessfully.
        lists_.EndAll();
        // Freeing the slot here is what lets OnUnsolicitedMessageReceived reuse it.
        in_use_ = false;
    }

private:
    enum class State : uint8_t { kFirst, kReading, kTimed, kWriting, kDone };

    // kWriting accepts only further WriteRequest chunks and passes timed_ on, so every chunk of a
    // timed write is handled as timed.
    CHIP_ERROR Dispatch(Messaging::ExchangeContext* exchange, uint8_t type, ByteSpan payload) {
        switch (state_) {
            case State::kFirst:
                return HandleFirst(exchange, type, payload);
            case State::kReading:
                return ContinueRead(exchange, type, payload);
            case State::kTimed:
                return HandleTimedAction(exchange, type, payload);
            case State::kWriting:
                if (type != MsgType::kWriteRequest) {
                    return SendStatus(exchange, Status::InvalidAction, Messaging::SendFlags::kNone);
                }
                return HandleWrite(exchange, payload, timed_);
            case State::kDone:
                break;
        }
        return CHIP_NO_ERROR;
    }

    CHIP_ERROR HandleFirst(Messaging::ExchangeContext* exchange, uint8_t type, ByteSpan payload) {
        switch (type) {
            case MsgType::kReadRequest:
                // The request is parsed into read_ and the cursor restarted, so the first
                // ReportData starts from the beginning.
                if (!ParseReadRequest(payload, read_).IsSuccess()) {
                    return SendStatus(exchange, Status::InvalidAction, Messaging::SendFlags::kNone);
                }
                cursor_ = ReportCursor();
                return SendReadChunk(exchange);
            case MsgType::kSubscribeRequest: {
                // On success the reporting engine owns the exchange, so the slot is released at
                // once while the exchange stays open; on failure a status is sent and the slot
                // waits for the exchange to close.
                const Status status =
                    InteractionModelEngine::GetInstance()->GetReportingEngine().StartSubscription(
                        exchange, subject_, payload);
                state_ = State::kDone;
                if (status != Status::Success) {
                    return SendStatus(exchange, status, Messaging::SendFlags::kNone);
                }
                in_use_ = false;  // the subscription took the exchange over
                return CHIP_NO_ERROR;
            }
            case MsgType::kWriteRequest:
                return HandleWrite(exchange, payload, false);
            case MsgType::kInvokeRequest:
                return HandleInvoke(exchange, payload, false);
            case MsgType::kTimedRequest: {
                uint16_t timeoutMs = 0;
                if (!ParseTimedRequest(payload, timeoutMs).IsSuccess()) {
                    return SendStatus(exchange, Status::InvalidAction, Messaging::SendFlags::kNone);
                }
                System::Layer* layer = InteractionModelEngine::GetInstance()->GetSystemLayer();
                // Example: timeoutMs 500 at a monotonic time of 10000 ms sets the deadline to
                // 10500 ms; the status expects a response so the exchange stays open for the write
                // or invoke.
                timed_deadline_ =
                    layer->GetMonotonicTimestamp() + System::Clock::Milliseconds64(timeoutMs);
                state_ = State::kTimed;
                return SendStatus(exchange, Status::Success, Messaging::SendFlags::kExpectResponse);
            }
            default:
                // Status responses and reports are only answers; nothing to do unsolicited.
                state_ = State::kDone;
                return CHIP_NO_ERROR;
        }
    }

    CHIP_ERROR SendReadChunk(Messaging::ExchangeContext* exchange) {
        ReportChunkParams params;
        params.subject = &subject_;
        params.read = &read_;
        params.maxSize = sizeof(gResponseBuffer);
        size_t length = 0, reports = 0;
        bool more = false;
        // At most one buffer's worth of reports is built, continuing from cursor_; more says not
        // everything fitted, and the peer must then acknowledge with a StatusResponse before the
        // next chunk.
        const CHIP_ERROR err =
            BuildReportChunk(params, cursor_, gResponseBuffer, length, more, reports);
        if (!err.IsSuccess()) {
            // A chunk that could not be built is answered with ResourceExhausted instead of
            // ReportData.
            return SendStatus(exchange, Status::ResourceExhausted, Messaging::SendFlags::kNone);
        }
        state_ = more ? State::kReading : State::kDone;
        return exchange->SendMessage(
            Protocols::InteractionModel::Id, MsgType::kReportData, {gResponseBuffer, length},
            more ? Messaging::SendFlags::kExpectResponse : Messaging::SendFlags::kNone);
    }

    CHIP_ERROR ContinueRead(Messaging::ExchangeContext* exchange, uint8_t type, ByteSpan payload) {
        Status status = Status::Failure;
        // Only a Success StatusResponse asks for the next chunk; anything else ends the read
        // without a reply.
        if (type != MsgType::kStatusResponse || !ParseStatusResponse(payload, status).IsSuccess() ||
            status != Status::Success) {
            state_ = State::kDone;  // the reader gave up
            return CHIP_NO_ERROR;
        }
        return SendReadChunk(exchange);
    }

    CHIP_ERROR HandleTimedAction(Messaging::ExchangeContext* exchange, uint8_t type,
                                 ByteSpan payload) {
        System::Layer* layer = InteractionModelEngine::GetInstance()->GetSystemLayer();
        // Only a write or invoke may follow a TimedRequest; anything else ends the conversation
        // with InvalidAction.
        if (type != MsgType::kWriteRequest && type != MsgType::kInvokeRequest) {
            state_ = State::kDone;
            return SendStatus(exchange, Status::InvalidAction, Messaging::SendFlags::kNone);
        }
        // The comparison is strict, so an action arriving exactly at the deadline is still
        // accepted.
        if (layer->GetMonotonicTimestamp() > timed_deadline_) {
            state_ = State::kDone;
            return SendStatus(exchange, Status::Timeout, Messaging::SendFlags::kNone);
        }
        // Remembered so later chunks of this timed write, handled in kWriting, are also treated as
        // timed.
        timed_ = true;
        return type == MsgType::kWriteRequest ? HandleWrite(exchange, payload, true)
                                              : HandleInvoke(exchange, payload, true);
    }

    CHIP_ERROR HandleWrite(Messaging::ExchangeContext* exchange, ByteSpan payload, bool timed) {
        // lists_ carries the state of list attributes written across chunks until the write
        // finishes or the exchange closes.
        const RequestOutcome outcome =
            ProcessWriteRequest(subject_, timed, payload, gResponseBuffer, lists_);
        if (outcome.status != Status::Success) {
            state_ = State::kDone;
            return SendStatus(exchange, outcome.status, Messaging::SendFlags::kNone);
        }
        // More chunks to come keep the exchange open in kWriting, waiting for the next
        // WriteRequest.
        state_ = outcome.moreChunks ? State::kWriting : State::kDone;
        return exchange->SendMessage(Protocols::InteractionModel::Id, MsgType::kWriteResponse,
                                     {gResponseBuffer, outcome.responseLength},
                                     outcome.moreChunks ? Messaging::SendFlags::kExpectResponse
                                                        : Messaging::SendFlags::kNone);
    }

    CHIP_ERROR HandleInvoke(Messaging::ExchangeContext* exchange, ByteSpan payload, bool timed) {
        // An invoke is one request and one response, so the conversation ends here whatever the
        // outcome.
        state_ = State::kDone;
        const RequestOutcome outcome =
            ProcessInvokeRequest(subject_, timed, exchange, payload, gResponseBuffer);
        if (outcome.status != Status::Success) {
            return SendStatus(exchange, outcome.status, Messaging::SendFlags::kNone);
        }
        // When the outcome asks for no response, nothing is sent on success.
        if (outcome.suppressResponse) {
            return CHIP_NO_ERROR;
        }
        return exchange->SendMessage(Protocols::InteractionModel::Id, MsgType::kInvokeResponse,
                                     {gResponseBuffer, outcome.responseLength});
    }

    bool in_use_ = false;
    State state_ = State::kFirst;
    // Taken from the session on the first message and passed to every read, subscribe, write and
    // invoke on this exchange.
    Access::SubjectDescriptor subject_;
    ReadParams read_;
    ReportCursor cursor_;
    ListWriteTracker lists_;
    System::Clock::Timestamp timed_deadline_{};
    bool timed_ = false;
};

// Answers Busy when every request slot is taken.
class BusyExchange : public Messaging::ExchangeDelegate {
public:
    CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* exchange,
                                 const Transport::PayloadHeader&, ByteSpan) override {
        // Like RequestExchange, it answers only on secure sessions and drops everything else.
        if (exchange->GetSession() != nullptr && exchange->GetSession()->IsSecure()) {
            return SendStatus(exchange, Status::Busy, Messaging::SendFlags::kNone);
        }
        return CHIP_NO_ERROR;
    }
    // Busy is sent without expecting a response, so a timeout needs no handling.
    void OnResponseTimeout(Messaging::ExchangeContext*) override {}
};

constexpr size_t kMaxRequestExchanges = 4;
std::array<RequestExchange, kMaxRequestExchanges> gRequestExchanges;
BusyExchange gBusyExchange;

}  // namespace

// A PASE session yields a commissioning subject with no node id; any other secure session is CASE
// with the peer node id as subject. An insecure session yields a default descriptor.
Access::SubjectDescriptor SubjectDescriptorForSession(const Transport::Session& session) {
    Access::SubjectDescriptor subject;
    if (!session.IsSecure()) {
        return subject;
    }
    const auto& secure = static_cast<const Transport::SecureSession&>(session);
    subject.fabricIndex = secure.GetFabricIndex();
    if (secure.GetSecureSessionType() == Transport::SecureSession::Type::kPASE) {
        subject.authMode = Access::AuthMode::kPase;
        subject.isCommissioning = true;
    } else {
        subject.authMode = Access::AuthMode::kCase;
        subject.subject = secure.GetPeerNodeId();
    }
    return subject;
}

InteractionModelEngine* InteractionModelEngine::GetInstance() {
    static NoDestructor<InteractionModelEngine> instance;
    return &*instance;
}

CHIP_ERROR InteractionModelEngine::Init(Messaging::ExchangeManager* exchangeManager,
                                        Access::AccessControl* accessControl,
                                        System::Layer* systemLayer) {
    VerifyOrReturnError(exchangeManager != nullptr && systemLayer != nullptr,
                        CHIP_ERROR_INVALID_ARGUMENT);
    exchange_manager_ = exchangeManager;
    access_control_ = accessControl;
    system_layer_ = systemLayer;
    // The reporting engine is initialized before the unsolicited handler is registered, so a
    // subscribe arriving right after finds it ready.
    reporting_.Init(exchangeManager, systemLayer);
    return exchangeManager->RegisterUnsolicitedMessageHandlerForProtocol(
        Protocols::InteractionModel::Id, this);
}

void InteractionModelEngine::Shutdown() {
    reporting_.Shutdown();
    // exchange_manager_ is cleared after unregistering, so a second Shutdown skips the unregister.
    if (exchange_manager_ != nullptr) {
        (void)exchange_manager_->UnregisterUnsolicitedMessageHandlerForProtocol(
            Protocols::InteractionModel::Id);
    }
    exchange_manager_ = nullptr;
}

CHIP_ERROR InteractionModelEngine::RegisterCommandHandler(CommandHandlerInterface* handler) {
    VerifyOrReturnError(handler != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    // Registering the same handler twice fails with CHIP_ERROR_INCORRECT_STATE rather than making
    // a loop in the list.
    for (CommandHandlerInterface* cur = command_handlers_; cur != nullptr; cur = cur->GetNext()) {
        VerifyOrReturnError(cur != handler, CHIP_ERROR_INCORRECT_STATE);
    }
    // New handlers are pushed at the head, so the most recently registered one is found first.
    handler->SetNext(command_handlers_);
    command_handlers_ = handler;
    return CHIP_NO_ERROR;
}

void InteractionModelEngine::UnregisterCommandHandler(CommandHandlerInterface* handler) {
    // The head needs its own case because it has no predecessor to relink; a handler not in the
    // list is a no-op.
    if (command_handlers_ == handler) {
        command_handlers_ = handler->GetNext();
        handler->SetNext(nullptr);
        return;
    }
    for (CommandHandlerInterface* cur = command_handlers_; cur != nullptr; cur = cur->GetNext()) {
        if (cur->GetNext() == handler) {
            cur->SetNext(handler->GetNext());
            handler->SetNext(nullptr);
            return;
        }
    }
}

CommandHandlerInterface* InteractionModelEngine::FindCommandHandler(EndpointId endpoint,
                                                                    ClusterId cluster) const {
    // Returns the first handler whose Matches accepts the pair, the newest registered when several
    // match; nullptr when none does.
    for (CommandHandlerInterface* cur = command_handlers_; cur != nullptr; cur = cur->GetNext()) {
        if (cur->Matches(endpoint, cluster)) {
            return cur;
        }
    }
    return nullptr;
}

CHIP_ERROR InteractionModelEngine::OnUnsolicitedMessageReceived(
    const Transport::PayloadHeader&, Messaging::ExchangeDelegate*& newDelegate) {
    // The first free slot is restarted and given the exchange; otherwise BusyExchange takes it.
    for (RequestExchange& slot : gRequestExchanges) {
        if (!slot.InUse()) {
            slot.Start();
            newDelegate = &slot;
            return CHIP_NO_ERROR;
        }
    }
    newDelegate = &gBusyExchange;
    return CHIP_NO_ERROR;
}

}  // namespace chip::app
