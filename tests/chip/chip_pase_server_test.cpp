// PaseServer on the exchange manager: a controller node runs PASE against it over an in-memory
// link on a manual clock, then both use the secure session it installed.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "chip/messaging/exchange_manager.h"
#include "chip/secure_channel/pase_server.h"
#include "chip/system/manual_system_layer.h"
#include "two_node_link.h"

namespace chip::SecureChannel {
namespace {

using Messaging::ExchangeContext;
namespace SendFlags = Messaging::SendFlags;
using Transport::PayloadHeader;
using Transport::PeerAddress;
using Bytes = std::vector<uint8_t>;

// Passcode shared by PaseClient::Start and the verifier SetUp generates, so the handshakes in this
// file can succeed.
constexpr uint32_t kPasscode = 20202021;
// Salt for the window; SetUp copies sizeof(kSalt) - 1 bytes, so the 16 characters go in without
// the terminating NUL.
constexpr char kSalt[] = "SPAKE2P Key Salt";
// Protocol for an echo exchange that proves the installed secure session carries traffic;
// kEchoRequest and kEchoResponse are its two message types.
constexpr Protocols::Id kEcho{0xFFF1, 0x0001};
constexpr uint8_t kEchoRequest = 1;
constexpr uint8_t kEchoResponse = 2;

using test::AddressOf;
using Link = test::TwoNodeLink;

// The commissioner's side of PASE as an exchange delegate; can hold its reply to the
// PBKDFParamResponse so that a handshake stays in progress.
class PaseClient : public Messaging::ExchangeDelegate {
public:
    // When set, OnMessageReceived keeps the Pake1 it builds instead of sending it, until Resume is
    // called, so the device's handshake stays in progress.
    bool holdPake1 = false;
    // Stays empty while the handshake continues; it is set to the first non-continue result, or to
    // kFailed on a response timeout.
    std::optional<PaseOutcome> outcome;
    std::vector<MsgType> received;
    // Copy of the most recent payload, so a test can decode the StatusReport that ended the
    // exchange.
    Bytes lastPayload;

    // Opens an unauthenticated session to AddressOf(1), the device node in the fixture, and sends
    // the PBKDFParamRequest on a new exchange whose delegate is this client; the later replies
    // arrive in OnMessageReceived.
    CHIP_ERROR Start(Link::Node& node, uint16_t localSessionId) {
        mNode = &node;
        mLocalSessionId = localSessionId;
        Transport::UnauthenticatedSession* session = nullptr;
        ReturnErrorOnFailure(node.sessions.CreateUnauthenticatedSession(
            AddressOf(1), ReliableMessageProtocolConfig(), session));
        ExchangeContext* exchange = node.exchanges.NewContext(*session, this);
        VerifyOrReturnError(exchange != nullptr, CHIP_ERROR_NO_MEMORY);
        PaseMessage request;
        ReturnErrorOnFailure(mPase.Start(kPasscode, localSessionId, SessionParameters(), request));
        return Send(exchange, request);
    }

    // Sends the held Pake1.
    CHIP_ERROR Resume() {
        // Fails when nothing is held, such as a Resume without holdPake1 or a second Resume,
        // because the pointer is cleared before sending.
        VerifyOrReturnError(mHeldExchange != nullptr, CHIP_ERROR_INCORRECT_STATE);
        ExchangeContext* exchange = mHeldExchange;
        mHeldExchange = nullptr;
        return Send(exchange, mHeld);
    }

    // Installs the controller's end of the established session.
    Transport::SecureSession* InstallSession() {
        // Meaningful only once outcome is kEstablished; peerSessionId is the device's id learned
        // during the handshake, and the keys are the ones derived from it.
        const PaseSessionInfo& info = mPase.SessionInfo();
        Transport::SecureSessionParams params;
        params.type = Transport::SecureSessionParams::Type::kPASE;
        // The controller started PASE, so it installs the initiator role; with the device as
        // responder, the i2r and r2i keys line up in each direction.
        params.role = Transport::SecureSessionParams::Role::kInitiator;
        params.localSessionId = mLocalSessionId;
        params.peerSessionId = info.peerSessionId;
        memcpy(params.i2rKey, info.keys.initiatorToResponder, sizeof(params.i2rKey));
        memcpy(params.r2iKey, info.keys.responderToInitiator, sizeof(params.r2iKey));
        params.peerAddress = AddressOf(1);
        Transport::SecureSession* session = nullptr;
        EXPECT_EQ(mNode->sessions.InstallSecureSession(params, session), CHIP_NO_ERROR);
        return session;
    }

    const PaseSessionInfo& Info() const { return mPase.SessionInfo(); }

