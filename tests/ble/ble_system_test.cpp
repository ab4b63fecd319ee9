// The BLE service as the host and a phone see it: system and service frames on channel 5 from
// the in-process host peer, the bench's central on the NWP model's air, in virtual time. The
// firmware side is the link, "WifiSrv" (it boots the NWP), the storage hook and "BleSrv".
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ble/ble.h"
#include "ble/worker/ble_worker.h"
#include "device_run.h"
#include "k40host/ble.h"
#include "kiro/core/kernel.h"
#include "kiro/core/record.h"
#include "network/network.h"
#include "nvm/nvm.h"
#include "sim/nwp/ble.h"
#include "sim/nwp/nwp.h"
#include "sim/world.h"
#include "wifi/wifi_backend.h"

namespace ble = k40host::ble;
using k40test::Device;
using k40test::kMs;

namespace {

// The bench central's identity address. Connection notices report it while the central is
// connected, also when it reconnects from a private address.
const std::string kCentralAddress = "C6:55:44:33:22:11";
const std::string kNordicRx = "6e400002-b5a3-f393-e0a9-e50e24dcca9e";
const std::string kNordicTx = "6e400003-b5a3-f393-e0a9-e50e24dcca9e";

// --- Firmware side ----------------------------------------------------------------------------

// A value the firmware thread sends itself through the worker, at a planned time.
struct WorkerSend {
    // 0 means not planned yet: the firmware loop keeps waiting until a test action sets it, and
    // then until the tick reaches it.
    uint32_t at_ms = 0;
    uint16_t handle = 0;
    std::vector<uint8_t> data;
    // Passed unchanged as the last argument of ble_worker_send; the end-to-end test uses 2, with
    // the TX characteristic subscribed to indications.
    uint8_t cccd = 0;
};
// Shared between the scheduled test actions and the firmware thread. The BleSystem constructor
// resets it so one test's plan does not carry into the next.
WorkerSend worker_send;

// The bond record as the firmware finds it at planned times (length 0: none).
struct BondProbe {
    uint32_t at_ms;
    size_t length;
};
// The probes must be in ascending at_ms order and later than the tick at which each one is
// reached, because each wait is computed as at_ms minus the current tick.
std::vector<BondProbe> bond_probes;
// Zero means nothing is written; any other value stores a record of that many 0xA5 bytes under the
// bond's key.
size_t stored_record_length;  // written before the host's Init when not 0

// Runs on the firmware side, handed to device_.in_firmware. It starts network and storage,
// optionally plants a bond record, and takes each bond probe at its time. It then waits for the
// planned worker send, makes that single send and returns.
void start_storage_and_send() {
    network_on_system_start();
    nvm_on_system_start();
    auto* nvm = static_cast<Nvm*>(kiro_record_open("nvm"));
    if (stored_record_length != 0) {
        std::vector<uint8_t> record(stored_record_length, 0xA5);
        nvm_write(nvm, NvmKeyBlePairingData, record.data(), record.size());
    }
    for (BondProbe& probe : bond_probes) {
        kiro_delay_ms(probe.at_ms - kiro_get_tick());
        // Cleared first so that a missing record reads as length 0, the value the checks expect
        // when there is no bond.
        probe.length = 0;
        nvm_exists(nvm, NvmKeyBlePairingData, &probe.length);
    }
    // The world fills in the handle once the central has found it.
    while (worker_send.at_ms == 0 || kiro_get_tick() < worker_send.at_ms)
        kiro_delay_ms(10);
    // Only one send is made per run; after it the function returns.
    ble_worker_send(worker_send.handle, worker_send.data.size(), worker_send.data.data(),
                    worker_send.cccd);
}

// --- Host and bench side ----------------------------------------------------------------------

struct Received {
    // Simulated time of arrival in milliseconds: the clock's nanoseconds divided by kMs.
    uint64_t at_ms;
    ble::Frame frame;
};

// Wraps a Device running IntercomSrv, WifiSrv and BleSrv and records every BLE-channel frame the
// host receives, with its time. It lets tests plan host frames and bench actions at simulated
// times before a single run.
class BleSystem {
public:
    BleSystem() : device_({"IntercomSrv", "WifiSrv", "BleSrv"}) {
        // The globals and the central are reset here because each test builds a fresh BleSystem
        // but they are shared between tests.
        simnwp::ble_central_reset();
        worker_send = {};
        bond_probes.clear();
        stored_record_length = 0;
        device_.in_firmware(start_storage_and_send);
        device_.host().set_channel_handler(ble::kBleChannel, [this](std::span<const uint8_t> p) {
            auto frame = ble::parse_frame(p);
            // Frames that do not parse are only counted; run then expects the count to be zero.
            if (!frame) {
                ++malformed_;
                return;
            }
            received_.push_back({sim_clock_now_ns() / kMs, *frame});
            // With acknowledgement on, each entry of a write report is answered at once with a
            // write acknowledgement for that service and entry index. That answer is what lets the
            // central's write with response complete.
            if (acknowledge_writes_ && is_write_report(*frame)) {
                const auto entries = ble::parse_service_data(frame->data);
                for (const ble::Entry& entry : *entries)
                    send(ble::write_acknowledgement(frame->service_index, 1, entry.first));
            }
        });
    }

