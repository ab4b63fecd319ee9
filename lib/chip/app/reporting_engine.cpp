/*
 * Parses Subscribe requests and runs each subscription's reporting cycle: a priming report sent in
 * chunks on the request's exchange, then a SubscribeResponse, then timer-driven reports.
 * ReportingEngine owns a fixed set of Subscription slots, feeds attribute changes to them through
 * MarkDirty, and ends them on fabric removal or shutdown. A subscription moves from kPriming to
 * kIdle, then between kReporting and kIdle; changes collect in dirty_ while one report is built
 * from the sending_ snapshot, which Includes uses to filter BuildReportChunk. Each chunk waits for
 * a Success StatusResponse before the next goes out, and any other answer, a timeout or a send
 * failure ends the subscription.
 */
#include "chip/app/reporting_engine.h"

#include "chip/app/interaction_model_engine.h"
#include "chip/app/request_processors.h"
#include "chip/messaging/exchange_context.h"
#include "chip/messaging/exchange_manager.h"

namespace chip::app {
namespace {

using Status = Protocols::InteractionModel::Status;

// Every subscription encodes its chunks and its SubscribeResponse here. Its size is also the chunk
// limit passed to BuildReportChunk.
uint8_t gMessageBuffer[kMaxResponseSize];

// Next returns CHIP_ERROR_END_OF_TLV when the container has no more elements. That is the normal
// loop exit, so it becomes success, and any other error passes through.
CHIP_ERROR ExpectEnd(CHIP_ERROR err) {
    return err == CHIP_ERROR_END_OF_TLV ? CHIP_NO_ERROR : err;
}

}  // namespace

// Resets `out`, then fills it from the context-tagged fields of one anonymous structure and skips
// unknown tags. Tags 0, 1, 2 and 7 are required, and at least one attribute or event path must be
// present. The floor may not exceed the ceiling: floor 10 with ceiling 5 fails with
// CHIP_ERROR_INVALID_ARGUMENT.
CHIP_ERROR ParseSubscribeRequest(ByteSpan payload, SubscribeParams& out) {
    out = SubscribeParams();
    TLV::TLVReader reader;
    reader.Init(payload);
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    bool haveKeep = false, haveMin = false, haveMax = false, haveFabricFiltered = false;
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        // One element with a non-context tag rejects the whole request.
        VerifyOrReturnError(reader.GetTag().IsContext(), CHIP_ERROR_INVALID_TLV_TAG);
        switch (reader.GetTag().Number()) {
            case 0:
                ReturnErrorOnFailure(reader.Get(out.keepSubscriptions));
                haveKeep = true;
                break;
            case 1:
                ReturnErrorOnFailure(reader.Get(out.minIntervalFloorSeconds));
                haveMin = true;
                break;
            case 2:
                ReturnErrorOnFailure(reader.Get(out.maxIntervalCeilingSeconds));
                haveMax = true;
                break;
            case 3:
                ReturnErrorOnFailure(ParseAttributePaths(reader, out.read));
                break;
            case 4:
                ReturnErrorOnFailure(ParseEventPaths(reader, out.read));
                break;
            case 7:
                ReturnErrorOnFailure(reader.Get(out.read.fabricFiltered));
                haveFabricFiltered = true;
                break;
            case 8:
                ReturnErrorOnFailure(ParseDataVersionFilters(reader, out.read));
                break;
            default:
                break;
        }
    }
    ReturnErrorOnFailure(ExpectEnd(err));
    ReturnErrorOnFailure(reader.ExitContainer(outer));
    VerifyOrReturnError(haveKeep && haveMin && haveMax && haveFabricFiltered,
                        CHIP_ERROR_MISSING_TLV_ELEMENT);
    VerifyOrReturnError(out.read.pathCount > 0 || out.read.eventPathCount > 0,
                        CHIP_ERROR_INVALID_PATH_LIST);
    VerifyOrReturnError(out.minIntervalFloorSeconds <= out.maxIntervalCeilingSeconds,
                        CHIP_ERROR_INVALID_ARGUMENT);
    return CHIP_NO_ERROR;
}

// --- Subscription ---

bool Subscription::Includes(const ConcreteAttributePath& path) const {
    // A priming report, or one after the dirty list overflowed, carries every path the request
    // matches. Otherwise only the paths snapshotted into sending_ go out.
    if (state_ == State::kPriming || sending_all_) {
        return true;
    }
    for (size_t i = 0; i < sending_count_; i++) {
        if (sending_[i] == path) {
            return true;
        }
    }
    return false;
}