    CHIP_ERROR OnMessageReceived(ExchangeContext* exchange, const PayloadHeader& header,
                                 ByteSpan payload) override {
        EXPECT_EQ(header.protocolId, Protocols::SecureChannel::Id);
        // PASE runs before any keys exist, so every handshake message must arrive on the
        // unauthenticated session created in Start.
        EXPECT_FALSE(exchange->GetSession()->IsSecure());
        const auto type = static_cast<MsgType>(header.messageType);
        received.push_back(type);
        lastPayload.assign(payload.begin(), payload.end());
        PaseMessage reply;
        const PaseOutcome result = mPase.HandleMessage(type, payload, reply);
        // kContinue leaves outcome unset, so a test can tell an unfinished handshake from a
        // finished one.
        if (result != PaseOutcome::kContinue) {
            outcome = result;
        }
        if (!reply.present) {
            return CHIP_NO_ERROR;
        }
        if (holdPake1 && reply.type == MsgType::PASE_Pake1) {
            mHeld = reply;
            mHeldExchange = exchange;
            // Tells the exchange a message will follow, so it stays open after this handler
            // returns and Resume can send on it later.
            exchange->WillSendMessage();
            return CHIP_NO_ERROR;
        }
        return Send(exchange, reply);
    }
    // A lost reply counts as failure, so a stalled handshake still ends with an outcome.
    void OnResponseTimeout(ExchangeContext*) override { outcome = PaseOutcome::kFailed; }

private:
    static CHIP_ERROR Send(ExchangeContext* exchange, const PaseMessage& message) {
        // The StatusReport closes the handshake, so no reply is awaited; every other message
        // expects a reply and so arms the timeout that leads to OnResponseTimeout.
        const bool last = message.type == MsgType::StatusReport;
        return exchange->SendMessage(Protocols::SecureChannel::Id,
                                     static_cast<uint8_t>(message.type), message.Payload(),
                                     last ? SendFlags::kNone : SendFlags::kExpectResponse);
    }

    Link::Node* mNode = nullptr;
    uint16_t mLocalSessionId = 0;
    PaseInitiator mPase;
    PaseMessage mHeld;
    ExchangeContext* mHeldExchange = nullptr;
};

// Records what PaseServer reports about the device side: one entry for each established session
// and a count of failures.
struct Observer : PaseServerObserver {
    struct Established {
        PeerAddress peer;
        uint16_t localSessionId;
        uint16_t peerSessionId;
    };
    std::vector<Established> established;
    int failed = 0;
    void OnSessionEstablished(const PeerAddress& peer, uint16_t localSessionId,
                              uint16_t peerSessionId) override {
        established.push_back({peer, localSessionId, peerSessionId});
    }
    void OnPaseFailed(const PeerAddress&, bool) override { ++failed; }
    void OnWindowClosed() override {}
};

// Device side of the echo: answers on the session the request came on, noting whether it was
// secure.
struct EchoServer : Messaging::UnsolicitedMessageHandler, Messaging::ExchangeDelegate {
    std::vector<Bytes> requests;
    bool overSecureSession = false;
    // Claims every unsolicited echo request for this object, so the reply goes out on the same
    // exchange and session the request came on.
    CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader&,
                                            Messaging::ExchangeDelegate*& out) override {
        out = this;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR OnMessageReceived(ExchangeContext* exchange, const PayloadHeader&,
                                 ByteSpan payload) override {
        requests.emplace_back(payload.begin(), payload.end());
        // Lets the first test show the request arrived encrypted rather than over an
        // unauthenticated session.
        overSecureSession = exchange->GetSession()->IsSecure();
        return exchange->SendMessage(kEcho, kEchoResponse, payload);
    }
    void OnResponseTimeout(ExchangeContext*) override {}
};

struct EchoClient : Messaging::ExchangeDelegate {
    std::vector<Bytes> responses;
    CHIP_ERROR OnMessageReceived(ExchangeContext*, const PayloadHeader& header,
                                 ByteSpan payload) override {
        EXPECT_TRUE(header.HasMessageType(kEcho, kEchoResponse));
        responses.emplace_back(payload.begin(), payload.end());
        return CHIP_NO_ERROR;
    }
    void OnResponseTimeout(ExchangeContext*) override {}
};

class PaseServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        link.Start(100);
        // The server sits on the device's exchange manager and reports to observer; it is held in
        // an optional so TearDown can destroy it before the link stops.
        server.emplace(device().exchanges, &observer);
        CommissioningWindow::Parameters window;
        // Only the 16 characters are copied, and saltLength matches them.
        memcpy(window.salt, kSalt, sizeof(kSalt) - 1);
        window.saltLength = sizeof(kSalt) - 1;
        window.iterations = 1000;
        window.discriminator = 3840;
        // The verifier comes from the same passcode, salt and iterations the window advertises,
        // which is what lets a PaseClient using kPasscode succeed.
        ASSERT_EQ(window.verifier.Generate(kPasscode, ByteSpan(window.salt, window.saltLength),
                                           window.iterations),
                  CHIP_NO_ERROR);
        ASSERT_EQ(server->Open(window), CHIP_NO_ERROR);
    }
    void TearDown() override {
        // The server is destroyed first, while the link its exchange manager belongs to is still
        // running.
        server.reset();
        link.Stop();
    }
    Link::Node& controller() { return link.nodes[0]; }
    Link::Node& device() { return link.nodes[1]; }

    Link link;
    Observer observer;
    std::optional<PaseServer> server;
};

