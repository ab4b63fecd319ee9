// Exchanges and reliable messaging between two nodes on an in-memory link, on a manual clock.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "chip/messaging/exchange_manager.h"
#include "chip/system/manual_system_layer.h"

namespace {

using namespace chip;
using namespace chip::Messaging;
using namespace chip::Transport;
using System::Clock::Timeout;
using Bytes = std::vector<uint8_t>;

// The device registers its handler only for this protocol with kEchoRequest. Any other type or
// protocol reaches no handler, which the unhandled-message test relies on.
constexpr Protocols::Id kEcho{0xFFF1, 0x0001};
constexpr uint8_t kEchoRequest = 1;
constexpr uint8_t kEchoResponse = 2;

// Jitter 0 everywhere, so retransmission times are exact.
class ZeroRandom : public RandomSource {
public:
    // Fill writes this byte into every position. The unsecured-session test sets it to a nonzero
    // value so an ephemeral initiator id can be drawn, then sets it back to 0.
    uint8_t value = 0;  // what it yields
    CHIP_ERROR Fill(MutableByteSpan out) override {
        for (uint8_t& b : out) {
            b = value;
        }
        return CHIP_NO_ERROR;
    }
};

// The bytes are an owned copy of what was sent. The receiver is always the other node, nodes[1 -
// from].
struct Datagram {
    int from;
    Bytes bytes;
};

// One record is kept per transmission attempt, dropped or not. Time is the manual clock's count at
// send time, and counter is the message counter decoded from the packet header.
struct SentRecord {
    uint64_t time;
    int from;
    uint32_t counter;
    bool dropped;
};

class Link;

// A Node is one side of the link. Its session and exchange managers run on the link's shared
// ManualSystemLayer, and session points at the secure session that Link::Start installs.
struct Node {
    Link* link = nullptr;
    int index = 0;
    ZeroRandom random;
    SessionManager sessions;
    ExchangeManager exchanges;
    SecureSession* session = nullptr;
};

// Carries datagrams between two nodes after a zero delay; may drop some.
class Link {
public:
    System::ManualSystemLayer layer;
    Node nodes[2];
    // drop is asked once for every datagram. Its index is the number of attempts recorded before
    // this one, so the first datagram is 0. The default keeps everything.
    std::function<bool(const Datagram&, size_t index)> drop = [](const Datagram&, size_t) {
        return false;
    };
    std::vector<SentRecord> sent;

    // Start must run before any send. It ties both nodes to this link and initializes each session
    // manager, then the exchange manager on top of it. It then installs mirrored secure sessions:
    // the same keys, with role and session ids swapped between the controller (10 to 20) and the
    // device (20 to 10).
    void Start() {
        for (int i = 0; i < 2; ++i) {
            nodes[i].link = this;
            nodes[i].index = i;
            ASSERT_EQ(nodes[i].sessions.Init(layer, nullptr, nodes[i].random), CHIP_NO_ERROR);
            nodes[i].sessions.SetSendHook(Send, &nodes[i]);
            ASSERT_EQ(nodes[i].exchanges.Init(nodes[i].sessions), CHIP_NO_ERROR);
        }
        SecureSessionParams params;
        params.i2rKey[0] = 1;
        params.r2iKey[0] = 2;
        params.role = SecureSessionParams::Role::kInitiator;
        params.localSessionId = 10;
        params.peerSessionId = 20;
        ASSERT_EQ(nodes[0].sessions.InstallSecureSession(params, nodes[0].session), CHIP_NO_ERROR);
        params.role = SecureSessionParams::Role::kResponder;
        params.localSessionId = 20;
        params.peerSessionId = 10;
        ASSERT_EQ(nodes[1].sessions.InstallSecureSession(params, nodes[1].session), CHIP_NO_ERROR);
        // Nobody has heard from the other yet: retransmissions start from the idle interval.
        layer.AdvanceBy(Timeout(10000));
        // Start clears the records so that only traffic from the test itself is counted.
        sent.clear();
    }

