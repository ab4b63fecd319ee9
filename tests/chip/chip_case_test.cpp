// CASE between a device (responder over its fabric table) and a controller (initiator): the
// full handshake, unknown destinations, foreign credentials, out-of-order, replayed and
// tampered messages.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chip/credentials/fabric_table.h"
#include "chip/secure_channel/case_session.h"
#include "chip_creds_fixtures.h"

namespace chip::SecureChannel {
namespace {

using Testing::MemoryStorage;
using Testing::TestFabricIssuer;
using Bytes = std::vector<uint8_t>;

// Drives CASEInitiator and CASEResponder directly, passing each CaseMessage by hand with no
// transport, so each test decides exactly which message reaches which side. The fixture
// commissions the device node into a fabric on an in-memory fabric table. It has the same issuer
// give the controller a NOC and copies the fabric's IPK into the controller's credentials.
// StartBoth must run before any HandleMessage call, and it produces Sigma1. The normal order is
// Sigma1 to the responder, Sigma2 to the initiator, Sigma3 to the responder, and finally the
// status report back to the initiator. The tests vary the credentials, the destination, the
// message order or the bytes, then check each call's CaseOutcome and any status report.
constexpr NodeId kDeviceNodeId = 0x00000000DEADBEEFULL;
constexpr NodeId kControllerNodeId = 0x0000000000000001ULL;
constexpr uint8_t kEpochKey[16] = {0x4a, 0x71, 0xcd, 0xd7, 0xb2, 0xa3, 0xca, 0x90,
                                   0x24, 0xf9, 0x6f, 0x3c, 0x96, 0xa1, 0x9d, 0xee};

class CaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        Testing::InitTestDrbg();
        ASSERT_EQ(mDeviceFabrics.Init({&mStorage}), CHIP_NO_ERROR);
        mDeviceIndex = Commission(mIssuer, kDeviceNodeId);
        ASSERT_NE(mDeviceIndex, kUndefinedFabricIndex);
        ASSERT_EQ(mControllerKey.Initialize(), CHIP_NO_ERROR);
        mControllerNoc = IssueControllerNoc(mIssuer, mControllerKey);
        const FabricInfo* fabric = mDeviceFabrics.FindFabricWithIndex(mDeviceIndex);
        std::memcpy(mIpk, fabric->GetOperationalIpk().data(), sizeof(mIpk));
        // Both sides start from these parameters, so the 500 checked later on the responder
        // arrives there from the initiator's Sigma1.
        mLocalParameters.idleRetransTimeoutMs = 500;
    }

    FabricIndex Commission(const TestFabricIssuer& issuer, NodeId nodeId, bool commit = true) {
        uint8_t csr[Crypto::kMAX_CSR_Length];
        MutableByteSpan csrSpan(csr);
        Crypto::P256PublicKey key;
        FabricIndex index = kUndefinedFabricIndex;
        // The steps run in order and stop at the first error, because || short-circuits, and any
        // failure returns kUndefinedFabricIndex. With commit false the fabric stays pending, but
        // its index is still returned.
        if (mDeviceFabrics.AllocatePendingOperationalKey(kUndefinedFabricIndex, csrSpan) !=
                CHIP_NO_ERROR ||
            Crypto::VerifyCertificateSigningRequest(csrSpan, key) != CHIP_NO_ERROR ||
            mDeviceFabrics.AddNewPendingTrustedRootCert(issuer.Rcac()) != CHIP_NO_ERROR ||
            mDeviceFabrics.AddNewPendingFabricWithOperationalKeystore(
                issuer.IssueNoc(nodeId, key), issuer.Icac(), 0xFFF1, ByteSpan(kEpochKey), &index) !=
                CHIP_NO_ERROR ||
            (commit && mDeviceFabrics.CommitPendingFabricData() != CHIP_NO_ERROR)) {
            return kUndefinedFabricIndex;
        }
        return index;
    }

    Bytes IssueControllerNoc(const TestFabricIssuer& issuer, const Crypto::P256Keypair& key) {
        // Every controller NOC names the same controller node id, whichever issuer signs it.
        return issuer.IssueNoc(kControllerNodeId, key.Pubkey());
    }

