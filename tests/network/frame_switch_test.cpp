// The Wi-Fi data path on the simulated chip in virtual time: the firmware's link, lwIP and the
// frame switch, the WiseConnect stand-in and the NWP model associated with the default world's
// open network, the host peer in-process on the virtual wire and the NWP's in-process air peer
// as the access point's LAN.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "config/wifi_config.h"
#include "intercom_system.h"
#include "kiro/core/kernel.h"
#include "kiro/core/semaphore.h"
#include "network/network.h"
#include "network/wifi_backend_net.h"
#include "platform/sl_net.h"
#include "sim/nwp/air.h"
#include "sim/nwp/nwp.h"
#include "sim/nwp/nwp_world.h"
#include "sim/nwp/wifi_world.h"

using intercom_test::System;
using intercom_test::SystemOptions;

namespace {

constexpr std::array<uint8_t, 6> kPeerMac{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
constexpr uint8_t kHostChannel = IntercomChannelWifiData;
constexpr const char* kOpenSsid = "K40-Open";
constexpr uint64_t kAssociatedByMs = 2000;  // boot 300 ms, join 350 ms

std::array<uint8_t, 6> station_mac() {
    std::array<uint8_t, 6> mac;
    std::memcpy(mac.data(), simnwp::nwp_wifi_mac().octet, mac.size());
    return mac;
}

Wifi wifi;

// Statuses of the firmware side's set-up, checked after the run.
struct SetUp {
    sl_status_t init = ~0u;
    sl_status_t mac = ~0u;
    sl_status_t profile = ~0u;
    sl_status_t join = ~0u;
};
SetUp set_up;

void start_test_run() {
    set_up = {};
    simnwp::nwp_world_replace(simnwp::default_world());
}

// The firmware side as the Wi-Fi service sets it up: lwIP running, the NWP booted through
// sl_net_init, the interface added with the station's MAC, the channel-2 callback registered,
// the open network's profile stored.
void set_up_data_path(Intercom* intercom) {
    network_on_system_start();
    std::memset(&wifi, 0, sizeof wifi);
    wifi.intercom = intercom;
    wifi.tcpip_lock = kiro_semaphore_alloc(1, 0);
    wifi.ip6_addr_valid = kiro_semaphore_alloc(1, 0);
    intercom_set_rx_callback(intercom, IntercomChannelWifiData, wifi_net_intercom_rx_callback,
                             &wifi);
    set_up.init =
        sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &wifi_config_client, nullptr, nullptr);
    sl_mac_address_t mac{};
    set_up.mac = sl_wifi_get_mac_address(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &mac);
    wifi_net_tcpip_init(&wifi, mac.octet);

    sl_net_wifi_client_profile_t profile{};
    profile.config.ssid.length = static_cast<uint8_t>(std::strlen(kOpenSsid));
    std::memcpy(profile.config.ssid.value, kOpenSsid, profile.config.ssid.length);
    profile.config.security = SL_WIFI_OPEN;
    profile.config.credential_id = SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
    set_up.profile =
        sl_net_set_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0, &profile);
}

// Associated, the local interface left down: only the frame switch and channel 2 are at work.
void associate_without_interface(Intercom* intercom) {
    set_up_data_path(intercom);
    sl_net_wifi_client_profile_t profile{};
    sl_net_get_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0, &profile);
    set_up.join = sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &profile.config, 120000);
}

void expect_set_up(bool joined) {
    EXPECT_EQ(set_up.init, SL_STATUS_OK);
    EXPECT_EQ(set_up.mac, SL_STATUS_OK);
    EXPECT_EQ(set_up.profile, SL_STATUS_OK);
    if (joined) {
        EXPECT_EQ(set_up.join, SL_STATUS_OK);
    }
}

