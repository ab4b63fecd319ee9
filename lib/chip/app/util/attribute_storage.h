// The attribute storage: values of attributes that are not external, in one RAM area per
// endpoint (laid out from the endpoint type's tables) and one area for singletons. Values are
// kept in storage form: integers little-endian, strings with a 1-byte (char string) or 2-byte
// (long char string) length prefix, 0xFF / 0xFFFF as the length of a null string.
//
// Start-up: emberAfEndpointConfigure(endpoints, persistence, random) lays the areas out, loads
// defaults, restores non-volatile values through the persistence provider, draws each cluster's
// data version and runs the cluster init callbacks.
#pragma once

#include <cstdint>
#include <span>

#include "chip/app/concrete_paths.h"
#include "chip/app/status_code.h"
#include "chip/app/util/af_types.h"
#include "chip/core/chip_error.h"
#include "chip/core/types.h"

namespace chip::app {

// Keeps non-volatile attribute values across restarts.
class AttributePersistenceProvider {
public:
    virtual ~AttributePersistenceProvider() = default;
    virtual CHIP_ERROR WriteValue(const ConcreteAttributePath& path, ByteSpan value) = 0;
    // Reads into `value` and shrinks it to the stored length.
    virtual CHIP_ERROR ReadValue(const ConcreteAttributePath& path,
                                 const EmberAfAttributeMetadata& metadata,
                                 MutableByteSpan& value) = 0;
};

// Fills a buffer with random bytes (the data versions' start values).
using RandomFunction = CHIP_ERROR (*)(uint8_t* buffer, size_t length);

// Told after every attribute change (also changes made through the accessors), before the
// post-attribute-change callback.
class AttributeChangeListener {
public:
    virtual ~AttributeChangeListener() = default;
    virtual void OnAttributeChanged(const ConcreteAttributePath& path) = 0;
};

constexpr size_t kMaxEndpoints = 4;
constexpr size_t kAttributeStorageBytes = 512;
constexpr size_t kSingletonStorageBytes = 128;
constexpr size_t kMaxClusterInstances = 24;

}  // namespace chip::app

// Lays out storage for the endpoints and runs the cluster init callbacks. CHIP_ERROR_NO_MEMORY
// when the tables need more than the fixed areas. Calling it again replaces the configuration.
CHIP_ERROR emberAfEndpointConfigure(std::span<const EmberAfEndpointDefinition> endpoints,
                                    chip::app::AttributePersistenceProvider* persistence,
                                    chip::app::RandomFunction random);
// Runs the shutdown callbacks and forgets the configuration.
void emberAfEndpointShutdown();
void emberAfSetAttributeChangeListener(chip::app::AttributeChangeListener* listener);

uint16_t emberAfEndpointCount();
// Index-based walk over the configured endpoints (0 .. emberAfEndpointCount()-1).
chip::EndpointId emberAfEndpointFromIndex(uint16_t index);
const EmberAfEndpointDefinition* emberAfFindEndpoint(chip::EndpointId endpoint);
bool emberAfEndpointIsEnabled(chip::EndpointId endpoint);
const EmberAfCluster* emberAfFindServerCluster(chip::EndpointId endpoint, chip::ClusterId cluster);
const EmberAfAttributeMetadata* emberAfLocateAttributeMetadata(chip::EndpointId endpoint,
                                                               chip::ClusterId cluster,
                                                               chip::AttributeId attribute);
// The cluster instance's data version; null when the cluster is not on the endpoint.
chip::DataVersion* emberAfDataVersionStorage(const chip::app::ConcreteClusterPath& path);
// Bumps the data version and tells the listener (attribute values changed outside the storage,
// e.g. an external attribute).
void MatterReportingAttributeChangeCallback(const chip::app::ConcreteAttributePath& path);
void MatterReportingAttributeChangeCallback(chip::EndpointId endpoint, chip::ClusterId cluster,
                                            chip::AttributeId attribute);

// Raw access in storage form. Read: `readLength` is the caller's buffer (at least the
// attribute's size for strings; at least its size for numbers). Write: checks writability only
// when `overrideReadOnly` is false, the range for ATTRIBUTE_MASK_MIN_MAX (ConstraintError), the
// type (InvalidDataType); persists non-volatile values; bumps the data version, tells the
// listener and calls the attribute-changed and post-attribute-change callbacks when the value
// changed.
chip::Protocols::InteractionModel::Status emberAfReadAttribute(chip::EndpointId endpoint,
                                                               chip::ClusterId cluster,
                                                               chip::AttributeId attribute,
                                                               uint8_t* dataPtr,
                                                               uint16_t readLength);
chip::Protocols::InteractionModel::Status emberAfWriteAttribute(chip::EndpointId endpoint,
                                                                chip::ClusterId cluster,
                                                                chip::AttributeId attribute,
                                                                const uint8_t* dataPtr,
                                                                EmberAfAttributeType dataType);
chip::Protocols::InteractionModel::Status emberAfWriteAttributeFromController(
    const chip::app::ConcreteAttributePath& path, const uint8_t* dataPtr,
    EmberAfAttributeType dataType);

// Callbacks the device's generated glue provides (callback-stub, cluster-init-callback).
void emberAfClusterInitCallback(chip::EndpointId endpoint, chip::ClusterId cluster);
void MatterPostAttributeChangeCallback(const chip::app::ConcreteAttributePath& attributePath,
                                       uint8_t type, uint16_t size, uint8_t* value);
