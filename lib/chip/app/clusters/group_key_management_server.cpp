// Group Key Management: the device keeps each fabric's IPK (key set 0, managed with the
// operational credentials) and no group key sets or groups of its own, so the maps are empty
// and only key set 0 exists.
#include "chip/app/clusters/callbacks.h"
#include "chip/app/clusters/root_clusters.h"

namespace chip::app {
namespace {

namespace GKM = Clusters::GroupKeyManagement;
using Status = Protocols::InteractionModel::Status;
constexpr uint16_t kClusterRevision = 1;

}  // namespace

CHIP_ERROR GroupKeyManagementAttrAccess::Read(const ConcreteReadAttributePath& path,
                                              AttributeValueEncoder& encoder) {
    switch (path.mAttributeId) {
        case GKM::Attributes::GroupKeyMap::Id:
        case GKM::Attributes::GroupTable::Id:
            return encoder.EncodeEmptyList();
        case GKM::Attributes::MaxGroupsPerFabric::Id:
            return encoder.Encode(uint16_t{0});
        case GKM::Attributes::MaxGroupKeysPerFabric::Id:
            return encoder.Encode(uint16_t{1});  // the IPK
        case Globals::Attributes::kFeatureMap:
            return encoder.Encode(uint32_t{0});
        case Globals::Attributes::kClusterRevision:
            return encoder.Encode(kClusterRevision);
        default:
            return CHIP_NO_ERROR;
    }
}

CHIP_ERROR GroupKeyManagementAttrAccess::Write(const ConcreteDataAttributePath& path,
                                               AttributeValueDecoder& decoder) {
    if (path.mAttributeId != GKM::Attributes::GroupKeyMap::Id) {
        return CHIP_NO_ERROR;
    }
    TLV::TLVReader& reader = decoder.GetReader();
    // Mapping a group to a key set needs a key set, and there is none besides the IPK.
    if (path.IsListItemOperation()) {
        return StatusToError(Status::ConstraintError);
    }
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Array, CHIP_ERROR_WRONG_TLV_TYPE);
    TLV::TLVReader list = reader;
    TLV::TLVType outer;
    ReturnErrorOnFailure(list.EnterContainer(outer));
    return list.Next() == CHIP_ERROR_END_OF_TLV ? CHIP_NO_ERROR
                                                : StatusToError(Status::ConstraintError);
}

}  // namespace chip::app

namespace {
using GkmStatus = chip::Protocols::InteractionModel::Status;
constexpr uint16_t kIpk = 0;
}  // namespace

K40_COMMAND_CALLBACK(GroupKeyManagement, KeySetWrite) {
    // Key set 0 is the IPK, written only with the operational credentials; no room for others.
    commandObj->AddStatus(path, commandData.groupKeySetID == kIpk ? GkmStatus::InvalidCommand
                                                                  : GkmStatus::ResourceExhausted);
    return true;
}

K40_COMMAND_CALLBACK(GroupKeyManagement, KeySetRead) {
    // The IPK is never read back; no other key set exists.
    (void)commandData;
    commandObj->AddStatus(path, GkmStatus::NotFound);
    return true;
}

K40_COMMAND_CALLBACK(GroupKeyManagement, KeySetRemove) {
    commandObj->AddStatus(
        path, commandData.groupKeySetID == kIpk ? GkmStatus::InvalidCommand : GkmStatus::NotFound);
    return true;
}

K40_COMMAND_CALLBACK(GroupKeyManagement, KeySetReadAllIndices) {
    (void)commandData;
    static constexpr uint16_t kKeySets[] = {kIpk};
    chip::app::Clusters::GroupKeyManagement::Commands::KeySetReadAllIndicesResponse::Type response;
    response.groupKeySetIDs = kKeySets;
    commandObj->AddResponse(path, response);
    return true;
}
