// The NWP model through the WiseConnect stand-in, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "nwp_fixture.h"
#include "sim/nwp/air.h"
#include "sim/nwp/nwp.h"
#include "sim/nwp/nwp_world.h"

using namespace nwptest;
using simnwp::AccessPoint;
using simnwp::Security;

namespace {

// Builds an access point on channel 6 with BSSID 02:00:00:00:00:last, heard at -50 dBm unless rssi
// says otherwise.
AccessPoint ap(const char* ssid, uint8_t last, Security security, const char* passphrase,
               int8_t rssi = -50) {
    AccessPoint result;
    result.ssid = ssid;
    result.bssid = {0x02, 0, 0, 0, 0, last};
    result.channel = 6;
    result.rssi = rssi;
    result.security = security;
    result.passphrase = passphrase;
    return result;
}

// The BSSIDs end in 1, 2 and 3, and the association test checks that last byte to tell Open from
// Home.
const std::vector<AccessPoint> kWorld = {ap("Open", 1, Security::Open, ""),
                                         ap("Home", 2, Security::Wpa2, "home-passphrase"),
                                         ap("Corp", 3, Security::Wpa2Enterprise, "")};

// Results of a run, read after it.
struct Seen {
    sl_status_t status[16];
    uint64_t at_ms[16];
    sl_mac_address_t mac;
    uint8_t ble[6];
    sl_wifi_firmware_version_t version;
    sl_wifi_extended_scan_result_t results[64];
    uint16_t count[4];
    int32_t rssi;
    sl_si91x_rsp_wireless_info_t info;
};
// This is global because run bodies are captureless function pointers, and reset_seen clears it
// before each run.
Seen seen;

void reset_seen() {
    seen = {};
}

}  // namespace

TEST(NwpStandIn, BootsInSimulatedTimeAndReportsItsIdentity) {
    reset_seen();
    // boot is false here, so the body calls sl_net_init itself and can observe the state before
    // it.
    run(
        kWorld,
        [] {
            sl_mac_address_t mac;
            seen.status[0] = sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac);
            const sl_wifi_device_configuration_t configuration = {
                0x31, nullptr, SL_WIFI_BAND_MODE_2_4GHZ, SL_WIFI_REGION_WORLD_DOMAIN, {}, {}, 0, 0};
            const uint64_t start = now_ms();
            seen.status[1] =
                sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &configuration, nullptr, nullptr);
            seen.at_ms[1] = now_ms() - start;
            seen.status[2] = sl_wifi_get_mac_address(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &seen.mac);
            seen.status[3] = static_cast<sl_status_t>(rsi_bt_get_local_device_address(seen.ble));
            seen.status[4] = sl_wifi_get_firmware_version(&seen.version);
            seen.status[5] =
                sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &configuration, nullptr, nullptr);
            seen.status[6] =
                sl_net_init(SL_NET_WIFI_AP_1_INTERFACE, &configuration, nullptr, nullptr);
        },
        false);
    EXPECT_EQ(seen.status[0], SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(seen.status[1], SL_STATUS_OK);
    // Boot must take 300 to 309 ms of virtual time.
    EXPECT_GE(seen.at_ms[1], 300u);
    EXPECT_LT(seen.at_ms[1], 310u);
    const uint8_t mac[6] = {0x02, 0x4b, 0x34, 0x00, 0x00, 0x01};
    EXPECT_EQ(0, std::memcmp(seen.mac.octet, mac, 6));
    // Read least significant byte first, the BLE address is the station MAC reversed, except that
    // its first byte is 0x02 in place of 0x01.
    const uint8_t ble_lsb_first[6] = {0x02, 0x00, 0x00, 0x34, 0x4b, 0x02};
    EXPECT_EQ(0, std::memcmp(seen.ble, ble_lsb_first, 6));
    EXPECT_EQ(seen.status[4], SL_STATUS_OK);
    EXPECT_EQ(seen.version.major, 2);
    EXPECT_EQ(seen.status[5], SL_STATUS_ALREADY_INITIALIZED);
    EXPECT_EQ(seen.status[6], SL_STATUS_NOT_SUPPORTED);  // the hook of this test's firmware
}