std::vector<uint8_t> ethernet_frame(size_t size, uint16_t ether_type, uint8_t seed,
                                    const std::array<uint8_t, 6>& destination) {
    std::vector<uint8_t> frame(size);
    for (size_t i = 0; i < size; ++i)
        frame[i] = static_cast<uint8_t>(seed + i * 7);
    if (size >= 14) {
        std::copy(destination.begin(), destination.end(), frame.begin());
        std::copy(kPeerMac.begin(), kPeerMac.end(), frame.begin() + 6);
        frame[12] = static_cast<uint8_t>(ether_type >> 8);
        frame[13] = static_cast<uint8_t>(ether_type);
    }
    return frame;
}

std::vector<uint8_t> padded(std::vector<uint8_t> frame, size_t size) {
    frame.resize(std::max(frame.size(), size), 0);
    return frame;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// --- Descriptors a faulty SDK might hand over ---------------------------------------------------
// The NWP hands over well-formed packets only. To show what the frame switch does with a
// descriptor that does not fit its buffer, the test sits between the stand-in and the firmware's
// receive hook (the link wraps the hook) and rewrites chosen packets in place before passing
// them on: a new descriptor length and, optionally, new frame bytes (zeros after them).

struct Tamper {
    size_t packet;  // the packet's number in the run, from 0
    uint16_t claimed_length;
    std::vector<uint8_t> bytes;  // empty: keep the frame
};
std::vector<Tamper> tampering;  // set before the run, read in firmware context
size_t packets_seen;

}  // namespace

// The hook's symbol as the linker sees it; CMakeLists.txt wraps it for this test.
#define K40_HOOK "_Z32sl_si91x_host_process_data_frame19sl_wifi_interface_tP14sl_wifi_buffer"
sl_status_t real_process_data_frame(sl_wifi_interface_t interface,
                                    sl_wifi_buffer_t* buffer) __asm__("__real_" K40_HOOK);
sl_status_t tampering_process_data_frame(sl_wifi_interface_t interface,
                                         sl_wifi_buffer_t* buffer) __asm__("__wrap_" K40_HOOK);

sl_status_t tampering_process_data_frame(sl_wifi_interface_t interface, sl_wifi_buffer_t* buffer) {
    const size_t packet = packets_seen++;
    for (const Tamper& t : tampering) {
        if (t.packet != packet)
            continue;
        uint16_t available = 0;
        auto* bytes = static_cast<uint8_t*>(sl_si91x_host_get_buffer_data(buffer, 0, &available));
        std::memcpy(bytes, &t.claimed_length, sizeof t.claimed_length);
        if (!t.bytes.empty()) {
            const size_t room = available - sizeof(sl_wifi_system_packet_t);
            uint8_t* frame = bytes + sizeof(sl_wifi_system_packet_t);
            std::memset(frame, 0, room);
            std::memcpy(frame, t.bytes.data(), std::min(room, t.bytes.size()));
        }
    }
    return real_process_data_frame(interface, buffer);
}

