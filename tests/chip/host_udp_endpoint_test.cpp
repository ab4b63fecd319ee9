/*
 * Exercises host UDP endpoints and the host system layer on real sockets and a real poll loop. Two
 * endpoints bind to ephemeral ports and one sends to the other over IPv6 loopback. The receive
 * callback stops the loop, so RunFor returns as soon as the datagram arrives, or after its 2 s
 * limit if it never does. Other tests check that calls made in the wrong state report errors, and
 * that timers fire only while the loop runs.
 */
#include "chip/host/host_udp_endpoint.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using chip::ByteSpan;
using chip::Host::HostEndPointManager;
using chip::Host::HostSystemLayer;
using chip::Inet::IPAddress;
using chip::Inet::IPPacketInfo;
using chip::Inet::UDPEndPoint;
using chip::System::Clock::Timeout;

// OnMessage copies the payload and packet info and then stops the loop. The layer field must be
// set before Listen is called.
struct Received {
    std::vector<uint8_t> payload;
    IPPacketInfo info;
    HostSystemLayer* layer;
    static void OnMessage(UDPEndPoint*, const IPPacketInfo& info, ByteSpan payload, void* ctx) {
        auto* self = static_cast<Received*>(ctx);
        self->payload.assign(payload.begin(), payload.end());
        self->info = info;
        self->layer->Stop();
    }
};

// Real sockets over the loopback interface: binding, the poll loop and the packet info.
TEST(HostUDPEndPoint, DeliversDatagramWithSourceOverLoopback) {
    HostSystemLayer layer;
    HostEndPointManager manager(layer);
    UDPEndPoint* receiver = manager.NewUDPEndPoint();
    UDPEndPoint* sender = manager.NewUDPEndPoint();
    ASSERT_NE(receiver, nullptr);
    ASSERT_NE(sender, nullptr);
    // Port 0 lets the system choose the port, which is read back with GetBoundPort. If the
    // receiver cannot bind, the test is skipped instead of failing.
    if (receiver->Bind(0) != CHIP_NO_ERROR) {
        GTEST_SKIP() << "IPv6 sockets are unavailable on this machine";
    }
    ASSERT_EQ(sender->Bind(0), CHIP_NO_ERROR);
    Received received{{}, {}, &layer};
    ASSERT_EQ(receiver->Listen(Received::OnMessage, &received), CHIP_NO_ERROR);
    IPAddress loopback;
    ASSERT_TRUE(IPAddress::FromString("::1", loopback));
    const uint8_t data[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(sender->SendTo(loopback, receiver->GetBoundPort(), {}, ByteSpan(data)),
              CHIP_NO_ERROR);
    // If nothing arrives, the loop ends after 2 s with the payload still empty, so the checks
    // below fail instead of hanging.
    layer.RunFor(Timeout(2000));
    EXPECT_EQ(received.payload, std::vector<uint8_t>(std::begin(data), std::end(data)));
    EXPECT_EQ(received.info.SrcAddress, loopback);
    EXPECT_EQ(received.info.SrcPort, sender->GetBoundPort());
    EXPECT_EQ(received.info.DestPort, receiver->GetBoundPort());
    manager.ReleaseUDPEndPoint(sender);
    manager.ReleaseUDPEndPoint(receiver);
}

// SendTo and Listen before Bind both return CHIP_ERROR_INCORRECT_STATE. After a successful Bind,
// joining the unspecified address as a multicast group gives CHIP_ERROR_INVALID_ADDRESS, and
// binding a second time gives CHIP_ERROR_INCORRECT_STATE.
TEST(HostUDPEndPoint, MisuseIsReportedNotCrashing) {
    HostSystemLayer layer;
    HostEndPointManager manager(layer);
    UDPEndPoint* endpoint = manager.NewUDPEndPoint();
    const uint8_t data[] = {1};
    EXPECT_EQ(endpoint->SendTo(IPAddress::Any(), 1, {}, ByteSpan(data)),
              CHIP_ERROR_INCORRECT_STATE);
    EXPECT_EQ(endpoint->Listen(Received::OnMessage, nullptr), CHIP_ERROR_INCORRECT_STATE);
    if (endpoint->Bind(0) == CHIP_NO_ERROR) {
        EXPECT_EQ(endpoint->JoinMulticastGroup({}, IPAddress::Any()), CHIP_ERROR_INVALID_ADDRESS);
        EXPECT_EQ(endpoint->Bind(0), CHIP_ERROR_INCORRECT_STATE);
    }
    manager.ReleaseUDPEndPoint(endpoint);
}

}  // namespace

namespace {

struct Flags {
    bool fired = false;
    // Fire marks the Flags that is passed as the context. StopLoop ignores its context and stops
    // the loop it is called from.
    static void Fire(chip::System::Layer*, void* context) {
        static_cast<Flags*>(context)->fired = true;
    }
    static void StopLoop(chip::System::Layer* layer, void*) {
        static_cast<HostSystemLayer*>(layer)->Stop();
    }
};

// The 20 ms StopLoop timer ends RunFor long before its 60 s limit. Once it has fired, it is no
// longer active.
TEST(HostSystemLayer, TimersFireOnTheLoopAndCancelledOnesDoNot) {
    HostSystemLayer layer;
    Flags due, cancelled;
    ASSERT_EQ(layer.StartTimer(Timeout(1), Flags::Fire, &due), CHIP_NO_ERROR);
    ASSERT_EQ(layer.StartTimer(Timeout(1), Flags::Fire, &cancelled), CHIP_NO_ERROR);
    ASSERT_EQ(layer.StartTimer(Timeout(20), Flags::StopLoop, nullptr), CHIP_NO_ERROR);
    layer.CancelTimer(Flags::Fire, &cancelled);
    // StartTimer only schedules the timer. Callbacks run inside RunFor.
    EXPECT_FALSE(due.fired);  // nothing runs before the loop does
    layer.RunFor(Timeout(60000));
    EXPECT_TRUE(due.fired);
    EXPECT_FALSE(cancelled.fired);
    EXPECT_FALSE(layer.IsTimerActive(Flags::StopLoop, nullptr));
}

}  // namespace
