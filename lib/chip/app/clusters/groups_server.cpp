// Groups: this device keeps no group keys (its Group Key Management GroupKeyMap stays empty), so
// no group can be joined: adding answers UnsupportedAccess as the data model requires for a
// group without a key set, and the membership is always empty.
#include "chip/app/clusters/callbacks.h"
#include "chip/app/clusters/identify_server.h"

using Status = chip::Protocols::InteractionModel::Status;
namespace GroupsCmd = chip::app::Clusters::Groups::Commands;

namespace {

// Longest group name, in bytes, that AddGroupStatus accepts before answering ConstraintError.
constexpr size_t kMaxGroupNameLength = 16;

// Shared by AddGroup and AddGroupIfIdentifying. Group 0, or a name over 16 bytes, is a
// ConstraintError; any other request is UnsupportedAccess. For example, group 5 with a 7-byte name
// gives UnsupportedAccess.
Status AddGroupStatus(const GroupsCmd::AddGroup::DecodableType& data) {
    if (data.groupID == 0 || data.groupName.size() > kMaxGroupNameLength) {
        return Status::ConstraintError;
    }
    return Status::UnsupportedAccess;
}

// Builds the typed response named by responseId and puts the status in it as a raw byte. ViewGroup
// gets an empty name, and any id other than the AddGroup or ViewGroup response is answered as a
// RemoveGroupResponse.
void AnswerWithGroupStatus(chip::app::CommandHandler* commandObj,
                           const chip::app::ConcreteCommandPath& path, chip::GroupId group,
                           Status status, chip::CommandId responseId) {
    switch (responseId) {
        case GroupsCmd::AddGroupResponse::Type::GetCommandId():
            commandObj->AddResponse(path, GroupsCmd::AddGroupResponse::Type{
                                              static_cast<uint8_t>(status), group, std::nullopt});
            break;
        case GroupsCmd::ViewGroupResponse::Type::GetCommandId():
            commandObj->AddResponse(
                path, GroupsCmd::ViewGroupResponse::Type{static_cast<uint8_t>(status), group,
                                                         chip::CharSpan()});
            break;
        default:
            commandObj->AddResponse(path, GroupsCmd::RemoveGroupResponse::Type{
                                              static_cast<uint8_t>(status), group, std::nullopt});
            break;
    }
}

}  // namespace

// NameSupport and FeatureMap are both written as 0 at endpoint init, and the write results are
// ignored.
void emberAfGroupsClusterServerInitCallback(chip::EndpointId endpoint) {
    (void)chip::app::Clusters::Groups::Attributes::NameSupport::Set(endpoint, 0);
    (void)chip::app::Clusters::Groups::Attributes::FeatureMap::Set(endpoint, 0);
}

K40_COMMAND_CALLBACK(Groups, AddGroup) {
    AnswerWithGroupStatus(commandObj, path, commandData.groupID, AddGroupStatus(commandData),
                          GroupsCmd::AddGroupResponse::Type::GetCommandId());
    return true;
}

K40_COMMAND_CALLBACK(Groups, ViewGroup) {
    // No group is ever stored, so any non-zero id is NotFound.
    const Status status = commandData.groupID == 0 ? Status::ConstraintError : Status::NotFound;
    AnswerWithGroupStatus(commandObj, path, commandData.groupID, status,
                          GroupsCmd::ViewGroupResponse::Type::GetCommandId());
    return true;
}

K40_COMMAND_CALLBACK(Groups, GetGroupMembership) {
    (void)commandData;
    GroupsCmd::GetGroupMembershipResponse::Type response;
    // Capacity is reported as a non-null 0, and the group list is left unset.
    response.capacity.SetNonNull(0);
    commandObj->AddResponse(path, response);
    return true;
}

K40_COMMAND_CALLBACK(Groups, RemoveGroup) {
    const Status status = commandData.groupID == 0 ? Status::ConstraintError : Status::NotFound;
    AnswerWithGroupStatus(commandObj, path, commandData.groupID, status,
                          GroupsCmd::RemoveGroupResponse::Type::GetCommandId());
    return true;
}

K40_COMMAND_CALLBACK(Groups, RemoveAllGroups) {
    (void)commandData;
    // Succeeds because there is never a group to remove.
    commandObj->AddStatus(path, Status::Success);
    return true;
}

// A missing Identify object counts as not identifying. When the endpoint is not identifying, a
// well-formed request is answered Success without any group being added. When it is identifying,
// the AddGroupStatus result, UnsupportedAccess for valid input, is returned.
K40_COMMAND_CALLBACK(Groups, AddGroupIfIdentifying) {
    Identify* identify = GetIdentifyForEndpoint(path.mEndpointId);
    const bool identifying = identify != nullptr && identify->mActive;
    const Status status = AddGroupStatus(commandData);
    commandObj->AddStatus(
        path, identifying || status == Status::ConstraintError ? status : Status::Success);
    return true;
}
