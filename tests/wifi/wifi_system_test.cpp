// The Wi-Fi service as the host sees it: requests on channel 1 from the in-process host peer,
// the NWP model's world changed from the bench's side, in virtual time. The firmware side is the
// link, the IP stack's start-up hook and "WifiSrv"; a firmware thread records what is published
// on the "wifi" hub.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "device_run.h"
#include "k40host/wifi.h"
#include "kiro/core/kernel.h"
#include "kiro/core/pubsub.h"
#include "kiro/core/record.h"
#include "network/network.h"
#include "platform/sl_wifi.h"
#include "sim/nwp/nwp.h"
#include "sim/nwp/nwp_world.h"
#include "sim/world.h"
#include "wifi/wifi_backend.h"

namespace wifi = k40host::wifi;
using k40test::Device;
using k40test::kMs;

namespace {

// Requests are sent once the NWP has booted and the link is in sync.
constexpr uint64_t kFirstRequestMs = 1000;

// --- Firmware side: publications on the "wifi" hub --------------------------------------------

struct Publication {
    // Virtual tick at which the firmware thread received the message.
    uint32_t tick;
    uint8_t state;
};
// Global because the subscriber gets no context; the WifiSystem constructor resets the count
// before each test.
std::array<Publication, 32> publications;
size_t publication_count;

// The first byte of the message is taken as the published state; publications after the 32nd are
// dropped rather than overflowing the array.
void on_publication(const void* message, void*) {
    if (publication_count < publications.size())
        publications[publication_count++] = {kiro_get_tick(),
                                             *static_cast<const uint8_t*>(message)};
}

// Default firmware body: starts the network, then subscribes to the record "wifi", opened as a
// pub-sub hub.
void start_network_and_watch_wifi() {
    network_on_system_start();
    auto* hub = static_cast<KiroPubSub*>(kiro_record_open("wifi"));
    kiro_pubsub_subscribe(hub, on_publication, nullptr);
}

// States in the order they were published, without their ticks.
std::vector<uint8_t> published_states() {
    std::vector<uint8_t> states;
    for (size_t i = 0; i < publication_count; ++i)
        states.push_back(publications[i].state);
    return states;
}

// --- World -----------------------------------------------------------------------------------

simnwp::AccessPoint access_point(const std::string& ssid, uint8_t last_bssid_byte,
                                 simnwp::Security security = simnwp::Security::Open,
                                 const std::string& passphrase = "", int8_t rssi = -50) {
    // Every access point is on channel 6 with the same BSSID except the last byte, which the
    // reports test later checks as 2 for "Home".
    simnwp::AccessPoint ap;
    ap.ssid = ssid;
    ap.bssid = {0x02, 0x57, 0x4C, 0x00, 0x01, last_bssid_byte};
    ap.channel = 6;
    ap.rssi = rssi;
    ap.security = security;
    ap.passphrase = passphrase;
    return ap;
}

const std::string kOpenSsid = "Cafe";
const std::string kHomeSsid = "Home";
const std::string kHomePassphrase = "correct horse battery";
// A name of exactly 32 bytes, used to show that a longer, unterminated SSID is cut back to it.
const std::string kLongSsid = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";  // 32 bytes

std::vector<simnwp::AccessPoint> small_world() {
    return {access_point(kOpenSsid, 1),
            access_point(kHomeSsid, 2, simnwp::Security::Wpa2, kHomePassphrase),
            access_point(kLongSsid, 3)};
}

// --- Host side -------------------------------------------------------------------------------

struct Received {
    uint64_t at_ms;
    wifi::Response response;
};

class WifiSystem {
public:
    // The model's world is replaced before the firmware body is scheduled, so the NWP starts with
    // these access points; every payload on the Wi-Fi channel is parsed, counted as malformed if
    // parsing fails, or stored with the virtual time in ms.
    explicit WifiSystem(const std::vector<simnwp::AccessPoint>& world,
                        void (*firmware_body)() = start_network_and_watch_wifi)
        : device_({"IntercomSrv", "WifiSrv"}) {
        publication_count = 0;
        simnwp::nwp_world_replace(world);
        device_.in_firmware(firmware_body, KiroThreadPriorityHigh);
        device_.host().set_channel_handler(
            wifi::kWifiChannel, [this](std::span<const uint8_t> payload) {
                auto response = wifi::parse_response(payload);
                if (!response) {
                    ++malformed_;
                    return;
                }
                // The virtual clock runs in nanoseconds; dividing by kMs gives the millisecond
                // stamp the tests compare.
                received_.push_back({sim_clock_now_ns() / kMs, *response});
            });
    }

