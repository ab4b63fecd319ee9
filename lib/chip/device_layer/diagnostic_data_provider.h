// Values the General Diagnostics cluster reports. A platform derives its
// DiagnosticDataProviderImpl and overrides what it can answer; everything else reports
// CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/app/data_model/nullable.h"
#include "chip/core/chip_error.h"
#include "chip/core/types.h"

namespace chip::DeviceLayer {

// Explicit numbers fix each value, so reordering or inserting entries does not change what is
// reported.
enum class InterfaceTypeEnum : uint8_t {
    kUnspecified = 0,
    kWiFi = 1,
    kEthernet = 2,
    kCellular = 3,
    kThread = 4,
};

enum class BootReasonType : uint8_t {
    kUnspecified = 0,
    kPowerOnReboot = 1,
    kBrownOutReset = 2,
    kSoftwareWatchdogReset = 3,
    kHardwareWatchdogReset = 4,
    kSoftwareUpdateCompleted = 5,
    kSoftwareReset = 6,
};

constexpr size_t kMaxIfNameLength = 13;
constexpr size_t kMaxHardwareAddrSize = 8;
constexpr size_t kMaxIPv4AddrCount = 4;
constexpr size_t kMaxIPv6AddrCount = 8;
constexpr size_t kMaxHardwareFaults = 4;
constexpr size_t kMaxRadioFaults = 4;
constexpr size_t kMaxNetworkFaults = 4;

// One entry of a singly linked list through Next; each fixed buffer is used only up to its count.
// For example, ipv4AddressCount 2 means rows 0 and 1 of Ipv4AddressesBuffer hold four-byte
// addresses and the other rows are ignored.
struct NetworkInterface {
    char Name[kMaxIfNameLength] = {};
    bool isOperational = false;
    app::DataModel::Nullable<bool> offPremiseServicesReachableIPv4;
    app::DataModel::Nullable<bool> offPremiseServicesReachableIPv6;
    uint8_t MacAddress[kMaxHardwareAddrSize] = {};
    // Number of leading MacAddress bytes that are meaningful.
    size_t hardwareAddressLength = 0;
    uint8_t Ipv4AddressesBuffer[kMaxIPv4AddrCount][4] = {};
    size_t ipv4AddressCount = 0;
    uint8_t Ipv6AddressesBuffer[kMaxIPv6AddrCount][16] = {};
    size_t ipv6AddressCount = 0;
    // type is meaningful only when this is true.
    bool typeIsSet = false;
    InterfaceTypeEnum type = InterfaceTypeEnum::kUnspecified;
    NetworkInterface* Next = nullptr;
};

struct ThreadMetrics {
    uint64_t id = 0;
    const char* name = nullptr;
    uint32_t stackFreeCurrent = 0;
    uint32_t stackFreeMinimum = 0;
    uint32_t stackSize = 0;
    ThreadMetrics* Next = nullptr;
};

// Fault lists: counts and codes.
template <size_t N>
struct GeneralFaults {
    // Only the first count entries of codes are meaningful; count must be at most N for them all
    // to fit.
    uint8_t codes[N] = {};
    size_t count = 0;
};

// The base class can be used as is: every getter reports Unsupported() and leaves its
// out-parameter untouched, except the two list getters, which first set their output to nullptr.
class DiagnosticDataProvider {
public:
    virtual ~DiagnosticDataProvider() = default;

    // Defaults to false, alongside the heap getters and ResetWatermarks, which all report
    // unsupported.
    virtual bool SupportsWatermarks() { return false; }
    virtual CHIP_ERROR GetCurrentHeapFree(uint64_t&) { return Unsupported(); }
    virtual CHIP_ERROR GetCurrentHeapUsed(uint64_t&) { return Unsupported(); }
    virtual CHIP_ERROR GetCurrentHeapHighWatermark(uint64_t&) { return Unsupported(); }
    virtual CHIP_ERROR ResetWatermarks() { return Unsupported(); }
    // The list is the provider's; give it back with ReleaseThreadMetrics.
    virtual CHIP_ERROR GetThreadMetrics(ThreadMetrics** threadMetricsOut) {
        *threadMetricsOut = nullptr;
        // The output is cleared before the error, so a caller holding the pointer never reads an
        // uninitialised list and may still pass it to ReleaseThreadMetrics.
        return Unsupported();
    }
    // Does nothing, as the default GetThreadMetrics hands out no list.
    virtual void ReleaseThreadMetrics(ThreadMetrics*) {}

    virtual CHIP_ERROR GetRebootCount(uint16_t&) { return Unsupported(); }
    virtual CHIP_ERROR GetUpTime(uint64_t&) { return Unsupported(); }
    virtual CHIP_ERROR GetTotalOperationalHours(uint32_t&) { return Unsupported(); }
    virtual CHIP_ERROR GetBootReason(BootReasonType&) { return Unsupported(); }
    virtual CHIP_ERROR GetActiveHardwareFaults(GeneralFaults<kMaxHardwareFaults>&) {
        return Unsupported();
    }
    virtual CHIP_ERROR GetActiveRadioFaults(GeneralFaults<kMaxRadioFaults>&) {
        return Unsupported();
    }
    virtual CHIP_ERROR GetActiveNetworkFaults(GeneralFaults<kMaxNetworkFaults>&) {
        return Unsupported();
    }
    // The list is the provider's; give it back with ReleaseNetworkInterfaces.
    virtual CHIP_ERROR GetNetworkInterfaces(NetworkInterface** netifpp) {
        *netifpp = nullptr;
        return Unsupported();
    }
    // No-op counterpart of the default GetNetworkInterfaces, which returns a nullptr list.
    virtual void ReleaseNetworkInterfaces(NetworkInterface*) {}

private:
    // Single place that produces the error every default returns.
    static CHIP_ERROR Unsupported() { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
};

DiagnosticDataProvider& GetDiagnosticDataProvider();
void SetDiagnosticDataProvider(DiagnosticDataProvider* provider);  // nullptr: the platform's
DiagnosticDataProvider& GetDiagnosticDataProviderImpl();           // defined by the platform

}  // namespace chip::DeviceLayer
