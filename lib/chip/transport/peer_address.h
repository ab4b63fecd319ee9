// The address of a Matter peer over UDP.
#pragma once

#include <cstdint>

#include "chip/inet/ip_address.h"

namespace chip::Transport {

class PeerAddress {
public:
    constexpr PeerAddress() = default;
    // The port defaults to 5540 and the interface to null when the caller gives neither.
    static PeerAddress UDP(const Inet::IPAddress& address, uint16_t port = 5540,
                           Inet::InterfaceId interface = Inet::InterfaceId::Null()) {
        PeerAddress peer;
        peer.address_ = address;
        peer.port_ = port;
        peer.interface_ = interface;
        return peer;
    }

    const Inet::IPAddress& GetIPAddress() const { return address_; }
    uint16_t GetPort() const { return port_; }
    Inet::InterfaceId GetInterface() const { return interface_; }

    // Compares address, port and interface member by member.
    bool operator==(const PeerAddress&) const = default;

private:
    Inet::IPAddress address_;
    // A default-constructed peer has port 0 and default address and interface values.
    uint16_t port_ = 0;
    Inet::InterfaceId interface_;
};

}  // namespace chip::Transport
