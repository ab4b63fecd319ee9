// The stack's UDP endpoints on lwIP's raw UDP API (IPv6). Datagrams arrive on lwIP's thread and
// are handed to the Matter thread through the platform manager's queue, so the receive callback
// runs on the Matter thread as the stack expects; a datagram for an endpoint closed meanwhile is
// dropped. Calls from the Matter thread take lwIP's core lock. Interface ids are lwIP interface
// indexes.
#pragma once

#include <array>
#include <cstdint>

#include "chip/inet/udp_endpoint.h"

struct udp_pcb;

namespace chip::Inet {

class UDPEndPointImplLwIP final : public UDPEndPoint {
public:
    CHIP_ERROR Bind(uint16_t port, InterfaceId interface) override;
    CHIP_ERROR Listen(OnUDPMessageReceived callback, void* context) override;
    CHIP_ERROR JoinMulticastGroup(InterfaceId interface, const IPAddress& group) override;
    CHIP_ERROR LeaveMulticastGroup(InterfaceId interface, const IPAddress& group) override;
    CHIP_ERROR SendTo(const IPAddress& address, uint16_t port, InterfaceId interface,
                      ByteSpan payload) override;
    uint16_t GetBoundPort() const override { return mBoundPort; }
    void Close() override;

    bool InUse() const { return mInUse; }
    void SetInUse(bool inUse) { mInUse = inUse; }

private:
    // lwIP's receive callback and the hand-over to the Matter thread.
    friend struct LwIPReceivePath;

    udp_pcb* mPcb = nullptr;
    uint16_t mBoundPort = 0;
    OnUDPMessageReceived mCallback = nullptr;
    void* mContext = nullptr;
    // Changes on every Close, so that datagrams queued for an earlier binding are dropped.
    uint32_t mGeneration = 0;
    bool mInUse = false;
};

class EndPointManagerImplLwIP final : public EndPointManager {
public:
    static constexpr size_t kMaxEndPoints = 64;

    static EndPointManagerImplLwIP& Instance();

    UDPEndPoint* NewUDPEndPoint() override;
    void ReleaseUDPEndPoint(UDPEndPoint* endpoint) override;
    size_t GetInterfaceAddresses(InterfaceId interface, std::span<IPAddress> out) override;

private:
    std::array<UDPEndPointImplLwIP, kMaxEndPoints> mEndPoints{};
};

}  // namespace chip::Inet
