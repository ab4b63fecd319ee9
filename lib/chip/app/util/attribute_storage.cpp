/*
 * Keeps the values of attributes that have no external storage, for the endpoints given to
 * emberAfEndpointConfigure. Configuring copies each endpoint definition, registers one
 * ClusterInstance per cluster with its data version, and carves each stored attribute out of a RAM
 * area or a singleton area; singletons get one copy shared by every endpoint. Each value starts
 * from its metadata default and is then overwritten by a whole persisted value when one exists.
 * Reads and writes find values through FindStored; a write that changes a value persists it first,
 * then stores it and runs the change callbacks, which bump data versions and tell the listener.
 * All of it lives in the single gState, which configure and shutdown reset.
 */
#include "chip/app/util/attribute_storage.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

using chip::AttributeId;
using chip::ClusterId;
using chip::DataVersion;
using chip::EndpointId;
using chip::app::ConcreteAttributePath;
using chip::app::ConcreteClusterPath;
using Status = chip::Protocols::InteractionModel::Status;

// Limit on stored attributes across all endpoints; LayOutEndpoint fails with CHIP_ERROR_NO_MEMORY
// beyond it.
constexpr size_t kMaxStoredAttributes = 64;

// One attribute with local storage: metadata points into the device's constant tables and value
// into gState.ram or gState.singletons. For a singleton, endpoint is the first endpoint that laid
// it out.
struct StoredAttribute {
    EndpointId endpoint;
    ClusterId cluster;
    const EmberAfAttributeMetadata* metadata;
    uint8_t* value;
};

// One per cluster of each endpoint, whether or not the cluster is a server; version is the data
// version bumped on every change.
struct ClusterInstance {
    EndpointId endpoint;
    const EmberAfCluster* cluster;
    DataVersion version;
};

// The filled part of each array is given by its count; everything past the count is unused.
struct State {
    std::array<EmberAfEndpointDefinition, chip::app::kMaxEndpoints> endpoints{};
    size_t endpointCount = 0;
    std::array<uint8_t, chip::app::kAttributeStorageBytes> ram{};
    std::array<uint8_t, chip::app::kSingletonStorageBytes> singletons{};
    std::array<StoredAttribute, kMaxStoredAttributes> attributes{};
    size_t attributeCount = 0;
    std::array<ClusterInstance, chip::app::kMaxClusterInstances> clusters{};
    size_t clusterCount = 0;
    chip::app::AttributePersistenceProvider* persistence = nullptr;
    chip::app::AttributeChangeListener* listener = nullptr;
};

// Replaced by a fresh State() on shutdown and on a failed layout.
State gState;

bool IsStringType(EmberAfAttributeType type) {
    return type == ZCL_CHAR_STRING_ATTRIBUTE_TYPE || type == ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE;
}

// Long strings carry a 2-byte little-endian length prefix, other strings a 1-byte one.
size_t StringPrefixSize(EmberAfAttributeType type) {
    return type == ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE ? 2 : 1;
}

// Bytes of a stored value that matter (strings: prefix and their current length).
size_t UsedSize(const EmberAfAttributeMetadata& metadata, const uint8_t* value) {
    // Numbers always use their full size; for strings the size is the prefix plus the current
    // length, and an all-ones length (null) counts as the prefix alone. Example: a char string
    // with bytes {0x03,'a','b','c'} uses 4; one starting with 0xFF uses 1.
    if (!IsStringType(metadata.attributeType)) {
        return metadata.size;
    }
    const size_t prefix = StringPrefixSize(metadata.attributeType);
    // Little-endian 2-byte length: bytes 0x05 0x01 give 261.
    const size_t length = prefix == 2 ? (value[0] | value[1] << 8) : value[0];
    const size_t nullLength = prefix == 2 ? 0xFFFF : 0xFF;
    return length == nullLength ? prefix : prefix + length;
}

