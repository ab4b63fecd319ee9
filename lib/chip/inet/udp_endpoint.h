// The stack's only way onto the network: UDP over IPv6.
//
// The firmware implements these interfaces on lwIP's raw UDP API; tests and host tools use
// `k40_chip_host` (chip/host/host_udp_endpoint.h) on host sockets, or an in-memory network.
//
// Threading: every call and every receive callback happens on the thread that drives the
// stack's system layer. Received payloads are only valid during the callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "chip/core/chip_error.h"
#include "chip/core/types.h"
#include "chip/inet/ip_address.h"

namespace chip::Inet {

// Where a datagram came from and where it arrived.
struct IPPacketInfo {
    IPAddress SrcAddress;
    IPAddress DestAddress;  // may be Any() when the implementation cannot tell
    InterfaceId Interface;
    uint16_t SrcPort = 0;
    uint16_t DestPort = 0;
};

class UDPEndPoint;

using OnUDPMessageReceived = void (*)(UDPEndPoint* endpoint, const IPPacketInfo& info,
                                      ByteSpan payload, void* context);

class UDPEndPoint {
public:
    virtual ~UDPEndPoint() = default;

    // Binds to `port` on every address (0 picks a free port), optionally restricted to one
    // interface. Port reuse is allowed so several endpoints may share 5353.
    virtual CHIP_ERROR Bind(uint16_t port, InterfaceId interface = InterfaceId::Null()) = 0;
    // Starts delivering datagrams to `callback`.
    virtual CHIP_ERROR Listen(OnUDPMessageReceived callback, void* context) = 0;
    virtual CHIP_ERROR JoinMulticastGroup(InterfaceId interface, const IPAddress& group) = 0;
    virtual CHIP_ERROR LeaveMulticastGroup(InterfaceId interface, const IPAddress& group) = 0;
    // Sends one datagram. The interface is required for link-local and multicast destinations.
    // Multicast sends use hop limit 255 (mDNS requires it).
    virtual CHIP_ERROR SendTo(const IPAddress& address, uint16_t port, InterfaceId interface,
                              ByteSpan payload) = 0;
    virtual uint16_t GetBoundPort() const = 0;
    // Stops receiving and releases the socket; the object may be bound again.
    virtual void Close() = 0;
};

// Hands out endpoints and answers what addresses the device has.
class EndPointManager {
public:
    virtual ~EndPointManager() = default;
    // nullptr when the implementation's pool is exhausted.
    virtual UDPEndPoint* NewUDPEndPoint() = 0;
    virtual void ReleaseUDPEndPoint(UDPEndPoint* endpoint) = 0;
    // Fills `out` with the IPv6 addresses of `interface` (all interfaces when Null) and returns
    // how many were written.
    virtual size_t GetInterfaceAddresses(InterfaceId interface, std::span<IPAddress> out) = 0;
};

}  // namespace chip::Inet
