// CASEServer on the exchange manager: a controller node runs CASE against a device node over an
// in-memory link on a manual clock; the device ends with a CASE session on the right fabric, or,
// with no room for another session, tells the controller so instead of claiming success.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "chip/messaging/exchange_manager.h"
#include "chip/secure_channel/case_server.h"
#include "chip/system/manual_system_layer.h"
#include "two_node_link.h"
#include "chip_creds_fixtures.h"

namespace chip::SecureChannel {
namespace {

using Messaging::ExchangeContext;
namespace SendFlags = Messaging::SendFlags;
using Transport::PayloadHeader;
using Transport::PeerAddress;
using Bytes = std::vector<uint8_t>;

// Tests the device-side CASE server through the real exchange layer. The fixture commissions the
// device, which is node 1 of a two-node link, into a fabric. It copies that fabric's IPK and has
// the same issuer give the controller a NOC, so the controller's credentials match the device's
// fabric. CaseClient sits on node 0: it opens an unauthenticated session toward the device, sends
// Sigma1 and answers each reply through its CASEInitiator until it reaches an outcome.
// RunUntilDone advances the manual clock so that queued messages get delivered. The tests then
// inspect the device's session table for a new CASE session, for eviction of the least recently
// active CASE session, or for a refusal when no slot can be freed.
constexpr NodeId kDeviceNodeId = 0x00000000000D0001ULL;
constexpr NodeId kControllerNodeId = 0x0000000000000C01ULL;
constexpr uint8_t kEpochKey[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

using test::AddressOf;
using Link = test::TwoNodeLink;

// The controller's side of CASE as an exchange delegate.
class CaseClient : public Messaging::ExchangeDelegate {
public:
    // Stays empty while the handshake continues. It is set to the first terminal outcome, or to
    // kFailed on a response timeout, and RunUntilDone waits for it.
    std::optional<CaseOutcome> outcome;

    CHIP_ERROR Start(Link::Node& node, const CASEInitiator::OperationalCredentials& creds) {
        Transport::UnauthenticatedSession* session = nullptr;
        // Address 1 is the device's end of the link. The exchange needs a session before any
        // message can go out on it.
        ReturnErrorOnFailure(node.sessions.CreateUnauthenticatedSession(
            AddressOf(1), ReliableMessageProtocolConfig(), session));
        ExchangeContext* exchange = node.exchanges.NewContext(*session, this);
        VerifyOrReturnError(exchange != nullptr, CHIP_ERROR_NO_MEMORY);
        CaseMessage sigma1;
        // 0x0C0C is the session id the controller offers, and the device stores it as its peer
        // session id.
        ReturnErrorOnFailure(mCase.Start(creds, 0x0C0C, SessionParameters(), sigma1));
        return Send(exchange, sigma1);
    }
    const CASEInitiator& Case() const { return mCase; }

    CHIP_ERROR OnMessageReceived(ExchangeContext* exchange, const PayloadHeader& header,
                                 ByteSpan payload) override {
        CaseMessage reply;
        // The message type from the header selects which handshake step the initiator runs. Any
        // answer, either Sigma3 or a status report, is written into reply.
        const CaseOutcome result =
            mCase.HandleMessage(static_cast<MsgType>(header.messageType), payload, reply);
        if (result != CaseOutcome::kContinue) {
            outcome = result;
        }
        // When a step produces no answer, as with the final status report, the handler returns
        // without sending anything.
        return reply.present ? Send(exchange, reply) : CHIP_NO_ERROR;
    }
    void OnResponseTimeout(ExchangeContext*) override { outcome = CaseOutcome::kFailed; }

private:
    static CHIP_ERROR Send(ExchangeContext* exchange, const CaseMessage& message) {
        // A status report closes the handshake, so no response is awaited. Every other message
        // asks for one, so a silent peer triggers OnResponseTimeout.
        const bool last = message.type == MsgType::StatusReport;
        return exchange->SendMessage(Protocols::SecureChannel::Id,
                                     static_cast<uint8_t>(message.type), message.Payload(),
                                     last ? SendFlags::kNone : SendFlags::kExpectResponse);
    }
    CASEInitiator mCase;
};

class CaseServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before any key or CSR is generated in this setup.
        Testing::InitTestDrbg();
        mLink.Start(200);
        ASSERT_EQ(mFabrics.Init({&mStorage}), CHIP_NO_ERROR);
        uint8_t csr[Crypto::kMAX_CSR_Length];
        MutableByteSpan csrSpan(csr);
        Crypto::P256PublicKey key;
        // Builds the device's fabric in the pending state. A fresh operational key's CSR is
        // verified to recover its public key, then the root and a NOC for the device node on that
        // key are added, and everything is committed at the end.
        ASSERT_EQ(mFabrics.AllocatePendingOperationalKey(kUndefinedFabricIndex, csrSpan),
                  CHIP_NO_ERROR);
        ASSERT_EQ(Crypto::VerifyCertificateSigningRequest(csrSpan, key), CHIP_NO_ERROR);
        ASSERT_EQ(mFabrics.AddNewPendingTrustedRootCert(mIssuer.Rcac()), CHIP_NO_ERROR);
        ASSERT_EQ(mFabrics.AddNewPendingFabricWithOperationalKeystore(
                      mIssuer.IssueNoc(kDeviceNodeId, key), mIssuer.Icac(), 0xFFF1,
                      ByteSpan(kEpochKey), &mIndex),
                  CHIP_NO_ERROR);
        ASSERT_EQ(mFabrics.CommitPendingFabricData(), CHIP_NO_ERROR);
        // The controller must derive the destination id and the keys from the same IPK as the
        // device's fabric, so the 16 bytes are copied out of the committed fabric.
        std::memcpy(mIpk, mFabrics.FindFabricWithIndex(mIndex)->GetOperationalIpk().data(), 16);
        ASSERT_EQ(mControllerKey.Initialize(), CHIP_NO_ERROR);
        mControllerNoc = mIssuer.IssueNoc(kControllerNodeId, mControllerKey.Pubkey());
        // The server listens on node 1's exchange manager, the node the client addresses.
        ASSERT_EQ(mServer.Init(mLink.nodes[1].exchanges, mFabrics, SessionParameters()),
                  CHIP_NO_ERROR);
    }
    void TearDown() override {
        // The server is shut down before the link it is registered on is stopped.
        mServer.Shutdown();
        mLink.Stop();
    }

