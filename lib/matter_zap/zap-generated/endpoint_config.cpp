/*
 * Builds the static tables that describe the device's data model: attribute metadata and defaults,
 * command and event id lists, per-cluster function arrays, clusters, endpoint types and the two
 * fixed endpoints. Each layer refers to the one below by index or pointer. A cluster entry points
 * at a run of attributes and at kEnd-terminated command lists, an endpoint type points at a run of
 * clusters, and an endpoint points at an endpoint type and its device types. The counts and
 * storage sizes written here must agree with the header's macros, yet only the cluster count is
 * checked at compile time. GeneratedEndpointTables hands the finished endpoint array to its
 * caller.
 */
#include "endpoint_config.h"

#include <iterator>
#include <span>

#include "chip/app/clusters/callbacks.h"
#include "chip/app/util/af_types.h"
#include "chip/server/server.h"

namespace {

// clang-format off
constexpr EmberAfAttributeMask W = ATTRIBUTE_MASK_WRITABLE;
// These one-letter masks are OR'ed together in the mask column of the ATTRIBUTE rows below, e.g. W
// | N | S for NodeLabel.
constexpr EmberAfAttributeMask N = ATTRIBUTE_MASK_NONVOLATILE;
constexpr EmberAfAttributeMask R = ATTRIBUTE_MASK_MIN_MAX;
constexpr EmberAfAttributeMask E = ATTRIBUTE_MASK_EXTERNAL_STORAGE;
constexpr EmberAfAttributeMask S = ATTRIBUTE_MASK_SINGLETON;
constexpr EmberAfAttributeMask U = ATTRIBUTE_MASK_NULLABLE;

// Short aliases for the attribute type column; each one is just the ZCL type constant it names.
constexpr EmberAfAttributeType BOOLEAN = ZCL_BOOLEAN_ATTRIBUTE_TYPE;
constexpr EmberAfAttributeType BITMAP8 = ZCL_BITMAP8_ATTRIBUTE_TYPE;
constexpr EmberAfAttributeType BITMAP32 = ZCL_BITMAP32_ATTRIBUTE_TYPE;
constexpr EmberAfAttributeType INT8U = ZCL_INT8U_ATTRIBUTE_TYPE;
constexpr EmberAfAttributeType INT16U = ZCL_INT16U_ATTRIBUTE_TYPE;
constexpr EmberAfAttributeType INT32U = ZCL_INT32U_ATTRIBUTE_TYPE;
constexpr EmberAfAttributeType INT64U = ZCL_INT64U_ATTRIBUTE_TYPE;
constexpr EmberAfAttributeType ENUM8 = ZCL_ENUM8_ATTRIBUTE_TYPE;
constexpr EmberAfAttributeType CHAR_STRING = ZCL_CHAR_STRING_ATTRIBUTE_TYPE;
constexpr EmberAfAttributeType LONG_CHAR_STRING = ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE;
constexpr EmberAfAttributeType ARRAY = ZCL_ARRAY_ATTRIBUTE_TYPE;
constexpr EmberAfAttributeType STRUCT = ZCL_STRUCT_ATTRIBUTE_TYPE;
constexpr EmberAfAttributeType VENDOR_ID = ZCL_VENDOR_ID_ATTRIBUTE_TYPE;
constexpr EmberAfAttributeType FABRIC_IDX = ZCL_FABRIC_IDX_ATTRIBUTE_TYPE;

// Defaults longer than 4 bytes, in storage form.
constexpr uint8_t generatedDefaults[] = {
    /* 0: Basic Information NodeLabel, empty char string (33 bytes) */
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 33: General Commissioning Breadcrumb, uint64 0 */
    0, 0, 0, 0, 0, 0, 0, 0,
};
// These offsets must match the layout of generatedDefaults: NodeLabel takes 33 bytes, so
// Breadcrumb starts at 33, and its 8 bytes end the array.
constexpr const uint8_t* kNodeLabelDefault = &generatedDefaults[0];
constexpr const uint8_t* kBreadcrumbDefault = &generatedDefaults[33];

// Used only by StartUpOnOff, the one row whose mask includes R, which is passed a pointer to this
// entry instead of a plain value.
constexpr EmberAfAttributeMinMaxValue generatedMinMaxDefaults[] = {
    {0, 0, 2},  // On/Off StartUpOnOff: default off, 0 to 2
};

// Reorders the row's columns into the metadata field order {default, id, size, type, mask}. The
// value may be an integer, a pointer into generatedDefaults or a pointer to a min/max entry; each
// is wrapped in EmberAfDefaultOrMinMaxAttributeValue.
#define ATTRIBUTE(id, type, size, mask, value) \
    EmberAfAttributeMetadata{EmberAfDefaultOrMinMaxAttributeValue(value), id, size, type, mask}
// The zero placed in the default slot of rows that give no default; every such row here is marked
// E.
#define NO_DEFAULT 0u

// The bracketed number in each section comment is the index of that section's first row, and
// CLUSTER receives it as firstAttribute. Adding or removing a row shifts every later index, so
// generatedClusters must be updated to match. ARRAY and STRUCT rows have size 0.
constexpr EmberAfAttributeMetadata generatedAttributes[] = {
    // Endpoint 0, Descriptor (server) [0]
    ATTRIBUTE(0x0000, ARRAY, 0, E, NO_DEFAULT),              // DeviceTypeList
    ATTRIBUTE(0x0001, ARRAY, 0, E, NO_DEFAULT),              // ServerList
    ATTRIBUTE(0x0002, ARRAY, 0, E, NO_DEFAULT),              // ClientList
    ATTRIBUTE(0x0003, ARRAY, 0, E, NO_DEFAULT),              // PartsList
    ATTRIBUTE(0xFFFC, BITMAP32, 4, E, NO_DEFAULT),           // FeatureMap
    ATTRIBUTE(0xFFFD, INT16U, 2, E, NO_DEFAULT),             // ClusterRevision

    // Endpoint 0, Access Control (server) [6]
    ATTRIBUTE(0x0000, ARRAY, 0, W | E, NO_DEFAULT),          // Acl
    ATTRIBUTE(0x0002, INT16U, 2, E, NO_DEFAULT),             // SubjectsPerAccessControlEntry
    ATTRIBUTE(0x0003, INT16U, 2, E, NO_DEFAULT),             // TargetsPerAccessControlEntry
    ATTRIBUTE(0x0004, INT16U, 2, E, NO_DEFAULT),             // AccessControlEntriesPerFabric
    ATTRIBUTE(0xFFFC, BITMAP32, 4, 0, 0u),                   // FeatureMap
    ATTRIBUTE(0xFFFD, INT16U, 2, E, NO_DEFAULT),             // ClusterRevision

    // Endpoint 0, Basic Information (server) [12]
    ATTRIBUTE(0x0000, INT16U, 2, E | S, NO_DEFAULT),         // DataModelRevision
    ATTRIBUTE(0x0001, CHAR_STRING, 33, E | S, NO_DEFAULT),   // VendorName
    ATTRIBUTE(0x0002, VENDOR_ID, 2, E | S, NO_DEFAULT),      // VendorID
    ATTRIBUTE(0x0003, CHAR_STRING, 33, E | S, NO_DEFAULT),   // ProductName
    ATTRIBUTE(0x0004, INT16U, 2, E | S, NO_DEFAULT),         // ProductID
    ATTRIBUTE(0x0005, CHAR_STRING, 33, W | N | S, kNodeLabelDefault),  // NodeLabel
    ATTRIBUTE(0x0006, CHAR_STRING, 3, W | E | S, NO_DEFAULT),  // Location
    ATTRIBUTE(0x0007, INT16U, 2, E | S, NO_DEFAULT),         // HardwareVersion
    ATTRIBUTE(0x0008, CHAR_STRING, 65, E | S, NO_DEFAULT),   // HardwareVersionString
    ATTRIBUTE(0x0009, INT32U, 4, E | S, NO_DEFAULT),         // SoftwareVersion
    ATTRIBUTE(0x000A, CHAR_STRING, 65, E | S, NO_DEFAULT),   // SoftwareVersionString
    ATTRIBUTE(0x000B, CHAR_STRING, 17, E | S, NO_DEFAULT),   // ManufacturingDate
    ATTRIBUTE(0x000C, CHAR_STRING, 33, E | S, NO_DEFAULT),   // PartNumber
    ATTRIBUTE(0x000D, LONG_CHAR_STRING, 258, E | S, NO_DEFAULT),  // ProductURL
    ATTRIBUTE(0x000E, CHAR_STRING, 65, E | S, NO_DEFAULT),   // ProductLabel
    ATTRIBUTE(0x000F, CHAR_STRING, 33, E | S, NO_DEFAULT),   // SerialNumber
    ATTRIBUTE(0x0010, BOOLEAN, 1, W | N | S, 0u),            // LocalConfigDisabled
    ATTRIBUTE(0x0012, CHAR_STRING, 33, E | S, NO_DEFAULT),   // UniqueID
    ATTRIBUTE(0x0013, STRUCT, 0, E, NO_DEFAULT),             // CapabilityMinima
    ATTRIBUTE(0x0015, INT32U, 4, E | S, NO_DEFAULT),         // SpecificationVersion
    ATTRIBUTE(0x0016, INT16U, 2, E | S, NO_DEFAULT),         // MaxPathsPerInvoke
    ATTRIBUTE(0xFFFC, BITMAP32, 4, 0, 0u),                   // FeatureMap
    ATTRIBUTE(0xFFFD, INT16U, 2, S, 4u),                     // ClusterRevision

    // Endpoint 0, General Commissioning (server) [35]
    ATTRIBUTE(0x0000, INT64U, 8, W, kBreadcrumbDefault),     // Breadcrumb
    ATTRIBUTE(0x0001, STRUCT, 0, E, NO_DEFAULT),             // BasicCommissioningInfo
    ATTRIBUTE(0x0002, ENUM8, 1, E, NO_DEFAULT),              // RegulatoryConfig
    ATTRIBUTE(0x0003, ENUM8, 1, E, NO_DEFAULT),              // LocationCapability
    ATTRIBUTE(0x0004, BOOLEAN, 1, E, NO_DEFAULT),            // SupportsConcurrentConnection
    ATTRIBUTE(0xFFFC, BITMAP32, 4, 0, 0u),                   // FeatureMap
    ATTRIBUTE(0xFFFD, INT16U, 2, 0, 2u),                     // ClusterRevision

    // Endpoint 0, General Diagnostics (server) [42]
    ATTRIBUTE(0x0000, ARRAY, 0, E, NO_DEFAULT),              // NetworkInterfaces
    ATTRIBUTE(0x0001, INT16U, 2, E, NO_DEFAULT),             // RebootCount
    ATTRIBUTE(0x0002, INT64U, 8, E, NO_DEFAULT),             // UpTime
    ATTRIBUTE(0x0008, BOOLEAN, 1, E, NO_DEFAULT),            // TestEventTriggersEnabled
    ATTRIBUTE(0xFFFC, BITMAP32, 4, E, NO_DEFAULT),           // FeatureMap
    ATTRIBUTE(0xFFFD, INT16U, 2, E, NO_DEFAULT),             // ClusterRevision

    // Endpoint 0, Administrator Commissioning (server) [48]
    ATTRIBUTE(0x0000, ENUM8, 1, E, NO_DEFAULT),              // WindowStatus
    ATTRIBUTE(0x0001, FABRIC_IDX, 1, E | U, NO_DEFAULT),     // AdminFabricIndex
    ATTRIBUTE(0x0002, VENDOR_ID, 2, E | U, NO_DEFAULT),      // AdminVendorId
    ATTRIBUTE(0xFFFC, BITMAP32, 4, 0, 0u),                   // FeatureMap
    ATTRIBUTE(0xFFFD, INT16U, 2, 0, 1u),                     // ClusterRevision

    // Endpoint 0, Operational Credentials (server) [53]
    ATTRIBUTE(0x0000, ARRAY, 0, E, NO_DEFAULT),              // NOCs
    ATTRIBUTE(0x0001, ARRAY, 0, E, NO_DEFAULT),              // Fabrics
    ATTRIBUTE(0x0002, INT8U, 1, E, NO_DEFAULT),              // SupportedFabrics
    ATTRIBUTE(0x0003, INT8U, 1, E, NO_DEFAULT),              // CommissionedFabrics
    ATTRIBUTE(0x0004, ARRAY, 0, E, NO_DEFAULT),              // TrustedRootCertificates
    ATTRIBUTE(0x0005, INT8U, 1, E, NO_DEFAULT),              // CurrentFabricIndex
    ATTRIBUTE(0xFFFC, BITMAP32, 4, 0, 0u),                   // FeatureMap
    ATTRIBUTE(0xFFFD, INT16U, 2, 0, 1u),                     // ClusterRevision

    // Endpoint 0, Group Key Management (server) [61]
    ATTRIBUTE(0x0000, ARRAY, 0, W | E, NO_DEFAULT),          // GroupKeyMap
    ATTRIBUTE(0x0001, ARRAY, 0, E, NO_DEFAULT),              // GroupTable
    ATTRIBUTE(0x0002, INT16U, 2, E, NO_DEFAULT),             // MaxGroupsPerFabric
    ATTRIBUTE(0x0003, INT16U, 2, E, NO_DEFAULT),             // MaxGroupKeysPerFabric
    ATTRIBUTE(0xFFFC, BITMAP32, 4, E, NO_DEFAULT),           // FeatureMap
    ATTRIBUTE(0xFFFD, INT16U, 2, E, NO_DEFAULT),             // ClusterRevision

    // Endpoint 1, Identify (server) [67]
    ATTRIBUTE(0x0000, INT16U, 2, W, 0u),                     // IdentifyTime
    ATTRIBUTE(0x0001, ENUM8, 1, 0, 0u),                      // IdentifyType
    ATTRIBUTE(0xFFFC, BITMAP32, 4, 0, 0u),                   // FeatureMap
    ATTRIBUTE(0xFFFD, INT16U, 2, 0, 5u),                     // ClusterRevision

    // Endpoint 1, Groups (server) [71]
    ATTRIBUTE(0x0000, BITMAP8, 1, 0, 0u),                    // NameSupport
    ATTRIBUTE(0xFFFC, BITMAP32, 4, 0, 0u),                   // FeatureMap
    ATTRIBUTE(0xFFFD, INT16U, 2, 0, 4u),                     // ClusterRevision

    // Endpoint 1, On/Off (server) [74]
    ATTRIBUTE(0x0000, BOOLEAN, 1, N, 0u),                    // OnOff
    ATTRIBUTE(0x4000, BOOLEAN, 1, 0, 1u),                    // GlobalSceneControl
    ATTRIBUTE(0x4001, INT16U, 2, W, 0u),                     // OnTime
    ATTRIBUTE(0x4002, INT16U, 2, W, 0u),                     // OffWaitTime
    ATTRIBUTE(0x4003, ENUM8, 1, W | N | R | U, &generatedMinMaxDefaults[0]),  // StartUpOnOff
    ATTRIBUTE(0xFFFC, BITMAP32, 4, 0, 1u),                   // FeatureMap: Lighting
    ATTRIBUTE(0xFFFD, INT16U, 2, 0, 6u),                     // ClusterRevision
};

// Command lists carry no length, so each list in generatedCommands must end with this marker.
constexpr chip::CommandId kEnd = chip::kInvalidCommandId;
// The numbers in the comments are the indexes that COMMANDS() takes. Inserting an id moves every
// later list, so the cluster entries must be updated too.
constexpr chip::CommandId generatedCommands[] = {
    /* 0: General Commissioning, accepted */ 0x00, 0x02, 0x04, kEnd,
    /* 4: General Commissioning, generated */ 0x01, 0x03, 0x05, kEnd,
    /* 8: General Diagnostics, accepted */ 0x00, 0x01, kEnd,
    /* 11: General Diagnostics, generated */ 0x02, kEnd,
    /* 13: Administrator Commissioning, accepted */ 0x00, 0x02, kEnd,
    /* 16: Operational Credentials, accepted */ 0x00, 0x02, 0x04, 0x06, 0x07, 0x09, 0x0A, 0x0B, kEnd,
    /* 25: Operational Credentials, generated */ 0x01, 0x03, 0x05, 0x08, kEnd,
    /* 30: Group Key Management, accepted */ 0x00, 0x01, 0x03, 0x04, kEnd,
    /* 35: Group Key Management, generated */ 0x02, 0x05, kEnd,
    /* 38: Identify, accepted */ 0x00, 0x40, kEnd,
    /* 41: Groups, accepted */ 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, kEnd,
    /* 48: Groups, generated */ 0x00, 0x01, 0x02, 0x03, kEnd,
    /* 53: On/Off, accepted */ 0x00, 0x01, 0x02, 0x40, 0x41, 0x42, kEnd,
};

// Event lists have no terminator; the cluster entry gives the count instead, e.g. Basic
// Information reads 4 events starting at index 1.
constexpr chip::EventId generatedEvents[] = {
    /* 0: Access Control */ 0x00,
    /* 1: Basic Information */ 0x00, 0x01, 0x02, 0x03,
    /* 5: General Diagnostics */ 0x03,
};

// Each array holds one function for each INIT, CHANGED or SHUTDOWN flag set on its cluster's
// entry, listed in the same order as those flags.
const EmberAfGenericClusterFunction chipFuncArrayIdentifyServer[] = {
    reinterpret_cast<EmberAfGenericClusterFunction>(emberAfIdentifyClusterServerInitCallback),
    reinterpret_cast<EmberAfGenericClusterFunction>(MatterIdentifyClusterServerAttributeChangedCallback),
};
const EmberAfGenericClusterFunction chipFuncArrayGroupsServer[] = {
    reinterpret_cast<EmberAfGenericClusterFunction>(emberAfGroupsClusterServerInitCallback),
};
const EmberAfGenericClusterFunction chipFuncArrayOnOffServer[] = {
    reinterpret_cast<EmberAfGenericClusterFunction>(emberAfOnOffClusterServerInitCallback),
    reinterpret_cast<EmberAfGenericClusterFunction>(MatterOnOffClusterServerShutdownCallback),
};

// firstAttribute is an index that becomes a pointer into generatedAttributes; attributeCount rows
// are read from that point on.
#define CLUSTER(id, firstAttribute, attributeCount, size, mask, functions, accepted, generated, \
                firstEvent, eventCount)                                                       \
    EmberAfCluster{id, &generatedAttributes[firstAttribute], attributeCount, size, mask,      \
                   functions, accepted, generated, firstEvent, eventCount}