// Little-endian: it starts from the last byte and shifts earlier bytes in below it, so {0x34,
// 0x12} with size 2 gives 0x1234.
uint64_t ReadUnsigned(const uint8_t* value, size_t size) {
    uint64_t result = 0;
    for (size_t i = size; i > 0; i--) {
        result = result << 8 | value[i - 1];
    }
    return result;
}

// Lowest byte first, the inverse of ReadUnsigned.
void WriteUnsigned(uint8_t* out, size_t size, uint64_t value) {
    for (size_t i = 0; i < size; i++) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// All-ones in size bytes, the null value of a nullable number: size 1 gives 0xFF, size 2 gives
// 0xFFFF, 8 or more all 64 bits.
uint64_t NullValue(size_t size) {
    return size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * size)) - 1;
}

// Zeroing first means a short default, or a long default with a null pointer, leaves zeros in the
// rest. A range default is written in at most 4 bytes; a range attribute with a null range pointer
// falls through to the other cases.
void LoadDefault(const EmberAfAttributeMetadata& metadata, uint8_t* value) {
    std::memset(value, 0, metadata.size);
    if (metadata.HasMinMax() && metadata.defaultValue.ptrToMinMaxValue != nullptr) {
        WriteUnsigned(value, std::min<size_t>(metadata.size, 4),
                      metadata.defaultValue.ptrToMinMaxValue->defaultValue);
    } else if (metadata.IsDefaultInline()) {
        WriteUnsigned(value, metadata.size, metadata.defaultValue.defaultValue);
    } else if (metadata.defaultValue.ptrToDefaultValue != nullptr) {
        std::memcpy(value, metadata.defaultValue.ptrToDefaultValue, metadata.size);
    }
}

// Used during layout so that a singleton already placed on an earlier endpoint is not given a
// second slot.
const StoredAttribute* FindSingleton(ClusterId cluster, AttributeId attribute) {
    for (size_t i = 0; i < gState.attributeCount; i++) {
        const StoredAttribute& stored = gState.attributes[i];
        if (stored.cluster == cluster && stored.metadata->attributeId == attribute &&
            stored.metadata->IsSingleton()) {
            return &stored;
        }
    }
    return nullptr;
}

// A singleton matches whatever endpoint is asked for, since its one copy is shared; the first
// match in layout order wins.
StoredAttribute* FindStored(EndpointId endpoint, ClusterId cluster, AttributeId attribute) {
    for (size_t i = 0; i < gState.attributeCount; i++) {
        StoredAttribute& stored = gState.attributes[i];
        if (stored.cluster == cluster && stored.metadata->attributeId == attribute &&
            (stored.endpoint == endpoint || stored.metadata->IsSingleton())) {
            return &stored;
        }
    }
    return nullptr;
}

// Runs after LoadDefault, so any failure or rejected value leaves the default in place. The buffer
// is capped at the smaller of 260 bytes and the storage size, and the span's size after ReadValue
// is taken as the length read.
void RestorePersisted(const StoredAttribute& stored) {
    if (gState.persistence == nullptr || !stored.metadata->IsNonVolatile()) {
        return;
    }
    std::array<uint8_t, 260> buffer{};
    chip::MutableByteSpan span(buffer.data(),
                               std::min<size_t>(buffer.size(), stored.metadata->size));
    const ConcreteAttributePath path(stored.endpoint, stored.cluster, stored.metadata->attributeId);
    if (!gState.persistence->ReadValue(path, *stored.metadata, span).IsSuccess()) {
        return;
    }
    // A stored value must be whole: numbers exactly their size, strings with a consistent
    // prefix. Anything else keeps the default.
    if (IsStringType(stored.metadata->attributeType)) {
        // Example: a char string of size 5 read back as {0x02,'a','b'}: the prefix fits and
        // UsedSize gives 3, equal to the span, so it is accepted.
        if (span.size() < StringPrefixSize(stored.metadata->attributeType) ||
            UsedSize(*stored.metadata, span.data()) != span.size()) {
            return;
        }
    } else if (span.size() != stored.metadata->size) {
        return;
    }
    // Zero first so the bytes past a shorter string are cleared.
    std::memset(stored.value, 0, stored.metadata->size);
    std::memcpy(stored.value, span.data(), span.size());
}

