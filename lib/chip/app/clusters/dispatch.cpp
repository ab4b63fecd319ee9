// The device's command dispatch (IMClusterCommandHandler): by cluster, then by command, decode
// the fields and call the cluster server.
#include <cinttypes>

#include "chip/app/clusters/callbacks.h"
#include "chip/support/logging.h"

namespace chip::app {
namespace {

using Status = Protocols::InteractionModel::Status;

// Builds a fresh Request and decodes the command fields into it. The callback runs only on a
// successful decode, and its true result means it has already answered the command. A decode
// failure or a false result both add an InvalidCommand status.
template <class Request, class Callback>
void Decoded(CommandHandler* handler, const ConcreteCommandPath& path, TLV::TLVReader& fields,
             Callback callback) {
    Request request;
    const CHIP_ERROR err = request.Decode(fields);
    // The && short-circuits, so a decode error means the callback is never called.
    if (err.IsSuccess() && callback(handler, path, request)) {
        return;
    }
    // When the decode succeeded but the callback returned false, err is a success code, so the
    // logged TLVError is 0.
    ChipLogProgress(DataManagement, "Failed to dispatch command, TLVError=%" PRIx32,
                    err.AsInteger());
    handler->AddStatus(path, Status::InvalidCommand);
}

// Prints each 32-bit id as its upper and lower 16 bits; for example, command 0x00000002 appears as
// 0x0000_0002.
void UnknownCommand(CommandHandler* handler, const ConcreteCommandPath& path) {
    ChipLogError(DataManagement, "Unknown command 0x%04X_%04X for cluster 0x%04X_%04X",
                 static_cast<unsigned>(path.mCommandId >> 16),
                 static_cast<unsigned>(path.mCommandId & 0xFFFF),
                 static_cast<unsigned>(path.mClusterId >> 16),
                 static_cast<unsigned>(path.mClusterId & 0xFFFF));
    handler->AddStatus(path, Status::UnsupportedCommand);
}

}  // namespace

namespace Clusters {

// Expands to a case label on the command id, followed by a Decoded call with that command's
// DecodableType and the callback that K40_COMMAND_CALLBACK declared. The trailing return ends the
// switch so control never falls into the next case. The semicolon comes from each use.
#define K40_DISPATCH(cluster, command)                                            \
    case cluster::Commands::command::Id:                                          \
        Decoded<cluster::Commands::command::DecodableType>(                       \
            handler, path, fields, emberAf##cluster##Cluster##command##Callback); \
        return

void Identify::DispatchServerCommand(CommandHandler* handler, const ConcreteCommandPath& path,
                                     TLV::TLVReader& fields) {
    switch (path.mCommandId) {
        K40_DISPATCH(Identify, Identify);
        K40_DISPATCH(Identify, TriggerEffect);
        // Any command id in the cluster without a case above ends up here.
        default:
            UnknownCommand(handler, path);
    }
}

void Groups::DispatchServerCommand(CommandHandler* handler, const ConcreteCommandPath& path,
                                   TLV::TLVReader& fields) {
    switch (path.mCommandId) {
        K40_DISPATCH(Groups, AddGroup);
        K40_DISPATCH(Groups, ViewGroup);
        K40_DISPATCH(Groups, GetGroupMembership);
        K40_DISPATCH(Groups, RemoveGroup);
        K40_DISPATCH(Groups, RemoveAllGroups);
        // AddGroupIfIdentifying is decoded with AddGroup's layout because its DecodableType is an
        // alias of AddGroup's.
        K40_DISPATCH(Groups, AddGroupIfIdentifying);
        default:
            UnknownCommand(handler, path);
    }
}

void OnOff::DispatchServerCommand(CommandHandler* handler, const ConcreteCommandPath& path,
                                  TLV::TLVReader& fields) {
    switch (path.mCommandId) {
        K40_DISPATCH(OnOff, Off);
        K40_DISPATCH(OnOff, On);
        K40_DISPATCH(OnOff, Toggle);
        K40_DISPATCH(OnOff, OffWithEffect);
        K40_DISPATCH(OnOff, OnWithRecallGlobalScene);
        K40_DISPATCH(OnOff, OnWithTimedOff);
        default:
            UnknownCommand(handler, path);
    }
}

void GeneralDiagnostics::DispatchServerCommand(CommandHandler* handler,
                                               const ConcreteCommandPath& path,
                                               TLV::TLVReader& fields) {
    switch (path.mCommandId) {
        K40_DISPATCH(GeneralDiagnostics, TestEventTrigger);
        K40_DISPATCH(GeneralDiagnostics, TimeSnapshot);
        default:
            UnknownCommand(handler, path);
    }
}

void AdministratorCommissioning::DispatchServerCommand(CommandHandler* handler,
                                                       const ConcreteCommandPath& path,
                                                       TLV::TLVReader& fields) {
    switch (path.mCommandId) {
        K40_DISPATCH(AdministratorCommissioning, OpenCommissioningWindow);
        K40_DISPATCH(AdministratorCommissioning, RevokeCommissioning);
        default:
            UnknownCommand(handler, path);
    }
}

void GroupKeyManagement::DispatchServerCommand(CommandHandler* handler,
                                               const ConcreteCommandPath& path,
                                               TLV::TLVReader& fields) {
    switch (path.mCommandId) {
        K40_DISPATCH(GroupKeyManagement, KeySetWrite);
        K40_DISPATCH(GroupKeyManagement, KeySetRead);
        // KeySetRemove is decoded with KeySetRead's layout, a single groupKeySetID at tag 0.
        K40_DISPATCH(GroupKeyManagement, KeySetRemove);
        K40_DISPATCH(GroupKeyManagement, KeySetReadAllIndices);
        default:
            UnknownCommand(handler, path);
    }
}

#undef K40_DISPATCH

}  // namespace Clusters

// The top-level entry point: it first picks the cluster dispatcher by the path's cluster id, and
// that dispatcher then picks the command. Its argument order differs from the per-cluster
// dispatchers, which take the handler first.
void DispatchSingleClusterCommand(const ConcreteCommandPath& path, TLV::TLVReader& fields,
                                  CommandHandler* handler) {
    switch (path.mClusterId) {
        case Clusters::Identify::Id:
            return Clusters::Identify::DispatchServerCommand(handler, path, fields);
        case Clusters::Groups::Id:
            return Clusters::Groups::DispatchServerCommand(handler, path, fields);
        case Clusters::OnOff::Id:
            return Clusters::OnOff::DispatchServerCommand(handler, path, fields);
        case Clusters::GeneralDiagnostics::Id:
            return Clusters::GeneralDiagnostics::DispatchServerCommand(handler, path, fields);
        case Clusters::AdministratorCommissioning::Id:
            return Clusters::AdministratorCommissioning::DispatchServerCommand(handler, path,
                                                                               fields);
        case Clusters::OperationalCredentials::Id:
            return Clusters::OperationalCredentials::DispatchServerCommand(handler, path, fields);
        case Clusters::GroupKeyManagement::Id:
            return Clusters::GroupKeyManagement::DispatchServerCommand(handler, path, fields);
        // A cluster with no case here, such as GeneralCommissioning or Descriptor, gets
        // UnsupportedCluster. This happens even though decodable types exist for
        // GeneralCommissioning's commands.
        default:
            ChipLogError(DataManagement, "Unknown cluster 0x%04X_%04X",
                         static_cast<unsigned>(path.mClusterId >> 16),
                         static_cast<unsigned>(path.mClusterId & 0xFFFF));
            handler->AddStatus(path, Status::UnsupportedCluster);
    }
}

}  // namespace chip::app
