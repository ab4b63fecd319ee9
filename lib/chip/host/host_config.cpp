/*
 * Provides the host device-layer configuration on top of one file-backed store. HostConfig keeps
 * each key under a five-hex-digit name in gConfigStore. Integers are stored as fixed-width
 * little-endian bytes, strings and binary values as raw bytes, and a missing value maps to
 * CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND. ConfigurationManagerImpl opens that store under the platform
 * storage directory, counts boots, maps persisted counters onto config keys and runs factory reset
 * as scheduled work. DiagnosticDataProviderImpl narrows values taken from the configuration
 * manager and lists non-loopback IPv6 interfaces from getifaddrs.
 */
#include "chip/host/host_config.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chip/device_layer/connectivity_manager_dispatch.h"
#include "chip/device_layer/platform_manager.h"
#include "chip/host/host_file_store.h"
#include "chip/host/host_kvs.h"
#include "chip/host/host_platform_manager.h"
#include "chip/platform/memory.h"

namespace chip::DeviceLayer {
namespace Internal {
namespace {

// Shared by every HostConfig call; HostConfig::Init gives it its file.
chip::Host::FileStore gConfigStore;

// Formats the key as upper-case hex padded to five digits; for example, key 0x1A2 becomes 001A2.
std::string KeyName(HostConfig::Key key) {
    char name[16];
    std::snprintf(name, sizeof(name), "%05X", static_cast<unsigned>(key));
    return name;
}

// Decodes little-endian bytes, so stored 34 12 read as uint16_t gives 0x1234. The stored size must
// equal sizeof(T), so a value written as uint32_t cannot be read as uint16_t.
template <typename T>
CHIP_ERROR ReadInteger(HostConfig::Key key, T& val) {
    std::vector<uint8_t> stored;
    const CHIP_ERROR err = gConfigStore.Get(KeyName(key), stored);
    VerifyOrReturnError(err != CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND,
                        CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    ReturnErrorOnFailure(err);
    VerifyOrReturnError(stored.size() == sizeof(T), CHIP_ERROR_INVALID_ARGUMENT);
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        value |= static_cast<uint64_t>(stored[i]) << (8 * i);
    }
    val = static_cast<T>(value);
    return CHIP_NO_ERROR;
}

// Writes sizeof(T) bytes, lowest first, so ReadInteger with the same T reads the value back.
template <typename T>
CHIP_ERROR WriteInteger(HostConfig::Key key, T val) {
    uint8_t bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(val) >> (8 * i));
    }
    return gConfigStore.Put(KeyName(key), bytes, sizeof(bytes));
}

}  // namespace

CHIP_ERROR HostConfig::Init(const char* path) {
    return gConfigStore.Init(path);
}

// Stored as one byte, and any nonzero byte reads as true. A value of another width fails with
// CHIP_ERROR_INVALID_ARGUMENT.
CHIP_ERROR HostConfig::ReadConfigValue(Key key, bool& val) {
    uint8_t byte = 0;
    ReturnErrorOnFailure(ReadInteger(key, byte));
    val = byte != 0;
    return CHIP_NO_ERROR;
}
CHIP_ERROR HostConfig::ReadConfigValue(Key key, uint16_t& val) {
    return ReadInteger(key, val);
}
CHIP_ERROR HostConfig::ReadConfigValue(Key key, uint32_t& val) {
    return ReadInteger(key, val);
}
CHIP_ERROR HostConfig::ReadConfigValue(Key key, uint64_t& val) {
    return ReadInteger(key, val);
}
CHIP_ERROR HostConfig::WriteConfigValue(Key key, bool val) {
    return WriteInteger<uint8_t>(key, val ? 1 : 0);
}
CHIP_ERROR HostConfig::WriteConfigValue(Key key, uint16_t val) {
    return WriteInteger(key, val);
}
CHIP_ERROR HostConfig::WriteConfigValue(Key key, uint32_t val) {
    return WriteInteger(key, val);
}
CHIP_ERROR HostConfig::WriteConfigValue(Key key, uint64_t val) {
    return WriteInteger(key, val);
}