TEST_F(PaseServerTest, PaseInstallsASecureSessionBothEndsCanTalkOver) {
    PaseClient client;
    ASSERT_EQ(client.Start(controller(), 0x1234), CHIP_NO_ERROR);
    // One RunDue carries the whole exchange, from the request to the device's StatusReport, as the
    // checks below show.
    link.layer.RunDue();

    ASSERT_EQ(client.outcome, PaseOutcome::kEstablished);
    EXPECT_EQ(client.received, (std::vector<MsgType>{MsgType::PBKDFParamResponse,
                                                     MsgType::PASE_Pake2, MsgType::StatusReport}));
    ASSERT_EQ(observer.established.size(), 1u);
    EXPECT_EQ(observer.established[0].peer, AddressOf(0));
    EXPECT_EQ(observer.established[0].peerSessionId, 0x1234);
    // The device chose its own session id; the client learned it as its peer id, and the device
    // stored the client's 0x1234 as its peer id.
    const uint16_t deviceSessionId = observer.established[0].localSessionId;
    EXPECT_EQ(client.Info().peerSessionId, deviceSessionId);

    Transport::SecureSession* deviceSession = device().sessions.FindSecureSession(deviceSessionId);
    ASSERT_NE(deviceSession, nullptr);
    EXPECT_EQ(deviceSession->GetPeerAddress(), AddressOf(0));
    // A success leaves the window open with no handshake running.
    EXPECT_TRUE(server->Window().IsOpen());
    EXPECT_FALSE(server->Window().PaseInProgress());

    // Matching keys: an encrypted request gets through and its answer comes back.
    EchoServer echoServer;
    ASSERT_EQ(device().exchanges.RegisterUnsolicitedMessageHandlerForType(kEcho, kEchoRequest,
                                                                          &echoServer),
              CHIP_NO_ERROR);
    // The controller's end is installed only now, after the device side exists, using keys from
    // the client's PASE.
    Transport::SecureSession* controllerSession = client.InstallSession();
    ASSERT_NE(controllerSession, nullptr);
    EchoClient echoClient;
    ExchangeContext* exchange = controller().exchanges.NewContext(*controllerSession, &echoClient);
    ASSERT_NE(exchange, nullptr);
    const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(exchange->SendMessage(kEcho, kEchoRequest, ByteSpan(hello.data(), hello.size()),
                                    SendFlags::kExpectResponse),
              CHIP_NO_ERROR);
    // If the count is unchanged after the echo, the device decrypted the request with its own
    // keys, so both ends derived matching keys.
    const uint32_t failedBefore = device().sessions.Counters().authenticationFailed;
    link.layer.RunDue();
    EXPECT_EQ(echoServer.requests, std::vector<Bytes>{hello});
    EXPECT_TRUE(echoServer.overSecureSession);
    EXPECT_EQ(echoClient.responses, std::vector<Bytes>{hello});
    EXPECT_EQ(device().sessions.Counters().authenticationFailed, failedBefore);
}

TEST_F(PaseServerTest, SecondRequestWhileBusyGetsBusyAndTheFirstHandshakeCompletes) {
    PaseClient first;
    // Holding Pake1 leaves the device's first handshake waiting after its PBKDFParamResponse.
    first.holdPake1 = true;
    ASSERT_EQ(first.Start(controller(), 0x1111), CHIP_NO_ERROR);
    link.layer.RunDue();
    ASSERT_EQ(first.received, std::vector<MsgType>{MsgType::PBKDFParamResponse});
    ASSERT_TRUE(server->Window().PaseInProgress());

    PaseClient second;
    // Same controller node, but a new unauthenticated session and exchange with a different
    // initiator session id.
    ASSERT_EQ(second.Start(controller(), 0x2222), CHIP_NO_ERROR);
    link.layer.RunDue();
    ASSERT_EQ(second.received, std::vector<MsgType>{MsgType::StatusReport});
    // The busy StatusReport ends the exchange, so the client records kFailed.
    EXPECT_EQ(second.outcome, PaseOutcome::kFailed);
    StatusReport busy;
    ASSERT_EQ(
        StatusReport::Decode(ByteSpan(second.lastPayload.data(), second.lastPayload.size()), busy),
        CHIP_NO_ERROR);
    EXPECT_TRUE(busy.Is(GeneralStatusCode::kBusy, ProtocolStatusCode::kBusy));
    EXPECT_EQ(Bytes(busy.protocolData.begin(), busy.protocolData.end()),
              (Bytes{0x88, 0x13}));  // wait 5000 ms
    // A busy refusal is not reported to the observer as a PASE failure.
    EXPECT_EQ(observer.failed, 0);

    // Sending the held Pake1 now lets the first handshake finish; only that handshake yields a
    // session.
    ASSERT_EQ(first.Resume(), CHIP_NO_ERROR);
    link.layer.RunDue();
    EXPECT_EQ(first.outcome, PaseOutcome::kEstablished);
    ASSERT_EQ(observer.established.size(), 1u);
    EXPECT_EQ(observer.established[0].peerSessionId, 0x1111);
    EXPECT_NE(device().sessions.FindSecureSession(observer.established[0].localSessionId), nullptr);
}

}  // namespace
}  // namespace chip::SecureChannel