// Keeps a path only if a request path matches it, and stores each path once. When the list is
// full, one more distinct path sets dirty_all_ and empties the list, so the next report carries
// every requested path.
void Subscription::MarkDirty(const ConcreteAttributePath& path) {
    bool covered = false;
    for (size_t i = 0; i < read_.pathCount && !covered; i++) {
        covered = read_.paths[i].Matches(path);
    }
    if (!covered || dirty_all_) {
        return;
    }
    for (size_t i = 0; i < dirty_count_; i++) {
        if (dirty_[i] == path) {
            return;
        }
    }
    if (dirty_count_ == dirty_.size()) {
        dirty_all_ = true;
        dirty_count_ = 0;
        return;
    }
    dirty_[dirty_count_++] = path;
}

// Looks the session up by the local session id saved at subscribe time. It is accepted only while
// it still belongs to the same fabric and peer node; otherwise StartReport ends the subscription.
Transport::SecureSession* Subscription::GetSession() const {
    Transport::SecureSession* session =
        engine_->exchange_manager_->GetSessionManager().FindSecureSession(local_session_id_);
    if (session == nullptr || session->GetFabricIndex() != subject_.fabricIndex ||
        session->GetPeerNodeId() != subject_.subject) {
        return nullptr;
    }
    return session;
}

CHIP_ERROR Subscription::SendNextChunk() {
    ReportChunkParams params;
    params.subject = &subject_;
    params.read = &read_;
    params.subscriptionId = subscription_id_;
    params.filter = this;
    // A keep-alive is a report started with nothing collected, as the max-interval timer does.
    // Such a report asks for no response when done.
    const bool keepAlive = state_ == State::kReporting && !sending_all_ && sending_count_ == 0;
    params.suppressResponseWhenDone = keepAlive;
    params.maxSize = sizeof(gMessageBuffer);
    size_t length = 0, reports = 0;
    bool more = false;
    ReturnErrorOnFailure(BuildReportChunk(params, cursor_, gMessageBuffer, length, more, reports));
    // Only a keep-alive's final chunk is sent without expecting a response. Priming and data
    // chunks, and a keep-alive that spans chunks, wait for the StatusResponse that drives
    // OnMessageReceived.
    const bool expectResponse = !(keepAlive && !more);
    return exchange_->SendMessage(
        Protocols::InteractionModel::Id, MsgType::kReportData, {gMessageBuffer, length},
        expectResponse ? Messaging::SendFlags::kExpectResponse : Messaging::SendFlags::kNone);
}

// Carries the subscription id and the max interval as clamped in StartSubscription.
CHIP_ERROR Subscription::SendSubscribeResponse() {
    TLV::TLVWriter writer;
    writer.Init(gMessageBuffer, sizeof(gMessageBuffer));
    TLV::TLVType outer;
    ReturnErrorOnFailure(
        writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), subscription_id_));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(2), max_interval_s_));
    ReturnErrorOnFailure(writer.Put(kInteractionModelRevisionTag, kInteractionModelRevision));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    return exchange_->SendMessage(Protocols::InteractionModel::Id, MsgType::kSubscribeResponse,
                                  {gMessageBuffer, writer.GetLengthWritten()});
}

void Subscription::StartReport() {
    Transport::SecureSession* session = GetSession();
    if (session == nullptr) {
        End();
        return;
    }
    // This subscription is the exchange's delegate, so the answers to its chunks reach
    // OnMessageReceived.
    exchange_ = engine_->exchange_manager_->NewContext(*session, this);
    if (exchange_ == nullptr) {
        // No exchange free now: try again at the next minimum interval.
        ScheduleTimers();
        return;
    }
    // Snapshot of the collected changes: the report filters on sending_, and changes arriving
    // meanwhile go to the emptied dirty_ for the next report.
    sending_ = dirty_;
    sending_count_ = dirty_count_;
    sending_all_ = dirty_all_;
    dirty_count_ = 0;
    dirty_all_ = false;
    cursor_ = ReportCursor();
    state_ = State::kReporting;
    min_interval_passed_ = false;
    // Stops the max-interval timer while the report is in flight. ScheduleTimers restarts both
    // timers once the report is acknowledged or the keep-alive's exchange closes.
    engine_->layer_->CancelTimer(OnMaxIntervalTimer, this);
    if (!SendNextChunk().IsSuccess()) {
        End();
    }
}