    CASEInitiator::OperationalCredentials ControllerCredentials() {
        CASEInitiator::OperationalCredentials creds;
        // The chain and IPK come from mIssuer, which issued the device's fabric, and peerNodeId
        // names the device. Together these select the fabric the responder must find.
        creds.noc = mControllerNoc;
        creds.icac = mIssuer.Icac();
        creds.rcac = mIssuer.Rcac();
        creds.operationalKey = &mControllerKey;
        creds.ipk = ByteSpan(mIpk);
        creds.peerNodeId = kDeviceNodeId;
        return creds;
    }

    void StartBoth(CASEInitiator& initiator, CASEResponder& responder, CaseMessage& sigma1,
                   const CASEInitiator::OperationalCredentials& creds) {
        // The responder starts first with local session id 0x1234, then the initiator offers
        // 0x4321 and writes its Sigma1 into sigma1. Each side ends up storing the other's id as
        // its peer session id.
        ASSERT_EQ(responder.Start({&mDeviceFabrics, mLocalParameters, 0}, 0x1234), CHIP_NO_ERROR);
        ASSERT_EQ(initiator.Start(creds, 0x4321, mLocalParameters, sigma1), CHIP_NO_ERROR);
        ASSERT_TRUE(sigma1.present);
    }

    MemoryStorage mStorage;
    FabricTable mDeviceFabrics;
    TestFabricIssuer mIssuer;
    FabricIndex mDeviceIndex = kUndefinedFabricIndex;
    Crypto::P256Keypair mControllerKey;
    Bytes mControllerNoc;
    uint8_t mIpk[16] = {};
    SessionParameters mLocalParameters;
};

TEST_F(CaseTest, HandshakeEstablishesMatchingSessions) {
    // A second fabric on the device: the destination id must pick the right one.
    TestFabricIssuer other;
    // Node 0x77 under a root of its own gives the device two fabrics to choose from.
    ASSERT_NE(Commission(other, 0x77), kUndefinedFabricIndex);

    CASEInitiator initiator;
    CASEResponder responder;
    CaseMessage sigma1, sigma2, sigma3, status, none;
    StartBoth(initiator, responder, sigma1, ControllerCredentials());
    ASSERT_EQ(responder.HandleMessage(MsgType::CASE_Sigma1, sigma1.Payload(), sigma2),
              CaseOutcome::kContinue);
    ASSERT_EQ(sigma2.type, MsgType::CASE_Sigma2);
    ASSERT_EQ(initiator.HandleMessage(MsgType::CASE_Sigma2, sigma2.Payload(), sigma3),
              CaseOutcome::kContinue);
    ASSERT_EQ(responder.HandleMessage(MsgType::CASE_Sigma3, sigma3.Payload(), status),
              CaseOutcome::kEstablished);
    // The final status report produces no further message, so none only receives output.
    ASSERT_EQ(initiator.HandleMessage(MsgType::StatusReport, status.Payload(), none),
              CaseOutcome::kEstablished);

    const CaseSessionInfo& device = responder.SessionInfo();
    const CaseSessionInfo& controller = initiator.SessionInfo();
    EXPECT_EQ(device.fabricIndex, mDeviceIndex);
    EXPECT_EQ(device.peerNodeId, kControllerNodeId);
    EXPECT_EQ(device.localNodeId, kDeviceNodeId);
    EXPECT_EQ(device.peerSessionId, 0x4321);
    EXPECT_EQ(controller.peerSessionId, 0x1234);
    EXPECT_EQ(controller.peerNodeId, kDeviceNodeId);
    // Both sides must have derived the same session keys, compared byte for byte.
    EXPECT_EQ(std::memcmp(&device.keys, &controller.keys, sizeof(SessionKeys)), 0);
    ASSERT_TRUE(device.peerParameters.has_value());
    EXPECT_EQ(device.peerParameters->idleRetransTimeoutMs, 500u);
}

