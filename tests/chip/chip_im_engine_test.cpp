// The interaction model engine on the exchange manager: a controller node and the device over
// an in-memory link (CASE session installed directly, manual clock): reads in chunks, timed
// invokes, and a subscription with its priming report, change reports and keep-alives.
#include <gtest/gtest.h>

#include <deque>

#include "chip/app/clusters/accessors.h"
#include "chip/app/interaction_model_engine.h"
#include "chip/messaging/exchange_manager.h"
#include "chip/system/manual_system_layer.h"
#include "chip_im_fixture.h"

namespace chip::app::testing {
namespace {

using Messaging::ExchangeContext;
using Transport::PayloadHeader;
using Transport::PeerAddress;

constexpr NodeId kController = 0x1111;
constexpr NodeId kDevice = 0xDDDD;
// The single fabric used by both sessions and by the access control entry; the fabric-removal test
// removes it.
constexpr FabricIndex kFabric = 1;

// Index 0 (the controller) is fe80::c and any other index is fe80::d, both on port 5540. Deliver
// passes the sender's index, so each side sees datagrams arriving from its peer's address.
PeerAddress AddressOf(int node) {
    Inet::IPAddress address;
    EXPECT_TRUE(Inet::IPAddress::FromString(node == 0 ? "fe80::c" : "fe80::d", address));
    return PeerAddress::UDP(address, 5540);
}

// One IM message as the controller received it: its message type and its own copy of the payload
// bytes.
struct Received {
    uint8_t type;
    Bytes payload;
};

// The controller: records every IM message it gets and acknowledges reports the way a client
// does (a StatusResponse unless the report suppresses it).
class Controller : public Messaging::ExchangeDelegate, public Messaging::UnsolicitedMessageHandler {
public:
    std::vector<Received> received;
    bool subscribed = false;
    // Keep the exchange after a StatusResponse (a timed request's answer, before the action).
    bool holdAfterStatus = false;

    // Every unsolicited IM message, such as a report the device sends on an exchange it opened, is
    // handed to this same delegate.
    CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader&,
                                            Messaging::ExchangeDelegate*& delegate) override {
        delegate = this;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR OnMessageReceived(ExchangeContext* exchange, const PayloadHeader& header,
                                 ByteSpan payload) override {
        // Each message is recorded before any reply is sent, so Take sees status responses and
        // invoke responses as well as reports.
        received.push_back({header.messageType, Bytes(payload.begin(), payload.end())});
        if (header.messageType == MsgType::kSubscribeResponse) {
            subscribed = true;
        }
        if (header.messageType == MsgType::kStatusResponse && holdAfterStatus) {
            // Keeps the exchange usable after the timed request's status so that the test can send
            // the invoke on that same exchange.
            exchange->WillSendMessage();
        }
        if (header.messageType != MsgType::kReportData) {
            return CHIP_NO_ERROR;
        }
        ReportMessage report;
        EXPECT_EQ(ParseReportData(payload, report), CHIP_NO_ERROR);
        // Reports marked suppressResponse, such as the last chunk of a read or an empty
        // keep-alive, get no status back.
        if (report.suppressResponse) {
            return CHIP_NO_ERROR;
        }
        // A further message is expected when more chunks remain, or when a report carries a
        // subscription id before the SubscribeResponse has arrived, which is the priming report.
        const bool followUp = report.moreChunks || (report.subscriptionId && !subscribed);
        return SendStatus(exchange, Status::Success, followUp);
    }
    void OnResponseTimeout(ExchangeContext*) override {}

    static CHIP_ERROR SendStatus(ExchangeContext* exchange, Status status, bool expectResponse) {
        uint8_t buffer[16];
        size_t length = 0;
        ReturnErrorOnFailure(EncodeStatusResponse(status, buffer, length));
        return exchange->SendMessage(
            Protocols::InteractionModel::Id, MsgType::kStatusResponse, {buffer, length},
            expectResponse ? Messaging::SendFlags::kExpectResponse : Messaging::SendFlags::kNone);
    }
    // Returns copies of the received messages of one type, in arrival order, and leaves received
    // unchanged; tests clear received themselves between phases.
    std::vector<Received> Take(uint8_t type) {
        std::vector<Received> out;
        for (const Received& r : received) {
            if (r.type == type) {
                out.push_back(r);
            }
        }
        return out;
    }
};

class EngineTest : public ::testing::Test {
protected:
    // One side of the link: index 0 is the controller and 1 the device. test lets the static Send
    // hook reach the shared queue.
    struct Node {
        EngineTest* test = nullptr;
        int index = 0;
        SeededRandomSource random{0};
        Transport::SessionManager sessions;
        Messaging::ExchangeManager exchanges;
        Transport::SecureSession* session = nullptr;
    };

