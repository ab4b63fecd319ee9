#pragma once

// What a commissioned device advertises per fabric: the operational node service
// (`_matter._tcp`), instance "<compressed fabric id>-<node id>" (16 upper-case hex digits each),
// subtype `_I<compressed fabric id>`, TXT with the MRP intervals and TCP support.

#include <cstdint>
#include <optional>

#include "chip/core/chip_error.h"
#include "chip/core/types.h"
#include "chip/dnssd/advertised_service.h"
#include "chip/dnssd/advertising_parameters.h"

namespace chip::Dnssd {

class OperationalAdvertisingParameters {
public:
    OperationalAdvertisingParameters& SetPeerId(uint64_t compressedFabricId, NodeId nodeId) {
        mCompressedFabricId = compressedFabricId;
        mNodeId = nodeId;
        return *this;
    }
    OperationalAdvertisingParameters& SetPort(uint16_t port) {
        mPort = port;
        return *this;
    }
    // The host name is the MAC address (6 bytes) or EUI-64 (8 bytes) in upper-case hex.
    OperationalAdvertisingParameters& SetMac(ByteSpan mac) {
        mMac = mac;
        return *this;
    }
    OperationalAdvertisingParameters& SetLocalMRPConfig(const MrpIntervals& intervals) {
        mMrp = intervals;
        return *this;
    }
    OperationalAdvertisingParameters& SetTcpSupportModes(std::optional<uint8_t> modes) {
        mTcpSupportModes = modes;
        return *this;
    }

    uint64_t GetCompressedFabricId() const { return mCompressedFabricId; }
    NodeId GetNodeId() const { return mNodeId; }
    uint16_t GetPort() const { return mPort; }
    ByteSpan GetMac() const { return mMac; }
    const MrpIntervals& GetLocalMRPConfig() const { return mMrp; }
    std::optional<uint8_t> GetTcpSupportModes() const { return mTcpSupportModes; }

private:
    uint64_t mCompressedFabricId = 0;
    NodeId mNodeId = kUndefinedNodeId;
    uint16_t mPort = kDefaultMatterPort;
    ByteSpan mMac;
    MrpIntervals mMrp;
    std::optional<uint8_t> mTcpSupportModes;
};

// "_matter._tcp.local"
const DnsName& OperationalServiceType();

// CHIP_ERROR_INVALID_ARGUMENT for a zero node id or compressed fabric id, or MRP values out of
// range.
CHIP_ERROR BuildOperationalService(const OperationalAdvertisingParameters& params,
                                   AdvertisedService& service);

}  // namespace chip::Dnssd
