/*
 * Serves the General Diagnostics cluster. GeneralDiagnosticsAttrAccess::Read answers network
 * interfaces and reboot count from its diagnostics provider, uptime from the system layer's
 * monotonic clock measured against a stored boot time, and fixed values for the rest. A file-level
 * pointer, set through SetGeneralDiagnosticsContext, lets the free command callbacks reach that
 * same object. TimeSnapshot reads the clock through it and returns false while no context is set.
 * TestEventTrigger is always refused.
 */
#include <cstring>

#include "chip/app/clusters/callbacks.h"
#include "chip/app/clusters/root_clusters.h"

namespace chip::app {
namespace {

namespace GD = Clusters::GeneralDiagnostics;
namespace Attr = GD::Attributes;
using Status = Protocols::InteractionModel::Status;
constexpr uint16_t kClusterRevision = 2;

// Null until SetGeneralDiagnosticsContext runs. The pointer is not owned, so the object must
// outlive any TimeSnapshot that uses it.
const GeneralDiagnosticsAttrAccess* gDiagnostics = nullptr;

// Holds a reference to one interface for encoding, so it is used only while Read still holds the
// provider's list.
struct NetworkInterfaceStruct {
    const DeviceLayer::NetworkInterface& netif;
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        return Clusters::detail::EncodeStruct(writer, tag, [this](TLV::TLVWriter& w) -> CHIP_ERROR {
            // strnlen caps the name at kMaxIfNameLength, so a name buffer without a NUL still
            // stops at that length.
            ReturnErrorOnFailure(
                w.Put(TLV::ContextTag(0),
                      CharSpan(netif.Name, strnlen(netif.Name, DeviceLayer::kMaxIfNameLength))));
            ReturnErrorOnFailure(w.PutBoolean(TLV::ContextTag(1), netif.isOperational));
            ReturnErrorOnFailure(
                DataModel::Encode(w, TLV::ContextTag(2), netif.offPremiseServicesReachableIPv4));
            ReturnErrorOnFailure(
                DataModel::Encode(w, TLV::ContextTag(3), netif.offPremiseServicesReachableIPv6));
            // Only hardwareAddressLength bytes of the MAC buffer are sent.
            ReturnErrorOnFailure(
                w.Put(TLV::ContextTag(4), ByteSpan(netif.MacAddress, netif.hardwareAddressLength)));
            TLV::TLVType list;
            ReturnErrorOnFailure(w.StartContainer(TLV::ContextTag(5), TLV::kTLVType_Array, list));
            // The interface's count is clamped by the buffer capacity, so a count of
            // kMaxIPv4AddrCount plus 2 still encodes only the buffer's entries. Each entry is sent
            // as a raw 4-byte address.
            for (size_t i = 0; i < netif.ipv4AddressCount && i < DeviceLayer::kMaxIPv4AddrCount;
                 i++) {
                ReturnErrorOnFailure(
                    w.Put(TLV::AnonymousTag(), ByteSpan(netif.Ipv4AddressesBuffer[i], 4)));
            }
            // The same list variable can be reused because the IPv4 array is closed before the
            // IPv6 array is opened.
            ReturnErrorOnFailure(w.EndContainer(list));
            ReturnErrorOnFailure(w.StartContainer(TLV::ContextTag(6), TLV::kTLVType_Array, list));
            for (size_t i = 0; i < netif.ipv6AddressCount && i < DeviceLayer::kMaxIPv6AddrCount;
                 i++) {
                ReturnErrorOnFailure(
                    w.Put(TLV::AnonymousTag(), ByteSpan(netif.Ipv6AddressesBuffer[i], 16)));
            }
            ReturnErrorOnFailure(w.EndContainer(list));
            // An interface whose type is not set is reported as Unspecified.
            return DataModel::Encode(
                w, TLV::ContextTag(7),
                netif.typeIsSet ? netif.type : DeviceLayer::InterfaceTypeEnum::kUnspecified);
        });
    }
};

}  // namespace

// Passing null makes TimeSnapshot report the command unhandled again.
void SetGeneralDiagnosticsContext(const GeneralDiagnosticsAttrAccess* diagnostics) {
    gDiagnostics = diagnostics;
}

// The difference between the current monotonic timestamp and boot_time_, as a tick count. UpTime
// divides it by 1000.
uint64_t GeneralDiagnosticsAttrAccess::SystemTimeMs() const {
    return (layer_.GetMonotonicTimestamp() - boot_time_).count();
}

CHIP_ERROR GeneralDiagnosticsAttrAccess::Read(const ConcreteReadAttributePath& path,
                                              AttributeValueEncoder& encoder) {
    switch (path.mAttributeId) {
        case Attr::NetworkInterfaces::Id: {
            DeviceLayer::NetworkInterface* list = nullptr;
            // The provider fills a linked list that must be handed back through
            // ReleaseNetworkInterfaces.
            ReturnErrorOnFailure(diagnostics_.GetNetworkInterfaces(&list));
            const CHIP_ERROR err = encoder.EncodeList([list](const auto& helper) -> CHIP_ERROR {
                for (const DeviceLayer::NetworkInterface* cur = list; cur != nullptr;
                     cur = cur->Next) {
                    ReturnErrorOnFailure(helper.Encode(NetworkInterfaceStruct{*cur}));
                }
                return CHIP_NO_ERROR;
            });
            // The list is released after EncodeList returns, whether encoding succeeded or not,
            // and before the error is passed on.
            diagnostics_.ReleaseNetworkInterfaces(list);
            return err;
        }
        case Attr::RebootCount::Id: {
            uint16_t count = 0;
            ReturnErrorOnFailure(diagnostics_.GetRebootCount(count));
            return encoder.Encode(count);
        }
        case Attr::UpTime::Id:
            // Integer division truncates, so 1999 ms reads as 1 second.
            return encoder.Encode(static_cast<uint64_t>(SystemTimeMs() / 1000));
        case Attr::TestEventTriggersEnabled::Id:
            return encoder.Encode(false);  // no test event triggers in this device
        case Globals::Attributes::kFeatureMap:
            return encoder.Encode(uint32_t{0});
        case Globals::Attributes::kClusterRevision:
            return encoder.Encode(kClusterRevision);
        default:
            return CHIP_NO_ERROR;
    }
}

const GeneralDiagnosticsAttrAccess* GetGeneralDiagnosticsContext() {
    return gDiagnostics;
}

}  // namespace chip::app

// Every request is refused with ConstraintError, and returning true marks the command as handled.
K40_COMMAND_CALLBACK(GeneralDiagnostics, TestEventTrigger) {
    // No enable key is configured, so no key enables a trigger.
    (void)commandData;
    commandObj->AddStatus(path, chip::Protocols::InteractionModel::Status::ConstraintError);
    return true;
}

// Returning false when no context is set leaves the command unhandled by this callback.
K40_COMMAND_CALLBACK(GeneralDiagnostics, TimeSnapshot) {
    (void)commandData;
    const chip::app::GeneralDiagnosticsAttrAccess* diagnostics =
        chip::app::GetGeneralDiagnosticsContext();
    if (diagnostics == nullptr) {
        return false;
    }
    chip::app::Clusters::GeneralDiagnostics::Commands::TimeSnapshotResponse::Type response;
    response.systemTimeMs = diagnostics->SystemTimeMs();
    commandObj->AddResponse(path, response);
    return true;
}
