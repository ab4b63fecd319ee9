// The Operational Credentials cluster as a commissioner drives it: attestation and CSR signed
// over the session's challenge, trusted root and AddNOC under the fail-safe (with the admin ACL
// entry), commit on disarm, roll-back on expiry, and the refusals for commands out of place or
// with bad fields.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "chip/app/fail_safe_context.h"
#include "chip/core/tlv_reader.h"
#include "chip/core/tlv_writer.h"
#include "chip/device_layer/device_attestation_credentials_provider.h"
#include "chip/opcreds/operational_credentials_server.h"
#include "chip/system/manual_system_layer.h"
#include "chip_creds_fixtures.h"

namespace chip::app::Clusters::OperationalCredentials {
namespace {

using Status = Protocols::InteractionModel::Status;
using Testing::MemoryStorage;
using Testing::TestFabricIssuer;
using Bytes = std::vector<uint8_t>;
using TLV::ContextTag;

constexpr uint8_t kChallenge[16] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7,
                                    0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF};
// Sent as the epoch key field (tag 2) of every AddNOC in these tests.
constexpr uint8_t kEpochKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Sent as AddNOC field 3; after a successful AddNOC the new fabric index holds exactly one ACL
// entry.
constexpr uint64_t kAdminNodeId = 0x0000000000112233ULL;

// The server's challenge source. It ignores the handler, always reports kChallenge and returns
// true, so every signature the server makes covers the same challenge bytes.
bool TestChallenge(CommandHandler&, ByteSpan& challenge) {
    challenge = ByteSpan(kChallenge);
    return true;
}

// Attestation provider whose certificates are fixed byte fills and whose signing key is a P-256
// keypair made at construction. Tests read these members directly to check what the server
// returned.
class TestDacProvider : public Credentials::DeviceAttestationCredentialsProvider {
public:
    // The test DRBG is initialised before Initialize generates the keypair.
    TestDacProvider() {
        Testing::InitTestDrbg();
        key.Initialize();
    }
    CHIP_ERROR GetCertificationDeclaration(MutableByteSpan& out) override { return Copy(cd, out); }
    // Reports no firmware information by cutting out to length zero.
    CHIP_ERROR GetFirmwareInformation(MutableByteSpan& out) override {
        out = out.first(0);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetDeviceAttestationCert(MutableByteSpan& out) override { return Copy(dac, out); }
    CHIP_ERROR GetProductAttestationIntermediateCert(MutableByteSpan& out) override {
        return Copy(pai, out);
    }
    // Signs with the DAC key and returns the 64 raw signature bytes. SignedByDac checks them
    // against the public half of the same key.
    CHIP_ERROR SignWithDeviceAttestationKey(const ByteSpan& message,
                                            MutableByteSpan& out) override {
        Crypto::P256ECDSASignature signature;
        ReturnErrorOnFailure(key.ECDSA_sign_msg(message.data(), message.size(), signature));
        return Copy(Bytes(signature.ConstBytes(), signature.ConstBytes() + 64), out);
    }
    // Copies from into out and cuts out to the copied length. If out is shorter, nothing is
    // written, out keeps its size, and CHIP_ERROR_BUFFER_TOO_SMALL is returned.
    static CHIP_ERROR Copy(const Bytes& from, MutableByteSpan& out) {
        VerifyOrReturnError(from.size() <= out.size(), CHIP_ERROR_BUFFER_TOO_SMALL);
        std::memcpy(out.data(), from.data(), from.size());
        out = out.first(from.size());
        return CHIP_NO_ERROR;
    }
    Crypto::P256Keypair key;
    // Contents are filler. The tests only check that the server hands these bytes back unchanged:
    // the CD inside the attestation elements, and dac and pai in chain responses.
    Bytes cd = Bytes(120, 0xCD);
    Bytes dac = Bytes(300, 0xDA);
    Bytes pai = Bytes(280, 0xFA);
};

// Records what a command answered.
class RecordingHandler : public CommandHandler {
public:
    // Keeps the last status only. A command answered with response data leaves status empty, so
    // comparing status to a Status also proves that a status was sent.
    void AddStatus(const ConcreteCommandPath&, const ClusterStatusCode& code) override {
        status = code.status;
    }
    // Encodes into a 1024-byte buffer, then trims it to the bytes written, so Field parses only
    // the response structure. If encoding fails, the writer's error is returned and response stays
    // at 1024 bytes.
    CHIP_ERROR AddResponseData(const ConcreteCommandPath&, CommandId id,
                               const ResponseEncoder& encoder) override {
        responseId = id;
        response.assign(1024, 0);
        TLV::TLVWriter writer;
        writer.Init(response.data(), response.size());
        ReturnErrorOnFailure(encoder.Encode(writer, TLV::AnonymousTag()));
        response.resize(writer.GetLengthWritten());
        return CHIP_NO_ERROR;
    }
    // Invoke fills this subject with the accessing fabric and PASE auth mode before dispatch.
    const Access::SubjectDescriptor& GetSubjectDescriptor() const override { return subject; }
    bool IsTimedInvoke() const override { return false; }
    Messaging::ExchangeContext* GetExchangeContext() const override { return nullptr; }

