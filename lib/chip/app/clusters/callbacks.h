// The functions the generated glue calls into the cluster servers: command callbacks (true when
// the command was answered), server init / shutdown / attribute-changed callbacks, and the
// per-cluster init callbacks of the device's generated cluster-init-callback.
#pragma once

#include "chip/app/clusters/cluster_objects.h"
#include "chip/app/command_handler.h"
#include "chip/app/concrete_paths.h"

namespace chip::app::Clusters {
// Per cluster: decodes the command fields and calls the callback below.
namespace Identify {
// Each cluster's DispatchServerCommand reads the command id from the path and decodes the fields
// into that command's DecodableType. It then hands them to the matching callback declared below. A
// command id it does not handle gets an UnsupportedCommand status.
void DispatchServerCommand(CommandHandler* handler, const ConcreteCommandPath& path,
                           TLV::TLVReader& fields);
}
namespace Groups {
void DispatchServerCommand(CommandHandler* handler, const ConcreteCommandPath& path,
                           TLV::TLVReader& fields);
}
namespace OnOff {
void DispatchServerCommand(CommandHandler* handler, const ConcreteCommandPath& path,
                           TLV::TLVReader& fields);
}
namespace GeneralDiagnostics {
void DispatchServerCommand(CommandHandler* handler, const ConcreteCommandPath& path,
                           TLV::TLVReader& fields);
}
namespace AdministratorCommissioning {
void DispatchServerCommand(CommandHandler* handler, const ConcreteCommandPath& path,
                           TLV::TLVReader& fields);
}
namespace GroupKeyManagement {
void DispatchServerCommand(CommandHandler* handler, const ConcreteCommandPath& path,
                           TLV::TLVReader& fields);
}
// Provided by the credentials part (the Operational Credentials cluster server).
namespace OperationalCredentials {
void DispatchServerCommand(CommandHandler* handler, const ConcreteCommandPath& path,
                           TLV::TLVReader& fields);
}
}  // namespace chip::app::Clusters

// Declares the handler that K40_DISPATCH in the dispatcher names by pasting the same two tokens,
// so both macros must be given identical spellings. For example, K40_COMMAND_CALLBACK(OnOff,
// Toggle) declares emberAfOnOffClusterToggleCallback taking
// OnOff::Commands::Toggle::DecodableType.
#define K40_COMMAND_CALLBACK(cluster, command)                                             \
    bool emberAf##cluster##Cluster##command##Callback(                                     \
        chip::app::CommandHandler* commandObj, const chip::app::ConcreteCommandPath& path, \
        const chip::app::Clusters::cluster::Commands::command::DecodableType& commandData)

// Each entry here has a K40_DISPATCH case with the same cluster and command. A callback that
// returns false makes the dispatcher add an InvalidCommand status for the path.
K40_COMMAND_CALLBACK(Identify, Identify);
K40_COMMAND_CALLBACK(Identify, TriggerEffect);
K40_COMMAND_CALLBACK(Groups, AddGroup);
K40_COMMAND_CALLBACK(Groups, ViewGroup);
K40_COMMAND_CALLBACK(Groups, GetGroupMembership);
K40_COMMAND_CALLBACK(Groups, RemoveGroup);
K40_COMMAND_CALLBACK(Groups, RemoveAllGroups);
// AddGroupIfIdentifying's DecodableType is an alias of AddGroup's, so this callback receives the
// same groupID and groupName fields.
K40_COMMAND_CALLBACK(Groups, AddGroupIfIdentifying);
K40_COMMAND_CALLBACK(OnOff, Off);
K40_COMMAND_CALLBACK(OnOff, On);
K40_COMMAND_CALLBACK(OnOff, Toggle);
K40_COMMAND_CALLBACK(OnOff, OffWithEffect);
K40_COMMAND_CALLBACK(OnOff, OnWithRecallGlobalScene);
K40_COMMAND_CALLBACK(OnOff, OnWithTimedOff);
// These two are the only GeneralDiagnostics commands the dispatcher routes; TestEventTrigger
// carries the enableKey and eventTrigger fields.
K40_COMMAND_CALLBACK(GeneralDiagnostics, TestEventTrigger);
K40_COMMAND_CALLBACK(GeneralDiagnostics, TimeSnapshot);
K40_COMMAND_CALLBACK(AdministratorCommissioning, OpenCommissioningWindow);
K40_COMMAND_CALLBACK(AdministratorCommissioning, RevokeCommissioning);
K40_COMMAND_CALLBACK(GroupKeyManagement, KeySetWrite);
K40_COMMAND_CALLBACK(GroupKeyManagement, KeySetRead);
K40_COMMAND_CALLBACK(GroupKeyManagement, KeySetRemove);
K40_COMMAND_CALLBACK(GroupKeyManagement, KeySetReadAllIndices);

// Server init callbacks receive the endpoint whose cluster server is being set up, one call per
// endpoint hosting that cluster.
void emberAfIdentifyClusterServerInitCallback(chip::EndpointId endpoint);
// Receives the concrete path of the Identify attribute that was just changed.
void MatterIdentifyClusterServerAttributeChangedCallback(
    const chip::app::ConcreteAttributePath& path);
void emberAfGroupsClusterServerInitCallback(chip::EndpointId endpoint);
void emberAfOnOffClusterServerInitCallback(chip::EndpointId endpoint);
// OnOff is the only cluster here with a server shutdown callback.
void MatterOnOffClusterServerShutdownCallback(chip::EndpointId endpoint);

// This list also covers clusters with no dispatcher in this header, such as Descriptor,
// AccessControl, BasicInformation and GeneralCommissioning.
void emberAfIdentifyClusterInitCallback(chip::EndpointId endpoint);
void emberAfGroupsClusterInitCallback(chip::EndpointId endpoint);
void emberAfOnOffClusterInitCallback(chip::EndpointId endpoint);
void emberAfDescriptorClusterInitCallback(chip::EndpointId endpoint);
void emberAfAccessControlClusterInitCallback(chip::EndpointId endpoint);
void emberAfBasicInformationClusterInitCallback(chip::EndpointId endpoint);
void emberAfGeneralCommissioningClusterInitCallback(chip::EndpointId endpoint);
void emberAfGeneralDiagnosticsClusterInitCallback(chip::EndpointId endpoint);
void emberAfAdministratorCommissioningClusterInitCallback(chip::EndpointId endpoint);
void emberAfOperationalCredentialsClusterInitCallback(chip::EndpointId endpoint);
void emberAfGroupKeyManagementClusterInitCallback(chip::EndpointId endpoint);
