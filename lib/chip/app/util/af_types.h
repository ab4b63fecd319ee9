// The data model's tables in the shape the code generator produces: attribute metadata,
// clusters, endpoint types, device types. A device describes its endpoints with constant tables
// of these; the attribute storage (attribute_storage.h) keeps the values of attributes without
// external storage.
#pragma once

#include <cstdint>
#include <span>

#include "chip/app/concrete_paths.h"
#include "chip/app/data_model_types.h"

using EmberAfAttributeType = uint8_t;
using EmberAfAttributeMask = uint8_t;
using EmberAfClusterMask = uint8_t;

// Attribute types (the data model's type ids).
// clang-format off
constexpr EmberAfAttributeType ZCL_NO_DATA_ATTRIBUTE_TYPE          = 0x00;
constexpr EmberAfAttributeType ZCL_BOOLEAN_ATTRIBUTE_TYPE          = 0x10;
constexpr EmberAfAttributeType ZCL_BITMAP8_ATTRIBUTE_TYPE          = 0x18;
constexpr EmberAfAttributeType ZCL_BITMAP16_ATTRIBUTE_TYPE         = 0x19;
constexpr EmberAfAttributeType ZCL_BITMAP32_ATTRIBUTE_TYPE         = 0x1B;
constexpr EmberAfAttributeType ZCL_INT8U_ATTRIBUTE_TYPE            = 0x20;
constexpr EmberAfAttributeType ZCL_INT16U_ATTRIBUTE_TYPE           = 0x21;
constexpr EmberAfAttributeType ZCL_INT32U_ATTRIBUTE_TYPE           = 0x23;
constexpr EmberAfAttributeType ZCL_INT64U_ATTRIBUTE_TYPE           = 0x27;
constexpr EmberAfAttributeType ZCL_ENUM8_ATTRIBUTE_TYPE            = 0x30;
constexpr EmberAfAttributeType ZCL_ENUM16_ATTRIBUTE_TYPE           = 0x31;
constexpr EmberAfAttributeType ZCL_CHAR_STRING_ATTRIBUTE_TYPE      = 0x42;
constexpr EmberAfAttributeType ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE = 0x44;
constexpr EmberAfAttributeType ZCL_ARRAY_ATTRIBUTE_TYPE            = 0x48;
constexpr EmberAfAttributeType ZCL_STRUCT_ATTRIBUTE_TYPE           = 0x4C;
constexpr EmberAfAttributeType ZCL_VENDOR_ID_ATTRIBUTE_TYPE        = 0xD5;
constexpr EmberAfAttributeType ZCL_FABRIC_IDX_ATTRIBUTE_TYPE       = 0xD6;

// Attribute flags: W writable, N non-volatile, R range, E external storage, S singleton,
// U nullable; T needs a timed write.
constexpr EmberAfAttributeMask ATTRIBUTE_MASK_WRITABLE             = 0x01;
constexpr EmberAfAttributeMask ATTRIBUTE_MASK_NONVOLATILE          = 0x02;
constexpr EmberAfAttributeMask ATTRIBUTE_MASK_MIN_MAX              = 0x04;
constexpr EmberAfAttributeMask ATTRIBUTE_MASK_MUST_USE_TIMED_WRITE = 0x08;
constexpr EmberAfAttributeMask ATTRIBUTE_MASK_EXTERNAL_STORAGE     = 0x10;
constexpr EmberAfAttributeMask ATTRIBUTE_MASK_SINGLETON            = 0x20;
constexpr EmberAfAttributeMask ATTRIBUTE_MASK_NULLABLE             = 0x40;

constexpr EmberAfClusterMask CLUSTER_MASK_SERVER                     = 0x01;
constexpr EmberAfClusterMask CLUSTER_MASK_CLIENT                     = 0x02;
constexpr EmberAfClusterMask CLUSTER_MASK_INIT_FUNCTION              = 0x04;
constexpr EmberAfClusterMask CLUSTER_MASK_ATTRIBUTE_CHANGED_FUNCTION = 0x08;
constexpr EmberAfClusterMask CLUSTER_MASK_SHUTDOWN_FUNCTION          = 0x10;
// clang-format on

