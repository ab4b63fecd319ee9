#pragma once
// A peer on the access point's LAN for the Matter platform tests: it answers the station's
// neighbour solicitations for its own address, keeps the UDP datagrams the station sends to it
// and builds IPv6/UDP frames to inject. World context.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace matter_platform_test {

using Mac = std::array<uint8_t, 6>;
using Ip6 = std::array<uint8_t, 16>;

struct Datagram {
    Ip6 source{};
    Ip6 destination{};
    uint16_t source_port = 0;
    uint16_t destination_port = 0;
    std::string payload;
};

class AirPeer {
public:
    static constexpr Mac kMac{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    static constexpr uint16_t kPort = 40000;

    // fe80:: with the EUI-64 of `mac`.
    static Ip6 link_local(const Mac& mac);
    static Ip6 address() { return link_local(kMac); }
    static Mac station_mac();

    // Attaches to the air; detaches in the destructor.
    AirPeer();
    ~AirPeer();
    AirPeer(const AirPeer&) = delete;
    AirPeer& operator=(const AirPeer&) = delete;

    // An IPv6/UDP frame from this peer.
    static std::vector<uint8_t> udp_frame(const Mac& destination_mac, const Ip6& destination,
                                          uint16_t destination_port, const std::string& payload);
    static bool inject(const std::vector<uint8_t>& frame);

    // UDP datagrams the station sent to this peer's port.
    const std::vector<Datagram>& received() const { return received_; }
    size_t solicitations_answered() const { return answered_; }

private:
    static void on_frame(const uint8_t* frame, size_t length, void* context);
    void handle(const std::vector<uint8_t>& frame);

    std::vector<Datagram> received_;
    size_t answered_ = 0;
};

}  // namespace matter_platform_test