    // Source 2 marks service frames and source 1 system frames, as in service and system. A frame
    // of type 1 with command 3 and more than one byte of data counts as a write report here.
    static bool is_write_report(const ble::Frame& frame) {
        return frame.source == 2 && frame.frame_type == 1 && frame.command == 3 &&
               frame.data.size() > 1;
    }

    void send(const std::vector<uint8_t>& bytes) { device_.host().send(ble::kBleChannel, bytes); }
    // bytes is copied into the action so that it outlives this call.
    void send_at(uint64_t at_ms, std::vector<uint8_t> bytes) {
        device_.at(at_ms, [this, bytes] { send(bytes); });
    }
    void at(uint64_t at_ms, std::function<void()> action) { device_.at(at_ms, std::move(action)); }
    // The run must end as Stopped; on failure the device log is printed.
    void run(uint64_t until_ms) {
        EXPECT_EQ(device_.run(until_ms), SimRunResult::Stopped) << Device::log();
        EXPECT_EQ(malformed_, 0u);
    }
    // Init, Enable and starting values for every service.
    void bring_up(uint64_t at_ms) {
        // Enable follows Init by 50 ms; the tests plan their own frames after that.
        send_at(at_ms, ble::system_request(ble::Command::Init));
        send_at(at_ms + 50, ble::system_request(ble::Command::Enable));
    }
    // Returns the matching system frames in arrival order, so index 0 is the earliest.
    std::vector<Received> system(ble::Command command) const {
        std::vector<Received> found;
        for (const Received& r : received_) {
            if (r.frame.source == 1 && r.frame.command == static_cast<uint8_t>(command))
                found.push_back(r);
        }
        return found;
    }
    // frame_type 2 selects answers to host requests; 1 selects the reports the device sends on its
    // own, such as central writes.
    std::vector<Received> service(uint16_t index, uint8_t frame_type) const {
        std::vector<Received> found;
        for (const Received& r : received_) {
            if (r.frame.source == 2 && r.frame.service_index == index &&
                r.frame.frame_type == frame_type)
                found.push_back(r);
        }
        return found;
    }
    void acknowledge_writes(bool on) { acknowledge_writes_ = on; }
    k40host::Link& host() { return device_.host(); }

private:
    Device device_;
    std::vector<Received> received_;
    size_t malformed_ = 0;
    bool acknowledge_writes_ = true;
};

std::vector<uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// Searches every service and returns the first match, or nullptr. Callers dereference the result
// directly, so the UUID must be in the database.
const simnwp::BleCharacteristicInfo* find_char(const std::vector<simnwp::BleServiceInfo>& db,
                                               const std::string& uuid) {
    for (const auto& service : db) {
        for (const auto& ch : service.characteristics) {
            if (ch.uuid == uuid)
                return &ch;
        }
    }
    return nullptr;
}

std::vector<std::string> service_uuids(const std::vector<simnwp::BleServiceInfo>& db) {
    std::vector<std::string> uuids;
    for (const auto& service : db)
        uuids.push_back(service.uuid);
    return uuids;
}

bool connect_central() {
    std::string error;
    // A failure to start is recorded as a test failure with the central's error, and the result is
    // still returned.
    const bool started = simnwp::ble_central_connect(&error);
    EXPECT_TRUE(started) << error;
    return started;
}

void write(uint16_t handle, std::vector<uint8_t> value, bool with_response = true) {
    std::string error;
    EXPECT_TRUE(simnwp::ble_central_write(handle, value, with_response, &error)) << error;
}

// The next search starts one past the last match, so overlapping matches count: "aaa" holds "aa"
// twice.
size_t occurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// --- The end-to-end path ------------------------------------------------------------------------

TEST(BleSystemTest, HostAndCentralMeetThroughTheFiveServices) {
    // The timeline: GetStatus before Init, then Init and Enable and two services, followed by a
    // scan, a connect and an early discovery. Next come the other three services, a full discovery
    // with a read, and battery updates around a subscription. It ends with a long write, a
    // 500-byte indication, a disconnection and a reconnection.
    BleSystem system;
    system.send_at(900, ble::system_request(ble::Command::GetStatus));
    system.bring_up(1000);
    // Two services first; the others only after the central has looked.
    system.send_at(1200, ble::service_request(0, ble::ServiceCommand::Init,
                                              ble::service_data({{0, bytes_of("K40-0001")},
                                                                 {1, bytes_of("B")},
                                                                 {2, bytes_of("1.2.3")}})));
    system.send_at(1210, ble::service_request(1, ble::ServiceCommand::Init,
                                              ble::service_data({{0, {50}}, {1, {0, 0, 0}}})));

    std::optional<simnwp::BleAdvertisement> advert;
    std::vector<simnwp::BleServiceInfo> early, full;
    // Scanning first records the advertisement the device sends before any connection.
    system.at(1300, [&] {
        advert = simnwp::ble_central_scan();
        connect_central();
    });
    // At 1600 only the standard services exist, because services 2, 3 and 4 are initialised after
    // this point.
    system.at(1600, [&] { early = simnwp::ble_central_discover(); });
    system.send_at(1700, ble::service_request(2, ble::ServiceCommand::Init,
                                              ble::service_data({{1, bytes_of("ready")}})));
    system.send_at(1710, ble::service_request(3, ble::ServiceCommand::Init,
                                              ble::service_data({{0, {}}, {1, {}}})));
    system.send_at(1720, ble::service_request(4, ble::ServiceCommand::Init,
                                              ble::service_data({{0, {0, 0, 0, 0}}})));
    std::vector<uint8_t> serial;
    uint8_t read_error = 0xFF;
    const simnwp::BleCharacteristicInfo* battery = nullptr;
    const simnwp::BleCharacteristicInfo* uart_rx = nullptr;
    const simnwp::BleCharacteristicInfo* uart_tx = nullptr;
    system.at(1900, [&] {
        full = simnwp::ble_central_discover();
        battery = find_char(full, "2a19");
        uart_rx = find_char(full, kNordicRx);
        uart_tx = find_char(full, kNordicTx);
        // 2a25 is the serial number string characteristic, whose value came from entry 0 of
        // service 0.
        simnwp::ble_central_read(find_char(full, "2a25")->value_handle, &serial, &read_error);
    });
    // Not subscribed: the value changes for reads only.
    system.send_at(
        2000, ble::service_request(1, ble::ServiceCommand::Update, ble::service_data({{0, {77}}})));
    // Writing 0x01 0x00 to the CCCD subscribes to notifications. The level 77, sent before this,
    // is never notified; 78 and 79, sent after, are.
    system.at(2100, [&] { write(battery->cccd_handle, {0x01, 0x00}); });
    system.send_at(
        2200, ble::service_request(1, ble::ServiceCommand::Update, ble::service_data({{0, {78}}})));
    system.send_at(
        2300, ble::service_request(1, ble::ServiceCommand::Update, ble::service_data({{0, {79}}})));
    // 237 bytes is the largest value that fits one packet at the MTU of 240 (240 minus 3 header
    // bytes), which is checked below.
    std::vector<uint8_t> long_write(237);
    for (size_t i = 0; i < long_write.size(); ++i)
        long_write[i] = static_cast<uint8_t>(i);
    system.at(2400, [&] { write(uart_rx->value_handle, long_write); });
    system.at(2600, [&] {
        write(uart_tx->cccd_handle, {0x02, 0x00});
        // The firmware thread sends 500 bytes at 2700, after the CCCD write of 0x02 0x00 has
        // subscribed to indications.
        worker_send = {2700, uart_tx->value_handle, std::vector<uint8_t>(500, 0x5A), 2};
    });
    std::vector<simnwp::BleValueReceived> values;
    std::vector<simnwp::BleWriteResult> writes;
    simnwp::BleCentralState connected_state;
    system.at(3000, [&] {
        values = simnwp::ble_central_take_values();
        writes = simnwp::ble_central_take_write_results();
        connected_state = simnwp::ble_central_state();
        std::string error;
        EXPECT_TRUE(simnwp::ble_central_disconnect(&error)) << error;
    });
    // Back again: the subscription did not survive the disconnection.
    system.at(3300, [&] { connect_central(); });
    // This update of 80 after reconnecting is the value that must not arrive.
    system.send_at(
        3700, ble::service_request(1, ble::ServiceCommand::Update, ble::service_data({{0, {80}}})));
    std::vector<simnwp::BleValueReceived> after_reconnect;
    system.at(3900, [&] { after_reconnect = simnwp::ble_central_take_values(); });
    system.run(4000);

    // GetStatus before Init: reset, pairing unknown, no address.
    const auto statuses = system.system(ble::Command::GetStatus);
    ASSERT_EQ(statuses.size(), 1u);
    const auto first_status = ble::parse_status(statuses[0].frame.data);
    ASSERT_TRUE(first_status);
    EXPECT_EQ(first_status->state, 0);
    EXPECT_EQ(first_status->pairing, 0);
    // All 18 address bytes are zero while no central is connected.
    EXPECT_EQ(first_status->raw_address, std::vector<uint8_t>(18, 0));
    // The Init response is the request itself, turned round.
    const auto inits = system.system(ble::Command::Init);
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0].frame.frame_type, 2);
    EXPECT_TRUE(inits[0].frame.result);

    ASSERT_TRUE(advert);
    // 0x80 is the undirected advertisement; when directed at a bonded central the type is 0x84.
    EXPECT_EQ(advert->adv_type, 0x80);
    const std::vector<uint8_t> expected_advert = {
        0x02, 0x01, 0x06, 0x03, 0x19, 0x80, 0x08, 0x03, 0xFF, 0xFF, 0xFF, 0x03, 0x02,
        0x8A, 0x30, 0x09, 0x09, 'T',  'A',  'V',  'O',  ' ',  'H',  'u',  'b'};
    // The advertisement is compared whole, byte for byte, including the name at its end.
    EXPECT_EQ(advert->data, expected_advert);

    EXPECT_EQ(service_uuids(early), (std::vector<std::string>{"1800", "1801", "180a", "180f"}));
    EXPECT_EQ(service_uuids(full),
              (std::vector<std::string>{
                  "1800", "1801", "180a", "180f", "6e400001-b5a3-f393-e0a9-e50e24dcca9e",
                  "0000ffe0-0000-1000-8000-00805f9b34fb", "af569d00-716a-452d-be64-66e465766c29"}));
    EXPECT_EQ(read_error, 0);
    EXPECT_EQ(serial, bytes_of("K40-0001"));
    // Each of the five services answered its Init, and the first answer reports success.
    for (uint16_t index = 0; index < 5; ++index) {
        const auto answers = system.service(index, 2);
        ASSERT_FALSE(answers.empty()) << index;
        EXPECT_TRUE(answers[0].frame.result) << index;
    }

    // Connection notices: connected with the central's address, then disconnected with zeros.
    const auto notices = system.system(ble::Command::SetStatus);
    ASSERT_GE(notices.size(), 2u);
    const auto up = ble::parse_status(notices[0].frame.data);
    const auto down = ble::parse_status(notices[1].frame.data);
    // State 4 comes with a connection and state 3 after the disconnection; state 3 is also what
    // GetStatus reports after Enable with no central.
    EXPECT_EQ(up->state, 4);
    EXPECT_EQ(up->address, kCentralAddress);
    EXPECT_EQ(down->state, 3);
    EXPECT_EQ(down->raw_address, std::vector<uint8_t>(18, 0));

    // These are the link parameters the central sees once the connection set-up has finished.
    EXPECT_EQ(connected_state.mtu, 240);
    EXPECT_EQ(connected_state.interval_units, 8);
    EXPECT_EQ(connected_state.phy, 2);
    EXPECT_EQ(connected_state.data_length, 251);

    std::vector<std::vector<uint8_t>> notified, indicated;
    for (const auto& v : values) {
        if (v.handle == battery->value_handle && !v.indication)
            notified.push_back(v.data);
        if (v.handle == uart_tx->value_handle && v.indication)
            indicated.push_back(v.data);
    }
    EXPECT_EQ(notified, (std::vector<std::vector<uint8_t>>{{78}, {79}}));
    ASSERT_EQ(indicated.size(), 3u);
    EXPECT_EQ(indicated[0].size(), 237u);
    EXPECT_EQ(indicated[1].size(), 237u);
    // The 500 bytes are split at 237 per indication: 237 + 237 + 26.
    EXPECT_EQ(indicated[2].size(), 26u);

    // The central's 237 bytes reached the host; its acknowledgement answered the write.
    const auto reports = system.service(2, 1);
    ASSERT_EQ(reports.size(), 1u);
    const auto entries = ble::parse_service_data(reports[0].frame.data);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].first, 0);
    EXPECT_EQ((*entries)[0].second, long_write);
    // The write to the RX handle succeeded because the test's handler acknowledged the report.
    const auto answered = std::find_if(writes.begin(), writes.end(), [&](const auto& w) {
        return w.handle == uart_rx->value_handle;
    });
    ASSERT_NE(answered, writes.end());
    EXPECT_EQ(answered->error, 0);

    EXPECT_TRUE(after_reconnect.empty());
}

