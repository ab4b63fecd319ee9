// Typed access to attributes held in the attribute storage (the generated accessors): Get and
// Set of each attribute the cluster servers and the device's glue use. Set bumps the data
// version and reports the change only when the value changed.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "chip/app/clusters/ids.h"
#include "chip/app/data_model/nullable.h"
#include "chip/app/status_code.h"
#include "chip/app/util/attribute_storage.h"

namespace chip::app::Clusters {

namespace detail {

using Status = Protocols::InteractionModel::Status;

// Reads into a zeroed buffer of exactly sizeof(T) and copies it out only on success, so on any
// failing status *value is left untouched. The trivially copyable check is what makes the byte
// copy valid.
template <class T>
Status Get(EndpointId endpoint, ClusterId cluster, AttributeId attribute, T* value) {
    static_assert(std::is_trivially_copyable_v<T>);
    uint8_t raw[sizeof(T)] = {};
    const Status status = emberAfReadAttribute(endpoint, cluster, attribute, raw, sizeof(raw));
    if (status == Status::Success) {
        std::memcpy(value, raw, sizeof(T));  // storage is little-endian, like the targets
    }
    return status;
}

// The value's bytes are passed with a storage type tag, and the tag must describe the same width
// as T, for example ZCL_INT16U_ATTRIBUTE_TYPE with uint16_t.
template <class T>
Status Set(EndpointId endpoint, ClusterId cluster, AttributeId attribute, T value,
           EmberAfAttributeType type) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    return emberAfWriteAttribute(endpoint, cluster, attribute, raw, type);
}

// Gives the enum with every bit of its unsigned underlying type set, for example 0xFF for a
// uint8_t enum. This value is stored to mean null.
template <class T>
constexpr T NullOf() {
    return static_cast<T>(~std::make_unsigned_t<std::underlying_type_t<T>>{0});
}

// On success the null marker becomes SetNull and any other value is stored as non-null. On failure
// value is not modified.
template <class E>
Status GetNullableEnum(EndpointId endpoint, ClusterId cluster, AttributeId attribute,
                       DataModel::Nullable<E>& value) {
    E raw{};
    const Status status = Get(endpoint, cluster, attribute, &raw);
    if (status == Status::Success) {
        if (raw == NullOf<E>()) {
            value.SetNull();
        } else {
            value.SetNonNull(raw);
        }
    }
    return status;
}

}  // namespace detail

namespace Identify {
enum class IdentifyTypeEnum : uint8_t {
    kNone = 0,
    kLightOutput = 1,
    kVisibleIndicator = 2,
    kAudibleBeep = 3,
    kDisplay = 4,
    kActuator = 5,
};
// The codes are not contiguous, so a new effect has to keep the listed values unchanged.
enum class EffectIdentifierEnum : uint8_t {
    kBlink = 0x00,
    kBreathe = 0x01,
    kOkay = 0x02,
    kChannelChange = 0x0B,
    kFinishEffect = 0xFE,
    kStopEffect = 0xFF,
};
enum class EffectVariantEnum : uint8_t { kDefault = 0 };
namespace Attributes::IdentifyTime {
inline detail::Status Get(EndpointId endpoint, uint16_t* value) {
    return detail::Get(endpoint, ::chip::app::Clusters::Identify::Id, Id, value);
}
inline detail::Status Set(EndpointId endpoint, uint16_t value) {
    // IdentifyTime is a 16-bit unsigned value, hence INT16U.
    return detail::Set(endpoint, ::chip::app::Clusters::Identify::Id, Id, value,
                       ZCL_INT16U_ATTRIBUTE_TYPE);
}
}  // namespace Attributes::IdentifyTime
namespace Attributes::IdentifyType {
// IdentifyType is only written here and is stored as an 8-bit enum.
inline detail::Status Set(EndpointId endpoint, IdentifyTypeEnum value) {
    return detail::Set(endpoint, ::chip::app::Clusters::Identify::Id, Id, value,
                       ZCL_ENUM8_ATTRIBUTE_TYPE);
}
}  // namespace Attributes::IdentifyType
}  // namespace Identify

namespace Groups {
namespace Attributes::NameSupport {
// NameSupport is stored as an 8-bit bitmap.
inline detail::Status Set(EndpointId endpoint, uint8_t value) {
    return detail::Set(endpoint, ::chip::app::Clusters::Groups::Id, Id, value,
                       ZCL_BITMAP8_ATTRIBUTE_TYPE);
}
}  // namespace Attributes::NameSupport
namespace Attributes::FeatureMap {
// This Id is the global feature map attribute id, so it is the same for every cluster and distinct
// only by the cluster id passed alongside.
constexpr AttributeId Id = Globals::Attributes::kFeatureMap;
inline detail::Status Set(EndpointId endpoint, uint32_t value) {
    return detail::Set(endpoint, ::chip::app::Clusters::Groups::Id, Id, value,
                       ZCL_BITMAP32_ATTRIBUTE_TYPE);
}
}  // namespace Attributes::FeatureMap
}  // namespace Groups

