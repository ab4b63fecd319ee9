/*
 * Keeps a fixed table of reliable messages that await an acknowledgement and drives one system
 * timer, set for the earliest due entry. An entry goes from free to reserved (Reserve, after which
 * the caller encodes the message into it) to committed (Commit, after the first send); only
 * committed entries are scheduled, resent, matched by acknowledgements or counted. Every change to
 * the table ends in ScheduleTimer, which rearms or cancels that one timer. RetransmitDue resends
 * due entries through the session manager and, after kMrpMaxTransmissions, drops the entry and
 * tells its exchange, if one is still attached.
 */
#include "chip/messaging/reliable_message_mgr.h"

#include <algorithm>
#include <cmath>

#include "chip/messaging/exchange_context.h"

namespace chip::Messaging {

using System::Clock::Timeout;
using System::Clock::Timestamp;

void ReliableMessageMgr::Init(System::Layer& layer, Transport::SessionManager& sessions,
                              RandomSource& random) {
    layer_ = &layer;
    sessions_ = &sessions;
    random_ = &random;
}

// Cancels the timer and then wipes every entry, reserved or committed, without notifying any
// exchange.
void ReliableMessageMgr::Shutdown() {
    if (layer_ != nullptr) {
        layer_->CancelTimer(OnRetransmitTimer, this);
    }
    table_ = {};
}

Timeout ReliableMessageMgr::BackoffTime(System::Clock::Milliseconds32 base_interval,
                                        unsigned attempt, double jitter) {
    // Example: attempt 0 or 1 gives exponent 0 because the threshold is 1, and attempt 3 gives
    // exponent 2.
    const unsigned exponent = attempt > kMrpBackoffThreshold ? attempt - kMrpBackoffThreshold : 0;
    const double interval = kMrpBackoffMargin * static_cast<double>(base_interval.count());
    // Example: a 300 ms base gives interval 330; with attempt 3 and jitter 0.5 that is 330 * 2.56
    // * 1.125 = 950.4.
    const double backoff =
        interval * std::pow(kMrpBackoffBase, exponent) * (1.0 + jitter * kMrpBackoffJitter);
    // The cast truncates, so 950.4 becomes a 950 ms timeout.
    return Timeout(static_cast<uint32_t>(backoff));
}

Timeout ReliableMessageMgr::NextBackoff(const RetransEntry& entry) {
    const Timestamp now = layer_->GetMonotonicTimestamp();
    // Dividing a 32-bit random value by 2^32 maps it into [0, 1), the range BackoffTime expects.
    const double jitter = static_cast<double>(random_->NextUInt32()) / 4294967296.0;
    // transmissions is 1 right after Commit, so the first wait uses attempt 0; each resend raises
    // it by one.
    return BackoffTime(entry.session->RetransmitBaseInterval(now),
                       static_cast<unsigned>(entry.transmissions - 1), jitter);
}

CHIP_ERROR ReliableMessageMgr::Reserve(RetransEntry*& out) {
    for (RetransEntry& entry : table_) {
        if (!entry.inUse) {
            // Resets to defaults first so nothing left over from an earlier message survives; the
            // entry stays uncommitted and unscheduled until Commit.
            entry = RetransEntry();
            entry.inUse = true;
            out = &entry;
            return CHIP_NO_ERROR;
        }
    }
    return CHIP_ERROR_RETRANSMIT_TABLE_FULL;
}

void ReliableMessageMgr::Commit(RetransEntry& entry, ExchangeContext* exchange,
                                Transport::Session& session) {
    entry.committed = true;
    entry.exchange = exchange;
    entry.session = &session;
    // The caller already sent the message once, so the count starts at 1 and this first deadline
    // is the wait before the first resend.
    entry.transmissions = 1;
    entry.nextRetransmission = layer_->GetMonotonicTimestamp() + NextBackoff(entry);
    ScheduleTimer();
}

void ReliableMessageMgr::CheckAndRemoveEntry(const Transport::Session& session, uint32_t counter) {
    for (RetransEntry& entry : table_) {
        // Matches on both session and counter, so the same counter on another session is left
        // alone; reserved but uncommitted entries are never matched.
        if (entry.committed && entry.session == &session &&
            entry.message.messageCounter == counter) {
            Release(entry);
        }
    }
    ScheduleTimer();
}

void ReliableMessageMgr::OnExchangeReleased(const ExchangeContext* exchange,
                                            bool stop_retransmissions) {
    for (RetransEntry& entry : table_) {
        if (entry.committed && entry.exchange == exchange) {
            if (stop_retransmissions) {
                Release(entry);
            } else {
                // The message keeps being resent, but with a null exchange, exhaustion later
                // notifies nobody.
                entry.exchange = nullptr;
            }
        }
    }
    ScheduleTimer();
}

void ReliableMessageMgr::OnSessionReleased(const Transport::Session& session) {
    for (RetransEntry& entry : table_) {
        if (entry.committed && entry.session == &session) {
            Release(entry);
        }
    }
    ScheduleTimer();
}

size_t ReliableMessageMgr::PendingCount() const {
    return static_cast<size_t>(std::count_if(table_.begin(), table_.end(),
                                             [](const RetransEntry& e) { return e.committed; }));
}

void ReliableMessageMgr::ScheduleTimer() {
    if (layer_ == nullptr) {
        return;
    }
    const RetransEntry* earliest = nullptr;
    for (const RetransEntry& entry : table_) {
        if (entry.committed &&
            (earliest == nullptr || entry.nextRetransmission < earliest->nextRetransmission)) {
            earliest = &entry;
        }
    }
    if (earliest == nullptr) {
        layer_->CancelTimer(OnRetransmitTimer, this);
        return;
    }
    const Timestamp now = layer_->GetMonotonicTimestamp();
    // A deadline already in the past gives a zero delay, so the timer fires on the next pass of
    // the layer.
    const Timeout delay =
        earliest->nextRetransmission > now
            ? Timeout(static_cast<uint32_t>((earliest->nextRetransmission - now).count()))
            : Timeout(0);
    (void)layer_->StartTimer(delay, OnRetransmitTimer, this);
}

void ReliableMessageMgr::OnRetransmitTimer(System::Layer*, void* context) {
    static_cast<ReliableMessageMgr*>(context)->RetransmitDue();
}

void ReliableMessageMgr::RetransmitDue() {
    const Timestamp now = layer_->GetMonotonicTimestamp();
    for (RetransEntry& entry : table_) {
        if (!entry.committed || entry.nextRetransmission > now) {
            continue;
        }
        // Example: once the fifth transmission's backoff has elapsed without an acknowledgement,
        // the entry is dropped here instead of being resent.
        if (entry.transmissions >= kMrpMaxTransmissions) {
            // The exchange pointer is copied first because Release resets the entry, including
            // this field.
            ExchangeContext* exchange = entry.exchange;
            Release(entry);
            if (exchange != nullptr) {
                exchange->OnRetransmissionsExhausted();
            }
            continue;
        }
        // A failed send counts as a transmission: the peer may be briefly unreachable.
        (void)sessions_->SendPreparedMessage(*entry.session, entry.message);
        ++entry.transmissions;
        // Every due entry in this pass is rescheduled from the same `now`, taken before the loop.
        entry.nextRetransmission = now + NextBackoff(entry);
    }
    ScheduleTimer();
}

}  // namespace chip::Messaging