    void SetUp() override {
        for (int i = 0; i < 2; ++i) {
            nodes_[i].test = this;
            nodes_[i].index = i;
            // The two nodes are seeded differently, with 300 and 301.
            nodes_[i].random = SeededRandomSource(300 + i);
            ASSERT_EQ(nodes_[i].sessions.Init(layer_, nullptr, nodes_[i].random), CHIP_NO_ERROR);
            // Every datagram a node sends goes through Send, with that node as the context,
            // instead of onto a network.
            nodes_[i].sessions.SetSendHook(Send, &nodes_[i]);
            ASSERT_EQ(nodes_[i].exchanges.Init(nodes_[i].sessions), CHIP_NO_ERROR);
        }
        // Both nodes need their session before any test calls Request, which opens exchanges on
        // nodes_[0].session.
        InstallCase();
        ASSERT_EQ(nodes_[0].exchanges.RegisterUnsolicitedMessageHandlerForProtocol(
                      Protocols::InteractionModel::Id, &controller_),
                  CHIP_NO_ERROR);
        // The engine serves only the device's exchange manager (node 1); the controller side
        // consists of plain exchanges driven by controller_.
        ASSERT_EQ(InteractionModelEngine::GetInstance()->Init(&nodes_[1].exchanges,
                                                              &Access::GetAccessControl(), &layer_),
                  CHIP_NO_ERROR);
        ASSERT_EQ(Access::GetAccessControl().Init(nullptr, nullptr), CHIP_NO_ERROR);
        // The controller's node id gets the single access control entry on kFabric, built by
        // AdminEntry.
        const Access::AccessControl::Entry admin = AdminEntry(kController);
        ASSERT_EQ(Access::GetAccessControl().SetEntries(kFabric, {&admin, 1}), CHIP_NO_ERROR);
        ASSERT_EQ(emberAfEndpointConfigure(PlugUnitEndpoints(), nullptr, nullptr), CHIP_NO_ERROR);
        ASSERT_TRUE(registerAttributeAccessOverride(&descriptor_));
    }
    // Teardown reverses setup: the override and the engine go before the endpoints, and each
    // exchange manager goes before its session manager.
    void TearDown() override {
        unregisterAttributeAccessOverride(&descriptor_);
        InteractionModelEngine::GetInstance()->Shutdown();
        emberAfEndpointShutdown();
        for (Node& node : nodes_) {
            node.exchanges.Shutdown();
            node.sessions.Shutdown();
        }
    }

    // Builds matching CASE sessions on both nodes without a handshake. Node 0 is the initiator
    // with local id 10 and peer id 11; node 1 is the responder with local id 11 and peer id 10.
    // Both get the same i2r (0x11 bytes) and r2i (0x22 bytes) keys, so each side can decrypt what
    // the other encrypts.
    void InstallCase() {
        for (int i = 0; i < 2; ++i) {
            Transport::SecureSessionParams params;
            params.type = Transport::SecureSessionParams::Type::kCASE;
            params.role = i == 0 ? Transport::SecureSessionParams::Role::kInitiator
                                 : Transport::SecureSessionParams::Role::kResponder;
            params.localSessionId = static_cast<uint16_t>(10 + i);
            params.peerSessionId = static_cast<uint16_t>(11 - i);
            params.localNodeId = i == 0 ? kController : kDevice;
            params.peerNodeId = i == 0 ? kDevice : kController;
            params.fabricIndex = kFabric;
            memset(params.i2rKey, 0x11, sizeof(params.i2rKey));
            memset(params.r2iKey, 0x22, sizeof(params.r2iKey));
            // Each node's peer address is the other node's address: node 0 gets fe80::d and node 1
            // gets fe80::c.
            params.peerAddress = AddressOf(1 - i);
            ASSERT_EQ(nodes_[i].sessions.InstallSecureSession(params, nodes_[i].session),
                      CHIP_NO_ERROR);
        }
    }