// Turn an index into a pointer to the start of a command or event list.
#define COMMANDS(at) (&generatedCommands[at])
#define EVENTS(at) (&generatedEvents[at])
// Cluster mask aliases; only the endpoint type 1 clusters set anything beyond SERVER.
constexpr EmberAfClusterMask SERVER = CLUSTER_MASK_SERVER;
constexpr EmberAfClusterMask INIT = CLUSTER_MASK_INIT_FUNCTION;
constexpr EmberAfClusterMask CHANGED = CLUSTER_MASK_ATTRIBUTE_CHANGED_FUNCTION;
constexpr EmberAfClusterMask SHUTDOWN = CLUSTER_MASK_SHUTDOWN_FUNCTION;

// The size column is the byte total of the cluster's attributes that are not marked E. For Basic
// Information that is 33 (NodeLabel) + 1 (LocalConfigDisabled) + 4 + 2 = 40. Type 0 sums to 0 + 4
// + 40 + 14 + 0 + 6 + 6 + 0 = 70 and type 1 to 9 + 7 + 13 + 0 = 29, the two header sizes.
const EmberAfCluster generatedClusters[] = {
    // Endpoint type 0
    CLUSTER(0x001D, 0, 6, 0, SERVER, nullptr, nullptr, nullptr, nullptr, 0),  // Descriptor
    CLUSTER(0x001F, 6, 6, 4, SERVER, nullptr, nullptr, nullptr, EVENTS(0), 1),  // Access Control
    CLUSTER(0x0028, 12, 23, 40, SERVER, nullptr, nullptr, nullptr, EVENTS(1), 4),  // Basic Information
    CLUSTER(0x0030, 35, 7, 14, SERVER, nullptr, COMMANDS(0), COMMANDS(4), nullptr, 0),  // General Commissioning
    CLUSTER(0x0033, 42, 6, 0, SERVER, nullptr, COMMANDS(8), COMMANDS(11), EVENTS(5), 1),  // General Diagnostics
    CLUSTER(0x003C, 48, 5, 6, SERVER, nullptr, COMMANDS(13), nullptr, nullptr, 0),  // Administrator Commissioning
    CLUSTER(0x003E, 53, 8, 6, SERVER, nullptr, COMMANDS(16), COMMANDS(25), nullptr, 0),  // Operational Credentials
    CLUSTER(0x003F, 61, 6, 0, SERVER, nullptr, COMMANDS(30), COMMANDS(35), nullptr, 0),  // Group Key Management
    // Endpoint type 1
    CLUSTER(0x0003, 67, 4, 9, SERVER | INIT | CHANGED, chipFuncArrayIdentifyServer, COMMANDS(38), nullptr, nullptr, 0),  // Identify
    CLUSTER(0x0004, 71, 3, 7, SERVER | INIT, chipFuncArrayGroupsServer, COMMANDS(41), COMMANDS(48), nullptr, 0),  // Groups
    CLUSTER(0x0006, 74, 7, 13, SERVER | INIT | SHUTDOWN, chipFuncArrayOnOffServer, COMMANDS(53), nullptr, nullptr, 0),  // On/Off
    CLUSTER(0x001D, 0, 6, 0, SERVER, nullptr, nullptr, nullptr, nullptr, 0),  // Descriptor
};
// Catches a change in the number of clusters that the header does not repeat; the storage sizes
// and attribute counts are not checked.
static_assert(std::size(generatedClusters) == GENERATED_CLUSTER_COUNT);