// --- Connections that cannot be used ----------------------------------------------------------

TEST(BleSystemTest, UnconfirmedIndicationDropsTheConnectionAndAdvertisingResumes) {
    BleSystem system;
    system.bring_up(1000);
    system.send_at(1100, ble::service_request(4, ble::ServiceCommand::Init,
                                              ble::service_data({{0, {0, 0, 0, 0}}})));
    system.at(1200, [&] {
        simnwp::BleCentralOptions options;
        // With confirmations off, the central receives the indication but never confirms it.
        options.confirm_indications = false;
        simnwp::ble_central_set_options(options);
        connect_central();
    });
    system.at(2200, [&] {
        const auto db = simnwp::ble_central_discover();
        // Writing 0x02 0x00 subscribes service 4's characteristic to indications, so the update at
        // 2400 goes out as one.
        write(find_char(db, "af569d01-716a-452d-be64-66e465766c29")->cccd_handle, {0x02, 0x00});
    });
    system.send_at(2400, ble::service_request(4, ble::ServiceCommand::Update,
                                              ble::service_data({{0, {1, 2, 3, 4}}})));
    std::optional<simnwp::BleAdvertisement> before, after;
    // At 3000 the connection is still up, so no advertisement is seen; by 3600 it has been
    // dropped.
    system.at(3000, [&] { before = simnwp::ble_central_scan(); });
    system.at(3600, [&] { after = simnwp::ble_central_scan(); });
    system.run(3700);

    // Sent once, never confirmed: a second later the link is gone and the device advertises.
    const auto values = simnwp::ble_central_take_values();
    EXPECT_FALSE(before);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->adv_type, 0x80);
    EXPECT_FALSE(simnwp::ble_central_state().connected);
    const auto notices = system.system(ble::Command::SetStatus);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(ble::parse_status(notices[1].frame.data)->state, 3);
    // The disconnect notice comes at least a second after the indication at 2400: 2400 + 1000 =
    // 3400.
    EXPECT_GE(notices[1].at_ms, 3400u);
}

