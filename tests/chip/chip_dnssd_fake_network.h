/*
 * Records each bind, listen, multicast join and leave, and send made on a UDP endpoint in public
 * fields that a test reads directly, and lets the test push an incoming datagram to the callback
 * that Listen registered. FakeEndPointManager owns a single FakeEndPoint. It hands that endpoint
 * out only while it is not already in use, so a second NewUDPEndPoint before ReleaseUDPEndPoint
 * returns null. Close clears the callback, so Deliver does nothing afterwards.
 */
#pragma once

// An in-memory stand-in for the UDP endpoint interface: records what the code under test binds,
// joins and sends, and lets a test deliver datagrams to it.

#include <vector>

#include "chip/inet/udp_endpoint.h"

namespace chip::Dnssd::Testing {

struct SentDatagram {
    Inet::IPAddress address;
    uint16_t port = 0;
    Inet::InterfaceId interface;
    std::vector<uint8_t> payload;
};

class FakeEndPoint : public Inet::UDPEndPoint {
public:
    // The port and interface are recorded even when bindError makes the call fail, so a test can
    // check what was attempted.
    CHIP_ERROR Bind(uint16_t port, Inet::InterfaceId interface) override {
        boundPort = port;
        boundInterface = interface;
        return bindError;
    }
    CHIP_ERROR Listen(Inet::OnUDPMessageReceived cb, void* ctx) override {
        callback = cb;
        context = ctx;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR JoinMulticastGroup(Inet::InterfaceId interface,
                                  const Inet::IPAddress& group) override {
        joined.push_back(group);
        joinedInterface = interface;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR LeaveMulticastGroup(Inet::InterfaceId, const Inet::IPAddress& group) override {
        left.push_back(group);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SendTo(const Inet::IPAddress& address, uint16_t port, Inet::InterfaceId interface,
                      ByteSpan payload) override {
        // The payload bytes are copied into the record, so later changes to the caller's buffer do
        // not alter what the test sees.
        sent.push_back({address, port, interface, {payload.begin(), payload.end()}});
        return CHIP_NO_ERROR;
    }
    uint16_t GetBoundPort() const override { return boundPort; }
    void Close() override {
        closed = true;
        callback = nullptr;
    }

    // Passes this endpoint as the sender to the registered callback; does nothing if Listen was
    // never called or Close has run since.
    void Deliver(const Inet::IPPacketInfo& info, ByteSpan payload) {
        if (callback != nullptr) {
            callback(this, info, payload, context);
        }
    }

    CHIP_ERROR bindError = CHIP_NO_ERROR;
    uint16_t boundPort = 0;
    Inet::InterfaceId boundInterface;
    Inet::InterfaceId joinedInterface;
    std::vector<Inet::IPAddress> joined;
    std::vector<Inet::IPAddress> left;
    std::vector<SentDatagram> sent;
    bool closed = false;
    Inet::OnUDPMessageReceived callback = nullptr;
    void* context = nullptr;
};

class FakeEndPointManager : public Inet::EndPointManager {
public:
    Inet::UDPEndPoint* NewUDPEndPoint() override {
        if (inUse) {
            return nullptr;
        }
        inUse = true;
        return &endpoint;
    }
    void ReleaseUDPEndPoint(Inet::UDPEndPoint*) override { inUse = false; }
    // Reports zero addresses for every interface and leaves the span untouched.
    size_t GetInterfaceAddresses(Inet::InterfaceId, std::span<Inet::IPAddress>) override {
        return 0;
    }

    FakeEndPoint endpoint;
    bool inUse = false;
};

}  // namespace chip::Dnssd::Testing