TEST(NwpStandIn, ScanFinishesLaterWithMoreThanTwentyEightNetworksStrongestFirst) {
    std::vector<AccessPoint> forty;
    // These are 40 open networks at -90 to -51 dBm, e.g. net39 sits at -90 + 39 = -51, so it is
    // the strongest.
    for (uint8_t i = 0; i < 40; ++i) {
        const std::string ssid = "net" + std::to_string(i);
        forty.push_back(ap(ssid.c_str(), i, Security::Open, "", static_cast<int8_t>(-90 + i)));
    }
    forty[5].beacons = false;  // silent: not heard by the scan
    reset_seen();
    run(forty, [] {
        const uint64_t start = now_ms();
        seen.status[0] = sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr,
                                            &default_wifi_scan_configuration);
        seen.status[1] = sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr,
                                            &default_wifi_scan_configuration);
        wait_ms(2000);
        // The scan time comes from the single completion event. With more or fewer events it stays
        // 0, and the checks below fail.
        seen.at_ms[0] = record.event_count == 1 ? record.events[0].at_ns / 1'000'000 - start : 0;
        sl_wifi_extended_scan_result_parameters_t parameters{};
        parameters.scan_results = seen.results;
        // A 28-entry array caps the copy at 28 results. The 64-entry read gets all 39, and after
        // the flush nothing is stored.
        parameters.array_length = 28;
        parameters.result_count = &seen.count[0];
        seen.status[2] =
            sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &parameters);
        parameters.array_length = 64;
        parameters.result_count = &seen.count[1];
        sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &parameters);
        sli_wifi_flush_scan_results_database();
        parameters.result_count = &seen.count[2];
        sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &parameters);
    });
    EXPECT_EQ(seen.status[0], SL_STATUS_IN_PROGRESS);
    // A second scan started while one is running is refused.
    EXPECT_EQ(seen.status[1], SL_STATUS_SI91X_SCAN_NOT_POSSIBLE);
    ASSERT_EQ(record.event_count, 1u);
    EXPECT_EQ(record.events[0].event, SL_WIFI_SCAN_RESULT_EVENT);
    EXPECT_TRUE(record.events[0].on_rx_thread);
    EXPECT_EQ(record.events[0].scan_count, 39u);
    EXPECT_GE(seen.at_ms[0], 1300u);
    EXPECT_LT(seen.at_ms[0], 1310u);
    EXPECT_EQ(seen.status[2], SL_STATUS_OK);
    EXPECT_EQ(seen.count[0], 28);
    EXPECT_EQ(seen.count[1], 39);
    EXPECT_EQ(seen.count[2], 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(seen.results[0].ssid), "net39");
    EXPECT_EQ(seen.results[0].rssi, 51);  // -51 dBm
    // The last result, at index 38, is the weakest one, net0 at -90 dBm, because net5 was never
    // heard.
    EXPECT_EQ(seen.results[38].rssi, 90);
}

// min_ms is the earliest virtual time join may take, and the test allows up to 10 ms more.
struct JoinCase {
    const char* ssid;
    sl_wifi_security_t security;
    const char* passphrase;
    sl_status_t status;
    uint32_t min_ms;
};

// For example, a wrong passphrase fails after 600 ms, an unknown SSID after 1300 ms, and the
// out-of-range security value 11 returns at once.
constexpr JoinCase kJoinCases[] = {
    {"Open", SL_WIFI_OPEN, "", SL_STATUS_OK, 350},
    {"Home", SL_WIFI_WPA2, "home-passphrase", SL_STATUS_OK, 350},
    {"Home", SL_WIFI_WPA2, "wrong-passphrase", SL_STATUS_SI91X_INVALID_PSK, 600},
    {"Home", SL_WIFI_OPEN, "", SL_STATUS_SI91X_SECURITY_MISMATCH, 300},
    {"Nowhere", SL_WIFI_WPA2, "whatever-it-is", SL_STATUS_SI91X_NO_AP_FOUND, 1300},
    {"Corp", SL_WIFI_WPA2_ENTERPRISE, "user-secret", SL_STATUS_NOT_SUPPORTED, 1},
    {"Home", static_cast<sl_wifi_security_t>(11), "home-passphrase", SL_STATUS_INVALID_PARAMETER,
     0},
};

// Points at the current parameter so that the captureless body can reach it while the test runs.
const JoinCase* join_case;

class NwpAssociation : public testing::TestWithParam<JoinCase> {};

