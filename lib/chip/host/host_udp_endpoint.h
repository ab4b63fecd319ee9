// UDP/IPv6 endpoints on host sockets, driven by a HostSystemLayer. Not firmware code.
#pragma once

#include <array>
#include <memory>

#include "chip/host/host_system_layer.h"
#include "chip/inet/udp_endpoint.h"

namespace chip::Host {

class HostUDPEndPoint : public Inet::UDPEndPoint {
public:
    explicit HostUDPEndPoint(HostSystemLayer& layer) : layer_(layer) {}
    // Closing in the destructor means destroying an endpoint releases its socket, including when
    // the manager's owning pointers are reset.
    ~HostUDPEndPoint() override { Close(); }
    // Copying is disabled because a copy would hold the same descriptor, and both destructors
    // would call Close.
    HostUDPEndPoint(const HostUDPEndPoint&) = delete;
    HostUDPEndPoint& operator=(const HostUDPEndPoint&) = delete;

    CHIP_ERROR Bind(uint16_t port, Inet::InterfaceId interface) override;
    CHIP_ERROR Listen(Inet::OnUDPMessageReceived callback, void* context) override;
    CHIP_ERROR JoinMulticastGroup(Inet::InterfaceId interface,
                                  const Inet::IPAddress& group) override;
    CHIP_ERROR LeaveMulticastGroup(Inet::InterfaceId interface,
                                   const Inet::IPAddress& group) override;
    CHIP_ERROR SendTo(const Inet::IPAddress& address, uint16_t port, Inet::InterfaceId interface,
                      ByteSpan payload) override;
    uint16_t GetBoundPort() const override { return bound_port_; }
    void Close() override;

private:
    // Static so it can be passed as a plain function pointer; the endpoint arrives through
    // `context`.
    static void OnReadable(int fd, void* context);
    void ReceiveOne();
    CHIP_ERROR ChangeMembership(int option, Inet::InterfaceId interface,
                                const Inet::IPAddress& group);

    HostSystemLayer& layer_;
    // -1 means no socket is open.
    int fd_ = -1;
    uint16_t bound_port_ = 0;
    Inet::OnUDPMessageReceived callback_ = nullptr;
    void* context_ = nullptr;
    // Large enough for any mDNS packet on an Ethernet-sized or jumbo link.
    std::array<uint8_t, 9216> receive_buffer_{};
};

class HostEndPointManager : public Inet::EndPointManager {
public:
    static constexpr size_t kMaxEndPoints = 8;
    explicit HostEndPointManager(HostSystemLayer& layer) : layer_(layer) {}

    Inet::UDPEndPoint* NewUDPEndPoint() override;
    void ReleaseUDPEndPoint(Inet::UDPEndPoint* endpoint) override;
    size_t GetInterfaceAddresses(Inet::InterfaceId interface,
                                 std::span<Inet::IPAddress> out) override;

private:
    HostSystemLayer& layer_;
    // Fixed pool of kMaxEndPoints owned endpoints. The unique_ptr ownership means destroying the
    // manager destroys, and so closes, every endpoint still held.
    std::array<std::unique_ptr<HostUDPEndPoint>, kMaxEndPoints> endpoints_{};
};

}  // namespace chip::Host
