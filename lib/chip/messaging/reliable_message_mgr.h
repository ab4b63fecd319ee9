// Message reliability (MRP): retransmission of messages that asked for an acknowledgement.
//
// A message sent with the R flag waits in a fixed table until the peer acknowledges its counter
// (piggy-backed or standalone). The k-th retransmission (n = transmissions so far) follows the
// previous one after
//     t = i * MRP_BACKOFF_BASE^max(0, n - MRP_BACKOFF_THRESHOLD) * (1 + jitter *
//     MRP_BACKOFF_JITTER)
// with i = MRP_BACKOFF_MARGIN * (the peer's SAI when it is active, else its SII) and jitter
// uniform in [0, 1). After MRP_MAX_TRANSMISSIONS transmissions and one more backoff without an
// acknowledgement the message is given up and its exchange, if still waiting for a response,
// times out.
#pragma once

#include <array>
#include <cstdint>

#include "chip/core/chip_error.h"
#include "chip/core/random_source.h"
#include "chip/system/system_layer.h"
#include "chip/transport/session.h"
#include "chip/transport/session_manager.h"

namespace chip::Messaging {

constexpr double kMrpBackoffBase = 1.6;
constexpr double kMrpBackoffMargin = 1.1;
constexpr double kMrpBackoffJitter = 0.25;
constexpr unsigned kMrpBackoffThreshold = 1;
constexpr unsigned kMrpMaxTransmissions = 5;
constexpr System::Clock::Timeout kMrpStandaloneAckTimeout{200};

class ExchangeContext;

class ReliableMessageMgr {
public:
    static constexpr size_t kRetransTableSize = 8;

    void Init(System::Layer& layer, Transport::SessionManager& sessions, RandomSource& random);
    void Shutdown();

    // The wait after a transmission before the next one (or before giving up): `attempt` is 0
    // after the first transmission, 1 after the first retransmission, ... `jitter` in [0, 1).
    static System::Clock::Timeout BackoffTime(System::Clock::Milliseconds32 base_interval,
                                              unsigned attempt, double jitter);

    struct RetransEntry {
        bool inUse = false;
        bool committed = false;
        ExchangeContext* exchange = nullptr;
        Transport::Session* session = nullptr;
        uint8_t transmissions = 0;
        System::Clock::Timestamp nextRetransmission{};
        Transport::EncodedMessage message;
    };

    // Takes a free entry to encode a reliable message into (CHIP_ERROR_RETRANSMIT_TABLE_FULL).
    CHIP_ERROR Reserve(RetransEntry*& out);
    // The message in `entry` was sent once: schedule its retransmissions.
    void Commit(RetransEntry& entry, ExchangeContext* exchange, Transport::Session& session);
    void Release(RetransEntry& entry) { entry = RetransEntry(); }
    // An acknowledgement for `counter` on `session` arrived.
    void CheckAndRemoveEntry(const Transport::Session& session, uint32_t counter);
    // The exchange went away: its messages keep being retransmitted (Close) or stop (Abort).
    void OnExchangeReleased(const ExchangeContext* exchange, bool stop_retransmissions);
    void OnSessionReleased(const Transport::Session& session);

    size_t PendingCount() const;

private:
    static void OnRetransmitTimer(System::Layer* layer, void* context);
    void RetransmitDue();
    void ScheduleTimer();
    System::Clock::Timeout NextBackoff(const RetransEntry& entry);

    System::Layer* layer_ = nullptr;
    Transport::SessionManager* sessions_ = nullptr;
    RandomSource* random_ = nullptr;
    std::array<RetransEntry, kRetransTableSize> table_{};
};

}  // namespace chip::Messaging