    void send_at(uint64_t at_ms, std::span<const uint8_t> payload) {
        // The bytes are copied and captured by value, so the request outlives the caller's span
        // until its scheduled time.
        std::vector<uint8_t> bytes(payload.begin(), payload.end());
        device_.at(at_ms, [this, bytes] { device_.host().send(wifi::kWifiChannel, bytes); });
    }
    void in_world_at(uint64_t at_ms, std::function<void()> change) {
        device_.at(at_ms, std::move(change));
    }
    void run(uint64_t until_ms) {
        // Every run must end Stopped, with the device log shown on failure, and no test tolerates
        // a malformed response.
        EXPECT_EQ(device_.run(until_ms), SimRunResult::Stopped) << Device::log();
        EXPECT_EQ(malformed_, 0u);
    }

    // Responses are matched by their type byte against the request type's numeric value.
    std::vector<Received> of_type(wifi::RequestType type) const {
        std::vector<Received> found;
        for (const Received& r : received_) {
            if (r.response.type == static_cast<uint8_t>(type))
                found.push_back(r);
        }
        return found;
    }
    const std::vector<Received>& received() const { return received_; }

private:
    Device device_;
    std::vector<Received> received_;
    size_t malformed_ = 0;
};

// A whole log line of the service.
std::string wifi_line(const std::string& text) {
    // The prefix, escape sequence and CRLF make a count match only a whole line, so "Init" does
    // not match a longer message that merely contains it.
    return "[Wifi] \x1b[0m" + text + "\r\n";
}

size_t occurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    // Searching again from at + 1 also counts overlapping matches.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

uint8_t status_of(wifi::Status status) {
    return static_cast<uint8_t>(status);
}

// --- Scan ------------------------------------------------------------------------------------

std::vector<simnwp::AccessPoint> world_of_40() {
    // Forty networks alternating open and WPA2, with RSSI falling from -30 to -69 dBm, so Net-0 is
    // the strongest and Net-27 is WPA2.
    std::vector<simnwp::AccessPoint> world;
    for (int i = 0; i < 40; ++i) {
        world.push_back(access_point("Net-" + std::to_string(i), static_cast<uint8_t>(i),
                                     i % 2 ? simnwp::Security::Wpa2 : simnwp::Security::Open,
                                     i % 2 ? "passphrase" : "", static_cast<int8_t>(-30 - i)));
    }
    return world;
}

// A scan the test thread starts itself behind the service's back: its end reaches the service's
// callback with no scan of the host pending.
void start_scan_behind_the_service() {
    // Waits 4000 ms so the NWP has booted and the link is in sync, then starts a scan straight
    // through the SL API, bypassing the service.
    start_network_and_watch_wifi();
    kiro_delay_ms(4000);
    sl_wifi_scan_configuration_t configuration = default_wifi_scan_configuration;
    sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration);
}