// ramUsed and singletonUsed come from the caller and carry across endpoints, so each endpoint's
// values follow the previous ones. Each cluster is registered even when none of its attributes are
// stored here.
CHIP_ERROR LayOutEndpoint(const EmberAfEndpointDefinition& definition, size_t& ramUsed,
                          size_t& singletonUsed) {
    for (const EmberAfCluster& cluster : definition.endpointType->Clusters()) {
        VerifyOrReturnError(gState.clusterCount < gState.clusters.size(), CHIP_ERROR_NO_MEMORY);
        gState.clusters[gState.clusterCount++] = {definition.endpoint, &cluster, 0};
        for (const EmberAfAttributeMetadata& metadata : cluster.Attributes()) {
            if (metadata.IsExternal()) {
                continue;
            }
            // A singleton already laid out shares that storage, so this endpoint adds no slot.
            if (metadata.IsSingleton() && FindSingleton(cluster.clusterId, metadata.attributeId)) {
                continue;
            }
            VerifyOrReturnError(gState.attributeCount < gState.attributes.size(),
                                CHIP_ERROR_NO_MEMORY);
            const bool singleton = metadata.IsSingleton();
            uint8_t* area = singleton ? gState.singletons.data() : gState.ram.data();
            const size_t areaSize = singleton ? gState.singletons.size() : gState.ram.size();
            size_t& used = singleton ? singletonUsed : ramUsed;
            // Example: with a 100-byte area of which 98 are used, a 4-byte attribute fails since
            // 102 > 100.
            VerifyOrReturnError(used + metadata.size <= areaSize, CHIP_ERROR_NO_MEMORY);
            StoredAttribute& stored = gState.attributes[gState.attributeCount++];
            stored =
                StoredAttribute{definition.endpoint, cluster.clusterId, &metadata, area + used};
            used += metadata.size;
            LoadDefault(metadata, stored.value);
            RestorePersisted(stored);
        }
    }
    return CHIP_NO_ERROR;
}

// functions holds only the functions whose mask bits are set, in bit order, so the index is the
// number of set bits before the one asked for. Example: mask init|shutdown makes shutdown
// functions[1].
const EmberAfGenericClusterFunction* FindFunction(const EmberAfCluster& cluster,
                                                  EmberAfClusterMask which) {
    if (!(cluster.mask & which) || cluster.functions == nullptr) {
        return nullptr;
    }
    size_t index = 0;
    for (EmberAfClusterMask bit :
         {CLUSTER_MASK_INIT_FUNCTION, CLUSTER_MASK_ATTRIBUTE_CHANGED_FUNCTION,
          CLUSTER_MASK_SHUTDOWN_FUNCTION}) {
        if (bit == which) {
            return &cluster.functions[index];
        }
        if (cluster.mask & bit) {
            index++;
        }
    }
    return nullptr;
}

// For init, the generic init callback runs for every cluster instance before that cluster's own
// init function, if it has one.
void RunEndpointFunctions(EmberAfClusterMask which) {
    for (size_t i = 0; i < gState.clusterCount; i++) {
        const ClusterInstance& instance = gState.clusters[i];
        if (which == CLUSTER_MASK_INIT_FUNCTION) {
            emberAfClusterInitCallback(instance.endpoint, instance.cluster->clusterId);
        }
        const EmberAfGenericClusterFunction* function = FindFunction(*instance.cluster, which);
        if (function != nullptr) {
            // Init and shutdown functions share the endpoint-only signature, so this cast serves
            // both.
            reinterpret_cast<EmberAfClusterInitFunction> (*function)(instance.endpoint);
        }
    }
}

