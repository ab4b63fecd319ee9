// The data model of the on/off plug-in unit in the generated-table form: endpoint 0 (Root Node)
// with its eight clusters, endpoint 1 (On/Off Plug-in Unit) with Identify, Groups, On/Off and
// Descriptor. The host device app passes these to InitDataModel; the library also holds the
// generated cluster-init-callback and callback-stub of this device.
#pragma once

#include <span>

#include "chip/app/util/af_types.h"

namespace chip::app {

std::span<const EmberAfEndpointDefinition> PlugUnitEndpoints();

// Local storage sizes the tables declare (endpoint types 0 and 1; singletons included in 0).
constexpr uint16_t kPlugUnitEndpointType0Size = 70;
constexpr uint16_t kPlugUnitEndpointType1Size = 29;

}  // namespace chip::app
