/*
 * Serves the On/Off cluster from attribute storage: command callbacks go through the singleton to
 * per-command handlers, which check fields, call setOnOffValue or write attributes directly, and
 * reply through Answer. With the Lighting feature, OnTime and OffWaitTime count down one step per
 * timer tick. ScheduleTick starts or cancels a per-endpoint timer whose context is the endpoint
 * number, OnTick recovers the endpoint, and Tick decrements the active counter and then
 * reschedules. No state is cached in the object, so handlers re-read OnOff, OnTime and OffWaitTime
 * on each call. Start-up applies StartUpOnOff per endpoint, and shutdown cancels that endpoint's
 * timer.
 */
#include "chip/app/clusters/on_off_server.h"

#include <algorithm>
#include <cstdint>

#include "chip/app/clusters/callbacks.h"
#include "chip/app/interaction_model_engine.h"

using chip::CommandId;
using chip::EndpointId;
using chip::app::CommandHandler;
using chip::app::ConcreteCommandPath;
namespace OnOffAttr = chip::app::Clusters::OnOff::Attributes;
namespace OnOffCmd = chip::app::Clusters::OnOff::Commands;
using StartUpOnOffEnum = chip::app::Clusters::OnOff::StartUpOnOffEnum;

namespace {

// An OnTime or OffWaitTime of this value is never counted down, and ScheduleTick starts no timer
// for it.
constexpr uint16_t kForever = 0xFFFF;

chip::System::Layer* SystemLayer() {
    return chip::app::InteractionModelEngine::GetInstance()->GetSystemLayer();
}

// Packs the endpoint number into the timer's context pointer so each endpoint has its own timer,
// and OnTick can cast it back without any allocation.
void* EndpointContext(EndpointId endpoint) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(endpoint));
}

}  // namespace

OnOffServer& OnOffServer::Instance() {
    static OnOffServer instance;
    return instance;
}

bool OnOffServer::HasLighting(EndpointId endpoint) {
    uint32_t features = 0;
    // A failed FeatureMap read counts as no Lighting feature, which turns off the timed and scene
    // handling for that endpoint.
    return OnOffAttr::FeatureMap::Get(endpoint, &features) == Status::Success &&
           (features & static_cast<uint32_t>(chip::app::Clusters::OnOff::Feature::kLighting));
}

OnOffServer::Status OnOffServer::getOnOffValue(EndpointId endpoint, bool* currentOnOffValue) {
    return OnOffAttr::OnOff::Get(endpoint, currentOnOffValue);
}

OnOffServer::Status OnOffServer::getOnOffValueForStartUp(EndpointId endpoint,
                                                         bool& onOffValueForStartUp) {
    bool stored = false;
    const Status status = OnOffAttr::OnOff::Get(endpoint, &stored);
    if (status != Status::Success) {
        return status;
    }
    chip::app::DataModel::Nullable<StartUpOnOffEnum> startUp;
    onOffValueForStartUp = stored;
    // If StartUpOnOff cannot be read or is null, the stored value stands; for example, stored true
    // with null start-up yields true.
    if (OnOffAttr::StartUpOnOff::Get(endpoint, startUp) != Status::Success || startUp.IsNull()) {
        return Status::Success;
    }
    // Toggle inverts the stored value, so stored true yields false; an enum value with no case
    // here also keeps the stored value.
    switch (startUp.Value()) {
        case StartUpOnOffEnum::kOff:
            onOffValueForStartUp = false;
            break;
        case StartUpOnOffEnum::kOn:
            onOffValueForStartUp = true;
            break;
        case StartUpOnOffEnum::kToggle:
            onOffValueForStartUp = !stored;
            break;
        default:
            break;
    }
    return Status::Success;
}

void OnOffServer::initOnOffServer(EndpointId endpoint) {
    bool value = false;
    // OnOff is written only when the stored value could be read, so a failed read leaves the
    // attribute untouched.
    if (getOnOffValueForStartUp(endpoint, value) == Status::Success) {
        (void)OnOffAttr::OnOff::Set(endpoint, value);
    }
}

void OnOffServer::shutdownOnOffServer(EndpointId endpoint) {
    if (chip::System::Layer* layer = SystemLayer()) {
        layer->CancelTimer(OnTick, EndpointContext(endpoint));
    }
}