namespace {

// --- From the air to the host -----------------------------------------------------------------

TEST(FrameSwitchTest, NonIpv6FramesFromTheAirReachTheHostUnchangedAndIpv6NeverDoes) {
    start_test_run();
    const auto mac = station_mac();
    const std::array<uint8_t, 6> broadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const auto arp = ethernet_frame(60, 0x0806, 1, broadcast);
    const auto short_arp = ethernet_frame(42, 0x0806, 2, mac);
    const auto ipv6 = ethernet_frame(100, 0x86DD, 3, mac);
    const auto ipv4_full = ethernet_frame(1514, 0x0800, 4, mac);
    const auto other = ethernet_frame(300, 0x88B5, 5, mac);
    const auto carrier = ethernet_frame(60, 0x0800, 6, mac);
    const auto overclaimed = ethernet_frame(100, 0x0800, 7, mac);
    const std::vector<uint8_t> runt{0x01, 0x02, 0x03, 0x04, 0x05};
    // Packets 5 and 6 arrive as 60-byte carriers rewritten to a 5-byte runt and an empty frame;
    // packet 7's descriptor claims more than its buffer holds.
    tampering = {{5, 5, runt}, {6, 0, std::vector<uint8_t>(60, 0)}, {7, 1600, {}}};
    packets_seen = 0;
    const std::vector<std::vector<uint8_t>> from_air{arp,   short_arp, ipv6,    ipv4_full,
                                                     other, carrier,   carrier, overclaimed};

    System sys;
    std::vector<std::vector<uint8_t>> host;
    sys.host().set_channel_handler(kHostChannel, [&](std::span<const uint8_t> payload) {
        host.emplace_back(payload.begin(), payload.end());
    });
    size_t accepted = 0;
    sys.at(kAssociatedByMs, [&] {
        for (const auto& frame : from_air)
            accepted += simnwp::air_peer_inject(frame.data(), frame.size());
    });
    SystemOptions options;
    options.run_ms = 3000;
    options.firmware_body = associate_without_interface;
    sys.run(options);
    tampering.clear();

    expect_set_up(true);
    EXPECT_EQ(accepted, from_air.size());
    // In order; the 1514-byte frame as two consecutive link frames; the IPv6 frame and the
    // frame whose descriptor claims more than its buffer holds never.
    const std::vector<std::vector<uint8_t>> expected{
        arp,
        padded(short_arp, 60),
        {ipv4_full.begin(), ipv4_full.begin() + 1019},
        {ipv4_full.begin() + 1019, ipv4_full.end()},
        other,
        padded(runt, 60),
        std::vector<uint8_t>(60, 0),
    };
    EXPECT_EQ(host, expected);
    EXPECT_EQ(System::log_lines("Dropping frame of 1600 bytes").size(), 1u);
}

// --- From the host to the air -----------------------------------------------------------------

TEST(FrameSwitchTest, HostFramesReachTheAirUnchanged) {
    start_test_run();
    const auto mac = station_mac();
    // The NWP refuses a frame shorter than an Ethernet header; the rest reach the air as sent.
    const auto too_short = ethernet_frame(1, 0, 1, mac);
    const std::vector<std::vector<uint8_t>> carried{
        ethernet_frame(14, 0x0800, 2, kPeerMac), ethernet_frame(42, 0x0806, 3, kPeerMac),
        ethernet_frame(590, 0x0800, 4, kPeerMac), ethernet_frame(1019, 0x0800, 5, kPeerMac)};
    System sys;
    sys.at(kAssociatedByMs, [&] {
        sys.host().send(kHostChannel, too_short);
        for (const auto& frame : carried)
            sys.host().send(kHostChannel, frame);
    });
    simnwp::air_capture(true);
    SystemOptions options;
    options.run_ms = 3000;
    options.firmware_body = associate_without_interface;
    sys.run(options);

    expect_set_up(true);
    EXPECT_EQ(simnwp::air_capture_take(), carried);
    simnwp::air_capture(false);
}

// --- The interface: duplicate address detection and the loop-back filter ----------------------

// What the station sent, kept by the air peer (world context, fixed arrays: the firmware side
// reads it too).
struct AirRecord {
    size_t size;
    uint8_t bytes[simnwp::kFrameMax];
};
std::array<AirRecord, 64> sent;
size_t sent_count;     // world and firmware share one host thread
bool echo_to_own_mac;  // the peer repeats every frame addressed to the station's own MAC

void on_air(const uint8_t* frame, size_t length, void*) {
    if (sent_count < sent.size()) {
        sent[sent_count].size = length;
        std::memcpy(sent[sent_count].bytes, frame, length);
        ++sent_count;
    }
    if (echo_to_own_mac) {
        static uint8_t echo[simnwp::kFrameMax];
        std::memcpy(echo, frame, length);
        std::memcpy(echo, simnwp::nwp_wifi_mac().octet, 6);
        simnwp::air_peer_inject(echo, length);
    }
}

bool is_icmp6(const uint8_t* frame, size_t size, uint8_t type) {
    return size > 54 && frame[12] == 0x86 && frame[13] == 0xDD && frame[20] == 58 &&
           frame[54] == type;
}

size_t group_ipv6_frames_sent() {
    size_t count = 0;
    for (size_t i = 0; i < sent_count; ++i) {
        const AirRecord& r = sent[i];
        count += (r.bytes[0] & 1) != 0 && r.bytes[12] == 0x86 && r.bytes[13] == 0xDD;
    }
    return count;
}

struct BringUpResult {
    sl_status_t status;
    uint32_t started_tick;
    uint32_t ended_tick;
    size_t sent_before_replay;
};
BringUpResult bring_up;

// The access point relays the station's group frames back to it (the model does, as real ones
// do): the duplicate-address probe comes back while the address is tentative.
void bring_up_interface(Intercom* intercom) {
    set_up_data_path(intercom);
    bring_up.started_tick = kiro_get_tick();
    bring_up.status = sl_net_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0);
    bring_up.ended_tick = kiro_get_tick();
    if (bring_up.status != SL_STATUS_OK)
        return;

