// The device's data model in the stack's generated-table shape: endpoint 0 (Root Node) with its
// eight clusters, endpoint 1 (On/Off Plug-in Unit) with Identify, Groups, On/Off and Descriptor.
// chip::GeneratedEndpointTables() returns these tables to the server.
#pragma once

#include <cstdint>

// Local attribute storage of the two endpoint types (the singletons are counted in type 0).
#define GENERATED_ENDPOINT_TYPE_0_SIZE 70
#define GENERATED_ENDPOINT_TYPE_1_SIZE 29
// Storage of the singleton attributes of Basic Information (NodeLabel, LocalConfigDisabled,
// ClusterRevision).
#define GENERATED_SINGLETONS_SIZE 36

#define FIXED_ENDPOINT_COUNT 2
#define GENERATED_CLUSTER_COUNT 12