TEST_F(CaseTest, FabricAddedUnderTheFailSafeIsReachableBeforeCommit) {
    // Commissioners run CASE to the new fabric before CommissioningComplete commits it.
    TestFabricIssuer fresh;
    // commit is false, so this fabric is still only pending when the handshake runs.
    const FabricIndex pending = Commission(fresh, 0x55, false);
    ASSERT_NE(pending, kUndefinedFabricIndex);
    Crypto::P256Keypair key;
    ASSERT_EQ(key.Initialize(), CHIP_NO_ERROR);
    const Bytes noc = fresh.IssueNoc(kControllerNodeId, key.Pubkey());
    uint8_t ipk[16];
    // The IPK comes from the pending fabric, and peer node 0x55 matches the node id that fabric
    // was commissioned with, so the destination points at it.
    std::memcpy(ipk, mDeviceFabrics.FindFabricWithIndex(pending)->GetOperationalIpk().data(), 16);
    CASEInitiator::OperationalCredentials creds{noc,  fresh.Icac(),  fresh.Rcac(),
                                                &key, ByteSpan(ipk), 0x55};
    CASEInitiator initiator;
    CASEResponder responder;
    CaseMessage sigma1, sigma2, sigma3, status;
    StartBoth(initiator, responder, sigma1, creds);
    ASSERT_EQ(responder.HandleMessage(MsgType::CASE_Sigma1, sigma1.Payload(), sigma2),
              CaseOutcome::kContinue);
    ASSERT_EQ(initiator.HandleMessage(MsgType::CASE_Sigma2, sigma2.Payload(), sigma3),
              CaseOutcome::kContinue);
    ASSERT_EQ(responder.HandleMessage(MsgType::CASE_Sigma3, sigma3.Payload(), status),
              CaseOutcome::kEstablished);
    // The responder must have chosen the pending fabric, not the committed one from SetUp.
    EXPECT_EQ(responder.SessionInfo().fabricIndex, pending);
}

TEST_F(CaseTest, UnknownDestinationGetsNoSharedTrustRoots) {
    // Only the first byte is set, so this IPK differs from the fabric's. The destination id
    // computed from it then matches no fabric on the device.
    uint8_t wrongIpk[16] = {1};
    auto creds = ControllerCredentials();
    creds.ipk = ByteSpan(wrongIpk);
    CASEInitiator initiator;
    CASEResponder responder;
    CaseMessage sigma1, reply, none;
    StartBoth(initiator, responder, sigma1, creds);
    // The responder fails at Sigma1 but still produces a status report for the initiator.
    ASSERT_EQ(responder.HandleMessage(MsgType::CASE_Sigma1, sigma1.Payload(), reply),
              CaseOutcome::kFailed);
    ASSERT_EQ(reply.type, MsgType::StatusReport);
    // The initiator reads the peer's status report, fails too, and keeps the codes in PeerStatus.
    EXPECT_EQ(initiator.HandleMessage(MsgType::StatusReport, reply.Payload(), none),
              CaseOutcome::kFailed);
    ASSERT_TRUE(initiator.PeerStatus().has_value());
    EXPECT_TRUE(initiator.PeerStatus()->Is(GeneralStatusCode::kFailure,
                                           ProtocolStatusCode::kNoSharedTrustRoots));
}

TEST_F(CaseTest, InitiatorWithForeignChainIsRefusedAtSigma3) {
    // Same destination, but the controller's NOC comes from another root.
    TestFabricIssuer stranger(TestFabricIssuer::Options{.fabricId = 0x0A0B});
    // Only the NOC and ICAC change, while the root and IPK stay those of the device's fabric.
    // Sigma1 therefore finds the fabric and the initiator accepts Sigma2, and the mismatch only
    // surfaces when the responder checks the initiator's chain in Sigma3.
    const Bytes foreignNoc = stranger.IssueNoc(kControllerNodeId, mControllerKey.Pubkey());
    auto creds = ControllerCredentials();
    creds.noc = foreignNoc;
    creds.icac = stranger.Icac();
    CASEInitiator initiator;
    CASEResponder responder;
    CaseMessage sigma1, sigma2, sigma3, status;
    StartBoth(initiator, responder, sigma1, creds);
    ASSERT_EQ(responder.HandleMessage(MsgType::CASE_Sigma1, sigma1.Payload(), sigma2),
              CaseOutcome::kContinue);
    ASSERT_EQ(initiator.HandleMessage(MsgType::CASE_Sigma2, sigma2.Payload(), sigma3),
              CaseOutcome::kContinue);
    EXPECT_EQ(responder.HandleMessage(MsgType::CASE_Sigma3, sigma3.Payload(), status),
              CaseOutcome::kFailed);
    EXPECT_EQ(status.type, MsgType::StatusReport);
}