    uint64_t Now() const { return layer.GetMonotonicTimestamp().count(); }
    // Times (relative to `origin`) at which `from` sent message `counter`.
    std::vector<uint64_t> TransmissionTimes(int from, uint32_t counter, uint64_t origin) const {
        std::vector<uint64_t> times;
        for (const SentRecord& r : sent) {
            if (r.from == from && r.counter == counter)
                times.push_back(r.time - origin);
        }
        return times;
    }

private:
    // This is the send hook registered in Start, and its context is the sending Node. The peer
    // address is ignored, because the link always carries the datagram to the other node.
    static CHIP_ERROR Send(void* context, const PeerAddress&, ByteSpan data) {
        auto* node = static_cast<Node*>(context);
        return node->link->Enqueue(node->index, data);
    }
    // The header is decoded only to record the message counter. A surviving datagram is queued and
    // delivery is scheduled as work, so the receiver handles it on the layer's next run instead of
    // inside the sender's call. This keeps the send path from re-entering itself.
    CHIP_ERROR Enqueue(int from, ByteSpan data) {
        Datagram datagram{from, Bytes(data.begin(), data.end())};
        PacketHeader header;
        size_t length = 0;
        EXPECT_EQ(header.Decode(data, length), CHIP_NO_ERROR);
        const bool dropped = drop(datagram, sent.size());
        sent.push_back(SentRecord{Now(), from, header.messageCounter, dropped});
        if (!dropped) {
            queue_.push_back(std::move(datagram));
            (void)layer.ScheduleWork(Deliver, this);
        }
        return CHIP_NO_ERROR;
    }
    // The loop rechecks the queue after each datagram, so anything sent while handling one (an ack
    // or a response) is delivered in the same pass. Later Deliver calls scheduled for those sends
    // then find the queue empty.
    static void Deliver(System::Layer*, void* context) {
        auto* link = static_cast<Link*>(context);
        while (!link->queue_.empty()) {
            Datagram datagram = std::move(link->queue_.front());
            link->queue_.pop_front();
            Node& to = link->nodes[1 - datagram.from];
            (void)to.sessions.HandleDatagram(
                PeerAddress(), ByteSpan(datagram.bytes.data(), datagram.bytes.size()));
        }
    }
    std::deque<Datagram> queue_;
};

// Device side: answers every echo request with the same payload.
struct EchoServer : UnsolicitedMessageHandler, ExchangeDelegate {
    int requests = 0;
    bool answer_later = false;
    ExchangeContext* held = nullptr;
    CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader&, ExchangeDelegate*& out) override {
        out = this;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR OnMessageReceived(ExchangeContext* exchange, const PayloadHeader& header,
                                 ByteSpan payload) override {
        EXPECT_TRUE(header.HasMessageType(kEcho, kEchoRequest));
        ++requests;
        if (answer_later) {
            // WillSendMessage keeps the exchange open after the handler returns, so a test can
            // answer later through `held`.
            exchange->WillSendMessage();
            held = exchange;
            return CHIP_NO_ERROR;
        }
        return exchange->SendMessage(kEcho, kEchoResponse, payload);
    }
    void OnResponseTimeout(ExchangeContext*) override {}
};

// Controller side: sends requests and records what comes back.
struct EchoClient : ExchangeDelegate {
    std::vector<Bytes> responses;
    int timeouts = 0;
    int closed = 0;
    CHIP_ERROR OnMessageReceived(ExchangeContext*, const PayloadHeader& header,
                                 ByteSpan payload) override {
        EXPECT_TRUE(header.HasMessageType(kEcho, kEchoResponse));
        responses.emplace_back(payload.begin(), payload.end());
        return CHIP_NO_ERROR;
    }
    void OnResponseTimeout(ExchangeContext*) override { ++timeouts; }
    void OnExchangeClosing(ExchangeContext*) override { ++closed; }

    // Each call opens a new exchange on the node's secure session and sends a request flagged to
    // expect a response. If no exchange can be allocated, it returns CHIP_ERROR_NO_MEMORY without
    // sending.
    CHIP_ERROR Send(Node& node, const Bytes& payload, Timeout response_timeout = Timeout(0)) {
        ExchangeContext* exchange = node.exchanges.NewContext(*node.session, this);
        VerifyOrReturnError(exchange != nullptr, CHIP_ERROR_NO_MEMORY);
        exchange->SetResponseTimeout(response_timeout);
        return exchange->SendMessage(kEcho, kEchoRequest, ByteSpan(payload.data(), payload.size()),
                                     SendFlags::kExpectResponse);
    }
};

class ExchangeTest : public ::testing::Test {
protected:
    // The link is started before the echo handler is registered, and the handler is registered
    // only on the device.
    void SetUp() override {
        link.Start();
        ASSERT_EQ(device().exchanges.RegisterUnsolicitedMessageHandlerForType(kEcho, kEchoRequest,
                                                                              &server),
                  CHIP_NO_ERROR);
    }
    // Node 0 got the initiator session in Link::Start and node 1 the responder session.
    Node& controller() { return link.nodes[0]; }
    Node& device() { return link.nodes[1]; }

