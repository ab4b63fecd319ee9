// The Matter platform layer on the device in virtual time: the stack's event loop, lock and
// timers on the kernel, the Wi-Fi service's states turned into the stack's events, UDP on lwIP
// with a peer on the air, the clock and the log sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "air_peer.h"
#include "chip/device_layer/connectivity_manager.h"
#include "chip/device_layer/device_layer.h"
#include "chip/device_layer/diagnostic_data_provider.h"
#include "chip/device_layer/platform_manager.h"
#include "chip/support/logging.h"
#include "chip/system/clock.h"
#include "k40host/wifi.h"
#include "kiro/core/kernel.h"
#include "matter_stack_run.h"
#include "platform_manager_impl.h"
#include "sim/nwp/nwp_world.h"

namespace {

using namespace matter_platform_test;
using chip::DeviceLayer::ChipDeviceEvent;
using chip::DeviceLayer::PlatformManagerImpl;
using chip::DeviceLayer::PlatformMgr;
using chip::DeviceLayer::SystemLayer;
using chip::System::Clock::Timeout;
using k40test::Device;
namespace DeviceEventType = chip::DeviceLayer::DeviceEventType;

// Counts overlapping matches too, since each search resumes one character after the previous hit.
size_t occurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// The recorded tags, in the order they were recorded.
std::vector<uintptr_t> tags(const std::vector<Seen>& list) {
    std::vector<uintptr_t> out;
    for (const Seen& s : list)
        out.push_back(s.what);
    return out;
}

// The first record with tag `what`, or nullptr if there is none.
const Seen* find_tag(const std::vector<Seen>& list, uintptr_t what) {
    auto it =
        std::find_if(list.begin(), list.end(), [what](const Seen& s) { return s.what == what; });
    return it == list.end() ? nullptr : &*it;
}

// Sleeps until the absolute kernel tick `tick`. It returns at once if that tick has already
// passed.
void wait_until_tick(uint32_t tick) {
    const uint32_t now = kiro_get_tick();
    if (tick > now)
        kiro_delay_ms(tick - now);
}

// Times on the loop are exact to the one-tick resolution (a thread may hold the core meanwhile).
::testing::AssertionResult within_a_tick(uint32_t tick, uint32_t expected) {
    // Accepts the expected tick or the one after it.
    if (tick == expected || tick == expected + 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at " << tick << ", expected " << expected;
}

// ScheduleWork callback: records its integer argument as the tag.
void record_work(intptr_t arg) {
    record(static_cast<uintptr_t>(arg));
}

// Timer callback: records the context pointer as the tag. Timers are told apart by the pair of
// this callback and that pointer.
void record_timer(chip::System::Layer*, void* context) {
    record(reinterpret_cast<uintptr_t>(context));
}

// Encodes a small integer tag as a callback context pointer.
void* tag(uintptr_t value) {
    return reinterpret_cast<void*>(value);
}

// --- Events and the stack lock ------------------------------------------------------------------

constexpr uintptr_t kPosterBefore = 1000;
// Tags outside the work items' 1..6, so the poster's own records stand apart.
constexpr uintptr_t kSecondLoopReturned = 1001;

// Runs off the Matter thread. Works 1 to 5 are posted together right after the kPosterBefore
// record, and work 6 follows 50 ms later.
void post_work_from_outside() {
    kiro_delay_ms(100);
    record(kPosterBefore);
    for (intptr_t i = 1; i <= 5; ++i)
        EXPECT_EQ(PlatformMgr().ScheduleWork(record_work, i), CHIP_NO_ERROR);
    kiro_delay_ms(50);
    EXPECT_EQ(PlatformMgr().ScheduleWork(record_work, 6), CHIP_NO_ERROR);
    // The loop runs already: this call waits for the lock, logs and returns.
    PlatformMgr().RunEventLoop();
    record(kSecondLoopReturned);
}

// Eight records are expected: kPosterBefore, works 1 to 6 and kSecondLoopReturned.
TEST(MatterPlatformTest, WorkPostedFromAnotherThreadRunsOnTheLoopInOrderUnderTheLock) {
    MatterStackRun run({.on_stack = nullptr, .poster = post_work_from_outside});
    run.run(1000);

    const auto list = seen();
    // The second loop returns as soon as the poster gets the lock, which may be before the loop
    // has taken the last event.
    ASSERT_EQ(list.size(), 8u) << Device::log();
    std::vector<uintptr_t> loop_order;
    for (const Seen& s : list) {
        if (s.on_matter_thread)
            loop_order.push_back(s.what);
    }
    EXPECT_EQ(loop_order, (std::vector<uintptr_t>{1, 2, 3, 4, 5, 6}));
    const Seen* returned = find_tag(list, kSecondLoopReturned);
    ASSERT_NE(returned, nullptr);
    // The second RunEventLoop returns at about the time work 6 was posted, 50 ms after the first
    // record.
    EXPECT_TRUE(within_a_tick(returned->tick, list[0].tick + 50)) << returned->tick;
    // list[0] is kPosterBefore, recorded just before works 1 to 5 were posted.
    const uint32_t posted_at = list[0].tick;
    EXPECT_FALSE(list[0].on_matter_thread);
    EXPECT_FALSE(list[0].stack_locked);
    for (uintptr_t work = 1; work <= 6; ++work) {
        const Seen* s = find_tag(list, work);
        ASSERT_NE(s, nullptr) << work;
        EXPECT_TRUE(s->stack_locked) << work;
        EXPECT_TRUE(within_a_tick(s->tick, posted_at + (work == 6 ? 50 : 0))) << work;
    }
    // The refused second RunEventLoop must log its error exactly once.
    EXPECT_EQ(occurrences(Device::log(),
                          "Error trying to run the event loop while it is already running"),
              1u);
}

// --- Timers -------------------------------------------------------------------------------------

enum TimerTag : uintptr_t { kA = 1, kB, kC, kD, kE, kWork, kPosterArms };

// Each default is the opposite of what the test expects, so a set-up that never ran fails every
// check.
struct TimerSetUp {
    CHIP_ERROR extend_shorter = CHIP_ERROR_INTERNAL;
    CHIP_ERROR extend_zero = CHIP_NO_ERROR;
    Timeout remaining_c{};
    bool b_active = true;
    CHIP_ERROR schedule = CHIP_ERROR_INTERNAL;
};
TimerSetUp timer_set_up;

// A is restarted from 300 to 100 ms, so it fires once, at 100. B is cancelled before it fires. For
// C, an extend to 100 ms (shorter than its 250) succeeds but leaves 250 remaining, and an extend
// to zero is refused. D is extended from 150 to 350 ms. The scheduled work runs at once on the
// loop.
void start_timers() {
    auto& layer = SystemLayer();
    EXPECT_EQ(layer.StartTimer(Timeout(300), record_timer, tag(kA)), CHIP_NO_ERROR);
    EXPECT_EQ(layer.StartTimer(Timeout(100), record_timer, tag(kA)), CHIP_NO_ERROR);
    EXPECT_EQ(layer.StartTimer(Timeout(200), record_timer, tag(kB)), CHIP_NO_ERROR);
    layer.CancelTimer(record_timer, tag(kB));
    timer_set_up.b_active = layer.IsTimerActive(record_timer, tag(kB));
    EXPECT_EQ(layer.StartTimer(Timeout(250), record_timer, tag(kC)), CHIP_NO_ERROR);
    timer_set_up.extend_shorter = layer.ExtendTimerTo(Timeout(100), record_timer, tag(kC));
    timer_set_up.extend_zero = layer.ExtendTimerTo(Timeout(0), record_timer, tag(kC));
    timer_set_up.remaining_c = layer.GetRemainingTime(record_timer, tag(kC));
    EXPECT_EQ(layer.StartTimer(Timeout(150), record_timer, tag(kD)), CHIP_NO_ERROR);
    EXPECT_EQ(layer.ExtendTimerTo(Timeout(350), record_timer, tag(kD)), CHIP_NO_ERROR);
    timer_set_up.schedule = layer.ScheduleWork(record_timer, tag(kWork));
}

// Off the loop, with the loop asleep until the hourly timer: the no-op event must wake it.
void arm_timer_from_outside() {
    kiro_delay_ms(500);
    // The stack lock is held while arming from this thread, as required for calls off the Matter
    // thread.
    PlatformMgr().LockChipStack();
    record(kPosterArms);
    EXPECT_EQ(SystemLayer().StartTimer(Timeout(20), record_timer, tag(kE)), CHIP_NO_ERROR);
    PlatformMgr().UnlockChipStack();
}

// Expected firing order: the work at t0, A at +100, C at +250, D at +350, then E 20 ms after the
// poster armed it (the poster arms at about 500 ms).
TEST(MatterPlatformTest, TimersFireAtTheirDeadlinesRestartExtendAndCancel) {
    MatterStackRun run({.on_stack = start_timers, .poster = arm_timer_from_outside});
    run.run(2000);

    EXPECT_FALSE(timer_set_up.b_active);
    EXPECT_EQ(timer_set_up.extend_shorter, CHIP_NO_ERROR);
    EXPECT_EQ(timer_set_up.extend_zero, CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(timer_set_up.remaining_c, Timeout(250));
    EXPECT_EQ(timer_set_up.schedule, CHIP_NO_ERROR);

    const auto list = seen();
    EXPECT_EQ(tags(list), (std::vector<uintptr_t>{kWork, kA, kC, kD, kPosterArms, kE}))
        << Device::log();
    // t0 is the tick at which the on_stack set-up ran.
    const uint32_t t0 = MatterStackRun::set_up_tick();
    const Seen* armed = find_tag(list, kPosterArms);
    ASSERT_NE(armed, nullptr);
    struct Expected {
        uintptr_t what;
        uint32_t tick;
    };
    for (const Expected& e : {Expected{kWork, t0}, Expected{kA, t0 + 100}, Expected{kC, t0 + 250},
                              Expected{kD, t0 + 350}, Expected{kE, armed->tick + 20}}) {
        const Seen* s = find_tag(list, e.what);
        ASSERT_NE(s, nullptr) << e.what;
        EXPECT_TRUE(within_a_tick(s->tick, e.tick)) << e.what;
        EXPECT_TRUE(s->on_matter_thread) << e.what;
        EXPECT_TRUE(s->stack_locked) << e.what;
    }
}

// Every node of the pool due at once: one pass runs them all; the zero-delay timer the first
// callback starts runs in the next pass, after the work it posted.
constexpr uintptr_t kLate = 100;
constexpr uintptr_t kPostedBetween = 200;

// `late` and `overflow` start opposite to their expected values, so a callback or set-up that
// never ran shows up as a failure.
struct PoolSetUp {
    std::array<CHIP_ERROR, 32> starts{};
    CHIP_ERROR overflow = CHIP_NO_ERROR;
    CHIP_ERROR work_overflow = CHIP_NO_ERROR;
    CHIP_ERROR late = CHIP_ERROR_INTERNAL;
};
PoolSetUp pool_set_up;

// Only the callback with tag 0 starts the zero-delay kLate timer and posts kPostedBetween, both
// from inside the pass that is running all 32 due timers.
void burst(chip::System::Layer* layer, void* context) {
    record(reinterpret_cast<uintptr_t>(context));
    if (context == tag(0)) {
        pool_set_up.late = layer->StartTimer(Timeout(0), record_timer, tag(kLate));
        (void)PlatformMgr().ScheduleWork(record_work, kPostedBetween);
    }
}

// With 32 timers started, a 33rd timer and a ScheduleWork are both expected to get
// CHIP_ERROR_NO_MEMORY.
void fill_the_pool() {
    // The whole pool for the test: the hourly timer gives its node back.
    SystemLayer().CancelTimer(PlatformManagerImpl::UpdateOperationalHours, nullptr);
    for (uintptr_t i = 0; i < 32; ++i)
        pool_set_up.starts[i] = SystemLayer().StartTimer(Timeout(100), burst, tag(i));
    pool_set_up.overflow = SystemLayer().StartTimer(Timeout(100), burst, tag(99));
    pool_set_up.work_overflow = SystemLayer().ScheduleWork(burst, tag(98));
}

TEST(MatterPlatformTest, AFullPoolOfDueTimersRunsInOnePassAndRefusesMore) {
    // The globals persist between tests, so they are reset before each run.
    pool_set_up = {};
    MatterStackRun run({.on_stack = fill_the_pool});
    run.run(1000);

    for (const CHIP_ERROR& start : pool_set_up.starts)
        EXPECT_EQ(start, CHIP_NO_ERROR);
    EXPECT_EQ(pool_set_up.overflow, CHIP_ERROR_NO_MEMORY);
    EXPECT_EQ(pool_set_up.work_overflow, CHIP_ERROR_NO_MEMORY);
    EXPECT_EQ(pool_set_up.late, CHIP_NO_ERROR);

    // Expected: tags 0 to 31 in start order, then the posted work, then kLate. All fall within a
    // tick of t0 + 100.
    std::vector<uintptr_t> expected;
    for (uintptr_t i = 0; i < 32; ++i)
        expected.push_back(i);
    expected.push_back(kPostedBetween);
    expected.push_back(kLate);
    const auto list = seen();
    EXPECT_EQ(tags(list), expected) << Device::log();
    for (const Seen& s : list)
        EXPECT_TRUE(within_a_tick(s.tick, MatterStackRun::set_up_tick() + 100)) << s.what;
}

// --- Wi-Fi states
// ---------------------------------------------------------------------------------

struct Change {
    // Compared as a whole, through the defaulted operator==, against expected sequences.
    uint16_t type;
    int a = 0;  // WiFi: result; Internet: IPv4; address: change type
    int b = 0;  // Internet: IPv6
    bool operator==(const Change&) const = default;
};

// Reduces each recorded device event to its type and the fields that matter for that type. Other
// types keep only the type.
std::vector<Change> public_changes() {
    std::vector<Change> out;
    for (const ChipDeviceEvent& e : events()) {
        switch (e.Type) {
            case DeviceEventType::kWiFiConnectivityChange:
                out.push_back({e.Type, e.WiFiConnectivityChange.Result});
                break;
            case DeviceEventType::kInternetConnectivityChange:
                out.push_back(
                    {e.Type, e.InternetConnectivityChange.IPv4, e.InternetConnectivityChange.IPv6});
                break;
            case DeviceEventType::kInterfaceIpAddressChanged:
                out.push_back({e.Type, static_cast<int>(e.InterfaceIpAddressChanged.Type)});
                break;
            default:
                out.push_back({e.Type});
        }
    }
    return out;
}

// The sequence for one gain (change = 1) or loss (change = -1): Wi-Fi result, Internet change with
// IPv4 0 and IPv6 = change, address change type 2 on gain or 3 on loss, then the DNS-SD restart.
std::vector<Change> four_events(int change) {
    return {{DeviceEventType::kWiFiConnectivityChange, change},
            {DeviceEventType::kInternetConnectivityChange, 0, change},
            {DeviceEventType::kInterfaceIpAddressChanged, change > 0 ? 2 : 3},
            {DeviceEventType::kDnssdRestartNeeded}};
}

// Samples the station state at 8000 ms (after the connect at 1000) and at 16000 ms (after beacons
// are lost at 10000). The expected records are 1, then 0.
void check_station_state() {
    wait_until_tick(8000);
    record(chip::DeviceLayer::ConnectivityMgr().IsWiFiStationConnected() ? 1 : 0);
    wait_until_tick(16000);
    record(chip::DeviceLayer::ConnectivityMgr().IsWiFiStationConnected() ? 1 : 0);
}

TEST(MatterPlatformTest, WifiStatesBecomeTheStacksConnectivityEventsInOrder) {
    MatterStackRun run({.poster = check_station_state, .debug_log = true});
    run.send_wifi_at(1000, k40host::wifi::connect_request("Cafe", "", 0));
    // Beacons lost: the service reconnects; the host's disconnect then ends the attempts.
    run.device().at(10000, [] { simnwp::nwp_world_set_beacons("Cafe", "", false); });
    run.send_wifi_at(20000, k40host::wifi::disconnect_request());
    run.run(30000);

    // One connect sequence followed by two loss sequences.
    std::vector<Change> expected = four_events(1);
    for (int i = 0; i < 2; ++i) {
        const auto lost = four_events(-1);
        expected.insert(expected.end(), lost.begin(), lost.end());
    }
    EXPECT_EQ(public_changes(), expected) << Device::log();
    EXPECT_EQ(tags(seen()), (std::vector<uintptr_t>{1, 0}));
    const std::string log = Device::log();
    // Each of these three Wi-Fi states must be logged exactly once.
    for (const char* state : {"(1)", "(2)", "(0)"}) {
        EXPECT_EQ(occurrences(log, std::string("\b[DL] ConnectivityManagerImpl::WifiEvent") +
                                       state + "\r\n"),
                  1u)
            << state << log;
    }
    EXPECT_EQ(occurrences(log, "\b[DL] Platform event of type 32768\r\n"), 3u) << log;
}

// --- UDP on lwIP, through the frame switch to the air ----------------------------------------

constexpr uint16_t kOperationalPort = 5540;
constexpr uint16_t kMdnsPort = 5353;
constexpr uintptr_t kUnicastReceived = 1;
constexpr uintptr_t kMdnsReceived = 2;

// The error fields start as CHIP_ERROR_INTERNAL, so a step that never ran is reported as a
// failure.
struct UdpSide {
    chip::Inet::UDPEndPoint* operational = nullptr;
    chip::Inet::UDPEndPoint* mdns = nullptr;
    CHIP_ERROR bind = CHIP_ERROR_INTERNAL;
    CHIP_ERROR join = CHIP_ERROR_INTERNAL;
    CHIP_ERROR reply = CHIP_ERROR_INTERNAL;
    chip::Inet::IPPacketInfo unicast_info;
    std::array<char, 32> unicast_payload{};
    chip::Inet::IPPacketInfo mdns_info;
    std::array<char, 32> mdns_payload{};
    std::array<chip::Inet::IPAddress, 4> addresses{};
    size_t address_count = 0;
    size_t interface_count = 0;
    chip::DeviceLayer::NetworkInterface interface;
};
UdpSide udp;

// Copies at most 31 bytes, leaving the last byte of the zeroed array as the terminator. This
// relies on `udp = {}` having cleared it before the run.
void copy_payload(chip::ByteSpan payload, std::array<char, 32>& out) {
    std::copy_n(payload.begin(), std::min(payload.size(), out.size() - 1), out.begin());
}

// Answers on the same endpoint to the datagram's source address, port and interface with "pong:"
// plus the payload. Sending to the peer first needs neighbour discovery, which AirPeer answers.
void on_unicast(chip::Inet::UDPEndPoint* endpoint, const chip::Inet::IPPacketInfo& info,
                chip::ByteSpan payload, void*) {
    record(kUnicastReceived);
    udp.unicast_info = info;
    copy_payload(payload, udp.unicast_payload);
    std::string reply = "pong:" + std::string(udp.unicast_payload.data());
    udp.reply = endpoint->SendTo(
        info.SrcAddress, info.SrcPort, info.Interface,
        chip::ByteSpan(reinterpret_cast<const uint8_t*>(reply.data()), reply.size()));
}

void on_mdns(chip::Inet::UDPEndPoint*, const chip::Inet::IPPacketInfo& info, chip::ByteSpan payload,
             void*) {
    record(kMdnsReceived);
    udp.mdns_info = info;
    copy_payload(payload, udp.mdns_payload);
}

// The bind chain stops at the first failure and keeps that error. The mDNS endpoint joins the mDNS
// IPv6 group with a null interface id.
void open_endpoints() {
    auto& manager = chip::DeviceLayer::UDPEndPointManager();
    udp.operational = manager.NewUDPEndPoint();
    udp.mdns = manager.NewUDPEndPoint();
    ASSERT_NE(udp.operational, nullptr);
    ASSERT_NE(udp.mdns, nullptr);
    udp.bind = udp.operational->Bind(kOperationalPort);
    if (udp.bind == CHIP_NO_ERROR)
        udp.bind = udp.operational->Listen(on_unicast, nullptr);
    if (udp.bind == CHIP_NO_ERROR)
        udp.bind = udp.mdns->Bind(kMdnsPort);
    if (udp.bind == CHIP_NO_ERROR)
        udp.bind = udp.mdns->Listen(on_mdns, nullptr);
    udp.join =
        udp.mdns->JoinMulticastGroup(chip::Inet::InterfaceId::Null(), chip::Inet::MdnsIPv6Group());
}

// After association: the addresses the DNS-SD advertiser and General Diagnostics would see.
void read_interfaces() {
    // Reads while holding the stack lock, since this runs off the Matter thread.
    wait_until_tick(6000);
    PlatformMgr().LockChipStack();
    // Fills at most the four slots of udp.addresses and returns how many were written.
    udp.address_count = chip::DeviceLayer::UDPEndPointManager().GetInterfaceAddresses(
        chip::Inet::InterfaceId::Null(), udp.addresses);
    auto& diagnostics = chip::DeviceLayer::GetDiagnosticDataProvider();
    chip::DeviceLayer::NetworkInterface* list = nullptr;
    EXPECT_EQ(diagnostics.GetNetworkInterfaces(&list), CHIP_NO_ERROR);
    for (auto* entry = list; entry != nullptr; entry = entry->Next)
        ++udp.interface_count;
    // The first entry is copied before ReleaseNetworkInterfaces frees the list.
    if (list != nullptr)
        udp.interface = *list;
    diagnostics.ReleaseNetworkInterfaces(list);
    PlatformMgr().UnlockChipStack();
}

// Raw 16 address bytes, so chip and test address types compare directly.
std::string bytes_of(const chip::Inet::IPAddress& address) {
    return std::string(address.Bytes().begin(), address.Bytes().end());
}
std::string bytes_of(const Ip6& address) {
    return std::string(address.begin(), address.end());
}

// Timeline: connect at 1000 ms. At 7000 a unicast "hello" goes to the station's MAC and link-local
// address. At 7500 an mDNS "query" goes to ff02::fb, at the matching 33:33 multicast MAC. The run
// stops at 9000.
TEST(MatterPlatformTest, UdpEndpointsExchangeDatagramsWithAPeerOnTheAir) {
    udp = {};
    MatterStackRun run({.on_stack = open_endpoints, .poster = read_interfaces});
    // The peer stays attached for the whole run and detaches when the test ends.
    AirPeer peer;
    const Mac station = AirPeer::station_mac();
    const Ip6 device_address = AirPeer::link_local(station);
    run.send_wifi_at(1000, k40host::wifi::connect_request("Cafe", "", 0));
    run.device().at(7000, [&] {
        EXPECT_TRUE(AirPeer::inject(
            AirPeer::udp_frame(station, device_address, kOperationalPort, "hello")));
    });
    run.device().at(7500, [] {
        const Ip6 group{0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfb};
        const Mac group_mac{0x33, 0x33, 0, 0, 0, 0xfb};
        EXPECT_TRUE(AirPeer::inject(AirPeer::udp_frame(group_mac, group, kMdnsPort, "query")));
    });
    run.run(9000);

    ASSERT_EQ(udp.bind, CHIP_NO_ERROR) << udp.bind.Format();
    EXPECT_EQ(udp.join, CHIP_NO_ERROR) << udp.join.Format();
    EXPECT_EQ(tags(seen()), (std::vector<uintptr_t>{kUnicastReceived, kMdnsReceived}))
        << Device::log();
    for (const Seen& s : seen())
        EXPECT_TRUE(s.on_matter_thread && s.stack_locked) << s.what;

    // The device heard the peer, on the Matter thread, with the addressing of the datagram.
    EXPECT_EQ(std::string(udp.unicast_payload.data()), "hello");
    EXPECT_EQ(bytes_of(udp.unicast_info.SrcAddress), bytes_of(AirPeer::address()));
    EXPECT_EQ(udp.unicast_info.SrcPort, AirPeer::kPort);
    EXPECT_EQ(bytes_of(udp.unicast_info.DestAddress), bytes_of(device_address));
    EXPECT_EQ(udp.unicast_info.DestPort, kOperationalPort);
    EXPECT_TRUE(udp.unicast_info.Interface.IsPresent());
    EXPECT_EQ(std::string(udp.mdns_payload.data()), "query");
    EXPECT_EQ(udp.mdns_info.DestAddress, chip::Inet::MdnsIPv6Group());

    // The reply reached the air after neighbour discovery of the peer.
    EXPECT_EQ(udp.reply, CHIP_NO_ERROR) << udp.reply.Format();
    EXPECT_GE(peer.solicitations_answered(), 1u);
    ASSERT_EQ(peer.received().size(), 1u) << Device::log();
    EXPECT_EQ(peer.received()[0].payload, "pong:hello");
    EXPECT_EQ(peer.received()[0].source_port, kOperationalPort);
    EXPECT_EQ(bytes_of(peer.received()[0].source), bytes_of(device_address));

    // One interface, the station's, with its link-local address.
    ASSERT_GE(udp.address_count, 1u);
    EXPECT_EQ(bytes_of(udp.addresses[0]), bytes_of(device_address));
    EXPECT_EQ(udp.interface_count, 1u);
    EXPECT_STREQ(udp.interface.Name, "WL0");
    EXPECT_TRUE(udp.interface.isOperational);
    EXPECT_TRUE(udp.interface.typeIsSet);
    EXPECT_EQ(udp.interface.type, chip::DeviceLayer::InterfaceTypeEnum::kWiFi);
    EXPECT_EQ(std::string(udp.interface.MacAddress,
                          udp.interface.MacAddress + udp.interface.hardwareAddressLength),
              std::string(station.begin(), station.end()));
    EXPECT_EQ(udp.interface.ipv4AddressCount, 0u);
    EXPECT_GE(udp.interface.ipv6AddressCount, 1u);
    EXPECT_LE(udp.interface.ipv6AddressCount, chip::DeviceLayer::kMaxIPv6AddrCount);
    EXPECT_TRUE(udp.interface.offPremiseServicesReachableIPv6.IsNull());
}

// --- Clock and log sink -------------------------------------------------------------------------

struct ClockReadings {
    uint64_t real_ms = 0;
    uint64_t monotonic_ms = 0;
    CHIP_ERROR microseconds = CHIP_NO_ERROR;
    CHIP_ERROR after_earlier_set = CHIP_NO_ERROR;
    CHIP_ERROR after_set = CHIP_ERROR_INTERNAL;
    uint64_t set_ms = 0;
    uint64_t later_ms = 0;
};
ClockReadings clock_readings;

// The Matter epoch expressed in Unix milliseconds.
constexpr uint64_t kMatterEpochMs = 946684800000ULL;
constexpr uint64_t kControllerTimeUs = 1800000000000000ULL;  // 2027-01-15

// Runs off the loop. Before any set, real time reads as the epoch plus the time since init, and a
// microsecond read is unsupported. Setting a time earlier than the uptime makes real time unknown
// again. Setting the controller time and then waiting 1000 ms should read about that time plus
// 1000 ms.
void read_clock_and_log() {
    auto& clock = chip::System::Clock::SystemClock();
    chip::System::Clock::Milliseconds64 real{};
    EXPECT_EQ(clock.GetClock_RealTimeMS(real), CHIP_NO_ERROR);
    clock_readings.real_ms = real.count();
    clock_readings.monotonic_ms = clock.GetMonotonicMilliseconds64().count();
    chip::System::Clock::Microseconds64 us{};
    clock_readings.microseconds = clock.GetClock_RealTime(us);

    ChipLogError(DeviceLayer, "an error %d", 1);
    ChipLogProgress(Zcl, "progress %s", "made");
    ChipLogDetail(Inet, "a detail");

    // Earlier than the uptime: real time is unknown again.
    EXPECT_EQ(clock.SetClock_RealTime(chip::System::Clock::Microseconds64(1)), CHIP_NO_ERROR);
    clock_readings.after_earlier_set = clock.GetClock_RealTimeMS(real);
    EXPECT_EQ(clock.SetClock_RealTime(chip::System::Clock::Microseconds64(kControllerTimeUs)),
              CHIP_NO_ERROR);
    kiro_delay_ms(1000);
    clock_readings.after_set = clock.GetClock_RealTimeMS(real);
    clock_readings.later_ms = real.count();
}

TEST(MatterPlatformTest, RealTimeStartsAtTheMatterEpochAndLogLinesCarryTheModule) {
    clock_readings = {};
    MatterStackRun run({.on_stack = nullptr, .poster = read_clock_and_log});
    run.run(3000);

    // The Matter epoch when the stack started, plus the time since.
    const uint64_t since_start = clock_readings.monotonic_ms - MatterStackRun::init_started_tick();
    EXPECT_GE(clock_readings.real_ms, kMatterEpochMs);
    EXPECT_LE(clock_readings.real_ms, kMatterEpochMs + since_start);
    EXPECT_EQ(clock_readings.microseconds, CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE);
    EXPECT_EQ(clock_readings.after_earlier_set, CHIP_ERROR_REAL_TIME_NOT_SYNCED);
    EXPECT_EQ(clock_readings.after_set, CHIP_NO_ERROR);
    // The expected value is the controller time in milliseconds plus the 1000 ms delay, with a 1
    // ms tolerance.
    EXPECT_NEAR(static_cast<double>(clock_readings.later_ms),
                static_cast<double>(kControllerTimeUs / 1000 + 1000), 1.0);

    const std::string log = Device::log();
    // Each line carries its level letter and the module's short name: DeviceLayer as DL, Zcl as
    // ZCL, Inet as IN.
    EXPECT_EQ(occurrences(log, "[E][Matter] \x1b[0m\b[DL] an error 1\r\n"), 1u) << log;
    EXPECT_EQ(occurrences(log, "[I][Matter] \x1b[0m\b[ZCL] progress made\r\n"), 1u) << log;
    EXPECT_EQ(occurrences(log, "[D][Matter] \x1b[0m\b[IN] a detail\r\n"), 1u) << log;
}

}  // namespace