TEST(BleSystemTest, ConnectionWhoseSetUpFailsIsDropped) {
    BleSystem system;
    system.bring_up(1000);
    system.at(1200, [&] {
        simnwp::BleCentralOptions options;
        // The central refuses the device's requests, so the MTU request fails and the connection
        // ends.
        options.accept_requests = false;
        simnwp::ble_central_set_options(options);
        connect_central();
    });
    std::optional<simnwp::BleAdvertisement> after;
    system.at(1700, [&] { after = simnwp::ble_central_scan(); });
    system.run(1800);

    const std::string log = Device::log();
    // The failure must be logged exactly once.
    EXPECT_EQ(occurrences(log, "MTU request cmd failed with error code = 0x00004e0e"), 1u) << log;
    EXPECT_FALSE(simnwp::ble_central_state().connected);
    ASSERT_TRUE(after);
    const auto notices = system.system(ble::Command::SetStatus);
    ASSERT_EQ(notices.size(), 2u);
    // A connected notice is still sent before the drop, followed by state 3.
    EXPECT_EQ(ble::parse_status(notices[0].frame.data)->state, 4);
    EXPECT_EQ(ble::parse_status(notices[1].frame.data)->state, 3);
}

TEST(BleSystemTest, WritesBeyondTheCapacityAreRefusedAndSubscriptionsRunNothing) {
    BleSystem system;
    system.bring_up(1000);
    system.send_at(1100, ble::service_request(3, ble::ServiceCommand::Init,
                                              ble::service_data({{0, {1}}, {1, {2}}})));
    system.at(1200, [&] { connect_central(); });
    const simnwp::BleCharacteristicInfo* rx = nullptr;
    const simnwp::BleCharacteristicInfo* tx = nullptr;
    std::vector<simnwp::BleServiceInfo> db;
    system.at(2000, [&] {
        db = simnwp::ble_central_discover();
        rx = find_char(db, "0000ffe2-0000-1000-8000-00805f9b34fb");
        tx = find_char(db, "0000ffe1-0000-1000-8000-00805f9b34fb");
        // 101 bytes is one more than the characteristic's capacity of 100 and is refused with
        // 0x0D, the ATT error for an invalid value length. The 100-byte write that follows is
        // accepted.
        write(rx->value_handle, std::vector<uint8_t>(101, 0x11));
    });
    system.at(2200, [&] { write(rx->value_handle, std::vector<uint8_t>(100, 0x22)); });
    // Subscribing to TX succeeds but must not produce any report to the host.
    system.at(2400, [&] { write(tx->cccd_handle, {0x01, 0x00}); });
    std::vector<simnwp::BleWriteResult> results;
    system.at(2600, [&] { results = simnwp::ble_central_take_write_results(); });
    system.run(2700);

    // The results come in the order of the three writes.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].error, 0x0D);
    EXPECT_EQ(results[1].error, 0);
    EXPECT_EQ(results[2].error, 0);
    // One report: the 100 bytes; the refused write and the subscription produced none.
    const auto reports = system.service(3, 1);
    ASSERT_EQ(reports.size(), 1u);
    const auto entries = ble::parse_service_data(reports[0].frame.data);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].second, std::vector<uint8_t>(100, 0x22));
}