    // Preferred now: our own duplicate-address probe, repeated, is no longer filtered; lwIP
    // answers it with a neighbour advertisement.
    for (size_t i = 0; i < sent_count; ++i) {
        if (!is_icmp6(sent[i].bytes, sent[i].size, 135))
            continue;
        bring_up.sent_before_replay = sent_count;
        simnwp::air_peer_inject(sent[i].bytes, sent[i].size);
        kiro_delay_ms(100);
        return;
    }
}

void run_bring_up(bool echo) {
    start_test_run();
    bring_up = {};
    sent_count = 0;
    echo_to_own_mac = echo;
    simnwp::air_peer_attach(on_air, nullptr);
    System sys;
    SystemOptions options;
    options.run_ms = 9000;
    options.firmware_body = bring_up_interface;
    sys.run(options);
    simnwp::air_peer_detach();
    expect_set_up(false);
}

TEST(InterfaceTest, LoopBackFilterDropsOwnEchoesUntilTheAddressIsPreferred) {
    run_bring_up(false);

    EXPECT_EQ(bring_up.status, SL_STATUS_OK);
    const size_t dropped = System::log_lines("Dropping packet").size();
    EXPECT_GE(dropped, 1u);
    const auto address = System::log_lines("IPv6 link-local addr: ");
    ASSERT_EQ(address.size(), 1u);
    // Fixed identity: station MAC 02:4b:34:00:00:01.
    EXPECT_NE(lower(address[0].text).find("fe80::4b:34ff:fe00:1"), std::string::npos)
        << address[0].text;

    // The replayed probe after the address became preferred: not dropped, answered.
    ASSERT_GT(bring_up.sent_before_replay, 0u);
    bool answered = false;
    for (size_t i = bring_up.sent_before_replay; i < sent_count; ++i)
        answered |= is_icmp6(sent[i].bytes, sent[i].size, 136);
    EXPECT_TRUE(answered);
    EXPECT_EQ(System::log_lines("Dropping packet").size(), dropped);
}

TEST(InterfaceTest, AnEchoToOurOwnMacIsAcceptedSoDadFailsAfter5000Ms) {
    run_bring_up(true);

    EXPECT_EQ(bring_up.status, SL_STATUS_TIMEOUT);
    EXPECT_GE(bring_up.ended_tick - bring_up.started_tick, 5000u);
    EXPECT_EQ(System::log_lines("IPv6 DAD resolution failed in 5000 ms").size(), 1u);
    EXPECT_TRUE(System::log_lines("IPv6 link-local addr").empty());
    // Only the access point's relayed group frames (as sent) are dropped, never a copy
    // addressed to our own MAC.
    EXPECT_LE(System::log_lines("Dropping packet").size(), group_ipv6_frames_sent());
}

TEST(InterfaceTest, AccessPointHooksAreNotSupported) {
    EXPECT_EQ(sl_net_wifi_ap_init(SL_NET_WIFI_AP_1_INTERFACE, nullptr, nullptr, nullptr), 15u);
    EXPECT_EQ(sl_net_wifi_ap_deinit(SL_NET_WIFI_AP_1_INTERFACE), 15u);
    EXPECT_EQ(sl_net_wifi_ap_up(SL_NET_WIFI_AP_1_INTERFACE, SL_NET_PROFILE_ID_0), 15u);
    EXPECT_EQ(sl_net_wifi_ap_down(SL_NET_WIFI_AP_1_INTERFACE), 15u);
}

}  // namespace
