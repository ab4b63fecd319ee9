// The On/Off cluster server (with the Lighting feature: global scene control, timed on and
// delayed off). Values live in the attribute storage; OnOff and StartUpOnOff are non-volatile.
#pragma once

#include "chip/app/clusters/accessors.h"
#include "chip/app/clusters/cluster_objects.h"
#include "chip/app/command_handler.h"
#include "chip/system/system_layer.h"

class OnOffServer {
public:
    using Status = chip::Protocols::InteractionModel::Status;

    static OnOffServer& Instance();
    // Callers write either Instance().f() or Instance()->f().
    OnOffServer* operator->() { return this; }

    // Start-up: OnOff from StartUpOnOff (null keeps the stored value, Toggle inverts it).
    void initOnOffServer(chip::EndpointId endpoint);
    void shutdownOnOffServer(chip::EndpointId endpoint);
    Status getOnOffValue(chip::EndpointId endpoint, bool* currentOnOffValue);
    // `commandId`: Off (0), On (1) or Toggle (2).
    Status setOnOffValue(chip::EndpointId endpoint, chip::CommandId commandId,
                         bool initiatedByLevelChange);
    Status getOnOffValueForStartUp(chip::EndpointId endpoint, bool& onOffValueForStartUp);

    bool offCommand(chip::app::CommandHandler* commandObj,
                    const chip::app::ConcreteCommandPath& path);
    bool onCommand(chip::app::CommandHandler* commandObj,
                   const chip::app::ConcreteCommandPath& path);
    bool toggleCommand(chip::app::CommandHandler* commandObj,
                       const chip::app::ConcreteCommandPath& path);
    bool offWithEffectCommand(
        chip::app::CommandHandler* commandObj, const chip::app::ConcreteCommandPath& path,
        const chip::app::Clusters::OnOff::Commands::OffWithEffect::DecodableType& data);
    bool onWithRecallGlobalSceneCommand(chip::app::CommandHandler* commandObj,
                                        const chip::app::ConcreteCommandPath& path);
    bool onWithTimedOffCommand(
        chip::app::CommandHandler* commandObj, const chip::app::ConcreteCommandPath& path,
        const chip::app::Clusters::OnOff::Commands::OnWithTimedOff::DecodableType& data);

private:
    static constexpr chip::System::Clock::Timeout kTickInterval{100};  // OnTime is in 1/10 s

    static void OnTick(chip::System::Layer* layer, void* context);
    void Tick(chip::EndpointId endpoint);
    void ScheduleTick(chip::EndpointId endpoint);
    bool HasLighting(chip::EndpointId endpoint);
    bool Answer(chip::app::CommandHandler* commandObj, const chip::app::ConcreteCommandPath& path,
                Status status);
};