// Each entry holds its first cluster, the cluster count and the storage size: clusters 0 to 7 form
// type 0 and clusters 8 to 11 form type 1. Both Descriptor entries share attribute rows 0 to 5,
// which are all E and need no storage.
const EmberAfEndpointType generatedEmberAfEndpointTypes[] = {
    {&generatedClusters[0], 8, GENERATED_ENDPOINT_TYPE_0_SIZE},
    {&generatedClusters[8], 4, GENERATED_ENDPOINT_TYPE_1_SIZE},
};

// Endpoint 0 takes the first entry and endpoint 1 the second, each as a one-element span.
constexpr EmberAfDeviceType fixedDeviceTypeList[] = {
    {0x0016, 1},  // Root Node
    {0x010A, 1},  // On/Off Plug-in Unit
};

// Endpoint ids 0 and 1. Both entries put kInvalidEndpointId in the fourth field and use kTree
// composition.
const EmberAfEndpointDefinition fixedEndpoints[FIXED_ENDPOINT_COUNT] = {
    {0, &generatedEmberAfEndpointTypes[0], {&fixedDeviceTypeList[0], 1}, chip::kInvalidEndpointId,
     EmberAfEndpointComposition::kTree},
    {1, &generatedEmberAfEndpointTypes[1], {&fixedDeviceTypeList[1], 1}, chip::kInvalidEndpointId,
     EmberAfEndpointComposition::kTree},
};
// clang-format on

}  // namespace

// The span covers the two static entries, whose storage lasts for the whole program, so the span
// never dangles.
std::span<const EmberAfEndpointDefinition> chip::GeneratedEndpointTables() {
    return fixedEndpoints;
}