// Copies the stored bytes and appends a terminating zero, so bufSize must exceed the stored
// length: a 5-byte value needs at least 6. outLen excludes the terminator. When the buffer is too
// small, nothing is copied and outLen stays 0.
CHIP_ERROR HostConfig::ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen) {
    outLen = 0;
    std::vector<uint8_t> stored;
    const CHIP_ERROR err = gConfigStore.Get(KeyName(key), stored);
    VerifyOrReturnError(err != CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND,
                        CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    ReturnErrorOnFailure(err);
    VerifyOrReturnError(buf != nullptr && stored.size() < bufSize, CHIP_ERROR_BUFFER_TOO_SMALL);
    std::memcpy(buf, stored.data(), stored.size());
    buf[stored.size()] = '\0';
    outLen = stored.size();
    return CHIP_NO_ERROR;
}

CHIP_ERROR HostConfig::WriteConfigValueStr(Key key, const char* str, size_t strLen) {
    VerifyOrReturnError(str != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    return gConfigStore.Put(KeyName(key), reinterpret_cast<const uint8_t*>(str), strLen);
}

// Unlike ReadConfigValueStr, this copies as many bytes as fit and reports them in outLen, yet
// still returns CHIP_ERROR_BUFFER_TOO_SMALL when the value was longer. memcpy runs only when at
// least one byte is copied, so an empty value or a zero bufSize never touches buf.
CHIP_ERROR HostConfig::ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize, size_t& outLen) {
    outLen = 0;
    std::vector<uint8_t> stored;
    const CHIP_ERROR err = gConfigStore.Get(KeyName(key), stored);
    VerifyOrReturnError(err != CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND,
                        CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    ReturnErrorOnFailure(err);
    const size_t count = stored.size() < bufSize ? stored.size() : bufSize;
    if (count > 0) {
        std::memcpy(buf, stored.data(), count);
    }
    outLen = count;
    return stored.size() > bufSize ? CHIP_ERROR_BUFFER_TOO_SMALL : CHIP_NO_ERROR;
}

CHIP_ERROR HostConfig::WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen) {
    // A null pointer is accepted only for an empty value.
    VerifyOrReturnError(data != nullptr || dataLen == 0, CHIP_ERROR_INVALID_ARGUMENT);
    return gConfigStore.Put(KeyName(key), data, dataLen);
}

// Clearing a key that was never set counts as success, which lets FactoryResetConfig walk the
// whole key range.
CHIP_ERROR HostConfig::ClearConfigValue(Key key) {
    const CHIP_ERROR err = gConfigStore.Delete(KeyName(key));
    return err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND ? CHIP_NO_ERROR : err;
}

bool HostConfig::ConfigValueExists(Key key) {
    return gConfigStore.Exists(KeyName(key));
}

// Stops at the first real error and leaves the keys after it in place.
CHIP_ERROR HostConfig::FactoryResetConfig() {
    for (Key key = kMinConfigKey_MatterConfig; key <= kMaxConfigKey_MatterConfig; ++key) {
        ReturnErrorOnFailure(ClearConfigValue(key));
    }
    return CHIP_NO_ERROR;
}

}  // namespace Internal

ConfigurationManagerImpl& ConfigurationManagerImpl::GetDefaultInstance() {
    static ConfigurationManagerImpl instance;
    return instance;
}

ConfigurationManager& ConfigurationMgrImpl() {
    return ConfigurationManagerImpl::GetDefaultInstance();
}

CHIP_ERROR ConfigurationManagerImpl::Init() {
    // The store is opened first; if that fails, the generic manager's Init does not run.
    ReturnErrorOnFailure(Internal::HostConfig::Init(
        (std::string(HostPlatform::GetStorageDirectory()) + "/chip_config.bin").c_str()));
    ReturnErrorOnFailure(GenericConfigurationManagerImpl::Init());
    // A missing or unreadable count is taken as 0, so the first boot stores 1. A failure to store
    // the count does not fail Init.
    uint32_t bootCount = 0;
    if (GetRebootCount(bootCount) != CHIP_NO_ERROR) {
        bootCount = 0;
    }
    (void)StoreRebootCount(bootCount + 1);
    return CHIP_NO_ERROR;
}

