/*
 * Answers reads of the Descriptor cluster from the endpoint table. It serves each endpoint's
 * device types, its server and client cluster ids and its list of sub-endpoints, plus a fixed
 * feature map and cluster revision. Read looks up the endpoint named in the path once, then builds
 * each list attribute through the encoder's list helper, one entry per matching item. The parts
 * list scans every endpoint in the table and keeps those that IsPartOf accepts for the read
 * endpoint.
 */
#include "chip/app/clusters/root_clusters.h"
#include "chip/app/util/attribute_storage.h"

namespace chip::app {
namespace {

namespace Attr = Clusters::Descriptor::Attributes;
// Reported as the ClusterRevision global attribute.
constexpr uint16_t kClusterRevision = 2;

// One DeviceTypeList entry, with the device type id at tag 0 and its revision at tag 1.
struct DeviceTypeStruct {
    DeviceTypeId deviceType;
    uint16_t revision;
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        return Clusters::detail::EncodeStruct(writer, tag, [this](TLV::TLVWriter& w) {
            ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), deviceType));
            return w.Put(TLV::ContextTag(1), revision);
        });
    }
};

// Tree composition: an endpoint's parts are the endpoints below it; the root holds all others.
bool IsPartOf(const EmberAfEndpointDefinition& candidate, EndpointId endpoint) {
    // An endpoint is never listed among its own parts, and this includes the root.
    if (candidate.endpoint == endpoint) {
        return false;
    }
    // The root lists every other endpoint whatever its parent. Example: with endpoints 0, 1 and 2,
    // where 2's parent is 1, the root lists 1 and 2, endpoint 1 lists 2, and endpoint 2 lists
    // none.
    if (endpoint == kRootEndpointId) {
        return true;
    }
    return candidate.parentEndpoint == endpoint;
}

}  // namespace

CHIP_ERROR DescriptorAttrAccess::Read(const ConcreteReadAttributePath& path,
                                      AttributeValueEncoder& encoder) {
    const EmberAfEndpointDefinition* endpoint = emberAfFindEndpoint(path.mEndpointId);
    // Fails the read before encoding anything when the path's endpoint is not in the table.
    VerifyOrReturnError(endpoint != nullptr, CHIP_IM_GLOBAL_STATUS(0x7F));
    switch (path.mAttributeId) {
        case Attr::DeviceTypeList::Id:
            return encoder.EncodeList([endpoint](const auto& helper) -> CHIP_ERROR {
                for (const EmberAfDeviceType& type : endpoint->deviceTypes) {
                    ReturnErrorOnFailure(
                        helper.Encode(DeviceTypeStruct{type.deviceId, type.deviceVersion}));
                }
                return CHIP_NO_ERROR;
            });
        case Attr::ServerList::Id:
            return encoder.EncodeList([endpoint](const auto& helper) -> CHIP_ERROR {
                for (const EmberAfCluster& cluster : endpoint->endpointType->Clusters()) {
                    // Servers are chosen by IsServer, while clients below test the mask bit. A
                    // cluster flagged as both appears in both lists.
                    if (cluster.IsServer()) {
                        ReturnErrorOnFailure(helper.Encode(cluster.clusterId));
                    }
                }
                return CHIP_NO_ERROR;
            });
        case Attr::ClientList::Id:
            return encoder.EncodeList([endpoint](const auto& helper) -> CHIP_ERROR {
                for (const EmberAfCluster& cluster : endpoint->endpointType->Clusters()) {
                    if (cluster.mask & CLUSTER_MASK_CLIENT) {
                        ReturnErrorOnFailure(helper.Encode(cluster.clusterId));
                    }
                }
                return CHIP_NO_ERROR;
            });
        case Attr::PartsList::Id:
            return encoder.EncodeList([&path](const auto& helper) -> CHIP_ERROR {
                // Walks the whole endpoint table by index on every read, so the list follows the
                // table's index order.
                for (uint16_t i = 0; i < emberAfEndpointCount(); i++) {
                    const EmberAfEndpointDefinition* other =
                        emberAfFindEndpoint(emberAfEndpointFromIndex(i));
                    if (IsPartOf(*other, path.mEndpointId)) {
                        ReturnErrorOnFailure(helper.Encode(other->endpoint));
                    }
                }
                return CHIP_NO_ERROR;
            });
        case Globals::Attributes::kFeatureMap:
            // The feature map is always reported as zero.
            return encoder.Encode(uint32_t{0});
        case Globals::Attributes::kClusterRevision:
            return encoder.Encode(kClusterRevision);
        default:
            return CHIP_NO_ERROR;
    }
}

}  // namespace chip::app
