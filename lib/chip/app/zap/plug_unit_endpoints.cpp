/*
 * Defines the device's static data model: endpoint 0 carries the node-wide clusters (endpoint type
 * 0), and endpoint 1 carries Identify, Groups, OnOff and Descriptor (endpoint type 1). Attribute
 * metadata tables feed CLUSTER entries, which feed the endpoint types and then the endpoint
 * definitions that PlugUnitEndpoints hands to emberAfEndpointConfigure. Each cluster's byte count
 * is the sum of the sizes of its attributes not marked E, singletons included. The file also
 * dispatches cluster init callbacks by cluster id and gives the post-attribute-change callback a
 * weak empty default.
 */
#include "chip/app/zap/plug_unit_endpoints.h"

#include "chip/app/clusters/callbacks.h"
#include "chip/app/clusters/ids.h"

namespace chip::app {
namespace {

using namespace Clusters;
// Terminates every accepted and generated command list below.
constexpr CommandId kEnd = kInvalidCommandId;

// clang-format off
#define ATTR(id, type, size, mask, def) \
    EmberAfAttributeMetadata{EmberAfDefaultOrMinMaxAttributeValue(def), id, size, type, mask}
// One-letter masks are OR-ed into an ATTR entry. N values are restored through the persistence
// provider at configure, S values live in the singleton area, and E values take no bytes in the
// cluster's storage.
constexpr EmberAfAttributeMask W = ATTRIBUTE_MASK_WRITABLE;
constexpr EmberAfAttributeMask N = ATTRIBUTE_MASK_NONVOLATILE;
constexpr EmberAfAttributeMask R = ATTRIBUTE_MASK_MIN_MAX;
constexpr EmberAfAttributeMask E = ATTRIBUTE_MASK_EXTERNAL_STORAGE;
constexpr EmberAfAttributeMask S = ATTRIBUTE_MASK_SINGLETON;
constexpr EmberAfAttributeMask U = ATTRIBUTE_MASK_NULLABLE;
constexpr uint32_t kFeatureMap = Globals::Attributes::kFeatureMap;
constexpr uint32_t kClusterRevision = Globals::Attributes::kClusterRevision;

// Because StartUpOnOff (0x4003) carries R, the storage checks writes to it against this range and
// answers ConstraintError outside it.
constexpr EmberAfAttributeMinMaxValue kStartUpOnOffRange{0, 0, 2};
// Defaults of more than 4 bytes (storage form).
constexpr uint8_t kEmptyString[33] = {};
// Sized to the 8-byte int64u attribute 0x0000 of General Commissioning.
constexpr uint8_t kZero64[8] = {};

// Every attribute is external, so this cluster's byte count is 0. Both endpoint types point at
// this same table.
constexpr EmberAfAttributeMetadata kDescriptorAttributes[] = {
    ATTR(0x0000, ZCL_ARRAY_ATTRIBUTE_TYPE, 0, E, 0u),
    ATTR(0x0001, ZCL_ARRAY_ATTRIBUTE_TYPE, 0, E, 0u),
    ATTR(0x0002, ZCL_ARRAY_ATTRIBUTE_TYPE, 0, E, 0u),
    ATTR(0x0003, ZCL_ARRAY_ATTRIBUTE_TYPE, 0, E, 0u),
    ATTR(kFeatureMap, ZCL_BITMAP32_ATTRIBUTE_TYPE, 4, E, 0u),
    ATTR(kClusterRevision, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E, 0u),
};
// Only FeatureMap is stored here, giving 4 bytes; the writable list 0x0000 is external.
constexpr EmberAfAttributeMetadata kAccessControlAttributes[] = {
    ATTR(0x0000, ZCL_ARRAY_ATTRIBUTE_TYPE, 0, W | E, 0u),
    ATTR(0x0002, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E, 0u),
    ATTR(0x0003, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E, 0u),
    ATTR(0x0004, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E, 0u),
    ATTR(kFeatureMap, ZCL_BITMAP32_ATTRIBUTE_TYPE, 4, 0, 0u),
    ATTR(kClusterRevision, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E, 0u),
};
// Byte count 40 = 33 (string 0x0005) + 1 (boolean 0x0010) + 4 (FeatureMap) + 2 (ClusterRevision):
// singletons count too, and external ones do not.
constexpr EmberAfAttributeMetadata kBasicInformationAttributes[] = {
    ATTR(0x0000, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E | S, 0u),
    ATTR(0x0001, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, 33, E | S, 0u),
    ATTR(0x0002, ZCL_VENDOR_ID_ATTRIBUTE_TYPE, 2, E | S, 0u),
    ATTR(0x0003, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, 33, E | S, 0u),
    ATTR(0x0004, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E | S, 0u),
    ATTR(0x0005, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, 33, W | N | S, kEmptyString),
    ATTR(0x0006, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, 3, W | E | S, 0u),
    ATTR(0x0007, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E | S, 0u),
    ATTR(0x0008, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, 65, E | S, 0u),
    ATTR(0x0009, ZCL_INT32U_ATTRIBUTE_TYPE, 4, E | S, 0u),
    ATTR(0x000A, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, 65, E | S, 0u),
    ATTR(0x000B, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, 17, E | S, 0u),
    ATTR(0x000C, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, 33, E | S, 0u),
    ATTR(0x000D, ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE, 258, E | S, 0u),
    ATTR(0x000E, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, 65, E | S, 0u),
    ATTR(0x000F, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, 33, E | S, 0u),
    ATTR(0x0010, ZCL_BOOLEAN_ATTRIBUTE_TYPE, 1, W | N | S, 0u),
    ATTR(0x0012, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, 33, E | S, 0u),
    ATTR(0x0013, ZCL_STRUCT_ATTRIBUTE_TYPE, 0, E, 0u),
    ATTR(0x0015, ZCL_INT32U_ATTRIBUTE_TYPE, 4, E | S, 0u),
    ATTR(0x0016, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E | S, 0u),
    ATTR(kFeatureMap, ZCL_BITMAP32_ATTRIBUTE_TYPE, 4, 0, 0u),
    ATTR(kClusterRevision, ZCL_INT16U_ATTRIBUTE_TYPE, 2, S, 4u),
};
// 8 (writable int64u 0x0000) + 4 + 2 = 14 bytes. A write to 0x0000 is decoded with the full uint64
// range, since it is not nullable.
constexpr EmberAfAttributeMetadata kGeneralCommissioningAttributes[] = {
    ATTR(0x0000, ZCL_INT64U_ATTRIBUTE_TYPE, 8, W, kZero64),
    ATTR(0x0001, ZCL_STRUCT_ATTRIBUTE_TYPE, 0, E, 0u),
    ATTR(0x0002, ZCL_ENUM8_ATTRIBUTE_TYPE, 1, E, 0u),
    ATTR(0x0003, ZCL_ENUM8_ATTRIBUTE_TYPE, 1, E, 0u),
    ATTR(0x0004, ZCL_BOOLEAN_ATTRIBUTE_TYPE, 1, E, 0u),
    ATTR(kFeatureMap, ZCL_BITMAP32_ATTRIBUTE_TYPE, 4, 0, 0u),
    ATTR(kClusterRevision, ZCL_INT16U_ATTRIBUTE_TYPE, 2, 0, 2u),
};
// All attributes external: 0 bytes.
constexpr EmberAfAttributeMetadata kGeneralDiagnosticsAttributes[] = {
    ATTR(0x0000, ZCL_ARRAY_ATTRIBUTE_TYPE, 0, E, 0u),
    ATTR(0x0001, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E, 0u),
    ATTR(0x0002, ZCL_INT64U_ATTRIBUTE_TYPE, 8, E, 0u),
    ATTR(0x0008, ZCL_BOOLEAN_ATTRIBUTE_TYPE, 1, E, 0u),
    ATTR(kFeatureMap, ZCL_BITMAP32_ATTRIBUTE_TYPE, 4, E, 0u),
    ATTR(kClusterRevision, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E, 0u),
};
// The nullable attributes are external, so only FeatureMap and ClusterRevision are stored: 4 + 2 =
// 6 bytes.
constexpr EmberAfAttributeMetadata kAdministratorCommissioningAttributes[] = {
    ATTR(0x0000, ZCL_ENUM8_ATTRIBUTE_TYPE, 1, E, 0u),
    ATTR(0x0001, ZCL_FABRIC_IDX_ATTRIBUTE_TYPE, 1, E | U, 0u),
    ATTR(0x0002, ZCL_VENDOR_ID_ATTRIBUTE_TYPE, 2, E | U, 0u),
    ATTR(kFeatureMap, ZCL_BITMAP32_ATTRIBUTE_TYPE, 4, 0, 0u),
    ATTR(kClusterRevision, ZCL_INT16U_ATTRIBUTE_TYPE, 2, 0, 1u),
};
// Only FeatureMap and ClusterRevision are stored: 6 bytes.
constexpr EmberAfAttributeMetadata kOperationalCredentialsAttributes[] = {
    ATTR(0x0000, ZCL_ARRAY_ATTRIBUTE_TYPE, 0, E, 0u),
    ATTR(0x0001, ZCL_ARRAY_ATTRIBUTE_TYPE, 0, E, 0u),
    ATTR(0x0002, ZCL_INT8U_ATTRIBUTE_TYPE, 1, E, 0u),
    ATTR(0x0003, ZCL_INT8U_ATTRIBUTE_TYPE, 1, E, 0u),
    ATTR(0x0004, ZCL_ARRAY_ATTRIBUTE_TYPE, 0, E, 0u),
    ATTR(0x0005, ZCL_INT8U_ATTRIBUTE_TYPE, 1, E, 0u),
    ATTR(kFeatureMap, ZCL_BITMAP32_ATTRIBUTE_TYPE, 4, 0, 0u),
    ATTR(kClusterRevision, ZCL_INT16U_ATTRIBUTE_TYPE, 2, 0, 1u),
};
// All external, including the writable list 0x0000: 0 bytes.
constexpr EmberAfAttributeMetadata kGroupKeyManagementAttributes[] = {
    ATTR(0x0000, ZCL_ARRAY_ATTRIBUTE_TYPE, 0, W | E, 0u),
    ATTR(0x0001, ZCL_ARRAY_ATTRIBUTE_TYPE, 0, E, 0u),
    ATTR(0x0002, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E, 0u),
    ATTR(0x0003, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E, 0u),
    ATTR(kFeatureMap, ZCL_BITMAP32_ATTRIBUTE_TYPE, 4, E, 0u),
    ATTR(kClusterRevision, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E, 0u),
};
// 2 (writable int16u 0x0000) + 1 + 4 + 2 = 9 bytes.
constexpr EmberAfAttributeMetadata kIdentifyAttributes[] = {
    ATTR(0x0000, ZCL_INT16U_ATTRIBUTE_TYPE, 2, W, 0u),
    ATTR(0x0001, ZCL_ENUM8_ATTRIBUTE_TYPE, 1, 0, 0u),
    ATTR(kFeatureMap, ZCL_BITMAP32_ATTRIBUTE_TYPE, 4, 0, 0u),
    ATTR(kClusterRevision, ZCL_INT16U_ATTRIBUTE_TYPE, 2, 0, 5u),
};
// 1 + 4 + 2 = 7 bytes.
constexpr EmberAfAttributeMetadata kGroupsAttributes[] = {
    ATTR(0x0000, ZCL_BITMAP8_ATTRIBUTE_TYPE, 1, 0, 0u),
    ATTR(kFeatureMap, ZCL_BITMAP32_ATTRIBUTE_TYPE, 4, 0, 0u),
    ATTR(kClusterRevision, ZCL_INT16U_ATTRIBUTE_TYPE, 2, 0, 4u),
};
// 1 + 1 + 2 + 2 + 1 + 4 + 2 = 13 bytes. For the nullable enum8 0x4003, a written null is stored as
// 0xFF, while a non-null 0xFF is refused by the decoder.
constexpr EmberAfAttributeMetadata kOnOffAttributes[] = {
    ATTR(0x0000, ZCL_BOOLEAN_ATTRIBUTE_TYPE, 1, N, 0u),
    ATTR(0x4000, ZCL_BOOLEAN_ATTRIBUTE_TYPE, 1, 0, 1u),
    ATTR(0x4001, ZCL_INT16U_ATTRIBUTE_TYPE, 2, W, 0u),
    ATTR(0x4002, ZCL_INT16U_ATTRIBUTE_TYPE, 2, W, 0u),
    ATTR(0x4003, ZCL_ENUM8_ATTRIBUTE_TYPE, 1, W | N | R | U, &kStartUpOnOffRange),
    ATTR(kFeatureMap, ZCL_BITMAP32_ATTRIBUTE_TYPE, 4, 0, 1u),
    ATTR(kClusterRevision, ZCL_INT16U_ATTRIBUTE_TYPE, 2, 0, 6u),
};

// Accepted lists hold commands the cluster takes and generated lists the commands it sends back;
// clusters with none pass nullptr.
constexpr CommandId kGeneralCommissioningAccepted[] = {0x00, 0x02, 0x04, kEnd};
constexpr CommandId kGeneralCommissioningGenerated[] = {0x01, 0x03, 0x05, kEnd};
constexpr CommandId kGeneralDiagnosticsAccepted[] = {0x00, 0x01, kEnd};
constexpr CommandId kGeneralDiagnosticsGenerated[] = {0x02, kEnd};
constexpr CommandId kAdministratorCommissioningAccepted[] = {0x00, 0x02, kEnd};
constexpr CommandId kOperationalCredentialsAccepted[] = {0x00, 0x02, 0x04, 0x06, 0x07, 0x09, 0x0A, 0x0B, kEnd};
constexpr CommandId kOperationalCredentialsGenerated[] = {0x01, 0x03, 0x05, 0x08, kEnd};
constexpr CommandId kGroupKeyManagementAccepted[] = {0x00, 0x01, 0x03, 0x04, kEnd};
constexpr CommandId kGroupKeyManagementGenerated[] = {0x02, 0x05, kEnd};
constexpr CommandId kIdentifyAccepted[] = {0x00, 0x40, kEnd};
constexpr CommandId kGroupsAccepted[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, kEnd};
constexpr CommandId kGroupsGenerated[] = {0x00, 0x01, 0x02, 0x03, kEnd};
constexpr CommandId kOnOffAccepted[] = {0x00, 0x01, 0x02, 0x40, 0x41, 0x42, kEnd};

// Event lists have no terminator; their lengths (1, 4, 1) are passed as the count in each CLUSTER
// entry and match the array sizes.
constexpr EventId kAccessControlEvents[] = {0x00};
constexpr EventId kBasicInformationEvents[] = {0x00, 0x01, 0x02, 0x03};
constexpr EventId kGeneralDiagnosticsEvents[] = {0x03};

// Only clusters whose mask sets function bits get an array. Identify's holds init and
// attribute-changed, Groups' holds init, OnOff's holds init and shutdown, each cast to the generic
// function type.
const EmberAfGenericClusterFunction kIdentifyFunctions[] = {
    reinterpret_cast<EmberAfGenericClusterFunction>(emberAfIdentifyClusterServerInitCallback),
    reinterpret_cast<EmberAfGenericClusterFunction>(MatterIdentifyClusterServerAttributeChangedCallback),
};
const EmberAfGenericClusterFunction kGroupsFunctions[] = {
    reinterpret_cast<EmberAfGenericClusterFunction>(emberAfGroupsClusterServerInitCallback),
};
const EmberAfGenericClusterFunction kOnOffFunctions[] = {
    reinterpret_cast<EmberAfGenericClusterFunction>(emberAfOnOffClusterServerInitCallback),
    reinterpret_cast<EmberAfGenericClusterFunction>(MatterOnOffClusterServerShutdownCallback),
};

// The attribute count is taken from the table's size, so it always matches the ATTR entries.
#define CLUSTER(id, attrs, bytes, mask, functions, accepted, generated, events, eventCount) \
    EmberAfCluster{id, attrs, static_cast<uint16_t>(std::size(attrs)), bytes, mask, functions, \
                   accepted, generated, events, eventCount}
constexpr EmberAfClusterMask SERVER = CLUSTER_MASK_SERVER;

// Endpoint type 0 lists clusters with server role only; none of them sets function bits, so their
// function pointers are nullptr.
const EmberAfCluster kEndpointType0Clusters[] = {
    CLUSTER(Descriptor::Id, kDescriptorAttributes, 0, SERVER, nullptr, nullptr, nullptr, nullptr, 0),
    CLUSTER(AccessControl::Id, kAccessControlAttributes, 4, SERVER, nullptr, nullptr, nullptr,
            kAccessControlEvents, 1),
    CLUSTER(BasicInformation::Id, kBasicInformationAttributes, 40, SERVER, nullptr, nullptr,
            nullptr, kBasicInformationEvents, 4),
    CLUSTER(GeneralCommissioning::Id, kGeneralCommissioningAttributes, 14, SERVER, nullptr,
            kGeneralCommissioningAccepted, kGeneralCommissioningGenerated, nullptr, 0),
    CLUSTER(GeneralDiagnostics::Id, kGeneralDiagnosticsAttributes, 0, SERVER, nullptr,
            kGeneralDiagnosticsAccepted, kGeneralDiagnosticsGenerated, kGeneralDiagnosticsEvents, 1),
    CLUSTER(AdministratorCommissioning::Id, kAdministratorCommissioningAttributes, 6, SERVER,
            nullptr, kAdministratorCommissioningAccepted, nullptr, nullptr, 0),
    CLUSTER(OperationalCredentials::Id, kOperationalCredentialsAttributes, 6, SERVER, nullptr,
            kOperationalCredentialsAccepted, kOperationalCredentialsGenerated, nullptr, 0),
    CLUSTER(GroupKeyManagement::Id, kGroupKeyManagementAttributes, 0, SERVER, nullptr,
            kGroupKeyManagementAccepted, kGroupKeyManagementGenerated, nullptr, 0),
};
// Descriptor appears again, sharing kDescriptorAttributes with endpoint type 0.
const EmberAfCluster kEndpointType1Clusters[] = {
    CLUSTER(Identify::Id, kIdentifyAttributes, 9,
            SERVER | CLUSTER_MASK_INIT_FUNCTION | CLUSTER_MASK_ATTRIBUTE_CHANGED_FUNCTION,
            kIdentifyFunctions, kIdentifyAccepted, nullptr, nullptr, 0),
    CLUSTER(Groups::Id, kGroupsAttributes, 7, SERVER | CLUSTER_MASK_INIT_FUNCTION, kGroupsFunctions,
            kGroupsAccepted, kGroupsGenerated, nullptr, 0),
    CLUSTER(OnOff::Id, kOnOffAttributes, 13,
            SERVER | CLUSTER_MASK_INIT_FUNCTION | CLUSTER_MASK_SHUTDOWN_FUNCTION, kOnOffFunctions,
            kOnOffAccepted, nullptr, nullptr, 0),
    CLUSTER(Descriptor::Id, kDescriptorAttributes, 0, SERVER, nullptr, nullptr, nullptr, nullptr, 0),
};

// Each type's cluster count is taken from its array; the byte sizes come from the
// kPlugUnitEndpointType constants.
const EmberAfEndpointType kEndpointTypes[] = {
    {kEndpointType0Clusters, static_cast<uint8_t>(std::size(kEndpointType0Clusters)),
     kPlugUnitEndpointType0Size},
    {kEndpointType1Clusters, static_cast<uint8_t>(std::size(kEndpointType1Clusters)),
     kPlugUnitEndpointType1Size},
};

// kDeviceTypes[0] goes to endpoint 0 and kDeviceTypes[1] to endpoint 1, each as a one-element
// span.
constexpr EmberAfDeviceType kDeviceTypes[] = {{0x0016, 1}, {0x010A, 1}};

// Both endpoints use kInvalidEndpointId as their parent and tree composition.
const EmberAfEndpointDefinition kEndpoints[] = {
    {0, &kEndpointTypes[0], {&kDeviceTypes[0], 1}, kInvalidEndpointId, EmberAfEndpointComposition::kTree},
    {1, &kEndpointTypes[1], {&kDeviceTypes[1], 1}, kInvalidEndpointId, EmberAfEndpointComposition::kTree},
};
// clang-format on

}  // namespace

// The span views a static array, so it stays valid for as long as the configured storage uses it.
std::span<const EmberAfEndpointDefinition> PlugUnitEndpoints() {
    return kEndpoints;
}

}  // namespace chip::app

