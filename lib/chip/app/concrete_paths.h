// Paths of the data model: concrete ones (one endpoint, cluster and attribute or command) and
// request paths that may leave parts out as wildcards.
#pragma once

#include <optional>

#include "chip/app/data_model_types.h"

namespace chip::app {

struct ConcreteClusterPath {
    ConcreteClusterPath() = default;
    ConcreteClusterPath(EndpointId endpoint, ClusterId cluster)
        : mEndpointId(endpoint), mClusterId(cluster) {}
    bool operator==(const ConcreteClusterPath&) const = default;

    EndpointId mEndpointId = kInvalidEndpointId;
    ClusterId mClusterId = kInvalidClusterId;
};

struct ConcreteAttributePath : ConcreteClusterPath {
    ConcreteAttributePath() = default;
    ConcreteAttributePath(EndpointId endpoint, ClusterId cluster, AttributeId attribute)
        : ConcreteClusterPath(endpoint, cluster), mAttributeId(attribute) {}
    bool operator==(const ConcreteAttributePath&) const = default;

    AttributeId mAttributeId = kInvalidAttributeId;
};

// An attribute path as it arrives in a write: whole value, or one list item appended.
struct ConcreteDataAttributePath : ConcreteAttributePath {
    enum class ListOperation : uint8_t { NotList, ReplaceAll, AppendItem };

    ConcreteDataAttributePath() = default;
    ConcreteDataAttributePath(EndpointId endpoint, ClusterId cluster, AttributeId attribute)
        : ConcreteAttributePath(endpoint, cluster, attribute) {}
    explicit ConcreteDataAttributePath(const ConcreteAttributePath& path)
        : ConcreteAttributePath(path) {}
    bool IsListOperation() const { return mListOp != ListOperation::NotList; }
    bool IsListItemOperation() const { return mListOp == ListOperation::AppendItem; }

    ListOperation mListOp = ListOperation::NotList;
};

struct ConcreteCommandPath {
    ConcreteCommandPath() = default;
    ConcreteCommandPath(EndpointId endpoint, ClusterId cluster, CommandId command)
        : mEndpointId(endpoint), mClusterId(cluster), mCommandId(command) {}
    bool operator==(const ConcreteCommandPath&) const = default;

    EndpointId mEndpointId = kInvalidEndpointId;
    ClusterId mClusterId = kInvalidClusterId;
    CommandId mCommandId = kInvalidCommandId;
};

// An attribute path of a read or subscribe request; a part that is absent is a wildcard.
struct AttributePathParams {
    std::optional<EndpointId> mEndpointId;
    std::optional<ClusterId> mClusterId;
    std::optional<AttributeId> mAttributeId;

    bool HasWildcard() const { return !mEndpointId || !mClusterId || !mAttributeId; }
    bool Matches(const ConcreteAttributePath& path) const {
        return (!mEndpointId || *mEndpointId == path.mEndpointId) &&
               (!mClusterId || *mClusterId == path.mClusterId) &&
               (!mAttributeId || *mAttributeId == path.mAttributeId);
    }
};

// A cluster's data version a reader already knows (DataVersionFilterIB).
struct DataVersionFilter {
    EndpointId mEndpointId = kInvalidEndpointId;
    ClusterId mClusterId = kInvalidClusterId;
    DataVersion mDataVersion = 0;
};

}  // namespace chip::app
