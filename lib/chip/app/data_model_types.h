// Identifiers of the Matter data model.
#pragma once

#include <cstdint>

namespace chip {

using EndpointId = uint16_t;
using ClusterId = uint32_t;
using AttributeId = uint32_t;
using CommandId = uint32_t;
using EventId = uint32_t;
using DeviceTypeId = uint32_t;
using DataVersion = uint32_t;
using ListIndex = uint16_t;

// All-ones values of each identifier's width mark an invalid or absent identifier.
constexpr EndpointId kInvalidEndpointId = 0xFFFF;
constexpr ClusterId kInvalidClusterId = 0xFFFF'FFFF;
constexpr AttributeId kInvalidAttributeId = 0xFFFF'FFFF;
constexpr CommandId kInvalidCommandId = 0xFFFF'FFFF;
constexpr EventId kInvalidEventId = 0xFFFF'FFFF;
// Endpoint 0 is the root; FailSafeRollback resets the General Commissioning breadcrumb there.
constexpr EndpointId kRootEndpointId = 0;

// Global attributes every cluster has.
namespace Globals::Attributes {
// Global attribute identifiers occupy the contiguous range 0xFFF8 through 0xFFFD.
constexpr AttributeId kGeneratedCommandList = 0xFFF8;
constexpr AttributeId kAcceptedCommandList = 0xFFF9;
constexpr AttributeId kEventList = 0xFFFA;
constexpr AttributeId kAttributeList = 0xFFFB;
constexpr AttributeId kFeatureMap = 0xFFFC;
constexpr AttributeId kClusterRevision = 0xFFFD;
}  // namespace Globals::Attributes

}  // namespace chip