// This platform has no Wi-Fi MAC, so the buffer is left untouched.
CHIP_ERROR ConfigurationManagerImpl::GetPrimaryWiFiMACAddress(uint8_t*) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

// A device that has never stored its hours reports 0 instead of an error.
CHIP_ERROR ConfigurationManagerImpl::GetTotalOperationalHours(uint32_t& hours) {
    const CHIP_ERROR err = GenericConfigurationManagerImpl::GetTotalOperationalHours(hours);
    if (err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
        hours = 0;
        return CHIP_NO_ERROR;
    }
    return err;
}

// Runs on the platform work queue rather than in the caller, and the scheduling result is dropped.
void ConfigurationManagerImpl::InitiateFactoryReset() {
    (void)PlatformMgr().ScheduleWork(DoFactoryReset);
}

// Clears every config key, logging a failure without stopping, and then erases the key-value store
// partition in either case.
void ConfigurationManagerImpl::DoFactoryReset(intptr_t) {
    ChipLogProgress(DeviceLayer, "Performing factory reset");
    const CHIP_ERROR err = Internal::HostConfig::FactoryResetConfig();
    if (err != CHIP_NO_ERROR) {
        ChipLogError(DeviceLayer, "Factory reset failed: %s", err.Format());
    }
    (void)PersistedStorage::KeyValueStoreManagerImpl::sInstance.ErasePartition();
}

// Only the low byte of key picks the slot, so key 0x0105 reads CounterBase + 5. A not-found result
// is translated back to CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND.
CHIP_ERROR ConfigurationManagerImpl::ReadPersistedStorageValue(Key key, uint32_t& value) {
    const CHIP_ERROR err =
        ReadConfigValue(Internal::HostConfig::kConfigKey_CounterBase + (key & 0xFF), value);
    return err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND ? CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND
                                                     : err;
}

CHIP_ERROR ConfigurationManagerImpl::WritePersistedStorageValue(Key key, uint32_t value) {
    // Uses the same low-byte mapping as the read, so each counter writes and reads the same config
    // key.
    return WriteConfigValue(Internal::HostConfig::kConfigKey_CounterBase + (key & 0xFF), value);
}

ConnectivityManagerImpl ConnectivityManagerImpl::sInstance;

// Events are only logged.
void ConnectivityManagerImpl::_OnPlatformEvent(const ChipDeviceEvent* event) {
    ChipLogDetail(DeviceLayer, "Platform event of type %hu", event->Type);
}

DiagnosticDataProviderImpl& DiagnosticDataProviderImpl::GetDefaultInstance() {
    static DiagnosticDataProviderImpl instance;
    return instance;
}

DiagnosticDataProvider& GetDiagnosticDataProviderImpl() {
    return DiagnosticDataProviderImpl::GetDefaultInstance();
}

// The stored count is 32 bits, and values above 65535 return CHIP_ERROR_INVALID_INTEGER_VALUE
// instead of wrapping.
CHIP_ERROR DiagnosticDataProviderImpl::GetRebootCount(uint16_t& rebootCount) {
    uint32_t count = 0;
    ReturnErrorOnFailure(ConfigurationMgr().GetRebootCount(count));
    VerifyOrReturnError(count <= UINT16_MAX, CHIP_ERROR_INVALID_INTEGER_VALUE);
    rebootCount = static_cast<uint16_t>(count);
    return CHIP_NO_ERROR;
}