    Link link;
    EchoServer server;
    EchoClient client;
};

// RunDue runs only work that is already due, without moving the clock, so the whole round trip
// completes at one instant.
TEST_F(ExchangeTest, ResponseCarriesTheAckAndClosingExchangeAcksAtOnce) {
    ASSERT_EQ(client.Send(controller(), {1, 2, 3}), CHIP_NO_ERROR);
    link.layer.RunDue();
    ASSERT_EQ(client.responses.size(), 1u);
    EXPECT_EQ(client.responses[0], (Bytes{1, 2, 3}));
    // Request; response with the piggy-backed ack; the controller's exchange is done, so it
    // acknowledges the response at once instead of waiting for the ack timer.
    ASSERT_EQ(link.sent.size(), 3u);
    EXPECT_EQ(link.sent[1].from, 1);
    EXPECT_EQ(link.sent[2].from, 0);
    // Ten further seconds bring no new datagram, which shows that the request and the response
    // were each acknowledged before any retransmission timer ran out.
    link.layer.AdvanceBy(Timeout(10000));
    EXPECT_EQ(link.sent.size(), 3u);  // nothing retransmitted
    EXPECT_EQ(controller().exchanges.GetReliableMessageMgr().PendingCount(), 0u);
    EXPECT_EQ(device().exchanges.GetReliableMessageMgr().PendingCount(), 0u);
    EXPECT_EQ(controller().exchanges.ActiveExchangeCount(), 0u);
    EXPECT_EQ(device().exchanges.ActiveExchangeCount(), 0u);
}

// Because the server holds the exchange, nothing carries a piggy-backed ack, and the device has to
// send its own ack.
TEST_F(ExchangeTest, SlowResponderSendsStandaloneAckThenResponse) {
    server.answer_later = true;
    const uint64_t start = link.Now();
    ASSERT_EQ(client.Send(controller(), {9}), CHIP_NO_ERROR);
    link.layer.AdvanceBy(Timeout(250));
    ASSERT_EQ(link.sent.size(), 2u);
    EXPECT_EQ(link.sent[1].from, 1);
    // The device's standalone ack leaves 200 ms after the request, at the point its ack timer ran
    // out.
    EXPECT_EQ(link.sent[1].time - start, 200u);
    // The ack stopped the controller's retransmissions (its first was due at 550 ms).
    link.layer.AdvanceBy(Timeout(1000));
    EXPECT_EQ(link.sent.size(), 2u);
    ASSERT_NE(server.held, nullptr);
    // The response carries an empty payload. The client still records it as one response.
    ASSERT_EQ(server.held->SendMessage(kEcho, kEchoResponse, ByteSpan()), CHIP_NO_ERROR);
    link.layer.RunDue();
    EXPECT_EQ(client.responses.size(), 1u);
    EXPECT_EQ(server.requests, 1);
}

// Every datagram from the controller is lost. Each attempt is still recorded, so the five entries
// show the schedule: the cumulative sums of the waits listed below. After the last wait of 2252 ms
// (at 5640), the exchange gives up well within the 20 s window, reporting one response timeout and
// one closing.
TEST_F(ExchangeTest, RetransmitsOnTheBackoffScheduleThenGivesUp) {
    link.drop = [](const Datagram& d, size_t) { return d.from == 0; };  // device unreachable
    const uint64_t start = link.Now();
    ASSERT_EQ(client.Send(controller(), {1}), CHIP_NO_ERROR);
    const uint32_t counter = link.sent[0].counter;
    link.layer.AdvanceBy(Timeout(20000));
    // i = 1.1 * SII(500) = 550: waits 550, 550, 880, 1408, then 2252 before giving up.
    EXPECT_EQ(link.TransmissionTimes(0, counter, start),
              (std::vector<uint64_t>{0, 550, 1100, 1980, 3388}));
    EXPECT_EQ(client.timeouts, 1);
    EXPECT_EQ(client.closed, 1);
    EXPECT_EQ(controller().exchanges.GetReliableMessageMgr().PendingCount(), 0u);
    EXPECT_EQ(controller().exchanges.ActiveExchangeCount(), 0u);
}

// Base 300 times 1.1 gives 330 for send counts 0 and 1. Each further count multiplies by 1.6,
// truncated: 528, 844.8 to 844, and 1351.68 to 1351. Jitter 0.999999 multiplies 330 by nearly
// 1.25, giving 412. With base 500 and count 2, 880 times 1.125 gives 990.
TEST_F(ExchangeTest, BackoffFormula) {
    using Ms = System::Clock::Milliseconds32;
    EXPECT_EQ(ReliableMessageMgr::BackoffTime(Ms(300), 0, 0.0), Timeout(330));
    EXPECT_EQ(ReliableMessageMgr::BackoffTime(Ms(300), 1, 0.0), Timeout(330));
    EXPECT_EQ(ReliableMessageMgr::BackoffTime(Ms(300), 2, 0.0), Timeout(528));
    EXPECT_EQ(ReliableMessageMgr::BackoffTime(Ms(300), 3, 0.0), Timeout(844));
    EXPECT_EQ(ReliableMessageMgr::BackoffTime(Ms(300), 4, 0.0), Timeout(1351));
    // Full jitter adds a quarter.
    EXPECT_EQ(ReliableMessageMgr::BackoffTime(Ms(300), 0, 0.999999), Timeout(412));
    EXPECT_EQ(ReliableMessageMgr::BackoffTime(Ms(500), 2, 0.5), Timeout(990));
}

// Every odd-indexed attempt is lost, whatever its direction. Each exchange gets 10 s to recover
// before the next request is sent, so the responses arrive in order.
TEST_F(ExchangeTest, LossyLinkDroppingEverySecondDatagramStillCompletesExchanges) {
    link.drop = [](const Datagram&, size_t index) { return index % 2 == 1; };
    const int kExchanges = 10;
    for (int i = 0; i < kExchanges; ++i) {
        ASSERT_EQ(client.Send(controller(), {static_cast<uint8_t>(i)}), CHIP_NO_ERROR);
        link.layer.AdvanceBy(Timeout(10000));
    }
    ASSERT_EQ(client.responses.size(), static_cast<size_t>(kExchanges));
    for (int i = 0; i < kExchanges; ++i) {
        EXPECT_EQ(client.responses[i], (Bytes{static_cast<uint8_t>(i)}));
    }
    // Each request reached the application exactly once although some arrived twice.
    EXPECT_EQ(server.requests, kExchanges);
    EXPECT_EQ(client.timeouts, 0);
    bool saw_retransmission = false;
    for (const SentRecord& r : link.sent) {
        const auto times = link.TransmissionTimes(r.from, r.counter, 0);
        if (times.size() > 1) {
            saw_retransmission = true;
            // Retransmissions of one message follow the schedule: base 550 (SII) or 330 (SAI).
            const uint64_t gap = times[1] - times[0];
            EXPECT_TRUE(gap == 550 || gap == 330) << gap;
        }
    }
    EXPECT_TRUE(saw_retransmission);
    EXPECT_EQ(controller().exchanges.ActiveExchangeCount(), 0u);
    EXPECT_EQ(device().exchanges.ActiveExchangeCount(), 0u);
    EXPECT_EQ(controller().exchanges.GetReliableMessageMgr().PendingCount(), 0u);
    EXPECT_EQ(device().exchanges.GetReliableMessageMgr().PendingCount(), 0u);
}

// Index 1 is the device's standalone ack. Index 0 is the request, which gets through.
TEST_F(ExchangeTest, LostAckCausesDuplicateThatIsAckedButNotDeliveredAgain) {
    // The device acknowledges after 200 ms (it answers later); that ack is lost.
    server.answer_later = true;
    link.drop = [](const Datagram& d, size_t index) { return d.from == 1 && index == 1; };
    const uint64_t start = link.Now();
    ASSERT_EQ(client.Send(controller(), {7}), CHIP_NO_ERROR);
    const uint32_t request_counter = link.sent[0].counter;
    link.layer.AdvanceBy(Timeout(5000));
    // The request went again after the idle-interval backoff; the device saw it twice,
    // delivered it once and acknowledged the duplicate right away.
    EXPECT_EQ(link.TransmissionTimes(0, request_counter, start), (std::vector<uint64_t>{0, 550}));
    EXPECT_EQ(server.requests, 1);
    EXPECT_EQ(device().sessions.Counters().duplicates, 1u);
    // The four records are: the request, the lost ack, the retransmitted request at 550, and the
    // device's immediate ack of that duplicate, also at 550.
    ASSERT_EQ(link.sent.size(), 4u);
    EXPECT_EQ(link.sent[3].from, 1);
    EXPECT_EQ(link.sent[3].time - start, 550u);
    EXPECT_EQ(controller().exchanges.GetReliableMessageMgr().PendingCount(), 0u);
}

// The request is sent without kExpectResponse to a protocol the device has no handler for.
TEST_F(ExchangeTest, UnhandledMessagesAreAckedAndDropped) {
    ExchangeContext* exchange = controller().exchanges.NewContext(*controller().session, &client);
    ASSERT_NE(exchange, nullptr);
    ASSERT_EQ(exchange->SendMessage(Protocols::Id{0xFFF1, 0x7777}, 1, ByteSpan()), CHIP_NO_ERROR);
    link.layer.AdvanceBy(Timeout(5000));
    ASSERT_EQ(link.sent.size(), 2u);  // the message and a standalone ack, no retransmissions
    EXPECT_EQ(link.sent[1].from, 1);
    EXPECT_EQ(server.requests, 0);
    EXPECT_EQ(device().exchanges.ActiveExchangeCount(), 0u);
}

// The response timeout fires exactly at 3000 ms and not at 2999. On the device, only the exchange
// the server holds stays open, and expiring its session closes that exchange too.
TEST_F(ExchangeTest, ResponseTimeoutAndSessionReleaseCloseExchanges) {
    server.answer_later = true;
    ASSERT_EQ(client.Send(controller(), {1}, Timeout(3000)), CHIP_NO_ERROR);
    link.layer.AdvanceBy(Timeout(2999));
    EXPECT_EQ(client.timeouts, 0);
    link.layer.AdvanceBy(Timeout(1));
    EXPECT_EQ(client.timeouts, 1);
    EXPECT_EQ(client.closed, 1);

    ASSERT_EQ(device().exchanges.ActiveExchangeCount(), 1u);  // the held server exchange
    device().sessions.ExpireSession(*device().session);
    EXPECT_EQ(device().exchanges.ActiveExchangeCount(), 0u);
}

TEST_F(ExchangeTest, UnsecuredExchangeBetweenSessionInitiatorAndResponder) {
    // What session establishment runs on: no keys, the initiator names itself with a random
    // ephemeral node id and the responder answers to that id.
    UnauthenticatedSession* session = nullptr;
    // A random source that yields only zeros cannot name an initiator.
    EXPECT_EQ(controller().sessions.CreateUnauthenticatedSession(
                  PeerAddress(), ReliableMessageProtocolConfig(), session),
              CHIP_ERROR_INTERNAL);
    // Any nonzero fill lets the ephemeral id be drawn. The value goes back to 0 afterwards so that
    // later jitter stays zero.
    controller().random.value = 0x5A;
    ASSERT_EQ(controller().sessions.CreateUnauthenticatedSession(
                  PeerAddress(), ReliableMessageProtocolConfig(), session),
              CHIP_NO_ERROR);
    controller().random.value = 0;
    ExchangeContext* exchange = controller().exchanges.NewContext(*session, &client);
    ASSERT_NE(exchange, nullptr);
    std::vector<Bytes> wire;
    // The drop callback is used here only to copy every datagram off the wire. It drops nothing.
    link.drop = [&](const Datagram& d, size_t) {
        wire.push_back(d.bytes);
        return false;
    };
    ASSERT_EQ(exchange->SendMessage(kEcho, kEchoRequest, ByteSpan(), SendFlags::kExpectResponse),
              CHIP_NO_ERROR);
    link.layer.AdvanceBy(Timeout(1000));
    EXPECT_EQ(client.responses.size(), 1u);
    ASSERT_EQ(wire.size(), 3u);  // request, response, ack of the response
    PacketHeader request, response;
    size_t length = 0;
    ASSERT_EQ(request.Decode(ByteSpan(wire[0].data(), wire[0].size()), length), CHIP_NO_ERROR);
    ASSERT_EQ(response.Decode(ByteSpan(wire[1].data(), wire[1].size()), length), CHIP_NO_ERROR);
    EXPECT_TRUE(request.IsUnsecured());
    ASSERT_TRUE(request.sourceNodeId.has_value());
    EXPECT_FALSE(request.destinationNodeId.has_value());
    EXPECT_EQ(request.sourceNodeId, session->GetEphemeralInitiatorNodeId());
    EXPECT_EQ(response.destinationNodeId, session->GetEphemeralInitiatorNodeId());
    EXPECT_FALSE(response.sourceNodeId.has_value());
    // A response addressed to another ephemeral id finds no session.
    Bytes stray = wire[1];
    // The altered copy goes straight into the controller's HandleDatagram, bypassing the link, so
    // the test can check the returned error directly.
    stray[8] ^= 0xFF;
    EXPECT_EQ(
        controller().sessions.HandleDatagram(PeerAddress(), ByteSpan(stray.data(), stray.size())),
        CHIP_ERROR_KEY_NOT_FOUND);
}

}  // namespace