// Restarts both intervals from now. The seconds are widened to uint32_t before multiplying, so
// 65535 s gives 65,535,000 ms without wrapping. If either timer fails to start, the subscription
// ends.
void Subscription::ScheduleTimers() {
    engine_->layer_->CancelTimer(OnMinIntervalTimer, this);
    engine_->layer_->CancelTimer(OnMaxIntervalTimer, this);
    min_interval_passed_ = false;
    const auto seconds = [](uint16_t s) { return System::Clock::Timeout(uint32_t{s} * 1000); };
    if (engine_->layer_->StartTimer(seconds(min_interval_s_), OnMinIntervalTimer, this) !=
            CHIP_NO_ERROR ||
        engine_->layer_->StartTimer(seconds(max_interval_s_), OnMaxIntervalTimer, this) !=
            CHIP_NO_ERROR) {
        End();
    }
}

// Sets the flag that lets OnAttributeChanged start a report at once. An idle subscription whose
// IsReportPending is already true reports now.
void Subscription::OnMinIntervalTimer(System::Layer*, void* context) {
    auto* self = static_cast<Subscription*>(context);
    self->min_interval_passed_ = true;
    if (self->state_ == State::kIdle && self->IsReportPending()) {
        self->StartReport();
    }
}

// Fires even with no changes, so an empty report reaches the subscriber at least once per max
// interval.
void Subscription::OnMaxIntervalTimer(System::Layer*, void* context) {
    auto* self = static_cast<Subscription*>(context);
    if (self->state_ == State::kIdle) {
        self->StartReport();  // with nothing dirty: an empty report keeps the subscription alive
    }
}

// Chunks are answered with a StatusResponse. A different message, an unparsable payload or a
// non-Success status ends the subscription.
CHIP_ERROR Subscription::OnMessageReceived(Messaging::ExchangeContext* exchange,
                                           const Transport::PayloadHeader& header,
                                           ByteSpan payload) {
    Status status = Status::Failure;
    if (header.messageType != MsgType::kStatusResponse ||
        !ParseStatusResponse(payload, status).IsSuccess() || status != Status::Success) {
        End();
        return CHIP_NO_ERROR;
    }
    exchange_ = exchange;
    // A pathIndex still below pathCount means BuildReportChunk left request paths unsent, so
    // another chunk follows.
    const bool more = cursor_.pathIndex < read_.pathCount;
    CHIP_ERROR err = CHIP_NO_ERROR;
    if (more) {
        err = SendNextChunk();
    } else if (state_ == State::kPriming) {
        // The SubscribeResponse goes out only after the last priming chunk is acknowledged, and
        // the intervals start counting from then.
        err = SendSubscribeResponse();
        exchange_ = nullptr;
        state_ = State::kIdle;
        ScheduleTimers();
    } else {
        exchange_ = nullptr;
        state_ = State::kIdle;
        ScheduleTimers();
    }
    if (!err.IsSuccess()) {
        End();
    }
    return CHIP_NO_ERROR;
}

// A chunk that got no answer in time ends the subscription.
void Subscription::OnResponseTimeout(Messaging::ExchangeContext*) {
    exchange_ = nullptr;
    End();
}

// Closings of other exchanges are ignored.
void Subscription::OnExchangeClosing(Messaging::ExchangeContext* exchange) {
    if (exchange_ != exchange) {
        return;
    }
    exchange_ = nullptr;
    if (state_ == State::kReporting && !sending_all_ && sending_count_ == 0) {
        // A keep-alive went out without awaiting an answer.
        state_ = State::kIdle;
        ScheduleTimers();
        return;
    }
    // An exchange that closes during priming or a data report ends the subscription.
    if (state_ != State::kIdle) {
        End();
    }
}

// The in_use_ check makes repeated calls harmless. Clearing the delegate before Abort keeps the
// aborted exchange from calling back into this subscription.
void Subscription::End() {
    if (!in_use_) {
        return;
    }
    in_use_ = false;
    engine_->layer_->CancelTimer(OnMinIntervalTimer, this);
    engine_->layer_->CancelTimer(OnMaxIntervalTimer, this);
    Messaging::ExchangeContext* exchange = exchange_;
    exchange_ = nullptr;
    if (exchange != nullptr) {
        exchange->SetDelegate(nullptr);
        exchange->Abort();
    }
}

// --- ReportingEngine ---

void ReportingEngine::Init(Messaging::ExchangeManager* exchangeManager, System::Layer* layer) {
    // Must run before StartSubscription: it sets every slot's engine back-pointer and registers
    // for attribute-change callbacks.
    exchange_manager_ = exchangeManager;
    layer_ = layer;
    for (Subscription& subscription : subscriptions_) {
        subscription.engine_ = this;
    }
    emberAfSetAttributeChangeListener(this);
}

void ReportingEngine::Shutdown() {
    for (Subscription& subscription : subscriptions_) {
        subscription.End();
    }
    emberAfSetAttributeChangeListener(nullptr);
}