    // Member `tag` of the response fields.
    template <typename T>
    T Field(uint8_t tag) const {
        // Enters the anonymous response structure and scans every member. A repeated tag yields
        // its last value, and a missing tag yields a value-initialised T, e.g. 0. A ByteSpan
        // result points into response, so it is valid only while this handler lives unchanged.
        TLV::TLVReader reader;
        reader.Init(response.data(), response.size());
        EXPECT_EQ(reader.Next(), CHIP_NO_ERROR);
        TLV::TLVType outer;
        EXPECT_EQ(reader.EnterContainer(outer), CHIP_NO_ERROR);
        T value{};
        while (reader.Next() == CHIP_NO_ERROR) {
            if (reader.GetTag() == ContextTag(tag)) {
                EXPECT_EQ(reader.Get(value), CHIP_NO_ERROR);
            }
        }
        return value;
    }

    Access::SubjectDescriptor subject;
    // Empty until the server calls AddStatus.
    std::optional<Status> status;
    std::optional<CommandId> responseId;
    Bytes response;
};

// Command fields written by `fill`, under the tag the invoke request gives them.
template <typename Fill>
Bytes Fields(Fill fill) {
    // Wraps the fields in a structure under context tag 1. Invoke's single reader.Next() lands on
    // that structure before the reader goes to the server. The buffer is cut to the written
    // length.
    Bytes buffer(1024);
    TLV::TLVWriter writer;
    writer.Init(buffer.data(), buffer.size());
    TLV::TLVType outer;
    EXPECT_EQ(writer.StartContainer(ContextTag(1), TLV::kTLVType_Structure, outer), CHIP_NO_ERROR);
    fill(writer);
    EXPECT_EQ(writer.EndContainer(outer), CHIP_NO_ERROR);
    buffer.resize(writer.GetLengthWritten());
    return buffer;
}

class OpCredsTest : public ::testing::Test {
protected:
    // The DRBG comes first, then the fabric table loads from mStorage. The fail-safe runs on
    // mClock, so tests move time with AdvanceBy. The global provider must be set before the server
    // starts.
    void SetUp() override {
        Testing::InitTestDrbg();
        ASSERT_EQ(mFabrics.Init({&mStorage}), CHIP_NO_ERROR);
        mFailSafe.Init(mClock);
        ASSERT_EQ(mAcl.Init(nullptr, nullptr), CHIP_NO_ERROR);
        Credentials::SetDeviceAttestationCredentialsProvider(&mDac);
        // Binds the server to this fixture's fabric table, fail-safe and ACL, with TestChallenge
        // as its challenge source and a null last member.
        Server::Context context{&mFabrics, &mFailSafe, &mAcl, TestChallenge, nullptr};
        ASSERT_EQ(mServer.Init(context), CHIP_NO_ERROR);
    }
    // The server shuts down before the global provider is cleared; that provider points at mDac,
    // which the fixture owns.
    void TearDown() override {
        mServer.Shutdown();
        Credentials::SetDeviceAttestationCredentialsProvider(nullptr);
    }