TEST_P(NwpAssociation, ChecksSsidSecurityAndPassphrase) {
    {
        const JoinCase& item = GetParam();
        join_case = &item;
        reset_seen();
        run(kWorld, [] {
            const uint64_t start = now_ms();
            seen.status[0] = join(join_case->ssid, join_case->security, join_case->passphrase);
            seen.at_ms[0] = now_ms() - start;
            seen.status[1] = sl_wifi_get_signal_strength(SL_WIFI_CLIENT_INTERFACE, &seen.rssi);
            seen.status[2] = sl_wifi_get_wireless_info(&seen.info);
            wait_ms(10);
            seen.status[3] = sl_net_down(SL_NET_WIFI_CLIENT_1_INTERFACE);
            wait_ms(10);
        });
        EXPECT_EQ(seen.status[0], item.status);
        EXPECT_GE(seen.at_ms[0], item.min_ms);
        EXPECT_LE(seen.at_ms[0], item.min_ms + 10);
        // A successful join must show the kWorld values of Open or Home and exactly two
        // module-state events, the second raised after sl_net_down on the rx thread.
        if (item.status == SL_STATUS_OK) {
            EXPECT_EQ(seen.rssi, -50);
            EXPECT_EQ(seen.info.channel_number, 6);
            EXPECT_EQ(seen.info.bssid[5], item.ssid[0] == 'O' ? 1 : 2);
            EXPECT_EQ(seen.status[3], SL_STATUS_OK);
            ASSERT_EQ(record.event_count, 2u);
            EXPECT_EQ(record.events[0].state_code, 0x80);
            EXPECT_EQ(record.events[1].state_code, 0x90);
            EXPECT_EQ(record.events[1].reason_code, 6);
            EXPECT_TRUE(record.events[1].on_rx_thread);
        } else {
            EXPECT_EQ(seen.status[1], SL_STATUS_INVALID_STATE);
            EXPECT_EQ(seen.status[3], SL_STATUS_INVALID_STATE);
            EXPECT_EQ(record.event_count, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NwpAssociation, testing::ValuesIn(kJoinCases),
                         [](const testing::TestParamInfo<JoinCase>& info) {
                             // Statuses repeat, since two cases succeed, so the index keeps every
                             // test name unique.
                             return "status_" + std::to_string(info.param.status) + "_" +
                                    std::to_string(info.index);
                         });

// during_loss runs in the world after the beacons stop. final_state and final_reason are what the
// third module-state event must carry.
struct LossCase {
    const char* name;
    void (*during_loss)();  // in the world, after the beacons stop
    uint8_t final_state;
    uint8_t final_reason;
};

void beacons_off() {
    simnwp::nwp_world_set_beacons("Home", "", false);
}

constexpr LossCase kLossCases[] = {
    {"beacons return", [] { simnwp::nwp_world_set_beacons("Home", "", true); }, 0x80, 0},
    {"passphrase changed",
     [] {
         simnwp::nwp_world_set_passphrase("Home", "", "another-passphrase");
         simnwp::nwp_world_set_beacons("Home", "", true);
     },
     0x90, 2},
    {"access point removed", [] { simnwp::nwp_world_remove("Home", ""); }, 0x90, 3},
};

const LossCase* loss_case;

class NwpBeaconLoss : public testing::TestWithParam<LossCase> {};

TEST_P(NwpBeaconLoss, ReportsNoResponseThenRejoinsOrGivesUp) {
    {
        const LossCase& item = GetParam();
        loss_case = &item;
        reset_seen();
        run(kWorld, [] {
            seen.status[0] = join("Home", SL_WIFI_WPA2, "home-passphrase");
            seen.at_ms[0] = now_ms();
            in_world(beacons_off);
            wait_ms(5000);  // 40 missed beacons of 102.4 ms
            in_world(loss_case->during_loss);
            wait_ms(6000);  // the next rejoin attempt comes 3 s after the loss (default interval)
        });
        ASSERT_EQ(seen.status[0], SL_STATUS_OK);
        // There must be three events: the join, the loss with reason 1, and the outcome of the
        // case's change.
        ASSERT_EQ(record.event_count, 3u);
        EXPECT_EQ(record.events[1].state_code, 0x90);
        EXPECT_EQ(record.events[1].reason_code, 1);
        const uint64_t loss_ms = record.events[1].at_ns / 1'000'000 - seen.at_ms[0];
        // The lower bound is 40 × 102.4 = 4096 ms after join returned.
        EXPECT_GE(loss_ms, 4096u);
        EXPECT_LE(loss_ms, 4100u);
        EXPECT_EQ(record.events[2].state_code, item.final_state);
        EXPECT_EQ(record.events[2].reason_code, item.final_reason);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NwpBeaconLoss, testing::ValuesIn(kLossCases),
                         [](const testing::TestParamInfo<LossCase>& info) {
                             std::string name = info.param.name;
                             // Test names may not contain spaces, so each one becomes an
                             // underscore, e.g. beacons_return.
                             for (char& c : name)
                                 c = c == ' ' ? '_' : c;
                             return name;
                         });

namespace {

// A frame from the LAN: destination, source 02:..:aa, EtherType, payload.
std::vector<uint8_t> lan_frame(const uint8_t (&destination)[6], uint16_t ether_type, size_t size) {
    // At least 14 bytes are allocated so the header writes stay in bounds. Resizing afterwards
    // cuts the frame, e.g. a size of 13 loses the EtherType's low byte.
    std::vector<uint8_t> frame(std::max<size_t>(size, 14), 0x5a);
    std::memcpy(frame.data(), destination, 6);
    const uint8_t source[6] = {0x02, 0, 0, 0, 0, 0xaa};
    std::memcpy(frame.data() + 6, source, 6);
    frame[12] = static_cast<uint8_t>(ether_type >> 8);
    frame[13] = static_cast<uint8_t>(ether_type);
    frame.resize(size);  // shorter than a header for the runt case
    return frame;
}

const uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const uint8_t kStation[6] = {0x02, 0x4b, 0x34, 0x00, 0x00, 0x01};
const uint8_t kOther[6] = {0x02, 0x4b, 0x34, 0x00, 0x00, 0x02};

bool injected[5];

void inject_frames() {
    // The broadcast 42-byte frame and the 1514-byte unicast to the station should be accepted.
    // Unicast to another station, a 1515-byte frame and a 13-byte runt should not.
    injected[0] = simnwp::air_peer_inject(lan_frame(kBroadcast, 0x0806, 42).data(), 42);
    injected[1] = simnwp::air_peer_inject(lan_frame(kStation, 0x86dd, 1514).data(), 1514);
    injected[2] = simnwp::air_peer_inject(lan_frame(kOther, 0x0800, 100).data(), 100);
    injected[3] = simnwp::air_peer_inject(lan_frame(kStation, 0x0800, 1515).data(), 1515);
    injected[4] = simnwp::air_peer_inject(lan_frame(kStation, 0x0800, 13).data(), 13);
}

}  // namespace

TEST(NwpStandIn, FramesCrossTheAirBothWaysWhileAssociated) {
    reset_seen();
    // Capture is switched on before run so that every frame the station sends is kept for
    // air_capture_take afterwards.
    simnwp::air_capture(true);
    run(kWorld, [] {
        const std::vector<uint8_t> unicast = lan_frame(kOther, 0x0800, 60);
        seen.status[0] = sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, unicast.data(), 60);
        seen.status[1] = join("Open", SL_WIFI_OPEN, "");
        seen.status[2] = sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, unicast.data(), 60);
        const std::vector<uint8_t> multicast = lan_frame(kBroadcast, 0x86dd, 86);
        seen.status[3] =
            sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, multicast.data(), 86);
        // 13 bytes is shorter than an Ethernet header, so this send is refused.
        seen.status[4] = sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, unicast.data(), 13);
        wait_ms(5);
        in_world(inject_frames);
        wait_ms(5);
    });
    const auto sent = simnwp::air_capture_take();
    simnwp::air_capture(false);
    EXPECT_EQ(seen.status[0], SL_STATUS_INVALID_STATE);  // not associated yet
    EXPECT_EQ(seen.status[2], SL_STATUS_OK);
    EXPECT_EQ(seen.status[3], SL_STATUS_OK);
    EXPECT_EQ(seen.status[4], SL_STATUS_INVALID_PARAMETER);
    // Only the two sends made while associated reach the air, and the refused ones send nothing.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], lan_frame(kOther, 0x0800, 60));
    EXPECT_EQ(sent[1].size(), 86u);
    EXPECT_TRUE(injected[0] && injected[1]);
    EXPECT_FALSE(injected[2] || injected[3] || injected[4]);
    // The access point relays the station's own group frame back to it, then the two LAN frames.
    ASSERT_EQ(record.frame_count, 3u);
    EXPECT_EQ(record.frames[0].descriptor_length, 86);
    EXPECT_EQ(record.frames[1].descriptor_length, 42);
    EXPECT_EQ(record.frames[1].buffer_length, 60);  // zero padding after a short frame
    EXPECT_EQ(0, std::memcmp(record.frames[1].bytes, lan_frame(kBroadcast, 0x0806, 42).data(), 42));
    EXPECT_EQ(record.frames[1].bytes[59], 0);
    // The 1514-byte unicast arrives whole, while the frame to kOther is never delivered to the
    // station.
    EXPECT_EQ(record.frames[2].descriptor_length, 1514);
    EXPECT_EQ(0,
              std::memcmp(record.frames[2].bytes, lan_frame(kStation, 0x86dd, 1514).data(), 1514));
}