TEST(BleSystemTest, DisableStopsTheWorkerAndEnableStartsItAgain) {
    BleSystem system;
    system.bring_up(1000);
    system.send_at(1200, ble::system_request(ble::Command::Disable));
    std::optional<simnwp::BleAdvertisement> disabled, enabled;
    // Between Disable and Enable nothing is advertised.
    system.at(1300, [&] { disabled = simnwp::ble_central_scan(); });
    system.send_at(1400, ble::system_request(ble::Command::Enable));
    system.send_at(1500, ble::system_request(ble::Command::GetStatus));
    system.at(1600, [&] {
        enabled = simnwp::ble_central_scan();
        connect_central();
    });
    system.run(2000);

    EXPECT_FALSE(disabled);
    ASSERT_TRUE(enabled);
    EXPECT_EQ(ble::parse_status(system.system(ble::Command::GetStatus)[0].frame.data)->state, 3);
    EXPECT_TRUE(simnwp::ble_central_state().connected);
    // Disable stopped the worker once, and Enable started it again without a second stop.
    EXPECT_EQ(occurrences(Device::log(), "[BleWorker] \x1b[0mBLE Stopped\r\n"), 1u);
}

// --- Names -------------------------------------------------------------------------------------

std::string advertised_name(const simnwp::BleAdvertisement& advert) {
    // The name starts at byte 17 of the advertisement; shorter data has no name and yields an
    // empty string.
    if (advert.data.size() < 17)
        return "";
    return {advert.data.begin() + 17, advert.data.end()};
}

TEST(BleSystemTest, NamesOfFourteenAreWholeLongerOnesCut) {
    BleSystem system;
    system.bring_up(1000);
    system.send_at(1200,
                   ble::system_request(ble::Command::SetDeviceName, bytes_of("Kitchen Hub 14")));
    std::optional<simnwp::BleAdvertisement> fourteen, fifteen;
    system.at(1300, [&] { fourteen = simnwp::ble_central_scan(); });
    system.send_at(1400,
                   ble::system_request(ble::Command::SetDeviceName, bytes_of("Kitchen Hub 015")));
    system.at(1500, [&] { fifteen = simnwp::ble_central_scan(); });
    system.run(1600);

    ASSERT_TRUE(fourteen && fifteen);
    EXPECT_EQ(advertised_name(*fourteen), "Kitchen Hub 14");
    // Byte 15 holds the name's length plus one: 14 + 1 = 15.
    EXPECT_EQ(fourteen->data[15], 15);
    // Fifteen characters do not fit. The first 11 plus "..." make 14, and 17 + 14 fills the
    // advertisement to 31 bytes.
    EXPECT_EQ(advertised_name(*fifteen), "Kitchen Hub...");
    EXPECT_EQ(fifteen->data.size(), 31u);
    // Both SetDeviceName requests are answered.
    EXPECT_EQ(system.system(ble::Command::SetDeviceName).size(), 2u);
}

