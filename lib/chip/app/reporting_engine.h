// Subscriptions: what a subscriber asked for, when it must hear from the device (report
// intervals and keep-alives), and which attributes changed since its last report.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "chip/app/access/access_control.h"
#include "chip/app/report_builder.h"
#include "chip/app/util/attribute_storage.h"
#include "chip/messaging/exchange_delegate.h"
#include "chip/system/clock.h"
#include "chip/system/system_layer.h"
#include "chip/transport/session.h"

namespace chip::Messaging {
class ExchangeManager;
}

namespace chip::app {

class ReportingEngine;

// A SubscribeRequestMessage.
struct SubscribeParams {
    bool keepSubscriptions = false;
    uint16_t minIntervalFloorSeconds = 0;
    uint16_t maxIntervalCeilingSeconds = 0;
    ReadParams read;
};
CHIP_ERROR ParseSubscribeRequest(ByteSpan payload, SubscribeParams& out);

// One subscription. It sends a report when attributes it covers changed and the minimum interval
// has passed, and an empty report (keep-alive) when nothing was sent for the maximum interval.
// It ends when a report is not acknowledged (no StatusResponse), when its session goes away or
// when its fabric is removed.
class Subscription : public Messaging::ExchangeDelegate, public ReportFilter {
public:
    static constexpr size_t kMaxDirtyPaths = 8;

    bool InUse() const { return in_use_; }
    uint32_t GetSubscriptionId() const { return subscription_id_; }
    FabricIndex GetFabricIndex() const { return subject_.fabricIndex; }
    NodeId GetPeerNodeId() const { return subject_.subject; }
    uint16_t GetMinIntervalSeconds() const { return min_interval_s_; }
    uint16_t GetMaxIntervalSeconds() const { return max_interval_s_; }
    bool IsReportPending() const { return dirty_all_ || dirty_count_ > 0; }

    // ReportFilter
    bool Includes(const ConcreteAttributePath& path) const override;
    // ExchangeDelegate
    CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* exchange,
                                 const Transport::PayloadHeader& header, ByteSpan payload) override;
    void OnResponseTimeout(Messaging::ExchangeContext* exchange) override;
    void OnExchangeClosing(Messaging::ExchangeContext* exchange) override;

private:
    friend class ReportingEngine;

    // A SubscribeRequestMessage.
    struct SubscribeParams {
        bool keepSubscriptions = false;
        uint16_t minIntervalFloorSeconds = 0;
        uint16_t maxIntervalCeilingSeconds = 0;
        ReadParams read;
    };
    CHIP_ERROR ParseSubscribeRequest(ByteSpan payload, SubscribeParams& out);
    enum class State : uint8_t { kPriming, kIdle, kReporting };

    void MarkDirty(const ConcreteAttributePath& path);
    CHIP_ERROR SendNextChunk();
    CHIP_ERROR SendSubscribeResponse();
    void StartReport();
    void ScheduleTimers();
    void End();
    Transport::SecureSession* GetSession() const;
    static void OnMinIntervalTimer(System::Layer* layer, void* context);
    static void OnMaxIntervalTimer(System::Layer* layer, void* context);

    ReportingEngine* engine_ = nullptr;
    bool in_use_ = false;
    State state_ = State::kPriming;
    uint32_t subscription_id_ = 0;
    uint16_t local_session_id_ = 0;
    Access::SubjectDescriptor subject_;
    ReadParams read_;
    ReportCursor cursor_;
    uint16_t min_interval_s_ = 0;
    uint16_t max_interval_s_ = 0;
    bool min_interval_passed_ = true;
    Messaging::ExchangeContext* exchange_ = nullptr;
    std::array<ConcreteAttributePath, kMaxDirtyPaths> dirty_{};
    size_t dirty_count_ = 0;
    bool dirty_all_ = false;
    // What the report in flight carries (changes made meanwhile go into dirty_).
    std::array<ConcreteAttributePath, kMaxDirtyPaths> sending_{};
    size_t sending_count_ = 0;
    bool sending_all_ = false;
};

class ReportingEngine : public AttributeChangeListener {
public:
    static constexpr size_t kMaxSubscriptions = 6;
    // The device's upper bound on the maximum interval it grants (seconds).
    static constexpr uint16_t kMaxIntervalCeilingSeconds = 60;

    void Init(Messaging::ExchangeManager* exchangeManager, System::Layer* layer);
    void Shutdown();

    // Starts a subscription from a SubscribeRequest received on `exchange` (the priming reports
    // follow on that exchange). Returns the status to answer with when it could not be started.
    Protocols::InteractionModel::Status StartSubscription(Messaging::ExchangeContext* exchange,
                                                          const Access::SubjectDescriptor& subject,
                                                          ByteSpan request);

    // AttributeChangeListener
    void OnAttributeChanged(const ConcreteAttributePath& path) override;

    void OnFabricRemoved(FabricIndex fabric);
    size_t GetNumActiveSubscriptions() const;
    const Subscription* FindSubscription(uint32_t id) const;

private:
    friend class Subscription;

    Messaging::ExchangeManager* exchange_manager_ = nullptr;
    System::Layer* layer_ = nullptr;
    std::array<Subscription, kMaxSubscriptions> subscriptions_{};
    uint32_t next_subscription_id_ = 1;
};

}  // namespace chip::app