    // Builds a PASE subject for the given fabric, none by default, and dispatches one command at
    // endpoint 0. The handler comes back by value holding whatever the server recorded.
    RecordingHandler Invoke(CommandId command, const Bytes& fields,
                            FabricIndex accessing = kUndefinedFabricIndex) {
        RecordingHandler handler;
        handler.subject.fabricIndex = accessing;
        handler.subject.authMode = Access::AuthMode::kPase;
        TLV::TLVReader reader;
        reader.Init(fields.data(), fields.size());
        EXPECT_EQ(reader.Next(), CHIP_NO_ERROR);
        const ConcreteCommandPath path{0, 0x003E, command};
        mServer.HandleCommand(handler, path, reader);
        return handler;
    }

    // CSRRequest, AddTrustedRootCertificate and AddNOC for `issuer`; returns the NOCResponse.
    RecordingHandler AddFabric(const TestFabricIssuer& issuer, NodeId node) {
        // A 32-byte nonce: the first byte is 7 and the rest are zero. The refusal test shows a
        // 31-byte nonce is rejected.
        const uint8_t nonce[32] = {7};
        RecordingHandler csr =
            Invoke(Commands::kCSRRequest,
                   Fields([&](TLV::TLVWriter& w) { w.Put(ContextTag(0), ByteSpan(nonce)); }));
        EXPECT_EQ(csr.responseId, Commands::kCSRResponse);
        // The NOC must carry the key the server generated for this CSR, so the key is read back
        // from the CSR response rather than made here.
        const Crypto::P256PublicKey key = CsrKeyOf(csr);
        RecordingHandler root = Invoke(
            Commands::kAddTrustedRootCertificate,
            Fields([&](TLV::TLVWriter& w) { w.Put(ContextTag(0), ByteSpan(issuer.Rcac())); }));
        EXPECT_EQ(root.status, Status::Success);
        const Bytes noc = issuer.IssueNoc(node, key);
        // AddNOC fields: 0 the NOC, 1 the issuer's ICAC, 2 the epoch key, 3 kAdminNodeId, 4 a
        // 16-bit value. The server's reply is returned as it stands, so callers check its status
        // field.
        return Invoke(Commands::kAddNOC, Fields([&](TLV::TLVWriter& w) {
                          w.Put(ContextTag(0), ByteSpan(noc));
                          w.Put(ContextTag(1), ByteSpan(issuer.Icac()));
                          w.Put(ContextTag(2), ByteSpan(kEpochKey));
                          w.Put(ContextTag(3), kAdminNodeId);
                          w.Put(ContextTag(4), uint16_t{0xFFF1});
                      }));
    }

    // Parses field 0 of the CSR response as a TLV structure and takes member 1 as the CSR.
    // Verifying the CSR also yields its public key. Any step that fails is recorded as a test
    // failure, and the key is returned as it stands.
    static Crypto::P256PublicKey CsrKeyOf(const RecordingHandler& csr) {
        const ByteSpan elements = csr.Field<ByteSpan>(0);
        TLV::TLVReader reader;
        reader.Init(elements);
        EXPECT_EQ(reader.Next(), CHIP_NO_ERROR);
        TLV::TLVType outer;
        EXPECT_EQ(reader.EnterContainer(outer), CHIP_NO_ERROR);
        EXPECT_EQ(reader.Next(ContextTag(1)), CHIP_NO_ERROR);
        ByteSpan request;
        EXPECT_EQ(reader.Get(request), CHIP_NO_ERROR);
        Crypto::P256PublicKey key;
        EXPECT_EQ(Crypto::VerifyCertificateSigningRequest(request, key), CHIP_NO_ERROR);
        return key;
    }

    // Arms for 60 seconds. FailSafeExpiryRollsBack advances 61 seconds to pass this deadline.
    void Arm() { ASSERT_EQ(mFailSafe.ArmFailSafe(0, System::Clock::Seconds16(60)), CHIP_NO_ERROR); }