// --- Bonding -----------------------------------------------------------------------------------

std::string hex_spaced(const uint8_t* bytes, size_t size) {
    std::string text;
    // Three characters per byte plus the terminating zero fill the 4-byte buffer.
    char byte[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, "%02X ", bytes[i]);
        text += byte;
    }
    return text;
}

std::string hex_plain(const uint8_t* bytes, size_t size, bool upper) {
    std::string text;
    // Two hex digits plus the terminating zero.
    char byte[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, upper ? "%02X" : "%02x", bytes[i]);
        text += byte;
    }
    return text;
}

// No form of a key's bytes appears in the log.
void expect_not_logged(const std::string& log, const uint8_t* key, size_t size, const char* what) {
    for (const std::string& form :
         {hex_spaced(key, size), hex_plain(key, size, true), hex_plain(key, size, false)}) {
        // Only the first 18 characters of each form are searched. That is 6 bytes in the spaced
        // form and 9 bytes in the plain forms, or the whole plain form of the 8-byte random number
        // (16 characters).
        EXPECT_EQ(log.find(form.substr(0, 3 * 6)), std::string::npos) << what;
    }
}

TEST(BleSystemTest, BondedCentralReconnectsFromAPrivateAddressUntilForgotten) {
    BleSystem system;
    // Probes are taken at 1000 (before Init at 1100), at 2000 (after pairing at 1500) and at 3650
    // (after ForgetPairing at 3500). The expected lengths are 0, 116 and 0.
    bond_probes = {{1000, 0}, {2000, 0}, {3650, 0}};
    system.bring_up(1100);
    system.at(1200, [&] { connect_central(); });
    system.at(1500, [&] {
        std::string error;
        EXPECT_TRUE(simnwp::ble_central_pair(&error)) << error;
    });
    system.send_at(2050, ble::system_request(ble::Command::GetStatus));
    system.at(2100, [&] {
        std::string error;
        EXPECT_TRUE(simnwp::ble_central_disconnect(&error)) << error;
    });
    std::optional<simnwp::BleAdvertisement> directed, undirected;
    simnwp::BleCentralState reconnected;
    // With the bond in place the device advertises directed at the central, which then connects
    // again.
    system.at(2400, [&] {
        directed = simnwp::ble_central_scan();
        connect_central();
    });
    // The worker's pause before the PHY request delays the link's encryption a little.
    system.at(3400, [&] { reconnected = simnwp::ble_central_state(); });
    system.send_at(3500, ble::system_request(ble::Command::ForgetPairing));
    system.send_at(3600, ble::system_request(ble::Command::GetStatus));
    system.at(3700, [&] {
        std::string error;
        EXPECT_TRUE(simnwp::ble_central_disconnect(&error)) << error;
    });
    system.at(4000, [&] { undirected = simnwp::ble_central_scan(); });
    system.run(4100);

    EXPECT_EQ(bond_probes[0].length, 0u);
    EXPECT_EQ(bond_probes[1].length, 116u);
    EXPECT_EQ(bond_probes[2].length, 0u);
    const auto statuses = system.system(ble::Command::GetStatus);
    ASSERT_EQ(statuses.size(), 2u);
    // Pairing is 2 while the bond exists and 1 after it is forgotten; the first test sees 0 before
    // Init.
    EXPECT_EQ(ble::parse_status(statuses[0].frame.data)->pairing, 2);
    EXPECT_EQ(ble::parse_status(statuses[1].frame.data)->pairing, 1);

    // Directed at the bonded central's identity; it comes back from a resolvable address and is
    // recognised by it.
    ASSERT_TRUE(directed);
    // 0x84 is the directed advertisement, sent from own address type 3 to the central's identity.
    // Its source is a resolvable address that matches the device's IRK.
    EXPECT_EQ(directed->adv_type, 0x84);
    EXPECT_EQ(directed->own_addr_type, 3);
    const simnwp::BleCentralKeys keys = simnwp::ble_central_keys();
    EXPECT_TRUE(keys.bonded);
    EXPECT_EQ(directed->direct_addr, keys.own_identity);
    EXPECT_TRUE(simnwp::ble_rpa_matches(keys.peripheral_irk, directed->address));
    EXPECT_TRUE(reconnected.connected);
    EXPECT_TRUE(reconnected.encrypted);
    // The central came back from a private address that resolves with its own IRK, yet the notice
    // below still carries its identity address.
    EXPECT_TRUE(simnwp::ble_rpa_matches(keys.own_irk, reconnected.own_address));
    const auto notices = system.system(ble::Command::SetStatus);
    ASSERT_GE(notices.size(), 3u);
    EXPECT_EQ(ble::parse_status(notices[2].frame.data)->address, kCentralAddress);
    const std::string log = Device::log();
    EXPECT_EQ(occurrences(log, "[BleWorker] \x1b[0mPaired device\r\n"), 1u) << log;
    // Two saves and one removal of security data are expected over the whole run.
    EXPECT_EQ(occurrences(log, "[BleWorker] \x1b[0mSecurity data saved\r\n"), 2u);
    EXPECT_EQ(occurrences(log, "[BleWorker] \x1b[0mSecurity data removed\r\n"), 1u);

    // Forgotten: advertising for anyone again.
    ASSERT_TRUE(undirected);
    EXPECT_EQ(undirected->adv_type, 0x80);
    EXPECT_EQ(undirected->own_addr_type, 0);

    // The key log shows addresses, never keys or random numbers.
    EXPECT_NE(log.find("[BleSecurity] \x1b[0mPrivacy:\r\n"), std::string::npos);
    expect_not_logged(log, keys.ltk.data(), 16, "LTK");
    expect_not_logged(log, keys.own_irk.data(), 16, "central IRK");
    expect_not_logged(log, keys.peripheral_irk.data(), 16, "local IRK");
    expect_not_logged(log, keys.rand.data(), 8, "random number");
}

