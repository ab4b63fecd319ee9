/*
 * Answers the stack's general-diagnostics queries for this device. Network interfaces are read
 * from lwIP under its core lock and returned as a linked list of platform-allocated entries, which
 * the caller gives back through ReleaseNetworkInterfaces. Reboot count, operational hours and boot
 * reason come from the configuration manager and are narrowed to the attribute widths. Heap
 * figures, up-time and thread metrics are not available, and fault lists are always empty.
 */
#include "diagnostic_data_provider_impl.h"

#include <cstdio>
#include <cstring>

#include "chip/device_layer/configuration_manager.h"
#include "chip/platform/memory.h"
#include "chip/support/logging.h"
#include "lwip/netif.h"
#include "lwip/tcpip.h"

namespace chip::DeviceLayer {
namespace {

// lwIP keeps no link type; the station interface ("WL") is the firmware's only one.
CHIP_ERROR ReadInterfaceType(const netif& interface, uint8_t& type) {
    // Only the first two name characters are compared. Any other interface reports not
    // implemented, which DescribeInterface treats as having no type rather than as an error.
    if (interface.name[0] == 'W' && interface.name[1] == 'L') {
        type = static_cast<uint8_t>(InterfaceTypeEnum::kWiFi);
        return CHIP_NO_ERROR;
    }
    return CHIP_ERROR_NOT_IMPLEMENTED;
}

// Values 0, 2, 3 and 4 map to their own kinds; every other value, 1 included, becomes Wi-Fi.
InterfaceTypeEnum MapInterfaceType(uint8_t type) {
    switch (type) {
        case 0:
            return InterfaceTypeEnum::kUnspecified;
        case 2:
            return InterfaceTypeEnum::kEthernet;
        case 3:
            return InterfaceTypeEnum::kCellular;
        case 4:
            return InterfaceTypeEnum::kThread;
        default:
            return InterfaceTypeEnum::kWiFi;
    }
}

CHIP_ERROR ReadHardwareAddress(const netif& interface, NetworkInterface& entry) {
    // An interface with no hardware address fails here and leaves the entry's address untouched.
    VerifyOrReturnError(interface.hwaddr_len > 0, CHIP_ERROR_INCORRECT_STATE);
    // Clamped to the entry's capacity: a 6-byte MAC copies 6 bytes, and a longer address copies
    // only kMaxHardwareAddrSize.
    entry.hardwareAddressLength =
        interface.hwaddr_len < kMaxHardwareAddrSize ? interface.hwaddr_len : kMaxHardwareAddrSize;
    std::memcpy(entry.MacAddress, interface.hwaddr, entry.hardwareAddressLength);
    return CHIP_NO_ERROR;
}

void ReadIPv6Addresses(const netif& interface, NetworkInterface& entry) {
    // Stops at whichever runs out first, lwIP's slots or the entry's room. Slots not in a valid
    // state are skipped, and each kept address is copied as its 16 raw bytes.
    for (int slot = 0; slot < LWIP_IPV6_NUM_ADDRESSES && entry.ipv6AddressCount < kMaxIPv6AddrCount;
         ++slot) {
        if (!ip6_addr_isvalid(netif_ip6_addr_state(&interface, slot))) {
            continue;
        }
        std::memcpy(entry.Ipv6AddressesBuffer[entry.ipv6AddressCount],
                    netif_ip6_addr(&interface, slot)->addr, 16);
        ++entry.ipv6AddressCount;
    }
}

NetworkInterface* DescribeInterface(const netif& interface) {
    auto* entry = Platform::New<NetworkInterface>();
    if (entry == nullptr) {
        return nullptr;
    }
    // The name is the two lwIP letters plus the interface number, so "WL" with num 0 gives "WL0".
    std::snprintf(entry->Name, sizeof(entry->Name), "%c%c%u", interface.name[0], interface.name[1],
                  static_cast<unsigned>(interface.num));
    entry->isOperational = true;
    entry->offPremiseServicesReachableIPv4.SetNull();
    entry->offPremiseServicesReachableIPv6.SetNull();

    uint8_t type = 0;
    const CHIP_ERROR typeErr = ReadInterfaceType(interface, type);
    if (typeErr == CHIP_NO_ERROR) {
        entry->type = MapInterfaceType(type);
        entry->typeIsSet = true;
    } else if (typeErr != CHIP_ERROR_NOT_IMPLEMENTED) {
        ChipLogError(DeviceLayer, "Failed to get interface type");
    }
    if (ReadHardwareAddress(interface, *entry) != CHIP_NO_ERROR) {
        ChipLogError(DeviceLayer, "Failed to get network hardware address");
    }
    ReadIPv6Addresses(interface, *entry);
    // Type and address failures are only logged and the entry is returned either way, so null
    // means only that allocation failed.
    return entry;
}

}  // namespace

DiagnosticDataProviderImpl& DiagnosticDataProviderImpl::GetDefaultInstance() {
    static DiagnosticDataProviderImpl sInstance;
    return sInstance;
}

DiagnosticDataProvider& GetDiagnosticDataProviderImpl() {
    return DiagnosticDataProviderImpl::GetDefaultInstance();
}

CHIP_ERROR DiagnosticDataProviderImpl::GetCurrentHeapFree(uint64_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetCurrentHeapUsed(uint64_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetCurrentHeapHighWatermark(uint64_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

CHIP_ERROR DiagnosticDataProviderImpl::ResetWatermarks() {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

// Reports success with an empty (null) list of thread metrics.
CHIP_ERROR DiagnosticDataProviderImpl::GetThreadMetrics(ThreadMetrics** threadMetricsOut) {
    *threadMetricsOut = nullptr;
    return CHIP_NO_ERROR;
}

void DiagnosticDataProviderImpl::ReleaseThreadMetrics(ThreadMetrics* threadMetrics) {
    // Walks the Next chain, reading each link before deleting its node.
    while (threadMetrics != nullptr) {
        ThreadMetrics* next = threadMetrics->Next;
        Platform::Delete(threadMetrics);
        threadMetrics = next;
    }
}

CHIP_ERROR DiagnosticDataProviderImpl::GetRebootCount(uint16_t& rebootCount) {
    uint32_t count = 0;
    ReturnErrorOnFailure(ConfigurationMgr().GetRebootCount(count));
    // The attribute is 16 bits wide, so a stored 70000 is refused instead of wrapped.
    VerifyOrReturnError(count <= UINT16_MAX, CHIP_ERROR_INVALID_INTEGER_VALUE);
    rebootCount = static_cast<uint16_t>(count);
    return CHIP_NO_ERROR;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetUpTime(uint64_t&) {
    return CHIP_ERROR_UPTIME_NOT_AVAILABLE;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetTotalOperationalHours(uint32_t& totalOperationalHours) {
    return ConfigurationMgr().GetTotalOperationalHours(totalOperationalHours);
}

CHIP_ERROR DiagnosticDataProviderImpl::GetBootReason(BootReasonType& bootReason) {
    uint32_t reason = 0;
    ReturnErrorOnFailure(ConfigurationMgr().GetBootReason(reason));
    // Narrowed to 8 bits the same way, and larger values are refused.
    VerifyOrReturnError(reason <= UINT8_MAX, CHIP_ERROR_INVALID_INTEGER_VALUE);
    bootReason = static_cast<BootReasonType>(reason);
    return CHIP_NO_ERROR;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetActiveHardwareFaults(
    GeneralFaults<kMaxHardwareFaults>& hardwareFaults) {
    // There are no fault sources, so each fault list is cleared and reported as success.
    hardwareFaults = {};
    return CHIP_NO_ERROR;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetActiveRadioFaults(
    GeneralFaults<kMaxRadioFaults>& radioFaults) {
    radioFaults = {};
    return CHIP_NO_ERROR;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetActiveNetworkFaults(
    GeneralFaults<kMaxNetworkFaults>& networkFaults) {
    networkFaults = {};
    return CHIP_NO_ERROR;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetNetworkInterfaces(NetworkInterface** netifpp) {
    NetworkInterface* head = nullptr;
    // The tail pointer appends in lwIP's interface order without walking the list again.
    NetworkInterface** tail = &head;
    // The lock is held for the whole walk, so interfaces cannot be added or removed mid-list and
    // their addresses are read together.
    LOCK_TCPIP_CORE();
    struct netif* interface = nullptr;
    bool complete = true;
    NETIF_FOREACH(interface) {
        NetworkInterface* entry = DescribeInterface(*interface);
        if (entry == nullptr) {
            complete = false;
            break;
        }
        *tail = entry;
        tail = &entry->Next;
    }
    UNLOCK_TCPIP_CORE();
    // A partial list is freed after the lock is released, and the caller gets null with a memory
    // error.
    if (!complete) {
        ReleaseNetworkInterfaces(head);
        *netifpp = nullptr;
        return CHIP_ERROR_NO_MEMORY;
    }
    *netifpp = head;
    return CHIP_NO_ERROR;
}

void DiagnosticDataProviderImpl::ReleaseNetworkInterfaces(NetworkInterface* netifp) {
    while (netifp != nullptr) {
        NetworkInterface* next = netifp->Next;
        Platform::Delete(netifp);
        netifp = next;
    }
}

}  // namespace chip::DeviceLayer
