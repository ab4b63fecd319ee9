// The Wi-Fi data path on the simulated chip in virtual time: the firmware's link, lwIP and the
// frame switch, the host peer in-process on the virtual wire, and a scripted NWP whose "air" is
// a record of what the radio was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "air_double.h"
#include "intercom_system.h"
#include "kiro/core/kernel.h"
#include "kiro/core/semaphore.h"
#include "kiro/core/thread.h"
#include "network/network.h"
#include "network/wifi_backend_net.h"
#include "platform/sl_net.h"

using intercom_test::System;
using intercom_test::SystemOptions;

namespace {

constexpr std::array<uint8_t, 6> kMac{0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
constexpr std::array<uint8_t, 6> kPeerMac{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
constexpr uint8_t kHostChannel = IntercomChannelWifiData;

Wifi wifi;

// The firmware side as the Wi-Fi service sets it up: lwIP running, the interface added, the
// channel-2 callback registered.
void set_up_data_path(Intercom* intercom) {
    network_on_system_start();
    std::memset(&wifi, 0, sizeof wifi);
    wifi.intercom = intercom;
    wifi.tcpip_lock = kiro_semaphore_alloc(1, 0);
    wifi.ip6_addr_valid = kiro_semaphore_alloc(1, 0);
    intercom_set_rx_callback(intercom, IntercomChannelWifiData, wifi_net_intercom_rx_callback,
                             &wifi);
    wifi_net_tcpip_init(&wifi, kMac.data());
}

std::vector<uint8_t> ethernet_frame(size_t size, uint16_t ether_type, uint8_t seed) {
    std::vector<uint8_t> frame(size);
    for (size_t i = 0; i < size; ++i)
        frame[i] = static_cast<uint8_t>(seed + i * 7);
    if (size >= 14) {
        std::copy(kMac.begin(), kMac.end(), frame.begin());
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

// --- From the air to the host -----------------------------------------------------------------

struct AirCase {
    std::vector<uint8_t> frame;
    uint16_t claimed_length;
};
std::vector<AirCase> air_cases;

void receive_air_cases(Intercom* intercom) {
    set_up_data_path(intercom);
    for (const AirCase& c : air_cases)
        air_double::receive(c.frame.data(), c.frame.size(), c.claimed_length);
}

TEST(FrameSwitchTest, NonIpv6FramesFromTheAirReachTheHostUnchangedAndIpv6NeverDoes) {
    const auto arp = ethernet_frame(60, 0x0806, 1);
    const auto short_arp = ethernet_frame(42, 0x0806, 2);
    const auto ipv6 = ethernet_frame(100, 0x86DD, 3);
    const auto ipv4_full = ethernet_frame(1514, 0x0800, 4);
    const auto other = ethernet_frame(300, 0x88B5, 5);
    const auto runt = ethernet_frame(5, 0, 6);
    const auto empty = std::vector<uint8_t>{};
    const auto overclaimed = ethernet_frame(100, 0x0800, 7);
    air_cases = {{arp, 60},    {short_arp, 42}, {ipv6, 100}, {ipv4_full, 1514},
                 {other, 300}, {runt, 5},       {empty, 0},  {overclaimed, 1600}};

    System sys;
    std::vector<std::vector<uint8_t>> host;
    sys.host().set_channel_handler(kHostChannel, [&](std::span<const uint8_t> payload) {
        host.emplace_back(payload.begin(), payload.end());
    });
    SystemOptions options;
    options.run_ms = 3000;
    options.firmware_body = receive_air_cases;
    sys.run(options);

    // In order; the 1514-byte frame as two consecutive link frames; the IPv6 frame and the
    // frame whose descriptor claims more than its buffer holds never.
    const std::vector<std::vector<uint8_t>> expected{
        arp,
        padded(short_arp, 60),
        {ipv4_full.begin(), ipv4_full.begin() + 1019},
        {ipv4_full.begin() + 1019, ipv4_full.end()},
        other,
        padded(runt, 60),
        padded(empty, 60),
    };
    EXPECT_EQ(host, expected);
    EXPECT_EQ(System::log_lines("Dropping frame of 1600 bytes").size(), 1u);
}

// --- From the host to the air -----------------------------------------------------------------

TEST(FrameSwitchTest, HostFramesReachTheAirUnchanged) {
    const std::vector<std::vector<uint8_t>> sent{
        ethernet_frame(1, 0, 1), ethernet_frame(42, 0x0806, 2), ethernet_frame(590, 0x0800, 3),
        ethernet_frame(1019, 0x0800, 4)};
    System sys;
    for (const auto& frame : sent)
        sys.host().send(kHostChannel, frame);
    air_double::reset();
    SystemOptions options;
    options.run_ms = 3000;
    options.firmware_body = set_up_data_path;
    sys.run(options);

    std::vector<std::vector<uint8_t>> air;
    for (const auto& frame : air_double::transmitted())
        air.push_back(frame.bytes);
    EXPECT_EQ(air, sent);
}

// --- The interface: duplicate address detection and the loop-back filter ----------------------

// The access point repeats every frame the station sends, as some do with multicasts: a thread
// hands each transmitted frame back to the receive hook, addressed as sent or to our own MAC.
enum class Echo { AsSent, ToOwnMac };
Echo echo_mode;
volatile bool echo_running;
size_t echoed;

int32_t echo_thread(void*) {
    static uint8_t frame[air_double::kMaxFrameSize];
    while (echo_running) {
        while (echoed < air_double::transmitted_count()) {
            const size_t size = air_double::copy_transmitted(echoed++, frame);
            if (echo_mode == Echo::ToOwnMac)
                std::memcpy(frame, kMac.data(), kMac.size());
            air_double::receive(frame, size);
        }
        kiro_delay_ms(2);
    }
    return 0;
}

bool is_icmp6(const uint8_t* frame, size_t size, uint8_t type) {
    return size > 54 && frame[12] == 0x86 && frame[13] == 0xDD && frame[20] == 58 &&
           frame[54] == type;
}

struct BringUpResult {
    sl_status_t status;
    uint32_t started_tick;
    uint32_t ended_tick;
    size_t transmitted_before_replay;
};
BringUpResult bring_up;

void bring_up_with_echo(Intercom* intercom) {
    set_up_data_path(intercom);
    air_double::reset();
    echoed = 0;
    echo_running = true;
    KiroThread* echo = kiro_thread_alloc_ex("Echo", 2048, echo_thread, nullptr);
    kiro_thread_start(echo);
    bring_up.started_tick = kiro_get_tick();
    bring_up.status = sl_net_wifi_client_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0);
    bring_up.ended_tick = kiro_get_tick();
    echo_running = false;
    kiro_thread_join(echo);
    kiro_thread_free(echo);
    if (bring_up.status != SL_STATUS_OK)
        return;

    // Preferred now: our own duplicate-address probe, repeated by the access point, is no longer
    // filtered; lwIP answers it with a neighbour advertisement.
    static uint8_t probe[air_double::kMaxFrameSize];
    for (size_t i = 0; i < air_double::transmitted_count(); ++i) {
        const size_t size = air_double::copy_transmitted(i, probe);
        if (!is_icmp6(probe, size, 135))
            continue;
        bring_up.transmitted_before_replay = air_double::transmitted_count();
        air_double::receive(probe, size);
        kiro_delay_ms(100);
        return;
    }
}

SystemOptions bring_up_options() {
    SystemOptions options;
    options.run_ms = 9000;
    options.firmware_body = bring_up_with_echo;
    return options;
}

TEST(InterfaceTest, LoopBackFilterDropsOwnEchoesUntilTheAddressIsPreferred) {
    echo_mode = Echo::AsSent;
    bring_up = {};
    System sys;
    sys.run(bring_up_options());

    EXPECT_EQ(bring_up.status, SL_STATUS_OK);
    const size_t dropped = System::log_lines("Dropping packet").size();
    EXPECT_GE(dropped, 1u);
    const auto address = System::log_lines("IPv6 link-local addr: ");
    ASSERT_EQ(address.size(), 1u);
    EXPECT_NE(lower(address[0].text).find("fe80::5eff:fe10:2030"), std::string::npos)
        << address[0].text;

    // The replayed probe after the address became preferred: not dropped, answered.
    ASSERT_GT(bring_up.transmitted_before_replay, 0u);
    const auto air = air_double::transmitted();
    bool answered = false;
    for (size_t i = bring_up.transmitted_before_replay; i < air.size(); ++i) {
        answered |= is_icmp6(air[i].bytes.data(), air[i].bytes.size(), 136);
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(System::log_lines("Dropping packet").size(), dropped);
}

TEST(InterfaceTest, AnEchoToOurOwnMacIsAcceptedSoDadFailsAfter5000Ms) {
    echo_mode = Echo::ToOwnMac;
    bring_up = {};
    System sys;
    sys.run(bring_up_options());

    EXPECT_EQ(bring_up.status, SL_STATUS_TIMEOUT);
    EXPECT_GE(bring_up.ended_tick - bring_up.started_tick, 5000u);
    EXPECT_EQ(System::log_lines("IPv6 DAD resolution failed in 5000 ms").size(), 1u);
    EXPECT_TRUE(System::log_lines("IPv6 link-local addr").empty());
    EXPECT_TRUE(System::log_lines("Dropping packet").empty());
}

TEST(InterfaceTest, AccessPointHooksAreNotSupported) {
    EXPECT_EQ(sl_net_wifi_ap_init(SL_NET_WIFI_AP_1_INTERFACE, nullptr, nullptr, nullptr), 15u);
    EXPECT_EQ(sl_net_wifi_ap_deinit(SL_NET_WIFI_AP_1_INTERFACE), 15u);
    EXPECT_EQ(sl_net_wifi_ap_up(SL_NET_WIFI_AP_1_INTERFACE, SL_NET_PROFILE_ID_0), 15u);
    EXPECT_EQ(sl_net_wifi_ap_down(SL_NET_WIFI_AP_1_INTERFACE), 15u);
}

}  // namespace