// Maps each failure to an Interaction Model status. Unless keepSubscriptions is set, first ends
// every in-use subscription of the same fabric and subject, which can also free a slot for this
// one.
Status ReportingEngine::StartSubscription(Messaging::ExchangeContext* exchange,
                                          const Access::SubjectDescriptor& subject,
                                          ByteSpan request) {
    SubscribeParams params;
    if (!ParseSubscribeRequest(request, params).IsSuccess()) {
        return Status::InvalidAction;
    }
    const Transport::Session* session = exchange->GetSession();
    if (session == nullptr || !session->IsSecure()) {
        return Status::UnsupportedAccess;
    }
    if (!params.keepSubscriptions) {
        for (Subscription& existing : subscriptions_) {
            if (existing.in_use_ && existing.subject_.fabricIndex == subject.fabricIndex &&
                existing.subject_.subject == subject.subject) {
                existing.End();
            }
        }
    }
    Subscription* slot = nullptr;
    for (Subscription& candidate : subscriptions_) {
        if (!candidate.in_use_) {
            slot = &candidate;
            break;
        }
    }
    if (slot == nullptr) {
        return Status::ResourceExhausted;
    }
    Subscription& subscription = *slot;
    subscription.engine_ = this;
    subscription.in_use_ = true;
    subscription.state_ = Subscription::State::kPriming;
    subscription.subscription_id_ = next_subscription_id_++;
    // The cast holds because the session was checked as secure above.
    subscription.local_session_id_ =
        static_cast<const Transport::SecureSession*>(session)->GetLocalSessionId();
    subscription.subject_ = subject;
    subscription.read_ = params.read;
    subscription.cursor_ = ReportCursor();
    subscription.min_interval_s_ = params.minIntervalFloorSeconds;
    // The requested ceiling is capped at kMaxIntervalCeilingSeconds but never drops below the
    // floor. With floor 5, the result is min(ceiling, cap), raised to 5 if smaller.
    subscription.max_interval_s_ =
        std::max(params.minIntervalFloorSeconds,
                 std::min(params.maxIntervalCeilingSeconds, kMaxIntervalCeilingSeconds));
    subscription.dirty_count_ = 0;
    subscription.dirty_all_ = false;
    subscription.sending_count_ = 0;
    subscription.sending_all_ = false;
    subscription.exchange_ = exchange;
    exchange->SetDelegate(&subscription);
    // The first priming chunk goes out on the request's own exchange. If it fails, the slot is
    // released and detached from the exchange; no timers have started yet.
    if (!subscription.SendNextChunk().IsSuccess()) {
        subscription.exchange_ = nullptr;
        subscription.in_use_ = false;
        exchange->SetDelegate(nullptr);
        return Status::ResourceExhausted;
    }
    return Status::Success;
}

// Every in-use subscription records the change. An idle one past its minimum interval with a
// pending report gets OnMinIntervalTimer queued as work, not called here.
void ReportingEngine::OnAttributeChanged(const ConcreteAttributePath& path) {
    for (Subscription& subscription : subscriptions_) {
        if (!subscription.in_use_) {
            continue;
        }
        subscription.MarkDirty(path);
        if (subscription.state_ == Subscription::State::kIdle &&
            subscription.min_interval_passed_ && subscription.IsReportPending()) {
            // Report from the event loop, after the change that caused it has completed.
            layer_->CancelTimer(Subscription::OnMinIntervalTimer, &subscription);
            if (layer_->ScheduleWork(Subscription::OnMinIntervalTimer, &subscription) !=
                CHIP_NO_ERROR) {
                subscription.End();
            }
        }
    }
}

// Subscriptions whose subject belongs to the removed fabric end.
void ReportingEngine::OnFabricRemoved(FabricIndex fabric) {
    for (Subscription& subscription : subscriptions_) {
        if (subscription.in_use_ && subscription.subject_.fabricIndex == fabric) {
            subscription.End();
        }
    }
}

size_t ReportingEngine::GetNumActiveSubscriptions() const {
    size_t count = 0;
    for (const Subscription& subscription : subscriptions_) {
        count += subscription.in_use_ ? 1 : 0;
    }
    return count;
}

// Only in-use slots match, so the id of an ended subscription is no longer found.
const Subscription* ReportingEngine::FindSubscription(uint32_t id) const {
    for (const Subscription& subscription : subscriptions_) {
        if (subscription.in_use_ && subscription.subscription_id_ == id) {
            return &subscription;
        }
    }
    return nullptr;
}

}  // namespace chip::app