// cluster-init-callback: the per-cluster init callbacks have nothing to do on this device.
void emberAfClusterInitCallback(chip::EndpointId endpoint, chip::ClusterId cluster) {
    namespace C = chip::app::Clusters;
    // Each cluster id used in the endpoint tables has a case; any other id returns without calling
    // anything.
    switch (cluster) {
        case C::Identify::Id:
            return emberAfIdentifyClusterInitCallback(endpoint);
        case C::Groups::Id:
            return emberAfGroupsClusterInitCallback(endpoint);
        case C::OnOff::Id:
            return emberAfOnOffClusterInitCallback(endpoint);
        case C::Descriptor::Id:
            return emberAfDescriptorClusterInitCallback(endpoint);
        case C::AccessControl::Id:
            return emberAfAccessControlClusterInitCallback(endpoint);
        case C::BasicInformation::Id:
            return emberAfBasicInformationClusterInitCallback(endpoint);
        case C::GeneralCommissioning::Id:
            return emberAfGeneralCommissioningClusterInitCallback(endpoint);
        case C::GeneralDiagnostics::Id:
            return emberAfGeneralDiagnosticsClusterInitCallback(endpoint);
        case C::AdministratorCommissioning::Id:
            return emberAfAdministratorCommissioningClusterInitCallback(endpoint);
        case C::OperationalCredentials::Id:
            return emberAfOperationalCredentialsClusterInitCallback(endpoint);
        case C::GroupKeyManagement::Id:
            return emberAfGroupKeyManagementClusterInitCallback(endpoint);
        default:
            return;
    }
}

// These are separate from the ...ClusterServerInitCallback functions placed in the function arrays
// above.
void emberAfIdentifyClusterInitCallback(chip::EndpointId) {}
void emberAfGroupsClusterInitCallback(chip::EndpointId) {}
void emberAfOnOffClusterInitCallback(chip::EndpointId) {}
void emberAfDescriptorClusterInitCallback(chip::EndpointId) {}
void emberAfAccessControlClusterInitCallback(chip::EndpointId) {}
void emberAfBasicInformationClusterInitCallback(chip::EndpointId) {}
void emberAfGeneralCommissioningClusterInitCallback(chip::EndpointId) {}
void emberAfGeneralDiagnosticsClusterInitCallback(chip::EndpointId) {}
void emberAfAdministratorCommissioningClusterInitCallback(chip::EndpointId) {}
void emberAfOperationalCredentialsClusterInitCallback(chip::EndpointId) {}
void emberAfGroupKeyManagementClusterInitCallback(chip::EndpointId) {}

// callback-stub: the application overrides this to see attribute changes.
__attribute__((weak)) void MatterPostAttributeChangeCallback(
    const chip::app::ConcreteAttributePath&, uint8_t, uint16_t, uint8_t*) {}