namespace OnOff {
// kUnknownEnumValue is the first value past the known ones. It is different from the null marker,
// which is 0xFF for this uint8_t enum.
enum class StartUpOnOffEnum : uint8_t { kOff = 0, kOn = 1, kToggle = 2, kUnknownEnumValue = 3 };
// Feature values are bits within the 32-bit feature map.
enum class Feature : uint32_t { kLighting = 0x1 };
namespace Attributes::OnOff {
inline detail::Status Get(EndpointId endpoint, bool* value) {
    return detail::Get(endpoint, ::chip::app::Clusters::OnOff::Id, Id, value);
}
inline detail::Status Set(EndpointId endpoint, bool value) {
    return detail::Set(endpoint, ::chip::app::Clusters::OnOff::Id, Id, value,
                       ZCL_BOOLEAN_ATTRIBUTE_TYPE);
}
}  // namespace Attributes::OnOff
namespace Attributes::GlobalSceneControl {
inline detail::Status Get(EndpointId endpoint, bool* value) {
    return detail::Get(endpoint, ::chip::app::Clusters::OnOff::Id, Id, value);
}
inline detail::Status Set(EndpointId endpoint, bool value) {
    return detail::Set(endpoint, ::chip::app::Clusters::OnOff::Id, Id, value,
                       ZCL_BOOLEAN_ATTRIBUTE_TYPE);
}
}  // namespace Attributes::GlobalSceneControl
namespace Attributes::OnTime {
inline detail::Status Get(EndpointId endpoint, uint16_t* value) {
    return detail::Get(endpoint, ::chip::app::Clusters::OnOff::Id, Id, value);
}
inline detail::Status Set(EndpointId endpoint, uint16_t value) {
    return detail::Set(endpoint, ::chip::app::Clusters::OnOff::Id, Id, value,
                       ZCL_INT16U_ATTRIBUTE_TYPE);
}
}  // namespace Attributes::OnTime
namespace Attributes::OffWaitTime {
inline detail::Status Get(EndpointId endpoint, uint16_t* value) {
    return detail::Get(endpoint, ::chip::app::Clusters::OnOff::Id, Id, value);
}
inline detail::Status Set(EndpointId endpoint, uint16_t value) {
    return detail::Set(endpoint, ::chip::app::Clusters::OnOff::Id, Id, value,
                       ZCL_INT16U_ATTRIBUTE_TYPE);
}
}  // namespace Attributes::OffWaitTime
namespace Attributes::StartUpOnOff {
// A stored 0xFF reads back as null; any other byte is returned as the enum value, including values
// past kToggle.
inline detail::Status Get(EndpointId endpoint, DataModel::Nullable<StartUpOnOffEnum>& value) {
    return detail::GetNullableEnum(endpoint, ::chip::app::Clusters::OnOff::Id, Id, value);
}
// Only non-null values are written here; use SetNull to store null.
inline detail::Status Set(EndpointId endpoint, StartUpOnOffEnum value) {
    return detail::Set(endpoint, ::chip::app::Clusters::OnOff::Id, Id, value,
                       ZCL_ENUM8_ATTRIBUTE_TYPE);
}
inline detail::Status SetNull(EndpointId endpoint) {
    // Writes the all-ones marker that GetNullableEnum turns back into null.
    return detail::Set(endpoint, ::chip::app::Clusters::OnOff::Id, Id,
                       detail::NullOf<StartUpOnOffEnum>(), ZCL_ENUM8_ATTRIBUTE_TYPE);
}
}  // namespace Attributes::StartUpOnOff
namespace Attributes::FeatureMap {
// The same global id as the Groups FeatureMap; for On/Off it is only read here.
constexpr AttributeId Id = Globals::Attributes::kFeatureMap;
inline detail::Status Get(EndpointId endpoint, uint32_t* value) {
    return detail::Get(endpoint, ::chip::app::Clusters::OnOff::Id, Id, value);
}
}  // namespace Attributes::FeatureMap
}  // namespace OnOff

namespace GeneralCommissioning::Attributes::Breadcrumb {
// Breadcrumb is a 64-bit unsigned value, so the 8-byte Get and INT64U type apply.
inline detail::Status Get(EndpointId endpoint, uint64_t* value) {
    return detail::Get(endpoint, ::chip::app::Clusters::GeneralCommissioning::Id, Id, value);
}
inline detail::Status Set(EndpointId endpoint, uint64_t value) {
    return detail::Set(endpoint, ::chip::app::Clusters::GeneralCommissioning::Id, Id, value,
                       ZCL_INT64U_ATTRIBUTE_TYPE);
}
}  // namespace GeneralCommissioning::Attributes::Breadcrumb

}  // namespace chip::app::Clusters