    CASEInitiator::OperationalCredentials Credentials() const {
        return {mControllerNoc,  mIssuer.Icac(), mIssuer.Rcac(),
                &mControllerKey, ByteSpan(mIpk), kDeviceNodeId};
    }

    void RunUntilDone(CaseClient& client) {
        // Runs at most 100 steps of 10 ms, one second of manual time, and stops early once the
        // client records an outcome. If no outcome arrives, the caller's ASSERT on outcome fails.
        for (int i = 0; i < 100 && !client.outcome; ++i) {
            mLink.layer.AdvanceBy(System::Clock::Milliseconds32(10));
        }
    }

    Link mLink;
    Testing::MemoryStorage mStorage;
    FabricTable mFabrics;
    Testing::TestFabricIssuer mIssuer;
    FabricIndex mIndex = kUndefinedFabricIndex;
    Crypto::P256Keypair mControllerKey;
    Bytes mControllerNoc;
    uint8_t mIpk[16] = {};
    CASEServer mServer;
};

TEST_F(CaseServerTest, HandshakeInstallsACaseSessionOnTheFabric) {
    CaseClient client;
    ASSERT_EQ(client.Start(mLink.nodes[0], Credentials()), CHIP_NO_ERROR);
    RunUntilDone(client);
    ASSERT_EQ(client.outcome, CaseOutcome::kEstablished);
    // The initiator's peer session id is the id the device chose locally, so it is the key to the
    // device's session table.
    const uint16_t deviceSessionId = client.Case().SessionInfo().peerSessionId;
    Transport::SecureSession* session = mLink.nodes[1].sessions.FindSecureSession(deviceSessionId);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->GetSecureSessionType(), Transport::SecureSession::Type::kCASE);
    EXPECT_EQ(session->GetFabricIndex(), mIndex);
    EXPECT_EQ(session->GetPeerNodeId(), kControllerNodeId);
    EXPECT_EQ(session->GetLocalNodeId(), kDeviceNodeId);
    // A completed handshake must leave the server free to accept the next one.
    EXPECT_FALSE(mServer.HandshakeInProgress());
}