// Forty networks are visible but the single answer carries 28 entries.
TEST(WifiSystemTest, ScanIsAnsweredOnceWhenItFinishesWithAtMost28Entries) {
    WifiSystem system(world_of_40());
    system.send_at(kFirstRequestMs, wifi::scan_request());
    system.run(3500);

    const auto scans = system.of_type(wifi::RequestType::Scan);
    ASSERT_EQ(scans.size(), 1u);
    // No other response of any type is sent.
    EXPECT_EQ(system.received().size(), 1u);
    // Not at once: when the NWP has finished scanning (1.3 s in the model).
    EXPECT_GE(scans[0].at_ms, kFirstRequestMs + 1300);
    const wifi::Response& result = scans[0].response;
    EXPECT_EQ(result.status, status_of(wifi::Status::Ok));
    EXPECT_EQ(result.count, 28u);
    ASSERT_EQ(result.entries.size(), 28u);
    // The strongest first, with their modes as the host names them.
    EXPECT_EQ(result.entries[0].ssid, "Net-0");
    EXPECT_EQ(result.entries[0].security, static_cast<uint8_t>(wifi::Security::Open));
    // The entry holds the RSSI's magnitude: -30 dBm appears as 30.
    EXPECT_EQ(result.entries[0].rssi, 30u);
    EXPECT_EQ(result.entries[27].ssid, "Net-27");
    EXPECT_EQ(result.entries[27].security, static_cast<uint8_t>(wifi::Security::Wpa2));
}

TEST(WifiSystemTest, ScanFinishedWithNoScanPendingSendsNothing) {
    WifiSystem system(small_world(), start_scan_behind_the_service);
    // 7000 ms covers the 4 s wait plus the model's 1.3 s scan.
    system.run(7000);
    EXPECT_TRUE(system.received().empty());
    // The stray scan result is logged exactly once.
    EXPECT_EQ(occurrences(Device::log(), "BUG: Unexpected scan response from NWP"), 1u);
}

// --- Connect ---------------------------------------------------------------------------------

TEST(WifiSystemTest, ConnectToAnOpenNetworkSetsNoCredential) {
    // An empty passphrase is no credential the SDK accepts: setting one would fail the connect.
    WifiSystem system(small_world());
    system.send_at(kFirstRequestMs, wifi::connect_request(kOpenSsid, "", 0));
    system.run(8000);

    const auto connects = system.of_type(wifi::RequestType::Connect);
    ASSERT_EQ(connects.size(), 1u) << Device::log();
    EXPECT_EQ(connects[0].response.status, status_of(wifi::Status::Ok)) << Device::log();
    // Exactly one publication, Connected.
    EXPECT_EQ(published_states(), std::vector<uint8_t>{WifiBackendStateConnected});
    EXPECT_EQ(occurrences(Device::log(), "Failed to set Wifi passphrase"), 0u);
    // One link-local address line shows the IP stack came up exactly once.
    EXPECT_EQ(occurrences(Device::log(), "IPv6 link-local addr: FE80::"), 1u) << Device::log();
    EXPECT_EQ(simnwp::nwp_station().ssid, kOpenSsid);
}

TEST(WifiSystemTest, WrongPassphraseFailsAfterThreeAttemptsAndLeavesTheState) {
    WifiSystem system(small_world());
    system.send_at(kFirstRequestMs,
                   wifi::connect_request(kHomeSsid, "wrong passphrase", /*wpa2*/ 2));
    system.run(8000);

    const auto connects = system.of_type(wifi::RequestType::Connect);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].response.status, status_of(wifi::Status::AuthenticationFailed));
    // Three refused handshakes (600 ms each in the model) and three pauses of 250 ms.
    EXPECT_GE(connects[0].at_ms, kFirstRequestMs + 3 * 600 + 750);
    // The interface error is logged once for the whole request, not once per attempt.
    EXPECT_EQ(occurrences(Device::log(), "Failed to bring Wifi interface UP: 10008"), 1u);
    EXPECT_TRUE(published_states().empty());
    // Any reports sent during the failed attempts still give the state as Disconnected.
    for (const Received& report : system.of_type(wifi::RequestType::Info))
        EXPECT_EQ(report.response.report.state, WifiBackendStateDisconnected);
}

TEST(WifiSystemTest, UnknownAccessPointIsReported) {
    WifiSystem system(small_world());
    system.send_at(kFirstRequestMs, wifi::connect_request("Nowhere", "", 0));
    system.run(10000);

    const auto connects = system.of_type(wifi::RequestType::Connect);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].response.status, status_of(wifi::Status::AccessPointNotFound));
    EXPECT_TRUE(published_states().empty());
}

// --- The link's life: reports, beacon loss, publications -------------------------------------