// Strings: a null length is accepted only for nullable attributes, otherwise prefix plus length
// must fit the storage size, so a 33-byte char string holds at most 32 characters. Numbers are
// read as unsigned of the storage size; a nullable attribute's null value passes before the
// boolean and range checks, and ranges compare unsigned.
Status CheckWriteValue(const EmberAfAttributeMetadata& metadata, const uint8_t* data) {
    if (IsStringType(metadata.attributeType)) {
        const size_t prefix = StringPrefixSize(metadata.attributeType);
        const size_t length = prefix == 2 ? (data[0] | data[1] << 8) : data[0];
        const bool isNull = length == NullValue(prefix);
        if (isNull) {
            return metadata.IsNullable() ? Status::Success : Status::ConstraintError;
        }
        return prefix + length <= metadata.size ? Status::Success : Status::ConstraintError;
    }
    const uint64_t value = ReadUnsigned(data, metadata.size);
    if (metadata.IsNullable() && value == NullValue(metadata.size)) {
        return Status::Success;
    }
    if (metadata.attributeType == ZCL_BOOLEAN_ATTRIBUTE_TYPE && value > 1) {
        return Status::ConstraintError;
    }
    if (metadata.HasMinMax() && metadata.defaultValue.ptrToMinMaxValue != nullptr) {
        const EmberAfAttributeMinMaxValue& range = *metadata.defaultValue.ptrToMinMaxValue;
        if (value < range.minValue || value > range.maxValue) {
            return Status::ConstraintError;
        }
    }
    return Status::Success;
}

// Order: first the reporting callback (data versions and listener), then the cluster's own
// attribute-changed function, then the post-change callback with the new stored value.
void NotifyChange(EndpointId endpoint, const EmberAfCluster& cluster,
                  const EmberAfAttributeMetadata& metadata, uint8_t* value) {
    const ConcreteAttributePath path(endpoint, cluster.clusterId, metadata.attributeId);
    MatterReportingAttributeChangeCallback(path);
    if (const EmberAfGenericClusterFunction* function =
            FindFunction(cluster, CLUSTER_MASK_ATTRIBUTE_CHANGED_FUNCTION)) {
        reinterpret_cast<EmberAfClusterAttributeChangedCallback> (*function)(path);
    }
    MatterPostAttributeChangeCallback(path, metadata.attributeType, metadata.size, value);
}

// The order of checks picks the status: missing server cluster (UnsupportedEndpoint or
// UnsupportedCluster), missing attribute, not writable (only for controller writes), external,
// wrong type, then the value check. data must hold the attribute's full storage size for numbers
// or its prefix and length for strings.
Status WriteAttribute(const ConcreteAttributePath& path, const uint8_t* data,
                      EmberAfAttributeType dataType, bool fromController) {
    const EmberAfCluster* cluster = emberAfFindServerCluster(path.mEndpointId, path.mClusterId);
    if (cluster == nullptr) {
        return emberAfFindEndpoint(path.mEndpointId) ? Status::UnsupportedCluster
                                                     : Status::UnsupportedEndpoint;
    }
    const EmberAfAttributeMetadata* metadata =
        emberAfLocateAttributeMetadata(path.mEndpointId, path.mClusterId, path.mAttributeId);
    if (metadata == nullptr) {
        return Status::UnsupportedAttribute;
    }
    if (fromController && !metadata->IsWritable()) {
        return Status::UnsupportedWrite;
    }
    if (metadata->IsExternal()) {
        return Status::UnsupportedWrite;
    }
    if (dataType != metadata->attributeType) {
        return Status::InvalidDataType;
    }
    const Status valid = CheckWriteValue(*metadata, data);
    if (valid != Status::Success) {
        return valid;
    }
    StoredAttribute* stored = FindStored(path.mEndpointId, path.mClusterId, path.mAttributeId);
    if (stored == nullptr) {
        return Status::Failure;
    }
    const size_t used = UsedSize(*metadata, data);
    // An unchanged value succeeds without persisting, notifying or bumping the data version.
    if (UsedSize(*metadata, stored->value) == used && std::memcmp(stored->value, data, used) == 0) {
        return Status::Success;
    }
    // Persisting comes before the stored value changes, so a failed persist leaves the old value
    // and sends no notification.
    if (metadata->IsNonVolatile() && gState.persistence != nullptr &&
        !gState.persistence->WriteValue(path, {data, used}).IsSuccess()) {
        return Status::Failure;
    }
    // Zero the whole slot so a shorter string leaves no old bytes past its new length.
    std::memset(stored->value, 0, metadata->size);
    std::memcpy(stored->value, data, used);
    NotifyChange(path.mEndpointId, *cluster, *metadata, stored->value);
    return Status::Success;
}

}  // namespace