OnOffServer::Status OnOffServer::setOnOffValue(EndpointId endpoint, CommandId commandId,
                                               bool initiatedByLevelChange) {
    (void)initiatedByLevelChange;  // no Level Control cluster on this device
    bool current = false;
    Status status = OnOffAttr::OnOff::Get(endpoint, &current);
    if (status != Status::Success) {
        return status;
    }
    bool target;
    // Any command id other than Off, On or Toggle returns InvalidCommand before any attribute is
    // written.
    switch (commandId) {
        case OnOffCmd::Off::Id:
            target = false;
            break;
        case OnOffCmd::On::Id:
            target = true;
            break;
        case OnOffCmd::Toggle::Id:
            target = !current;
            break;
        default:
            return Status::InvalidCommand;
    }
    // Turning on with OnTime 0 clears OffWaitTime and sets GlobalSceneControl; turning off clears
    // OnTime, so no timed-on period outlives an explicit Off.
    if (HasLighting(endpoint)) {
        if (target) {
            uint16_t onTime = 0;
            if (OnOffAttr::OnTime::Get(endpoint, &onTime) == Status::Success && onTime == 0) {
                (void)OnOffAttr::OffWaitTime::Set(endpoint, 0);
            }
            (void)OnOffAttr::GlobalSceneControl::Set(endpoint, true);
        } else {
            (void)OnOffAttr::OnTime::Set(endpoint, 0);
        }
    }
    // The result is the status of the OnOff write; the Lighting writes above ignore failures, and
    // ScheduleTick then re-evaluates the timer from the new values.
    status = OnOffAttr::OnOff::Set(endpoint, target);
    ScheduleTick(endpoint);
    return status;
}

bool OnOffServer::Answer(CommandHandler* commandObj, const ConcreteCommandPath& path,
                         Status status) {
    commandObj->AddStatus(path, status);
    // Always returns true, so the command counts as handled whatever status was sent.
    return true;
}

bool OnOffServer::offCommand(CommandHandler* commandObj, const ConcreteCommandPath& path) {
    return Answer(commandObj, path, setOnOffValue(path.mEndpointId, OnOffCmd::Off::Id, false));
}

bool OnOffServer::onCommand(CommandHandler* commandObj, const ConcreteCommandPath& path) {
    return Answer(commandObj, path, setOnOffValue(path.mEndpointId, OnOffCmd::On::Id, false));
}

bool OnOffServer::toggleCommand(CommandHandler* commandObj, const ConcreteCommandPath& path) {
    return Answer(commandObj, path, setOnOffValue(path.mEndpointId, OnOffCmd::Toggle::Id, false));
}

bool OnOffServer::offWithEffectCommand(CommandHandler* commandObj, const ConcreteCommandPath& path,
                                       const OnOffCmd::OffWithEffect::DecodableType& data) {
    // Effect identifiers: 0 delayed all off (variants 0..2), 1 dying light (variant 0).
    if (data.effectIdentifier > 1 || (data.effectIdentifier == 0 && data.effectVariant > 2) ||
        (data.effectIdentifier == 1 && data.effectVariant > 0)) {
        // For example, identifier 0 with variant 3, or identifier 1 with variant 1, is refused
        // without changing any attribute.
        return Answer(commandObj, path, Status::ConstraintError);
    }
    (void)OnOffAttr::GlobalSceneControl::Set(path.mEndpointId, false);
    // Clearing GlobalSceneControl first lets a later OnWithRecallGlobalScene turn the light back
    // on instead of returning early.
    return Answer(commandObj, path, setOnOffValue(path.mEndpointId, OnOffCmd::Off::Id, false));
}

bool OnOffServer::onWithRecallGlobalSceneCommand(CommandHandler* commandObj,
                                                 const ConcreteCommandPath& path) {
    // Defaults to true, so if the read fails the command succeeds without switching anything.
    bool globalSceneControl = true;
    (void)OnOffAttr::GlobalSceneControl::Get(path.mEndpointId, &globalSceneControl);
    if (globalSceneControl) {
        return Answer(commandObj, path, Status::Success);
    }
    // When the endpoint has Lighting, setOnOffValue sets GlobalSceneControl back to true, so a
    // repeat of this command is a no-op.
    return Answer(commandObj, path, setOnOffValue(path.mEndpointId, OnOffCmd::On::Id, false));
}

bool OnOffServer::onWithTimedOffCommand(CommandHandler* commandObj, const ConcreteCommandPath& path,
                                        const OnOffCmd::OnWithTimedOff::DecodableType& data) {
    const EndpointId endpoint = path.mEndpointId;
    // Only bit 0 of onOffControl may be set, and 0xFFFF is refused for both times, so a command
    // can never set the never-expiring value.
    if ((data.onOffControl & ~0x01) != 0 || data.onTime > 0xFFFE || data.offWaitTime > 0xFFFE) {
        return Answer(commandObj, path, Status::ConstraintError);
    }
    bool on = false;
    // Failed reads leave these zero or false, which the branches below treat as off with no timers
    // running.
    uint16_t onTime = 0, offWaitTime = 0;
    (void)OnOffAttr::OnOff::Get(endpoint, &on);
    (void)OnOffAttr::OnTime::Get(endpoint, &onTime);
    (void)OnOffAttr::OffWaitTime::Get(endpoint, &offWaitTime);
    const bool acceptOnlyWhenOn = data.onOffControl & 0x01;
    // Accept-only-when-on: while off the command is acknowledged with Success and changes nothing.
    if (acceptOnlyWhenOn && !on) {
        return Answer(commandObj, path, Status::Success);
    }
    // Off during a delayed-off period only shortens it (stored 40, requested 10 gives 10).
    // Otherwise the light turns on, OnTime keeps the larger value (stored 50, requested 30 gives
    // 50) and OffWaitTime takes the request.
    if (offWaitTime > 0 && !on) {
        (void)OnOffAttr::OffWaitTime::Set(endpoint, std::min(offWaitTime, data.offWaitTime));
    } else {
        (void)OnOffAttr::OnTime::Set(endpoint, std::max(onTime, data.onTime));
        (void)OnOffAttr::OffWaitTime::Set(endpoint, data.offWaitTime);
        (void)OnOffAttr::OnOff::Set(endpoint, true);
    }
    ScheduleTick(endpoint);
    return Answer(commandObj, path, Status::Success);
}