TEST(WifiSystemTest, BeaconLossReconnectsAndReportsComeEvery15sOnlyWhileAssociated) {
    WifiSystem system(small_world());
    const std::string passphrase = kHomePassphrase;
    system.send_at(kFirstRequestMs, wifi::connect_request(kHomeSsid, passphrase, 2));
    // Connected while Connected: answered, but nothing is published.
    system.send_at(10000, wifi::connect_request(kHomeSsid, passphrase, 2));
    // Beacons stop at 40 s and resume at 60 s, which drives the Reconnecting and Connected
    // publications.
    system.in_world_at(40000, [] { simnwp::nwp_world_set_beacons(kHomeSsid, "", false); });
    system.in_world_at(60000, [] { simnwp::nwp_world_set_beacons(kHomeSsid, "", true); });
    system.send_at(100000, wifi::disconnect_request());
    system.run(140000);

    const auto connects = system.of_type(wifi::RequestType::Connect);
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_EQ(connects[0].response.status, status_of(wifi::Status::Ok)) << Device::log();
    EXPECT_EQ(connects[1].response.status, status_of(wifi::Status::Ok));
    const auto disconnects = system.of_type(wifi::RequestType::Disconnect);
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_EQ(disconnects[0].response.status, status_of(wifi::Status::Ok));

    EXPECT_EQ(published_states(),
              (std::vector<uint8_t>{WifiBackendStateConnected, WifiBackendStateReconnecting,
                                    WifiBackendStateConnected, WifiBackendStateDisconnected}));
    // Ticks of the Reconnecting and second Connected publications mark the loss and the rejoin.
    const uint64_t lost_at = publications[1].tick;
    const uint64_t back_at = publications[2].tick;
    EXPECT_GT(lost_at, 40000u);
    EXPECT_GT(back_at, 60000u);

    const auto reports = system.of_type(wifi::RequestType::Info);
    // While associated a report every 15 s (a little more or less than 15 s apart when the
    // second association re-arms the timer); exactly one with state 2 at the loss; none while
    // the station rejoins; one after the disconnect, then silence.
    size_t reconnecting = 0;
    uint64_t previous_ms = 0;
    for (const Received& r : reports) {
        const auto& report = r.response.report;
        EXPECT_EQ(r.response.status, status_of(wifi::Status::Ok));
        if (report.state == WifiBackendStateReconnecting) {
            ++reconnecting;
            EXPECT_GE(r.at_ms, lost_at);
            // The single Reconnecting report comes within 100 ms of the loss being published.
            EXPECT_LT(r.at_ms, lost_at + 100);
        }
        if (report.state == WifiBackendStateConnected) {
            EXPECT_EQ(report.bssid, (std::array<uint8_t, 6>{0x02, 0x57, 0x4C, 0x00, 0x01, 2}));
            EXPECT_EQ(report.channel, 6u);
            EXPECT_EQ(report.rssi, -50);
            const bool in_first_association = r.at_ms < lost_at;
            const bool in_second_association = r.at_ms > back_at && r.at_ms < 100000;
            EXPECT_TRUE(in_first_association || in_second_association) << r.at_ms;
            // The interval bound applies only between two reports of the same association: 15 s
            // plus 50 ms of slack.
            const bool same_association =
                previous_ms != 0 && in_first_association == (previous_ms < lost_at);
            if (same_association) {
                EXPECT_LE(r.at_ms - previous_ms, 15050u) << r.at_ms;
            }
            previous_ms = r.at_ms;
        }
    }
    EXPECT_EQ(reconnecting, 1u);
    // 40 s connected: reports at the association and 15 s and 30 s later (at least).
    size_t first_association_reports = 0;
    for (const Received& r : reports) {
        if (r.response.report.state == WifiBackendStateConnected && r.at_ms < lost_at)
            ++first_association_reports;
    }
    // About 40 s connected gives reports at 0, 15 and 30 s, so at least three.
    EXPECT_GE(first_association_reports, 3u);
    // After the disconnect: a report with state 0, then nothing for 40 s.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().response.report.state, WifiBackendStateDisconnected);
    // The final report follows the disconnect answer within a second, and nothing comes after it.
    EXPECT_LT(reports.back().at_ms, disconnects[0].at_ms + 1000);
}

