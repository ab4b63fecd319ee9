// What the General Diagnostics cluster reads on this device: counters kept by the configuration
// manager and the lwIP network interfaces; heap and uptime figures are not offered.
#pragma once

#include "chip/device_layer/diagnostic_data_provider.h"

namespace chip::DeviceLayer {

class DiagnosticDataProviderImpl final : public DiagnosticDataProvider {
public:
    static DiagnosticDataProviderImpl& GetDefaultInstance();

    bool SupportsWatermarks() override { return true; }
    CHIP_ERROR GetCurrentHeapFree(uint64_t& currentHeapFree) override;
    CHIP_ERROR GetCurrentHeapUsed(uint64_t& currentHeapUsed) override;
    CHIP_ERROR GetCurrentHeapHighWatermark(uint64_t& currentHeapHighWatermark) override;
    CHIP_ERROR ResetWatermarks() override;
    CHIP_ERROR GetThreadMetrics(ThreadMetrics** threadMetricsOut) override;
    void ReleaseThreadMetrics(ThreadMetrics* threadMetrics) override;

    CHIP_ERROR GetRebootCount(uint16_t& rebootCount) override;
    CHIP_ERROR GetUpTime(uint64_t& upTime) override;
    CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) override;
    CHIP_ERROR GetBootReason(BootReasonType& bootReason) override;
    CHIP_ERROR GetActiveHardwareFaults(GeneralFaults<kMaxHardwareFaults>& hardwareFaults) override;
    CHIP_ERROR GetActiveRadioFaults(GeneralFaults<kMaxRadioFaults>& radioFaults) override;
    CHIP_ERROR GetActiveNetworkFaults(GeneralFaults<kMaxNetworkFaults>& networkFaults) override;
    // One entry per lwIP interface (name, type, hardware address, up to 8 IPv6 addresses); an
    // empty list when there is none.
    CHIP_ERROR GetNetworkInterfaces(NetworkInterface** netifpp) override;
    void ReleaseNetworkInterfaces(NetworkInterface* netifp) override;
};

}  // namespace chip::DeviceLayer