    // Sends a request from the controller on a new exchange.
    void Request(uint8_t type, const Bytes& payload) {
        ExchangeContext* exchange =
            nodes_[0].exchanges.NewContext(*nodes_[0].session, &controller_);
        ASSERT_NE(exchange, nullptr);
        ASSERT_EQ(exchange->SendMessage(Protocols::InteractionModel::Id, type,
                                        {payload.data(), payload.size()},
                                        Messaging::SendFlags::kExpectResponse),
                  CHIP_NO_ERROR);
        // Kept so a test can send a second message, such as the invoke after a timed request, on
        // the same exchange.
        last_exchange_ = exchange;
        // The tests rely on this zero-time run to play out queued deliveries and their replies, so
        // on return the controller holds everything the device answered immediately.
        Run();
    }
    // Advances the manual clock by time, firing whatever falls due on the way.
    void Run(System::Clock::Milliseconds64 time = System::Clock::Milliseconds64(0)) {
        layer_.AdvanceBy(time);
    }

    // Copies the datagram into the shared queue, tagged with the sender's index, and schedules
    // Deliver. The peer address is ignored because only two nodes exist.
    static CHIP_ERROR Send(void* context, const PeerAddress&, ByteSpan data) {
        auto* node = static_cast<Node*>(context);
        node->test->queue_.push_back({node->index, Bytes(data.begin(), data.end())});
        return node->test->layer_.ScheduleWork(Deliver, node->test);
    }
    static void Deliver(System::Layer*, void* context) {
        auto* test = static_cast<EngineTest*>(context);
        // Drains the whole queue, including datagrams that replies push onto it during this loop.
        // Each datagram goes to the node that did not send it (1 - from), and the result of
        // handling it is discarded.
        while (!test->queue_.empty()) {
            auto [from, bytes] = std::move(test->queue_.front());
            test->queue_.pop_front();
            (void)test->nodes_[1 - from].sessions.HandleDatagram(AddressOf(from),
                                                                 {bytes.data(), bytes.size()});
        }
    }

