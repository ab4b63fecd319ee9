/*
 * Simulates a host on the station's LAN. The constructor registers on_frame with the NWP air, so
 * every frame the station transmits reaches handle, and the destructor detaches. handle answers
 * neighbour solicitations for the peer's own link-local address and queues UDP datagrams sent to
 * kPort; it ignores all other frames. Outgoing frames, both advertisements and the UDP frames
 * tests build, pass through ipv6_frame. It fills the upper-layer checksum and adds Ethernet and
 * IPv6 headers with the peer's MAC and address as source, and inject puts the result on the air.
 */
#include "air_peer.h"

#include <algorithm>
#include <cstring>

#include "sim/nwp/air.h"
#include "sim/nwp/nwp.h"

namespace matter_platform_test {
namespace {

// Frame offsets: the upper-layer header starts at kL4 = 14 + 40 = 54.
constexpr size_t kEthernetHeader = 14;
constexpr size_t kIpv6Header = 40;
constexpr size_t kL4 = kEthernetHeader + kIpv6Header;
constexpr uint8_t kUdp = 17;
constexpr uint8_t kIcmpv6 = 58;
constexpr uint8_t kNeighbourSolicitation = 135;
constexpr uint8_t kNeighbourAdvertisement = 136;

// Writes `value` big-endian at `at`. There is no bounds check, so the caller must size the vector
// first.
void put16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
    out[at] = static_cast<uint8_t>(value >> 8);
    out[at + 1] = static_cast<uint8_t>(value);
}

uint16_t get16(const std::vector<uint8_t>& in, size_t at) {
    return static_cast<uint16_t>(in[at] << 8 | in[at + 1]);
}

Ip6 ip_at(const std::vector<uint8_t>& frame, size_t at) {
    Ip6 ip;
    std::copy_n(frame.begin() + static_cast<ptrdiff_t>(at), ip.size(), ip.begin());
    return ip;
}

// Internet checksum over the IPv6 pseudo-header and the upper-layer bytes.
uint16_t checksum(const Ip6& source, const Ip6& destination, uint8_t next_header,
                  const std::vector<uint8_t>& upper) {
    uint32_t sum = 0;
    auto add = [&sum](const uint8_t* bytes, size_t length) {
        for (size_t i = 0; i < length; i += 2)
            sum += static_cast<uint32_t>(bytes[i] << 8 | (i + 1 < length ? bytes[i + 1] : 0));
    };
    add(source.data(), source.size());
    add(destination.data(), destination.size());
    // The pseudo-header's 32-bit length and 8-bit next-header fields land in the low 16-bit words,
    // so their values can be added directly while the length is below 65536.
    sum += static_cast<uint32_t>(upper.size()) + next_header;
    add(upper.data(), upper.size());
    // End-around carry folding, for example 0x12345 becomes 0x2345 + 1 = 0x2346, repeated until no
    // carry is left. The one's complement of the result is returned.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Ethernet and IPv6 headers around `upper`, whose checksum field at `checksum_at` is filled in.
std::vector<uint8_t> ipv6_frame(const Mac& destination_mac, const Ip6& destination,
                                uint8_t next_header, std::vector<uint8_t> upper,
                                size_t checksum_at) {
    const Ip6 source = AirPeer::address();
    put16(upper, checksum_at, checksum(source, destination, next_header, upper));
    std::vector<uint8_t> frame(kL4 + upper.size());
    std::copy(destination_mac.begin(), destination_mac.end(), frame.begin());
    std::copy(AirPeer::kMac.begin(), AirPeer::kMac.end(), frame.begin() + 6);
    put16(frame, 12, 0x86DD);
    frame[14] = 0x60;
    put16(frame, 18, static_cast<uint16_t>(upper.size()));
    frame[20] = next_header;
    frame[21] = 255;
    std::copy(source.begin(), source.end(), frame.begin() + 22);
    std::copy(destination.begin(), destination.end(), frame.begin() + 38);
    std::copy(upper.begin(), upper.end(), frame.begin() + kL4);
    return frame;
}

}  // namespace

// Modified EUI-64: the universal/local bit of the first octet is flipped and ff:fe is inserted in
// the middle. For kMac 02:AA:BB:CC:DD:EE this gives fe80::aa:bbff:fecc:ddee.
Ip6 AirPeer::link_local(const Mac& mac) {
    return {
        0xfe,   0x80,   0,    0,    0,      0,      0,     0, static_cast<uint8_t>(mac[0] ^ 0x02),
        mac[1], mac[2], 0xff, 0xfe, mac[3], mac[4], mac[5]};
}

// The station's MAC as the simulated NWP reports it.
Mac AirPeer::station_mac() {
    Mac mac;
    std::memcpy(mac.data(), simnwp::nwp_wifi_mac().octet, mac.size());
    return mac;
}

AirPeer::AirPeer() {
    simnwp::air_peer_attach(on_frame, this);
}

AirPeer::~AirPeer() {
    simnwp::air_peer_detach();
}

// The source port is always kPort. The UDP length covers the 8-byte header plus the payload, and
// the checksum goes at offset 6 of the UDP header.
std::vector<uint8_t> AirPeer::udp_frame(const Mac& destination_mac, const Ip6& destination,
                                        uint16_t destination_port, const std::string& payload) {
    std::vector<uint8_t> udp(8);
    put16(udp, 0, kPort);
    put16(udp, 2, destination_port);
    put16(udp, 4, static_cast<uint16_t>(8 + payload.size()));
    udp.insert(udp.end(), payload.begin(), payload.end());
    return ipv6_frame(destination_mac, destination, kUdp, std::move(udp), 6);
}

bool AirPeer::inject(const std::vector<uint8_t>& frame) {
    return simnwp::air_peer_inject(frame.data(), frame.size());
}

// The trampoline registered in the constructor: `context` is that AirPeer, and the frame is copied
// before handling.
void AirPeer::on_frame(const uint8_t* frame, size_t length, void* context) {
    static_cast<AirPeer*>(context)->handle(std::vector<uint8_t>(frame, frame + length));
}

// Frames shorter than Ethernet + IPv6 + 8 bytes, and frames that are not IPv6 (EtherType 0x86DD),
// are ignored. The next header is taken straight from the IPv6 header, with no extension headers
// walked.
void AirPeer::handle(const std::vector<uint8_t>& frame) {
    if (frame.size() < kL4 + 8 || get16(frame, 12) != 0x86DD)
        return;
    const uint8_t next_header = frame[20];
    const Ip6 source = ip_at(frame, 22);
    // A solicitation needs 24 upper-layer bytes: type, code, checksum and reserved (8), then the
    // 16-byte target at kL4 + 8. Only targets equal to this peer's address are answered.
    if (next_header == kIcmpv6 && frame[kL4] == kNeighbourSolicitation &&
        frame.size() >= kL4 + 24 && ip_at(frame, kL4 + 8) == address()) {
        // Solicited and override, our address, our link-layer address.
        std::vector<uint8_t> advert{kNeighbourAdvertisement, 0, 0, 0, 0x60, 0, 0, 0};
        advert.insert(advert.end(), address().begin(), address().end());
        // Target link-layer address option: type 2, length 1 (in units of 8 bytes), then the
        // peer's MAC.
        advert.push_back(2);
        advert.push_back(1);
        advert.insert(advert.end(), kMac.begin(), kMac.end());
        Mac destination_mac;
        // The advertisement goes back to the soliciting node's MAC (the source MAC at offset 6)
        // and its IPv6 source address. Its checksum sits at offset 2 of the ICMPv6 message.
        std::copy_n(frame.begin() + 6, 6, destination_mac.begin());
        inject(ipv6_frame(destination_mac, source, kIcmpv6, std::move(advert), 2));
        ++answered_;
        return;
    }
    if (next_header == kUdp && get16(frame, kL4 + 2) == kPort) {
        // The payload length comes from the UDP length field, capped at the bytes actually present
        // in the frame.
        const size_t length = std::min<size_t>(get16(frame, kL4 + 4), frame.size() - kL4);
        Datagram datagram;
        datagram.source = source;
        datagram.destination = ip_at(frame, 38);
        datagram.source_port = get16(frame, kL4);
        datagram.destination_port = kPort;
        datagram.payload.assign(frame.begin() + kL4 + 8, frame.begin() + kL4 + length);
        received_.push_back(datagram);
    }
}

}  // namespace matter_platform_test