TEST(BleSystemTest, BondRecordOfAnotherSizeIsIgnored) {
    BleSystem system;
    // This is one byte short of the 116 the security code expects. The record is rejected with a
    // log line, and the device then behaves as unbonded.
    stored_record_length = 115;
    system.bring_up(1100);
    system.send_at(1200, ble::system_request(ble::Command::GetStatus));
    std::optional<simnwp::BleAdvertisement> advert;
    system.at(1300, [&] { advert = simnwp::ble_central_scan(); });
    system.run(1400);

    EXPECT_EQ(occurrences(Device::log(), "[BleSecurity] \x1b[0mWrong entity size 115 != 116\r\n"),
              1u);
    const auto statuses = system.system(ble::Command::GetStatus);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(ble::parse_status(statuses[0].frame.data)->pairing, 1);
    ASSERT_TRUE(advert);
    EXPECT_EQ(advert->adv_type, 0x80);
}

// Whatever the storage holds under the bond's key, Init and Enable complete and a central can
// connect.
class BleBondRecordTest : public ::testing::TestWithParam<size_t> {};

// The lengths surround 116, the size at which a bond record is accepted, plus very short and very
// long records. In every case the device must answer Init and Enable and reach state 3.
TEST_P(BleBondRecordTest, AnyStoredRecordLetsTheWorkerStart) {
    BleSystem system;
    stored_record_length = GetParam();
    system.bring_up(1100);
    system.send_at(1300, ble::system_request(ble::Command::GetStatus));
    system.run(1400);

    EXPECT_EQ(system.system(ble::Command::Init).size(), 1u);
    EXPECT_EQ(system.system(ble::Command::Enable).size(), 1u);
    const auto statuses = system.system(ble::Command::GetStatus);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(ble::parse_status(statuses[0].frame.data)->state, 3);
}

INSTANTIATE_TEST_SUITE_P(Lengths, BleBondRecordTest,
                         ::testing::Values(1, 80, 115, 116, 117, 500, 4092));

// --- Link contract ---------------------------------------------------------------------------

TEST(BleSystemTest, SecondSystemFrameIsLostWhileTheFirstTakesLongerThan100Ms) {
    BleSystem system;
    // The host holds the chip's transmitter: the first answer waits in the link's one frame in
    // flight, the second answer cannot be handed over, so its handler keeps the mailbox.
    system.at(1000, [&] { system.host().hold(true); });
    // Of these three requests, two are answered and one is logged as lost.
    system.send_at(1010, ble::system_request(ble::Command::GetStatus));
    system.send_at(1020, ble::system_request(ble::Command::GetStatus));
    system.send_at(1200, ble::system_request(ble::Command::GetStatus));
    // Releasing the transmitter at 1500 lets the held answers go out before the run ends at 2000.
    system.at(1500, [&] { system.host().hold(false); });
    system.run(2000);

    EXPECT_EQ(occurrences(Device::log(), "[BleSrv] \x1b[0mPacket lost!\r\n"), 1u) << Device::log();
    EXPECT_EQ(system.system(ble::Command::GetStatus).size(), 2u);
}

TEST(BleSystemTest, FramesOutsideTheContractAreNotActedOn) {
    BleSystem system;
    std::vector<std::vector<uint8_t>> bad;
    auto request = ble::system_request(ble::Command::GetStatus);
    bad.push_back({request.begin(), request.begin() + 11});  // shorter than a header
    auto zero_source = request;
    // Each copy breaks one header field: source 0, frame type 0, and byte 8 set to 3 for the
    // wrong_size case.
    zero_source[0] = 0;
    bad.push_back(zero_source);
    auto zero_type = request;
    zero_type[1] = 0;
    bad.push_back(zero_type);
    auto wrong_size = request;
    wrong_size[8] = 3;
    bad.push_back(wrong_size);
    // Command values 0, 5, 8 and 255 are used as outside the system command set.
    for (uint8_t command : {0, 5, 8, 255})
        bad.push_back(ble::system_request(static_cast<ble::Command>(command)));
    // Indices 5 and above fall beyond the five services, 0 to 4.
    for (uint16_t index : {5, 6, 0xFFFF}) {
        bad.push_back(
            ble::service_request(index, ble::ServiceCommand::Init, ble::service_data({{0, {1}}})));
    }
    bad.push_back(ble::service_request(1, ble::ServiceCommand::Run, {}));
    bad.push_back(ble::service_request(1, static_cast<ble::ServiceCommand>(4), {}));
    bad.push_back(std::vector<uint8_t>(500, 0x01));  // too long
    // Enable before Init: no worker yet.
    bad.push_back(ble::system_request(ble::Command::Enable));
    // Frames go out 10 ms apart starting at 1010, and the run lasts 500 ms past the last one.
    uint64_t at = 1000;
    for (const auto& frame : bad)
        system.send_at(at += 10, frame);
    system.run(at + 500);
    // Nothing answered, nothing crashed.
    EXPECT_EQ(system.system(ble::Command::GetStatus).size(), 0u);
    EXPECT_EQ(system.system(ble::Command::Enable).size(), 0u);
    for (uint16_t index = 0; index < 5; ++index)
        EXPECT_TRUE(system.service(index, 2).empty());
}