void OnOffServer::ScheduleTick(EndpointId endpoint) {
    chip::System::Layer* layer = SystemLayer();
    // Without a system layer or the Lighting feature no timer is started, so OnTime and
    // OffWaitTime stay frozen.
    if (layer == nullptr || !HasLighting(endpoint)) {
        return;
    }
    bool on = false;
    uint16_t onTime = 0, offWaitTime = 0;
    (void)OnOffAttr::OnOff::Get(endpoint, &on);
    (void)OnOffAttr::OnTime::Get(endpoint, &onTime);
    (void)OnOffAttr::OffWaitTime::Get(endpoint, &offWaitTime);
    // Only the counter that matches the current state drives the timer: OnTime while on,
    // OffWaitTime while off; zero or kForever stops it.
    const bool counting =
        on ? (onTime > 0 && onTime != kForever) : (offWaitTime > 0 && offWaitTime != kForever);
    if (counting) {
        (void)layer->StartTimer(kTickInterval, OnTick, EndpointContext(endpoint));
    } else {
        layer->CancelTimer(OnTick, EndpointContext(endpoint));
    }
}

void OnOffServer::OnTick(chip::System::Layer*, void* context) {
    Instance().Tick(static_cast<EndpointId>(reinterpret_cast<uintptr_t>(context)));
}

void OnOffServer::Tick(EndpointId endpoint) {
    bool on = false;
    uint16_t onTime = 0, offWaitTime = 0;
    (void)OnOffAttr::OnOff::Get(endpoint, &on);
    (void)OnOffAttr::OnTime::Get(endpoint, &onTime);
    (void)OnOffAttr::OffWaitTime::Get(endpoint, &offWaitTime);
    // Decrements one counter per tick. At OnTime 1 the value goes to 0 and OnOff is switched off,
    // and ScheduleTick then starts counting OffWaitTime if it is nonzero.
    if (on && onTime > 0 && onTime != kForever) {
        (void)OnOffAttr::OnTime::Set(endpoint, --onTime);
        if (onTime == 0) {
            // Timed on is over: off, then the delayed-off guard time counts down.
            (void)OnOffAttr::OnOff::Set(endpoint, false);
        }
    } else if (!on && offWaitTime > 0 && offWaitTime != kForever) {
        (void)OnOffAttr::OffWaitTime::Set(endpoint, --offWaitTime);
    }
    // Rescheduling after every tick keeps the timer running until the relevant counter reaches 0
    // or kForever.
    ScheduleTick(endpoint);
}

void emberAfOnOffClusterServerInitCallback(EndpointId endpoint) {
    // Per-endpoint start-up hook, routed to the singleton.
    OnOffServer::Instance().initOnOffServer(endpoint);
}

void MatterOnOffClusterServerShutdownCallback(EndpointId endpoint) {
    OnOffServer::Instance().shutdownOnOffServer(endpoint);
}

// Off, On, Toggle and OnWithRecallGlobalScene ignore commandData; only OffWithEffect and
// OnWithTimedOff pass their fields on.
K40_COMMAND_CALLBACK(OnOff, Off) {
    (void)commandData;
    return OnOffServer::Instance().offCommand(commandObj, path);
}

K40_COMMAND_CALLBACK(OnOff, On) {
    (void)commandData;
    return OnOffServer::Instance().onCommand(commandObj, path);
}

K40_COMMAND_CALLBACK(OnOff, Toggle) {
    (void)commandData;
    return OnOffServer::Instance().toggleCommand(commandObj, path);
}

K40_COMMAND_CALLBACK(OnOff, OffWithEffect) {
    return OnOffServer::Instance().offWithEffectCommand(commandObj, path, commandData);
}

K40_COMMAND_CALLBACK(OnOff, OnWithRecallGlobalScene) {
    (void)commandData;
    return OnOffServer::Instance().onWithRecallGlobalSceneCommand(commandObj, path);
}

K40_COMMAND_CALLBACK(OnOff, OnWithTimedOff) {
    return OnOffServer::Instance().onWithTimedOffCommand(commandObj, path, commandData);
}