struct EmberAfAttributeMinMaxValue {
    uint32_t defaultValue;
    uint32_t minValue;
    uint32_t maxValue;
};

// A default: a value of up to 4 bytes, a pointer to longer default bytes (in storage form; null
// for zeros), or default and range for attributes with ATTRIBUTE_MASK_MIN_MAX.
struct EmberAfDefaultOrMinMaxAttributeValue {
    constexpr EmberAfDefaultOrMinMaxAttributeValue(uint32_t value) : defaultValue(value) {}
    constexpr EmberAfDefaultOrMinMaxAttributeValue(const uint8_t* bytes)
        : ptrToDefaultValue(bytes) {}
    constexpr EmberAfDefaultOrMinMaxAttributeValue(const EmberAfAttributeMinMaxValue* minMax)
        : ptrToMinMaxValue(minMax) {}

    uint32_t defaultValue = 0;
    const uint8_t* ptrToDefaultValue = nullptr;
    const EmberAfAttributeMinMaxValue* ptrToMinMaxValue = nullptr;
};

struct EmberAfAttributeMetadata {
    EmberAfDefaultOrMinMaxAttributeValue defaultValue;
    chip::AttributeId attributeId;
    uint16_t size;  // storage size in bytes (strings with their length prefix)
    EmberAfAttributeType attributeType;
    EmberAfAttributeMask mask;

    bool IsWritable() const { return mask & ATTRIBUTE_MASK_WRITABLE; }
    bool IsNonVolatile() const { return mask & ATTRIBUTE_MASK_NONVOLATILE; }
    bool HasMinMax() const { return mask & ATTRIBUTE_MASK_MIN_MAX; }
    bool IsExternal() const { return mask & ATTRIBUTE_MASK_EXTERNAL_STORAGE; }
    bool IsSingleton() const { return mask & ATTRIBUTE_MASK_SINGLETON; }
    bool IsNullable() const { return mask & ATTRIBUTE_MASK_NULLABLE; }
    bool MustUseTimedWrite() const { return mask & ATTRIBUTE_MASK_MUST_USE_TIMED_WRITE; }
    // Values of up to 4 bytes live in the metadata itself.
    bool IsDefaultInline() const { return size <= 4; }
};

using EmberAfGenericClusterFunction = void (*)();
using EmberAfClusterInitFunction = void (*)(chip::EndpointId);
using EmberAfClusterShutdownFunction = void (*)(chip::EndpointId);
using EmberAfClusterAttributeChangedCallback = void (*)(const chip::app::ConcreteAttributePath&);

struct EmberAfCluster {
    chip::ClusterId clusterId;
    const EmberAfAttributeMetadata* attributes;
    uint16_t attributeCount;
    uint16_t clusterSize;  // bytes of local storage of its non-external, non-singleton attributes
    EmberAfClusterMask mask;
    // In the order of the mask bits: init, attribute changed, shutdown (those present).
    const EmberAfGenericClusterFunction* functions;
    const chip::CommandId* acceptedCommandList;   // terminated by kInvalidCommandId, or null
    const chip::CommandId* generatedCommandList;  // terminated by kInvalidCommandId, or null
    const chip::EventId* eventList;
    uint16_t eventCount;

    bool IsServer() const { return mask & CLUSTER_MASK_SERVER; }
    std::span<const EmberAfAttributeMetadata> Attributes() const {
        return {attributes, attributeCount};
    }
};

struct EmberAfEndpointType {
    const EmberAfCluster* cluster;
    uint8_t clusterCount;
    uint16_t endpointSize;  // bytes of local storage of all its clusters

    std::span<const EmberAfCluster> Clusters() const { return {cluster, clusterCount}; }
};

struct EmberAfDeviceType {
    uint16_t deviceId;
    uint8_t deviceVersion;
};

enum class EmberAfEndpointComposition : uint8_t { kTree, kFullFamily };

// One endpoint of the device.
struct EmberAfEndpointDefinition {
    chip::EndpointId endpoint;
    const EmberAfEndpointType* endpointType;
    std::span<const EmberAfDeviceType> deviceTypes;
    chip::EndpointId parentEndpoint = chip::kInvalidEndpointId;
    EmberAfEndpointComposition composition = EmberAfEndpointComposition::kTree;
};