TEST(BleSystemTest, ServiceDataBeyondTheServiceIsRefusedAndNotStored) {
    BleSystem system;
    system.bring_up(1000);
    // Index 2 beyond the battery service, a level of two bytes, an entry running past the end.
    system.send_at(1200, ble::service_request(1, ble::ServiceCommand::Init,
                                              ble::service_data({{0, {10}}, {2, {1}}})));
    system.send_at(1300, ble::service_request(1, ble::ServiceCommand::Init,
                                              ble::service_data({{0, {10, 11}}})));
    system.send_at(1400, ble::service_request(1, ble::ServiceCommand::Init,
                                              std::vector<uint8_t>{2, 0, 1, 42}));
    // Registered by the first good Init; a failed Update in between; Init again keeps the handles.
    system.send_at(
        1450, ble::service_request(1, ble::ServiceCommand::Init, ble::service_data({{0, {20}}})));
    system.send_at(
        1470, ble::service_request(1, ble::ServiceCommand::Update, ble::service_data({{9, {1}}})));
    system.send_at(
        1500, ble::service_request(1, ble::ServiceCommand::Init, ble::service_data({{0, {33}}})));
    // A second Init keeps the first worker.
    system.send_at(1600, ble::system_request(ble::Command::Init));
    std::vector<uint8_t> level;
    system.at(1700, [&] { connect_central(); });
    system.at(2000, [&] {
        const auto db = simnwp::ble_central_discover();
        uint8_t error = 0;
        simnwp::ble_central_read(find_char(db, "2a19")->value_handle, &level, &error);
    });
    system.run(2100);

    const auto answers = system.service(1, 2);
    // There are six answers, in request order: the three bad Inits, the good Init at 1450, the
    // Update with entry 9 and the Init at 1500. Only the fourth and the sixth succeed.
    ASSERT_EQ(answers.size(), 6u);
    for (size_t i : {0, 1, 2, 4}) {
        EXPECT_FALSE(answers[i].frame.result) << i;
        EXPECT_EQ(std::string(answers[i].frame.data.begin(), answers[i].frame.data.end()),
                  "Failed to parse service data");
    }
    EXPECT_TRUE(answers[3].frame.result);
    EXPECT_TRUE(answers[5].frame.result);
    // The central reads the value from the last good Init.
    EXPECT_EQ(level, std::vector<uint8_t>{33});
    const auto inits = system.system(ble::Command::Init);
    ASSERT_EQ(inits.size(), 2u);
    EXPECT_TRUE(inits[0].frame.result);
    // The repeated system Init is answered with failure.
    EXPECT_FALSE(inits[1].frame.result);
}

TEST(BleSystemTest, CentralWritesOfAnyLengthToAnyHandleKeepTheWorkerRunning) {
    BleSystem system;
    system.bring_up(1000);
    system.send_at(1100, ble::service_request(3, ble::ServiceCommand::Init,
                                              ble::service_data({{0, {1}}, {1, {2}}})));
    system.at(1200, [&] { connect_central(); });
    std::vector<simnwp::BleWriteResult> results;
    uint16_t hm10_rx = 0;
    system.at(1600, [&] {
        hm10_rx = find_char(simnwp::ble_central_discover(), "0000ffe2-0000-1000-8000-00805f9b34fb")
                      ->value_handle;
    });
    // Every handle up to past the last, each length in steps; one request in flight at a time.
    const std::vector<size_t> lengths = {0, 1, 100, 101, 237, 238, 512, 513, 600};
    // The writes go 120 ms apart from 1700, so results are taken at 1700 + 180 × 120 = 23300.
    uint64_t at = 1700;
    for (uint16_t handle = 1; handle <= 20; ++handle) {
        for (size_t length : lengths) {
            // handle and length are captured by value because the loop variables are gone by the
            // time the action runs.
            system.at(at, [handle, length] {
                std::string error;
                simnwp::ble_central_write(handle, std::vector<uint8_t>(length, 0xEE), true, &error);
            });
            at += 120;
        }
    }
    system.at(at, [&] { results = simnwp::ble_central_take_write_results(); });
    system.run(at + 100);

    EXPECT_FALSE(results.empty());
    for (const auto& r : results) {
        // On the RX characteristic only success or the length error is allowed; other handles may
        // answer with any error.
        if (r.handle == hm10_rx) {
            EXPECT_TRUE(r.error == 0 || r.error == 0x0D);
        }
    }
    // Over the capacity of 100: refused with an error, never reported to the host.
    for (const auto& report : system.service(3, 1)) {
        const auto entries = ble::parse_service_data(report.frame.data);
        ASSERT_TRUE(entries);
        for (const auto& entry : *entries)
            EXPECT_LE(entry.second.size(), 100u);
    }
    // The worker survived every write, with the central still connected.
    EXPECT_EQ(simnwp::ble_central_state().connected, true);
}

}  // namespace