// Starts from a shut-down, empty state. Endpoint ids must be unique and have an endpoint type; a
// layout error resets the state and returns the error.
CHIP_ERROR emberAfEndpointConfigure(std::span<const EmberAfEndpointDefinition> endpoints,
                                    chip::app::AttributePersistenceProvider* persistence,
                                    chip::app::RandomFunction random) {
    emberAfEndpointShutdown();
    VerifyOrReturnError(endpoints.size() <= gState.endpoints.size(), CHIP_ERROR_NO_MEMORY);
    gState.persistence = persistence;
    size_t ramUsed = 0;
    size_t singletonUsed = 0;
    for (const EmberAfEndpointDefinition& definition : endpoints) {
        VerifyOrReturnError(definition.endpointType != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
        VerifyOrReturnError(emberAfFindEndpoint(definition.endpoint) == nullptr,
                            CHIP_ERROR_INVALID_ARGUMENT);
        gState.endpoints[gState.endpointCount++] = definition;
        const CHIP_ERROR err = LayOutEndpoint(definition, ramUsed, singletonUsed);
        if (!err.IsSuccess()) {
            gState = State();
            return err;
        }
    }
    // Each cluster's data version starts from random bytes when random is given and succeeds,
    // otherwise 0.
    for (size_t i = 0; i < gState.clusterCount; i++) {
        DataVersion& version = gState.clusters[i].version;
        if (random == nullptr ||
            !random(reinterpret_cast<uint8_t*>(&version), sizeof(version)).IsSuccess()) {
            version = 0;
        }
    }
    // Init functions run only after every endpoint is laid out and versioned.
    RunEndpointFunctions(CLUSTER_MASK_INIT_FUNCTION);
    return CHIP_NO_ERROR;
}

// Shutdown functions run while the clusters are still registered; only the listener survives the
// reset.
void emberAfEndpointShutdown() {
    RunEndpointFunctions(CLUSTER_MASK_SHUTDOWN_FUNCTION);
    chip::app::AttributeChangeListener* listener = gState.listener;
    gState = State();
    gState.listener = listener;
}

void emberAfSetAttributeChangeListener(chip::app::AttributeChangeListener* listener) {
    gState.listener = listener;
}

uint16_t emberAfEndpointCount() {
    return static_cast<uint16_t>(gState.endpointCount);
}

// An index past the configured count gives kInvalidEndpointId.
EndpointId emberAfEndpointFromIndex(uint16_t index) {
    return index < gState.endpointCount ? gState.endpoints[index].endpoint
                                        : chip::kInvalidEndpointId;
}

const EmberAfEndpointDefinition* emberAfFindEndpoint(EndpointId endpoint) {
    for (size_t i = 0; i < gState.endpointCount; i++) {
        if (gState.endpoints[i].endpoint == endpoint) {
            return &gState.endpoints[i];
        }
    }
    return nullptr;
}

bool emberAfEndpointIsEnabled(EndpointId endpoint) {
    return emberAfFindEndpoint(endpoint) != nullptr;
}

// Only server clusters match; a client cluster with the same id is skipped.
const EmberAfCluster* emberAfFindServerCluster(EndpointId endpoint, ClusterId cluster) {
    const EmberAfEndpointDefinition* definition = emberAfFindEndpoint(endpoint);
    if (definition == nullptr) {
        return nullptr;
    }
    for (const EmberAfCluster& candidate : definition->endpointType->Clusters()) {
        if (candidate.clusterId == cluster && candidate.IsServer()) {
            return &candidate;
        }
    }
    return nullptr;
}

const EmberAfAttributeMetadata* emberAfLocateAttributeMetadata(EndpointId endpoint,
                                                               ClusterId cluster,
                                                               AttributeId attribute) {
    const EmberAfCluster* found = emberAfFindServerCluster(endpoint, cluster);
    if (found == nullptr) {
        return nullptr;
    }
    for (const EmberAfAttributeMetadata& metadata : found->Attributes()) {
        if (metadata.attributeId == attribute) {
            return &metadata;
        }
    }
    return nullptr;
}

// Searches every cluster instance, server or client, and returns the first with matching endpoint
// and cluster id.
DataVersion* emberAfDataVersionStorage(const ConcreteClusterPath& path) {
    for (size_t i = 0; i < gState.clusterCount; i++) {
        ClusterInstance& instance = gState.clusters[i];
        if (instance.endpoint == path.mEndpointId &&
            instance.cluster->clusterId == path.mClusterId) {
            return &instance.version;
        }
    }
    return nullptr;
}

// For a singleton, every instance of that cluster id on any endpoint counts. Example: a singleton
// in cluster 0x28 on endpoints 0 and 1 changed on endpoint 0 bumps both versions and gives the
// listener two paths, one per endpoint.
void MatterReportingAttributeChangeCallback(const ConcreteAttributePath& path) {
    // A singleton changes on every endpoint that has it.
    const EmberAfAttributeMetadata* metadata =
        emberAfLocateAttributeMetadata(path.mEndpointId, path.mClusterId, path.mAttributeId);
    const bool singleton = metadata != nullptr && metadata->IsSingleton();
    for (size_t i = 0; i < gState.clusterCount; i++) {
        ClusterInstance& instance = gState.clusters[i];
        if (instance.cluster->clusterId != path.mClusterId ||
            (instance.endpoint != path.mEndpointId && !singleton)) {
            continue;
        }
        instance.version++;
        if (gState.listener != nullptr) {
            gState.listener->OnAttributeChanged(
                ConcreteAttributePath(instance.endpoint, path.mClusterId, path.mAttributeId));
        }
    }
}

void MatterReportingAttributeChangeCallback(EndpointId endpoint, ClusterId cluster,
                                            AttributeId attribute) {
    MatterReportingAttributeChangeCallback(ConcreteAttributePath(endpoint, cluster, attribute));
}

// readLength must cover the full storage size; the whole slot is copied, including a string's
// bytes past its length.
Status emberAfReadAttribute(EndpointId endpoint, ClusterId cluster, AttributeId attribute,
                            uint8_t* dataPtr, uint16_t readLength) {
    if (emberAfFindServerCluster(endpoint, cluster) == nullptr) {
        return emberAfFindEndpoint(endpoint) ? Status::UnsupportedCluster
                                             : Status::UnsupportedEndpoint;
    }
    const EmberAfAttributeMetadata* metadata =
        emberAfLocateAttributeMetadata(endpoint, cluster, attribute);
    if (metadata == nullptr) {
        return Status::UnsupportedAttribute;
    }
    const StoredAttribute* stored = FindStored(endpoint, cluster, attribute);
    if (stored == nullptr) {
        return Status::UnsupportedRead;  // external: the cluster's code produces it
    }
    if (readLength < metadata->size) {
        return Status::ResourceExhausted;
    }
    std::memcpy(dataPtr, stored->value, metadata->size);
    return Status::Success;
}

// A device-side write: the same checks as a controller write except that the attribute need not be
// writable.
Status emberAfWriteAttribute(EndpointId endpoint, ClusterId cluster, AttributeId attribute,
                             const uint8_t* dataPtr, EmberAfAttributeType dataType) {
    return WriteAttribute(ConcreteAttributePath(endpoint, cluster, attribute), dataPtr, dataType,
                          false);
}

Status emberAfWriteAttributeFromController(const ConcreteAttributePath& path,
                                           const uint8_t* dataPtr, EmberAfAttributeType dataType) {
    return WriteAttribute(path, dataPtr, dataType, true);
}