// --- Bad input -------------------------------------------------------------------------------

TEST(WifiSystemTest, PayloadsOfOtherSizesAndUnknownTypesAreDroppedUnanswered) {
    WifiSystem system(small_world());
    uint64_t at = kFirstRequestMs;
    // Would be an Init or a Connect at the right size.
    for (size_t size : {0u, 1u, 99u, 101u, 1016u, 1019u}) {
        std::vector<uint8_t> payload(size, 0);
        if (size > 0)
            payload[0] = static_cast<uint8_t>(wifi::RequestType::Init);
        // Requests go out 20 ms apart, so each is handled separately.
        system.send_at(at += 20, payload);
    }
    auto connect = wifi::connect_request(kOpenSsid, "", 0);
    std::vector<uint8_t> long_connect(connect.begin(), connect.end());
    long_connect.push_back(0);
    system.send_at(at += 20, long_connect);
    // Unknown type bytes in an otherwise well-formed Connect frame.
    for (int type : {4, 5, 0x80, 0xFF}) {
        auto request = wifi::connect_request(kOpenSsid, "", 0);
        request[0] = static_cast<uint8_t>(type);
        system.send_at(at += 20, request);
    }
    // The channel still works afterwards.
    system.send_at(at += 1000, wifi::init_request());
    system.run(at + 2000);

    // Only the Init is answered.
    ASSERT_EQ(system.received().size(), 1u);
    const wifi::Response& init = system.received()[0].response;
    EXPECT_EQ(init.type, static_cast<uint8_t>(wifi::RequestType::Init));
    EXPECT_EQ(init.status, status_of(wifi::Status::Ok));
    // The reported hardware address is the model's MAC, octet for octet.
    EXPECT_EQ(
        init.hw_address,
        (std::array<uint8_t, 6>{simnwp::nwp_wifi_mac().octet[0], simnwp::nwp_wifi_mac().octet[1],
                                simnwp::nwp_wifi_mac().octet[2], simnwp::nwp_wifi_mac().octet[3],
                                simnwp::nwp_wifi_mac().octet[4], simnwp::nwp_wifi_mac().octet[5]}));
    EXPECT_EQ(occurrences(Device::log(), wifi_line("Init")), 1u);
    // No bad payload reached the Connect handler, since its log line never appears.
    EXPECT_EQ(occurrences(Device::log(), wifi_line("Connect")), 0u);
    EXPECT_TRUE(published_states().empty());
    EXPECT_FALSE(simnwp::nwp_station().associated);
}

TEST(WifiSystemTest, SecurityModesOf8AndAboveAreRefusedWithError) {
    WifiSystem system(small_world());
    uint64_t at = kFirstRequestMs;
    // Each mode 8 or above is answered with Error and never associates.
    for (int mode : {8, 9, 0x80, 0xFF})
        system.send_at(at += 100, wifi::connect_request(kOpenSsid, "", static_cast<uint8_t>(mode)));
    system.run(at + 1000);

    const auto connects = system.of_type(wifi::RequestType::Connect);
    ASSERT_EQ(connects.size(), 4u);
    for (const Received& r : connects)
        EXPECT_EQ(r.response.status, status_of(wifi::Status::Error));
    EXPECT_TRUE(published_states().empty());
    EXPECT_FALSE(simnwp::nwp_station().associated);
}

TEST(WifiSystemTest, UnterminatedSsidIsCutTo32Bytes) {
    WifiSystem system(small_world());
    // 34 bytes, no terminator: the network's 32-byte name and two more.
    system.send_at(kFirstRequestMs, wifi::connect_request(kLongSsid + "XY", "", 0));
    system.run(8000);

    const auto connects = system.of_type(wifi::RequestType::Connect);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].response.status, status_of(wifi::Status::Ok)) << Device::log();
    EXPECT_EQ(simnwp::nwp_station().ssid, kLongSsid);
}

}  // namespace