// Measures time since PlatformMgrImpl's recorded start, dividing the clock count by 1000; a
// difference of 90500 gives 90.
CHIP_ERROR DiagnosticDataProviderImpl::GetUpTime(uint64_t& upTime) {
    const System::Clock::Timestamp now = SystemLayer().GetMonotonicTimestamp();
    upTime = (now - PlatformMgrImpl().GetStartTime()).count() / 1000;
    return CHIP_NO_ERROR;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetTotalOperationalHours(uint32_t& totalOperationalHours) {
    return ConfigurationMgr().GetTotalOperationalHours(totalOperationalHours);
}

// Reasons above 255 are rejected rather than truncated into BootReasonType.
CHIP_ERROR DiagnosticDataProviderImpl::GetBootReason(BootReasonType& bootReason) {
    uint32_t reason = 0;
    ReturnErrorOnFailure(ConfigurationMgr().GetBootReason(reason));
    VerifyOrReturnError(reason <= UINT8_MAX, CHIP_ERROR_INVALID_INTEGER_VALUE);
    bootReason = static_cast<BootReasonType>(reason);
    return CHIP_NO_ERROR;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetActiveHardwareFaults(
    GeneralFaults<kMaxHardwareFaults>& faults) {
    // No fault sources exist here, so each list is returned empty.
    faults = {};
    return CHIP_NO_ERROR;
}
CHIP_ERROR DiagnosticDataProviderImpl::GetActiveRadioFaults(
    GeneralFaults<kMaxRadioFaults>& faults) {
    faults = {};
    return CHIP_NO_ERROR;
}
CHIP_ERROR DiagnosticDataProviderImpl::GetActiveNetworkFaults(
    GeneralFaults<kMaxNetworkFaults>& faults) {
    faults = {};
    return CHIP_NO_ERROR;
}

// Builds one heap node per interface name that has at least one non-loopback IPv6 address;
// interfaces with only IPv4 addresses are left out. New names are pushed at the front, so the list
// runs in reverse order of first appearance. Up to kMaxIPv6AddrCount addresses are kept per
// interface, and later ones are dropped. An allocation failure ends the scan but still returns
// what was built, with CHIP_NO_ERROR. The caller frees the list with ReleaseNetworkInterfaces.
CHIP_ERROR DiagnosticDataProviderImpl::GetNetworkInterfaces(NetworkInterface** netifpp) {
    *netifpp = nullptr;
    ifaddrs* addresses = nullptr;
    VerifyOrReturnError(getifaddrs(&addresses) == 0, CHIP_ERROR_POSIX(errno));
    NetworkInterface* head = nullptr;
    for (ifaddrs* entry = addresses; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET6 ||
            (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        NetworkInterface* netif = head;
        // Matches entries to an existing node by name, because getifaddrs lists each address of an
        // interface as a separate entry.
        while (netif != nullptr &&
               std::strncmp(netif->Name, entry->ifa_name, kMaxIfNameLength - 1) != 0) {
            netif = netif->Next;
        }
        if (netif == nullptr) {
            netif = Platform::New<NetworkInterface>();
            if (netif == nullptr) {
                break;
            }
            std::snprintf(netif->Name, sizeof(netif->Name), "%s", entry->ifa_name);
            // isOperational comes from the flags of the first IPv6 entry seen, and every interface
            // is typed as Ethernet.
            netif->isOperational = (entry->ifa_flags & IFF_RUNNING) != 0;
            netif->typeIsSet = true;
            netif->type = InterfaceTypeEnum::kEthernet;
            netif->Next = head;
            head = netif;
        }
        if (netif->ipv6AddressCount < kMaxIPv6AddrCount) {
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            std::memcpy(netif->Ipv6AddressesBuffer[netif->ipv6AddressCount++], &sin6->sin6_addr,
                        16);
        }
    }
    freeifaddrs(addresses);
    *netifpp = head;
    return CHIP_NO_ERROR;
}

// Deletes each node, reading Next before the delete; a null list does nothing.
void DiagnosticDataProviderImpl::ReleaseNetworkInterfaces(NetworkInterface* netifp) {
    while (netifp != nullptr) {
        NetworkInterface* next = netifp->Next;
        Platform::Delete(netifp);
        netifp = next;
    }
}

}  // namespace chip::DeviceLayer
