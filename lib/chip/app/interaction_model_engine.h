// The interaction model on the exchange manager: it answers Read, Subscribe, Write, Invoke and
// Timed requests from peers, and sends subscription reports.
//
//     InteractionModelEngine* im = InteractionModelEngine::GetInstance();
//     ReturnErrorOnFailure(im->Init(&exchangeManager, &accessControl, &systemLayer));
//     im->RegisterCommandHandler(&myHandler);
//
// Every path is checked with access control for the subject of the request's session (see
// SubjectDescriptorForSession). Requests are parsed strictly: malformed TLV is answered with a
// StatusResponse InvalidAction and nothing is applied.
#pragma once

#include "chip/app/access/access_control.h"
#include "chip/app/command_handler.h"
#include "chip/app/concrete_paths.h"
#include "chip/app/reporting_engine.h"
#include "chip/messaging/exchange_delegate.h"
#include "chip/messaging/exchange_manager.h"
#include "chip/system/system_layer.h"
#include "chip/transport/session.h"

namespace chip::app {

namespace MsgType {
constexpr uint8_t kStatusResponse = 0x01;
constexpr uint8_t kReadRequest = 0x02;
constexpr uint8_t kSubscribeRequest = 0x03;
constexpr uint8_t kSubscribeResponse = 0x04;
constexpr uint8_t kReportData = 0x05;
constexpr uint8_t kWriteRequest = 0x06;
constexpr uint8_t kWriteResponse = 0x07;
constexpr uint8_t kInvokeRequest = 0x08;
constexpr uint8_t kInvokeResponse = 0x09;
constexpr uint8_t kTimedRequest = 0x0A;
}  // namespace MsgType

// Who a session stands for: PASE -> the commissioner (kPase, isCommissioning), CASE -> the
// peer's node id on the session's fabric.
Access::SubjectDescriptor SubjectDescriptorForSession(const Transport::Session& session);

class InteractionModelEngine : public Messaging::UnsolicitedMessageHandler {
public:
    static InteractionModelEngine* GetInstance();

    CHIP_ERROR Init(Messaging::ExchangeManager* exchangeManager,
                    Access::AccessControl* accessControl, System::Layer* systemLayer);
    void Shutdown();

    CHIP_ERROR RegisterCommandHandler(CommandHandlerInterface* handler);
    void UnregisterCommandHandler(CommandHandlerInterface* handler);
    CommandHandlerInterface* FindCommandHandler(EndpointId endpoint, ClusterId cluster) const;

    ReportingEngine& GetReportingEngine() { return reporting_; }
    Access::AccessControl* GetAccessControl() const { return access_control_; }
    Messaging::ExchangeManager* GetExchangeManager() const { return exchange_manager_; }
    System::Layer* GetSystemLayer() const { return system_layer_; }

    // A fabric went away: its subscriptions end.
    void OnFabricRemoved(FabricIndex fabric) { reporting_.OnFabricRemoved(fabric); }

    // UnsolicitedMessageHandler
    CHIP_ERROR OnUnsolicitedMessageReceived(const Transport::PayloadHeader& header,
                                            Messaging::ExchangeDelegate*& newDelegate) override;

private:
    Messaging::ExchangeManager* exchange_manager_ = nullptr;
    Access::AccessControl* access_control_ = nullptr;
    System::Layer* system_layer_ = nullptr;
    CommandHandlerInterface* command_handlers_ = nullptr;
    ReportingEngine reporting_;
};

}  // namespace chip::app