    // Signature over elements || challenge with the DAC key.
    bool SignedByDac(ByteSpan elements, ByteSpan signature) {
        // Rebuilds the signed message. For example, 200 element bytes give a 216-byte message
        // ending in the 16 challenge bytes. SetLength must accept the signature size before
        // validation runs.
        Bytes message(elements.begin(), elements.end());
        message.insert(message.end(), std::begin(kChallenge), std::end(kChallenge));
        Crypto::P256ECDSASignature sig;
        std::memcpy(sig.Bytes(), signature.data(), signature.size());
        return sig.SetLength(signature.size()) == CHIP_NO_ERROR &&
               mDac.key.Pubkey().ECDSA_validate_msg_signature(message.data(), message.size(),
                                                              sig) == CHIP_NO_ERROR;
    }

    // Members are built in declaration order and destroyed in reverse. mServer therefore goes
    // first, before the fabric table, fail-safe, ACL and provider it uses, and mClock outlives
    // mFailSafe.
    System::ManualSystemLayer mClock;
    MemoryStorage mStorage;
    FabricTable mFabrics;
    FailSafeContext mFailSafe;
    Access::AccessControl mAcl;
    TestDacProvider mDac;
    Server mServer;
};

TEST_F(OpCredsTest, AttestationAndCertificateChain) {
    uint8_t nonce[32];
    // A full 32-byte nonce, so the request passes field checks and the echo can be compared byte
    // for byte.
    std::memset(nonce, 0x5A, sizeof(nonce));
    RecordingHandler attestation =
        Invoke(Commands::kAttestationRequest,
               Fields([&](TLV::TLVWriter& w) { w.Put(ContextTag(0), ByteSpan(nonce)); }));
    ASSERT_EQ(attestation.responseId, Commands::kAttestationResponse);
    const ByteSpan elements = attestation.Field<ByteSpan>(0);
    // Field 0 holds the attestation elements and field 1 their signature, which must cover
    // elements followed by kChallenge.
    EXPECT_TRUE(SignedByDac(elements, attestation.Field<ByteSpan>(1)));
    // The elements carry the CD and the nonce.
    TLV::TLVReader reader;
    reader.Init(elements);
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    TLV::TLVType outer;
    ASSERT_EQ(reader.EnterContainer(outer), CHIP_NO_ERROR);
    ByteSpan cd;
    ByteSpan echoed;
    // Next with a tag requires that tag as the next member: member 1 is the CD, member 2 the
    // echoed nonce.
    ASSERT_EQ(reader.Next(ContextTag(1)), CHIP_NO_ERROR);
    ASSERT_EQ(reader.Get(cd), CHIP_NO_ERROR);
    ASSERT_EQ(reader.Next(ContextTag(2)), CHIP_NO_ERROR);
    ASSERT_EQ(reader.Get(echoed), CHIP_NO_ERROR);
    EXPECT_EQ(Bytes(cd.begin(), cd.end()), mDac.cd);
    EXPECT_TRUE(std::ranges::equal(echoed, ByteSpan(nonce)));

    // Type 1 must return the DAC and type 2 the PAI.
    for (uint8_t type : {1, 2}) {
        RecordingHandler chain =
            Invoke(Commands::kCertificateChainRequest,
                   Fields([&](TLV::TLVWriter& w) { w.Put(ContextTag(0), type); }));
        ASSERT_EQ(chain.responseId, Commands::kCertificateChainResponse);
        const ByteSpan cert = chain.Field<ByteSpan>(0);
        EXPECT_EQ(Bytes(cert.begin(), cert.end()), type == 1 ? mDac.dac : mDac.pai);
    }
}

TEST_F(OpCredsTest, CommissioningCommitsOnDisarm) {
    Arm();
    TestFabricIssuer issuer;
    RecordingHandler noc = AddFabric(issuer, 0xABCD);
    ASSERT_EQ(noc.responseId, Commands::kNOCResponse);
    EXPECT_EQ(noc.Field<uint8_t>(0), 0);  // OK
    // The first fabric gets index 1 in a fresh table.
    const auto index = noc.Field<FabricIndex>(1);
    EXPECT_EQ(index, 1);
    // The ACL entry exists at once, although the fabric itself is still pending.
    EXPECT_EQ(mAcl.GetEntryCount(index), 1u);
    EXPECT_EQ(mFabrics.FabricCount(), 0);  // pending until CommissioningComplete
    // Disarming commits the pending fabric.
    mFailSafe.DisarmFailSafe();
    EXPECT_EQ(mFabrics.FabricCount(), 1);

    // A second table loaded from the same storage proves the commit reached mStorage, not just
    // memory.
    FabricTable reloaded;
    ASSERT_EQ(reloaded.Init({&mStorage}), CHIP_NO_ERROR);
    ASSERT_NE(reloaded.FindFabricWithIndex(index), nullptr);
    EXPECT_EQ(reloaded.FindFabricWithIndex(index)->GetNodeId(), 0xABCDu);
}

TEST_F(OpCredsTest, FailSafeExpiryRollsBack) {
    Arm();
    TestFabricIssuer issuer;
    RecordingHandler noc = AddFabric(issuer, 0xABCD);
    ASSERT_EQ(noc.Field<uint8_t>(0), 0);
    // 61 seconds is one past the armed window, so the manual clock fires expiry.
    mClock.AdvanceBy(System::Clock::Seconds32(61));
    EXPECT_FALSE(mFailSafe.IsFailSafeArmed());
    EXPECT_EQ(mFabrics.FabricCount(), 0);
    EXPECT_EQ(mFabrics.FindFabricWithIndex(1), nullptr);
    EXPECT_FALSE(mFabrics.HasPendingTrustedRoot());
    // Rollback leaves storage empty, pending root included.
    EXPECT_TRUE(mStorage.values.empty());
    // A fresh fail-safe can commission again.
    Arm();
    // The same issuer succeeds again, so the root and fabric index were fully released.
    EXPECT_EQ(AddFabric(issuer, 0xABCD).Field<uint8_t>(0), 0);
}

TEST_F(OpCredsTest, CommandsOutOfPlaceOrWithBadFieldsAreRefused) {
    TestFabricIssuer issuer;
    // One byte shorter than the 32-byte nonce.
    const uint8_t shortNonce[31] = {};
    const uint8_t nonce[32] = {};
    // Without a fail-safe.
    EXPECT_EQ(Invoke(Commands::kCSRRequest,
                     Fields([&](TLV::TLVWriter& w) { w.Put(ContextTag(0), ByteSpan(nonce)); }))
                  .status,
              Status::FailsafeRequired);
    // Refused without a fail-safe even though the root itself is valid.
    EXPECT_EQ(Invoke(Commands::kAddTrustedRootCertificate, Fields([&](TLV::TLVWriter& w) {
                         w.Put(ContextTag(0), ByteSpan(issuer.Rcac()));
                     }))
                  .status,
              Status::FailsafeRequired);
    // Bad fields.
    EXPECT_EQ(Invoke(Commands::kAttestationRequest,
                     Fields([&](TLV::TLVWriter& w) { w.Put(ContextTag(0), ByteSpan(shortNonce)); }))
                  .status,
              Status::InvalidCommand);
    // A field of the wrong TLV type, an integer where a byte string is expected, also gives
    // InvalidCommand.
    EXPECT_EQ(Invoke(Commands::kAttestationRequest,
                     Fields([&](TLV::TLVWriter& w) { w.Put(ContextTag(0), uint8_t{3}); }))
                  .status,
              Status::InvalidCommand);
    // Certificate type 3 is neither of the two types accepted in AttestationAndCertificateChain.
    EXPECT_EQ(Invoke(Commands::kCertificateChainRequest,
                     Fields([&](TLV::TLVWriter& w) { w.Put(ContextTag(0), uint8_t{3}); }))
                  .status,
              Status::InvalidCommand);
    // A 33-character label is refused with ConstraintError.
    EXPECT_EQ(Invoke(Commands::kUpdateFabricLabel, Fields([&](TLV::TLVWriter& w) {
                         w.PutString(ContextTag(0), std::string(33, 'x').c_str());
                     }))
                  .status,
              Status::ConstraintError);
    // No fabric has index 9. RemoveFabric answers with response field 0 rather than an
    // interaction-model status.
    RecordingHandler remove =
        Invoke(Commands::kRemoveFabric,
               Fields([&](TLV::TLVWriter& w) { w.Put(ContextTag(0), uint8_t{9}); }));
    EXPECT_EQ(remove.Field<uint8_t>(0), 11);  // InvalidFabricIndex

    Arm();
    // AddNOC before a trusted root: InvalidNOC; a second root: ConstraintError.
    EXPECT_EQ(Invoke(Commands::kAddNOC, Fields([&](TLV::TLVWriter& w) {
                         // The ICAC in place of a NOC, and no field 1, sent while no trusted root
                         // is pending.
                         w.Put(ContextTag(0), ByteSpan(issuer.Icac()));
                         w.Put(ContextTag(2), ByteSpan(kEpochKey));
                         w.Put(ContextTag(3), kAdminNodeId);
                         w.Put(ContextTag(4), uint16_t{0xFFF1});
                     }))
                  .Field<uint8_t>(0),
              3);
    ASSERT_EQ(Invoke(Commands::kAddTrustedRootCertificate, Fields([&](TLV::TLVWriter& w) {
                         w.Put(ContextTag(0), ByteSpan(issuer.Rcac()));
                     }))
                  .status,
              Status::Success);
    EXPECT_EQ(Invoke(Commands::kAddTrustedRootCertificate, Fields([&](TLV::TLVWriter& w) {
                         w.Put(ContextTag(0), ByteSpan(issuer.Rcac()));
                     }))
                  .status,
              Status::ConstraintError);
    // A root that is no root.
    mFailSafe.ForceFailSafeTimerExpiry();
    // The forced expiry dropped the pending root, so this fresh arm lets the next
    // AddTrustedRootCertificate be judged on its contents rather than refused as a second root.
    Arm();
    // The ICAC is offered as a root and refused with InvalidCommand.
    EXPECT_EQ(Invoke(Commands::kAddTrustedRootCertificate, Fields([&](TLV::TLVWriter& w) {
                         w.Put(ContextTag(0), ByteSpan(issuer.Icac()));
                     }))
                  .status,
              Status::InvalidCommand);
}

TEST_F(OpCredsTest, SixthFabricGetsTableFullAndRemovalFreesASlot) {
    std::vector<std::unique_ptr<TestFabricIssuer>> issuers;
    // Each fabric gets its own issuer and is committed by disarming before the next one is armed.
    // Node ids 0x100 + i keep them distinct.
    for (int i = 0; i < kMaxValidFabrics; ++i) {
        issuers.push_back(std::make_unique<TestFabricIssuer>());
        Arm();
        ASSERT_EQ(AddFabric(*issuers.back(), 0x100 + i).Field<uint8_t>(0), 0);
        mFailSafe.DisarmFailSafe();
    }
    ASSERT_EQ(mFabrics.FabricCount(), kMaxValidFabrics);
    // A new issuer that has not yet been used.
    TestFabricIssuer sixth;
    Arm();
    EXPECT_EQ(AddFabric(sixth, 0x200).Field<uint8_t>(0), 5);  // TableFull
    mFailSafe.ForceFailSafeTimerExpiry();

    // Sent with accessing fabric 1 and removes fabric index 2.
    RecordingHandler remove =
        Invoke(Commands::kRemoveFabric,
               Fields([&](TLV::TLVWriter& w) { w.Put(ContextTag(0), uint8_t{2}); }), 1);
    ASSERT_EQ(remove.responseId, Commands::kNOCResponse);
    EXPECT_EQ(remove.Field<uint8_t>(0), 0);
    EXPECT_EQ(mFabrics.FabricCount(), kMaxValidFabrics - 1);
    Arm();
    // The sixth issuer is reused under a fresh fail-safe. AddFabric sends a new CSR, so the NOC
    // matches the newly generated key.
    RecordingHandler added = AddFabric(sixth, 0x200);
    ASSERT_EQ(added.responseId, Commands::kNOCResponse);
    EXPECT_EQ(added.Field<uint8_t>(0), 0);
    EXPECT_EQ(added.Field<FabricIndex>(1), 2);  // the freed index
}

}  // namespace
}  // namespace chip::app::Clusters::OperationalCredentials