TEST_F(CaseTest, OutOfOrderAndReplayedMessagesLeaveTheHandshakeIntact) {
    CASEInitiator initiator;
    CASEResponder responder;
    CaseMessage sigma1, sigma2, sigma3, status, reply;
    StartBoth(initiator, responder, sigma1, ControllerCredentials());
    // A Sigma3 type arriving before any Sigma1 is rejected. Unlike kFailed, kRejected leaves the
    // responder able to accept the real Sigma1 on the next line.
    EXPECT_EQ(responder.HandleMessage(MsgType::CASE_Sigma3, sigma1.Payload(), reply),
              CaseOutcome::kRejected);
    ASSERT_EQ(responder.HandleMessage(MsgType::CASE_Sigma1, sigma1.Payload(), sigma2),
              CaseOutcome::kContinue);
    // Sigma1 again (replay) and a Sigma2 are refused without ending the handshake.
    EXPECT_EQ(responder.HandleMessage(MsgType::CASE_Sigma1, sigma1.Payload(), reply),
              CaseOutcome::kRejected);
    EXPECT_EQ(responder.HandleMessage(MsgType::CASE_Sigma2, sigma2.Payload(), reply),
              CaseOutcome::kRejected);
    // The responder's Sigma2 is still accepted after the rejected messages, which shows those
    // messages left the handshake unchanged.
    ASSERT_EQ(initiator.HandleMessage(MsgType::CASE_Sigma2, sigma2.Payload(), sigma3),
              CaseOutcome::kContinue);
    ASSERT_EQ(responder.HandleMessage(MsgType::CASE_Sigma3, sigma3.Payload(), status),
              CaseOutcome::kEstablished);
    // After the end, a replayed Sigma3 changes nothing.
    EXPECT_EQ(responder.HandleMessage(MsgType::CASE_Sigma3, sigma3.Payload(), reply),
              CaseOutcome::kRejected);
}

TEST_F(CaseTest, TamperedSigma3Fails) {
    CASEInitiator initiator;
    CASEResponder responder;
    CaseMessage sigma1, sigma2, sigma3, status;
    StartBoth(initiator, responder, sigma1, ControllerCredentials());
    ASSERT_EQ(responder.HandleMessage(MsgType::CASE_Sigma1, sigma1.Payload(), sigma2),
              CaseOutcome::kContinue);
    ASSERT_EQ(initiator.HandleMessage(MsgType::CASE_Sigma2, sigma2.Payload(), sigma3),
              CaseOutcome::kContinue);
    // Flips bit 0x10 of the middle byte of Sigma3. The responder must notice the change and fail
    // rather than establish a session.
    sigma3.buffer[sigma3.length / 2] ^= 0x10;
    EXPECT_EQ(responder.HandleMessage(MsgType::CASE_Sigma3, sigma3.Payload(), status),
              CaseOutcome::kFailed);
}

TEST_F(CaseTest, MalformedSigma1IsAnsweredWithAStatusReport) {
    CASEInitiator initiator;
    CASEResponder responder;
    CaseMessage sigma1;
    StartBoth(initiator, responder, sigma1, ControllerCredentials());
    // A copy of the valid Sigma1 bytes, from which each malformed variant is built.
    const Bytes good(sigma1.buffer, sigma1.buffer + sigma1.length);
    // Drops the last three bytes of the message.
    Bytes truncated(good.begin(), good.end() - 3);
    Bytes trailing = good;
    // Adds one extra byte after a complete message.
    trailing.push_back(0x00);
    Bytes shortRandom = good;
    shortRandom[2] = 31;  // tag 1's length byte: 31 instead of 32 bytes
    Bytes empty;
    for (const Bytes* bad : {&truncated, &trailing, &shortRandom, &empty}) {
        // Each input gets a fresh responder, started with local session id 1, so every variant
        // meets a just-started responder rather than one an earlier variant already failed.
        CASEResponder fresh;
        ASSERT_EQ(fresh.Start({&mDeviceFabrics, mLocalParameters, 0}, 1), CHIP_NO_ERROR);
        CaseMessage reply;
        EXPECT_EQ(fresh.HandleMessage(MsgType::CASE_Sigma1, ByteSpan(*bad), reply),
                  CaseOutcome::kFailed);
        // Even malformed input gets a status report back rather than being dropped silently.
        EXPECT_EQ(reply.type, MsgType::StatusReport);
        EXPECT_TRUE(reply.present);
    }
}

}  // namespace
}  // namespace chip::SecureChannel