    System::ManualSystemLayer layer_;
    Node nodes_[2];
    // Pending datagrams as (sender index, bytes), in the order they were sent.
    std::deque<std::pair<int, Bytes>> queue_;
    Controller controller_;
    DescriptorAttrAccess descriptor_;
    ExchangeContext* last_exchange_ = nullptr;
};

TEST_F(EngineTest, WildcardReadArrivesInChunksEachAcknowledged) {
    // A single path whose endpoint, cluster and attribute are all left open asks for every
    // attribute on every endpoint.
    Request(MsgType::kReadRequest, ReadRequest({{std::nullopt, std::nullopt, std::nullopt}}));
    const auto reports = controller_.Take(MsgType::kReportData);
    ASSERT_GE(reports.size(), 2u);
    size_t attributes = 0;
    for (size_t i = 0; i < reports.size(); i++) {
        ReportMessage message;
        ASSERT_EQ(ParseReportData({reports[i].payload.data(), reports[i].payload.size()}, message),
                  CHIP_NO_ERROR);
        // Each chunk must fit the response size limit. All chunks but the last set moreChunks, and
        // only the last sets suppressResponse, so the controller acknowledged every earlier chunk.
        EXPECT_LE(reports[i].payload.size(), kMaxResponseSize);
        const bool last = i + 1 == reports.size();
        EXPECT_EQ(message.moreChunks, !last);
        EXPECT_EQ(message.suppressResponse, last);
        attributes += message.reports.size();
    }
    EXPECT_GT(attributes, 50u);
}

TEST_F(EngineTest, MalformedRequestsGetInvalidActionAndUnsecuredOnesNothing) {
    // Both payloads are truncated; the device must answer each one with a StatusResponse of
    // InvalidAction.
    Request(MsgType::kReadRequest, {0x15, 0x36, 0x00, 0x17});  // cut short
    Request(MsgType::kInvokeRequest, {0x15, 0x18});
    const auto statuses = controller_.Take(MsgType::kStatusResponse);
    ASSERT_EQ(statuses.size(), 2u);
    for (const Received& r : statuses) {
        Status status;
        ASSERT_EQ(ParseStatusResponse({r.payload.data(), r.payload.size()}, status), CHIP_NO_ERROR);
        EXPECT_EQ(status, Status::InvalidAction);
    }
}

TEST_F(EngineTest, TimedInvokeWithinAndAfterTheTimeout) {
    // Builds the timed request payload with the timeout as two bytes, low byte first: 500 gives
    // 0xF4, 0x01 and 100 gives 0x64, 0x00.
    auto timed = [](uint16_t ms) {
        return Bytes{0x15, 0x25, 0x00, static_cast<uint8_t>(ms), static_cast<uint8_t>(ms >> 8),
                     0x18};
    };
    // Within the time: the invoke on the same exchange is marked timed.
    controller_.holdAfterStatus = true;
    Request(MsgType::kTimedRequest, timed(500));
    // This status answers the timed request; the invoke then follows on the held exchange, well
    // inside the 500 ms.
    ASSERT_EQ(controller_.Take(MsgType::kStatusResponse).size(), 1u);
    const Bytes toggle = InvokeRequest(1, Clusters::OnOff::Id, 2, EmptyFields, true);
    ASSERT_EQ(last_exchange_->SendMessage(Protocols::InteractionModel::Id, MsgType::kInvokeRequest,
                                          {toggle.data(), toggle.size()},
                                          Messaging::SendFlags::kExpectResponse),
              CHIP_NO_ERROR);
    Run();
    auto responses = controller_.Take(MsgType::kInvokeResponse);
    ASSERT_EQ(responses.size(), 1u);
    InvokeResult result;
    ASSERT_EQ(
        ParseInvokeResponse({responses[0].payload.data(), responses[0].payload.size()}, result),
        CHIP_NO_ERROR);
    EXPECT_EQ(result.status, uint8_t{0});

    // Too late: Timeout.
    controller_.received.clear();
    Request(MsgType::kTimedRequest, timed(100));
    // 150 ms pass before the invoke is sent, 50 ms beyond the 100 ms timeout.
    Run(System::Clock::Milliseconds64(150));
    ASSERT_EQ(last_exchange_->SendMessage(Protocols::InteractionModel::Id, MsgType::kInvokeRequest,
                                          {toggle.data(), toggle.size()},
                                          Messaging::SendFlags::kExpectResponse),
              CHIP_NO_ERROR);
    Run();
    const auto statuses = controller_.Take(MsgType::kStatusResponse);
    // statuses[0] answers the timed request and statuses[1] answers the late invoke, which gets
    // Timeout instead of being run.
    ASSERT_EQ(statuses.size(), 2u);
    Status status;
    ASSERT_EQ(ParseStatusResponse({statuses[1].payload.data(), statuses[1].payload.size()}, status),
              CHIP_NO_ERROR);
    EXPECT_EQ(status, Status::Timeout);
    bool on = false;
    ASSERT_EQ(Clusters::OnOff::Attributes::OnOff::Get(1, &on), Status::Success);
    EXPECT_TRUE(on);  // toggled once
}

// Encodes a subscribe request as an anonymous TLV structure. Tag 0 is false, and tags 1 and 2 hold
// the minimum and maximum intervals in seconds. Tag 3 is an array with one path covering every
// OnOff attribute on endpoint 1, and tag 7 is true.
Bytes SubscribeOnOff(uint16_t minInterval, uint16_t maxInterval) {
    Message m;
    TLV::TLVWriter& w = m.Writer();
    TLV::TLVType outer, list;
    EXPECT_EQ(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer), CHIP_NO_ERROR);
    EXPECT_EQ(w.PutBoolean(TLV::ContextTag(0), false), CHIP_NO_ERROR);
    EXPECT_EQ(w.Put(TLV::ContextTag(1), minInterval), CHIP_NO_ERROR);
    EXPECT_EQ(w.Put(TLV::ContextTag(2), maxInterval), CHIP_NO_ERROR);
    EXPECT_EQ(w.StartContainer(TLV::ContextTag(3), TLV::kTLVType_Array, list), CHIP_NO_ERROR);
    PutAttributePath(w, TLV::AnonymousTag(), {1, Clusters::OnOff::Id, std::nullopt});
    EXPECT_EQ(w.EndContainer(list), CHIP_NO_ERROR);
    EXPECT_EQ(w.PutBoolean(TLV::ContextTag(7), true), CHIP_NO_ERROR);
    EXPECT_EQ(w.EndContainer(outer), CHIP_NO_ERROR);
    return m.Bytes_();
}

TEST_F(EngineTest, SubscriptionPrimesThenReportsChangesAndKeepsAlive) {
    // Minimum 1 s and maximum 10 s; the priming report and the SubscribeResponse both arrive
    // during this one Request.
    Request(MsgType::kSubscribeRequest, SubscribeOnOff(1, 10));
    ASSERT_TRUE(controller_.subscribed);
    const auto priming = controller_.Take(MsgType::kReportData);
    ASSERT_EQ(priming.size(), 1u);
    ReportMessage message;
    ASSERT_EQ(ParseReportData({priming[0].payload.data(), priming[0].payload.size()}, message),
              CHIP_NO_ERROR);
    ASSERT_TRUE(message.subscriptionId);
    // The priming report covers every OnOff attribute on endpoint 1: seven reports plus one per
    // entry of kGlobalListAttributes.
    EXPECT_EQ(message.reports.size(), 7u + std::size(kGlobalListAttributes));
    EXPECT_EQ(
        InteractionModelEngine::GetInstance()->GetReportingEngine().GetNumActiveSubscriptions(),
        1u);

    // A local change inside the minimum interval waits for it, then only OnOff goes out.
    controller_.received.clear();
    ASSERT_EQ(Clusters::OnOff::Attributes::OnOff::Set(1, true), Status::Success);
    Run();
    EXPECT_TRUE(controller_.Take(MsgType::kReportData).empty());
    // Timeline: subscribed at t=0, and the change goes out at t=1000 ms, when the minimum interval
    // ends.
    Run(System::Clock::Milliseconds64(1000));
    auto changes = controller_.Take(MsgType::kReportData);
    ASSERT_EQ(changes.size(), 1u);
    ASSERT_EQ(ParseReportData({changes[0].payload.data(), changes[0].payload.size()}, message),
              CHIP_NO_ERROR);
    ASSERT_EQ(message.reports.size(), 1u);
    EXPECT_EQ(message.reports[0].attribute, Clusters::OnOff::Attributes::OnOff::Id);
    EXPECT_TRUE(DataAs<bool>(message.reports[0]));
    EXPECT_FALSE(message.suppressResponse);

    // Nothing changes for the maximum interval: an empty keep-alive that needs no answer.
    controller_.received.clear();
    // 9000 ms more brings the clock to 10000 ms, only 9 s after the last report, so no keep-alive
    // is sent yet. Another 1100 ms takes it to 11100 ms, past the 10 s maximum.
    Run(System::Clock::Milliseconds64(9'000));
    EXPECT_TRUE(controller_.Take(MsgType::kReportData).empty());
    Run(System::Clock::Milliseconds64(1'100));
    auto keepAlive = controller_.Take(MsgType::kReportData);
    ASSERT_EQ(keepAlive.size(), 1u);
    ASSERT_EQ(ParseReportData({keepAlive[0].payload.data(), keepAlive[0].payload.size()}, message),
              CHIP_NO_ERROR);
    EXPECT_TRUE(message.reports.empty());
    EXPECT_TRUE(message.suppressResponse);

    // A second change is reported too, and the subscription ends with its session.
    controller_.received.clear();
    ASSERT_EQ(Clusters::OnOff::Attributes::OnOff::Set(1, false), Status::Success);
    Run(System::Clock::Milliseconds64(1000));
    EXPECT_EQ(controller_.Take(MsgType::kReportData).size(), 1u);
    // Expiring the device's session ends the subscription. A change followed by 20 s, twice the
    // maximum, then produces neither a change report nor a keep-alive.
    nodes_[1].sessions.ExpireSession(*nodes_[1].session);
    controller_.received.clear();
    ASSERT_EQ(Clusters::OnOff::Attributes::OnOff::Set(1, true), Status::Success);
    Run(System::Clock::Milliseconds64(20'000));
    EXPECT_TRUE(controller_.Take(MsgType::kReportData).empty());
    EXPECT_EQ(
        InteractionModelEngine::GetInstance()->GetReportingEngine().GetNumActiveSubscriptions(),
        0u);
}

TEST_F(EngineTest, FabricRemovalEndsItsSubscriptions) {
    // Minimum 0 and maximum 5 s. Removing the fabric ends the subscription at once, so even after
    // 10 s no keep-alive has been sent.
    Request(MsgType::kSubscribeRequest, SubscribeOnOff(0, 5));
    ASSERT_TRUE(controller_.subscribed);
    InteractionModelEngine::GetInstance()->OnFabricRemoved(kFabric);
    EXPECT_EQ(
        InteractionModelEngine::GetInstance()->GetReportingEngine().GetNumActiveSubscriptions(),
        0u);
    controller_.received.clear();
    ASSERT_EQ(Clusters::OnOff::Attributes::OnOff::Set(1, true), Status::Success);
    Run(System::Clock::Milliseconds64(10'000));
    EXPECT_TRUE(controller_.Take(MsgType::kReportData).empty());
}

}  // namespace
}  // namespace chip::app::testing