TEST_F(CaseServerTest, FullTableEvictsTheLeastRecentlyActiveCaseSession) {
    // Eight CASE sessions, each heard from later than the one before.
    for (uint16_t id = 1; id <= Transport::SessionManager::kMaxSecureSessions; ++id) {
        Transport::SecureSessionParams params;
        params.type = Transport::SecureSessionParams::Type::kCASE;
        // Local ids run 0x7001, 0x7002 and so on. The 1000 ms advance after each install makes
        // 0x7001 the least recently active session once the table is full.
        params.localSessionId = static_cast<uint16_t>(0x7000 + id);
        params.peerSessionId = id;
        params.peerAddress = AddressOf(0);
        Transport::SecureSession* session = nullptr;
        ASSERT_EQ(mLink.nodes[1].sessions.InstallSecureSession(params, session), CHIP_NO_ERROR);
        mLink.layer.AdvanceBy(System::Clock::Milliseconds32(1000));
    }
    CaseClient client;
    ASSERT_EQ(client.Start(mLink.nodes[0], Credentials()), CHIP_NO_ERROR);
    RunUntilDone(client);
    ASSERT_EQ(client.outcome, CaseOutcome::kEstablished);
    // The new CASE session took the slot of 0x7001, the oldest, while 0x7002, the next oldest,
    // survives.
    EXPECT_EQ(mLink.nodes[1].sessions.FindSecureSession(0x7001), nullptr);
    EXPECT_NE(mLink.nodes[1].sessions.FindSecureSession(0x7002), nullptr);
    EXPECT_NE(mLink.nodes[1].sessions.FindSecureSession(client.Case().SessionInfo().peerSessionId),
              nullptr);
}

TEST_F(CaseServerTest, NoRoomForTheSessionIsReportedAsFailure) {
    // Fill the device's session table with PASE sessions, which are never evicted.
    for (uint16_t id = 1; id <= Transport::SessionManager::kMaxSecureSessions; ++id) {
        Transport::SecureSessionParams params;
        // Unlike the test above, no type is set here, so these sessions keep the default type of
        // the params.
        params.localSessionId = static_cast<uint16_t>(0x7000 + id);
        params.peerSessionId = id;
        params.peerAddress = AddressOf(0);
        Transport::SecureSession* session = nullptr;
        ASSERT_EQ(mLink.nodes[1].sessions.InstallSecureSession(params, session), CHIP_NO_ERROR);
    }
    CaseClient client;
    ASSERT_EQ(client.Start(mLink.nodes[0], Credentials()), CHIP_NO_ERROR);
    RunUntilDone(client);
    // The device has to answer with a status report. PeerStatus holds the code it sent, which must
    // be kResourceExhausted.
    ASSERT_EQ(client.outcome, CaseOutcome::kFailed);
    ASSERT_TRUE(client.Case().PeerStatus().has_value());
    EXPECT_EQ(client.Case().PeerStatus()->generalCode, GeneralStatusCode::kResourceExhausted);
    EXPECT_FALSE(mServer.HandshakeInProgress());
}

}  // namespace
}  // namespace chip::SecureChannel
