// Message and protocol headers, message counters and AES-CCM sessions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chip/system/manual_system_layer.h"
#include "chip/transport/message_counter.h"
#include "chip/transport/message_header.h"
#include "chip/transport/session.h"
#include "chip/transport/session_manager.h"

namespace {

using namespace chip;
using namespace chip::Transport;
using Bytes = std::vector<uint8_t>;

// Sets a source node id and a group destination, so both optional fields appear in the encoding;
// the bytes must match exactly.
TEST(PacketHeader, EncodesEveryFieldLittleEndianAndDecodesBack) {
    PacketHeader header;
    header.sessionId = 0x1234;
    header.securityFlags = SecurityFlags::kControlMessage;
    header.messageCounter = 0x01020304;
    header.sourceNodeId = 0x1122334455667788ull;
    header.destinationGroupId = 0xBEEF;
    uint8_t buffer[32];
    size_t length = 0;
    ASSERT_EQ(header.Encode(MutableByteSpan(buffer), length), CHIP_NO_ERROR);
    EXPECT_EQ(Bytes(buffer, buffer + length),
              (Bytes{0x06, 0x34, 0x12, 0x40, 0x04, 0x03, 0x02, 0x01, 0x88, 0x77, 0x66, 0x55, 0x44,
                     0x33, 0x22, 0x11, 0xef, 0xbe}));
    // EncodedSize must agree with what Encode actually wrote, because callers size buffers from
    // it.
    EXPECT_EQ(header.EncodedSize(), length);
    PacketHeader decoded;
    size_t decoded_length = 0;
    ASSERT_EQ(decoded.Decode(ByteSpan(buffer, length), decoded_length), CHIP_NO_ERROR);
    EXPECT_EQ(decoded_length, length);
    EXPECT_EQ(decoded.sessionId, 0x1234);
    EXPECT_EQ(decoded.messageCounter, 0x01020304u);
    EXPECT_EQ(decoded.sourceNodeId, header.sourceNodeId);
    EXPECT_EQ(decoded.destinationGroupId, header.destinationGroupId);
    // With a group destination, decoding leaves the node destination empty rather than filling
    // both forms.
    EXPECT_FALSE(decoded.destinationNodeId.has_value());
}

TEST(PacketHeader, RejectsTruncatedReservedAndFutureHeaders) {
    // S flag, 64-bit destination, extensions of 3 bytes.
    const Bytes full = {0x05, 0, 0, 0x20, 1, 0, 0, 0, 1, 2,    3,    4,    5,    6,   7,
                        8,    9, 9, 9,    9, 9, 9, 9, 9, 0x03, 0x00, 0xaa, 0xbb, 0xcc};
    PacketHeader header;
    size_t length = 0;
    // A successful decode consumes the whole buffer, including the three-byte extension block,
    // whose bytes are kept in messageExtensions.
    ASSERT_EQ(header.Decode(ByteSpan(full.data(), full.size()), length), CHIP_NO_ERROR);
    EXPECT_EQ(length, full.size());
    EXPECT_EQ(header.messageExtensions.size(), 3u);
    // Every strict prefix, from empty up to one byte short, must give the length error and no
    // other; the same header object is reused, so a decode after a failed one must still work.
    // Streaming cut names the failing length.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        EXPECT_EQ(header.Decode(ByteSpan(full.data(), cut), length),
                  CHIP_ERROR_INVALID_MESSAGE_LENGTH)
            << cut;
    }
    // An unsupported version is reported with its own error, distinct from a malformed header.
    const Bytes version1 = {0x10, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(header.Decode(ByteSpan(version1.data(), version1.size()), length),
              CHIP_ERROR_UNSUPPORTED_MESSAGE_VERSION);
    // The buffer is long enough, yet a reserved destination size is refused as an invalid argument
    // rather than read.
    const Bytes reserved_dsiz = {0x03, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(header.Decode(ByteSpan(reserved_dsiz.data(), reserved_dsiz.size()), length),
              CHIP_ERROR_INVALID_ARGUMENT);
    const Bytes reserved_session_type = {0x00, 0, 0, 0x02, 1, 0, 0, 0};
    // Only the first 8 bytes are passed, which is the whole header when no optional field is
    // present.
    EXPECT_EQ(header.Decode(ByteSpan(reserved_session_type.data(), 8), length),
              CHIP_ERROR_INVALID_ARGUMENT);
}

// Covers the initiator and needs-ack flags, a vendor protocol id and an ack counter; all of them
// must survive an encode and decode round trip.
TEST(PayloadHeader, RoundTripsWithVendorAckAndSkipsSecuredExtensions) {
    PayloadHeader header;
    header.SetInitiator(true);
    header.SetNeedsAck(true);
    header.messageType = 0x20;
    header.exchangeId = 0xABCD;
    header.protocolId = Protocols::Id{0xFFF1, 0x0042};
    header.ackMessageCounter = 0x11223344;
    uint8_t buffer[16];
    size_t length = 0;
    ASSERT_EQ(header.Encode(MutableByteSpan(buffer), length), CHIP_NO_ERROR);
    EXPECT_EQ(Bytes(buffer, buffer + length),
              (Bytes{0x17, 0x20, 0xcd, 0xab, 0xf1, 0xff, 0x42, 0x00, 0x44, 0x33, 0x22, 0x11}));
    PayloadHeader decoded;
    size_t decoded_length = 0;
    ASSERT_EQ(decoded.Decode(ByteSpan(buffer, length), decoded_length), CHIP_NO_ERROR);
    EXPECT_TRUE(decoded.IsInitiator());
    EXPECT_TRUE(decoded.NeedsAck());
    EXPECT_EQ(decoded.protocolId, header.protocolId);
    EXPECT_EQ(decoded.ackMessageCounter, header.ackMessageCounter);

    // The flags announce secured extensions: Decode stores their two bytes in securedExtensions
    // and stops where the application payload begins, so it consumes 10 of the 11 bytes and the
    // trailing byte is left as payload.
    const Bytes with_extension = {0x08, 0x01, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0xaa, 0xbb, 0x77};
    ASSERT_EQ(
        decoded.Decode(ByteSpan(with_extension.data(), with_extension.size()), decoded_length),
        CHIP_NO_ERROR);
    EXPECT_EQ(decoded_length, 10u);
    EXPECT_EQ(decoded.securedExtensions.size(), 2u);
    // Cutting to 9 bytes leaves the extension block incomplete, which must be a length error
    // rather than a short read.
    EXPECT_EQ(decoded.Decode(ByteSpan(with_extension.data(), 9), decoded_length),
              CHIP_ERROR_INVALID_MESSAGE_LENGTH);
}

TEST(PeerMessageCounter, DuplicateWindow) {
    struct Step {
        uint32_t counter;
        bool is_new;
    };
    // Secure unicast: trust first, then a 32-message window with no wrap.
    const Step secure_steps[] = {
        {1000, true}, {1000, false}, {1001, true},  {999, true},        {999, false},
        {1040, true}, {1008, true},  {1008, false}, {1007, false},  // 1007 fell out of the window
        {1039, true}, {1040, false}, {5, false},    {0xFFFFFFFF, true}, {0, false},
    };
    // Trace: 1000 is trusted as the first counter; 999 lies behind it but inside the window and is
    // unseen, so it is new; after 1040, 1008 is exactly 32 behind and still accepted, while 1007
    // at 33 behind is refused though never seen; 0xFFFFFFFF is far ahead and accepted, and 0 after
    // it is refused because secure counters do not wrap.
    PeerMessageCounter secure(PeerMessageCounter::Kind::kSecureUnicast);
    for (const Step& step : secure_steps) {
        // Verify only checks a counter and Commit records it, so the loop commits only accepted
        // counters, as a receiver would.
        const bool is_new = secure.Verify(step.counter) == CHIP_NO_ERROR;
        EXPECT_EQ(is_new, step.is_new) << step.counter;
        if (is_new) {
            secure.Commit(step.counter);
        }
    }
    // Unsecured: counters wrap, and a restarted peer far behind is accepted.
    const Step unsecured_steps[] = {
        {0xFFFFFFF0, true},  {0x00000002, true}, {0xFFFFFFF0, false}, {0xFFFFFFF1, true},
        {0x00000002, false}, {0x80000000, true}, {0x80000000, false},
    };
    // Trace: 0x2 after 0xFFFFFFF0 is 18 ahead across the wrap and accepted; 0xFFFFFFF1 is then 17
    // behind and unseen, so it is new; 0x80000000 is far from the last counter, yet accepted
    // instead of refused, and then becomes a duplicate itself.
    PeerMessageCounter unsecured(PeerMessageCounter::Kind::kUnsecured);
    for (const Step& step : unsecured_steps) {
        const bool is_new = unsecured.Verify(step.counter) == CHIP_NO_ERROR;
        EXPECT_EQ(is_new, step.is_new) << std::hex << step.counter;
        if (is_new) {
            unsecured.Commit(step.counter);
        }
    }
}

TEST(MessageCounter, RandomStartAndNoWrapOnSecureSessions) {
    // A fixed seed makes the 100 random starts the same on every run; each start must lie in [1,
    // 2^28].
    SeededRandomSource random(7);
    for (int i = 0; i < 100; ++i) {
        MessageCounter counter;
        counter.Init(random);
        EXPECT_GE(counter.Peek(), 1u);
        EXPECT_LE(counter.Peek(), 1u << 28);
    }
    MessageCounter counter;
    // From 0xFFFFFFFE the counter hands out 0xFFFFFFFE and then 0xFFFFFFFF; the third call must
    // fail as exhausted instead of wrapping to 0.
    counter.SetNext(0xFFFFFFFE);
    uint32_t value = 0;
    EXPECT_EQ(counter.AdvanceNoWrap(value), CHIP_NO_ERROR);
    EXPECT_EQ(counter.AdvanceNoWrap(value), CHIP_NO_ERROR);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    EXPECT_EQ(counter.AdvanceNoWrap(value), CHIP_ERROR_MESSAGE_COUNTER_EXHAUSTED);
}

TEST(SecureSession, NonceLayout) {
    uint8_t nonce[kNonceLength];
    // The arguments are chosen so the expected nonce reads as a counting sequence, which makes any
    // misplaced or byte-reversed field show up.
    SecureSession::BuildNonce(0x01, 0x04030201, 0x0C0B0A0908070605ull, nonce);
    EXPECT_EQ(Bytes(nonce, nonce + kNonceLength), (Bytes{0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                                         0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c}));
}

// Two session managers joined back to back: an initiator (controller) and a responder (device).
struct SessionPair : SessionMessageDelegate {
    // Both managers share this one manual clock and the seeded random source, so session ids and
    // counters repeat from run to run.
    System::ManualSystemLayer layer;
    SeededRandomSource random{42};
    SessionManager initiator;
    SessionManager responder;
    SecureSession* initiator_session = nullptr;
    SecureSession* responder_session = nullptr;
    // Filled by Capture with every datagram the initiator sends; nothing goes to a real transport.
    std::vector<Bytes> wire;  // what the initiator sent
    std::vector<Bytes> delivered;
    std::vector<DuplicateMessage> duplicates;

    // Installed as the initiator's send hook; it copies the bytes and reports success, so
    // SendPreparedMessage succeeds without a network.
    static CHIP_ERROR Capture(void* context, const PeerAddress&, ByteSpan data) {
        static_cast<SessionPair*>(context)->wire.emplace_back(data.begin(), data.end());
        return CHIP_NO_ERROR;
    }
    // The responder calls this for duplicates too, with the duplicate flag set, so both vectors
    // grow on a replay.
    void OnMessageReceived(const PacketHeader&, const PayloadHeader&, Session&,
                           DuplicateMessage duplicate, ByteSpan payload) override {
        delivered.emplace_back(payload.begin(), payload.end());
        duplicates.push_back(duplicate);
    }

    // Sets up the initiator so that it only sends, through the capture hook, and the responder so
    // that it only receives, through this delegate.
    void SetUp() {
        ASSERT_EQ(initiator.Init(layer, nullptr, random), CHIP_NO_ERROR);
        ASSERT_EQ(responder.Init(layer, nullptr, random), CHIP_NO_ERROR);
        initiator.SetSendHook(Capture, this);
        responder.SetMessageDelegate(this);
        SecureSessionParams params;
        // The two directions get different keys, so a message sealed with the wrong direction's
        // key would fail to authenticate.
        for (uint8_t i = 0; i < kAes128KeyLength; ++i) {
            params.i2rKey[i] = i;
            params.r2iKey[i] = static_cast<uint8_t>(0x80 + i);
        }
        params.role = SecureSessionParams::Role::kInitiator;
        params.localSessionId = 0x1111;
        params.peerSessionId = 0x2222;
        ASSERT_EQ(initiator.InstallSecureSession(params, initiator_session), CHIP_NO_ERROR);
        // The same params with the role swapped and the ids mirrored, so the responder's local id
        // is the id the initiator writes into its packets.
        params.role = SecureSessionParams::Role::kResponder;
        params.localSessionId = 0x2222;
        params.peerSessionId = 0x1111;
        ASSERT_EQ(responder.InstallSecureSession(params, responder_session), CHIP_NO_ERROR);
    }

    // PrepareMessage builds and seals the datagram into message, and SendPreparedMessage hands it
    // to Capture; the return is the datagram just captured.
    Bytes Send(const Bytes& payload) {
        PayloadHeader header;
        header.SetInitiator(true);
        header.messageType = 1;
        header.protocolId = Protocols::InteractionModel::Id;
        EncodedMessage message;
        EXPECT_EQ(initiator.PrepareMessage(*initiator_session, header,
                                           ByteSpan(payload.data(), payload.size()), message),
                  CHIP_NO_ERROR);
        EXPECT_EQ(initiator.SendPreparedMessage(*initiator_session, message), CHIP_NO_ERROR);
        return wire.back();
    }
    // Feeds one datagram to the responder as if it had arrived from an empty peer address.
    CHIP_ERROR Receive(const Bytes& datagram) {
        return responder.HandleDatagram(PeerAddress(), ByteSpan(datagram.data(), datagram.size()));
    }
};

class SecureSessionTest : public ::testing::Test, public SessionPair {
protected:
    // SessionPair::SetUp is not virtual, so this override is what makes the test framework run it
    // before each test.
    void SetUp() override { SessionPair::SetUp(); }
};

TEST_F(SecureSessionTest, EncryptsAuthenticatesAndDetectsReplays) {
    const Bytes payload = {'h', 'e', 'l', 'l', 'o'};
    const Bytes datagram = Send(payload);
    // Header in clear (8 bytes, session id of the peer), payload hidden, 16-byte MIC appended.
    ASSERT_EQ(datagram.size(), 8u + 6u + payload.size() + kMicLength);
    // Bytes 1 and 2, least significant first, carry the responder's local session id.
    EXPECT_EQ(datagram[1] | datagram[2] << 8, 0x2222);
    // The plaintext must not appear anywhere in the datagram.
    EXPECT_EQ(std::search(datagram.begin(), datagram.end(), payload.begin(), payload.end()),
              datagram.end());
    ASSERT_EQ(Receive(datagram), CHIP_NO_ERROR);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], payload);
    // The same datagram again is a duplicate: handed up flagged, for acknowledging only.
    EXPECT_EQ(Receive(datagram), CHIP_ERROR_DUPLICATE_MESSAGE_RECEIVED);
    EXPECT_EQ(duplicates.back(), DuplicateMessage::kYes);
    EXPECT_EQ(responder.Counters().duplicates, 1u);
}

TEST_F(SecureSessionTest, TamperingAnyByteFailsAuthentication) {
    // A 40-byte payload gives many bytes to flip; each flip toggles the lowest bit of one byte in
    // a fresh copy.
    const Bytes datagram = Send(Bytes(40, 0x5a));
    for (size_t i = 0; i < datagram.size(); ++i) {
        if (i == 1 || i == 2) {
            continue;  // the session id: a different (unknown) session, counted separately
        }
        Bytes tampered = datagram;
        tampered[i] ^= 0x01;
        const CHIP_ERROR err = Receive(tampered);
        EXPECT_NE(err, CHIP_NO_ERROR) << i;
    }
    EXPECT_TRUE(delivered.empty());
    // Only the six header bytes that are tested may fail for a reason other than authentication;
    // every other flip must be counted as an authentication failure.
    EXPECT_GE(responder.Counters().authenticationFailed, datagram.size() - 8);
    // A failed attempt did not move the window: the genuine message still gets through.
    EXPECT_EQ(Receive(datagram), CHIP_NO_ERROR);
}

// Each rejection below leaves the session untouched, which the last line proves by accepting the
// genuine datagram.
TEST_F(SecureSessionTest, DropsUnknownSessionsPrivacyTruncationAndOversize) {
    Bytes datagram = Send(Bytes(4, 1));
    Bytes unknown = datagram;
    unknown[1] = 0x99;
    EXPECT_EQ(Receive(unknown), CHIP_ERROR_KEY_NOT_FOUND);
    Bytes privacy = datagram;
    // Setting the privacy flag on an otherwise valid datagram is refused as not implemented.
    privacy[3] |= SecurityFlags::kPrivacy;
    EXPECT_EQ(Receive(privacy), CHIP_ERROR_NOT_IMPLEMENTED);
    // Every prefix, from empty up to one byte short of the full datagram, must be refused.
    for (size_t cut = 0; cut < datagram.size(); ++cut) {
        EXPECT_NE(Receive(Bytes(datagram.begin(), datagram.begin() + cut)), CHIP_NO_ERROR) << cut;
    }
    // An inbound datagram one byte over kMaxMessageSize gets its own size error.
    EXPECT_EQ(Receive(Bytes(kMaxMessageSize + 1, 0)), CHIP_ERROR_INBOUND_MESSAGE_TOO_BIG);
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(Receive(datagram), CHIP_NO_ERROR);
}

TEST_F(SecureSessionTest, OutgoingSizeIsBoundedAndCounterExhaustionStopsSending) {
    PayloadHeader header;
    EncodedMessage message;
    // The whole message must fit one minimum-MTU packet: 1232 bytes with both headers and the MIC.
    const Bytes fits(kMaxOutboundMessageSize - 8 - 6 - kMicLength, 0);
    // A payload that exactly fills the limit gives a message of exactly kMaxOutboundMessageSize;
    // one byte more is refused when the message is prepared, not later.
    EXPECT_EQ(initiator.PrepareMessage(*initiator_session, header,
                                       ByteSpan(fits.data(), fits.size()), message),
              CHIP_NO_ERROR);
    EXPECT_EQ(message.length, kMaxOutboundMessageSize);
    const Bytes too_big(fits.size() + 1, 0);
    EXPECT_EQ(initiator.PrepareMessage(*initiator_session, header,
                                       ByteSpan(too_big.data(), too_big.size()), message),
              CHIP_ERROR_OUTBOUND_MESSAGE_TOO_BIG);
    // 0xFFFFFFFF is still a usable counter, so one more message goes out; the next attempt must
    // fail as exhausted, because secure sessions never wrap.
    initiator_session->LocalCounter().SetNext(0xFFFFFFFF);
    EXPECT_EQ(initiator.PrepareMessage(*initiator_session, header, ByteSpan(), message),
              CHIP_NO_ERROR);
    EXPECT_EQ(initiator.PrepareMessage(*initiator_session, header, ByteSpan(), message),
              CHIP_ERROR_MESSAGE_COUNTER_EXHAUSTED);
}

TEST_F(SecureSessionTest, SessionIdsAreUniqueAndSessionsExpire) {
    uint16_t a = 0, b = 0;
    // Allocated ids must be nonzero, differ from each other and skip 0x2222, which the installed
    // session already holds.
    ASSERT_EQ(responder.AllocateSessionId(a), CHIP_NO_ERROR);
    ASSERT_EQ(responder.AllocateSessionId(b), CHIP_NO_ERROR);
    EXPECT_NE(a, 0);
    EXPECT_NE(a, b);
    EXPECT_NE(a, 0x2222);
    SecureSessionParams params;
    params.localSessionId = 0x2222;
    SecureSession* out = nullptr;
    // Installing a second session with a local id already in use is refused as incorrect state.
    EXPECT_EQ(responder.InstallSecureSession(params, out), CHIP_ERROR_INCORRECT_STATE);
    // The datagram is sealed before expiry; once the session is gone, the responder no longer
    // finds its key.
    const Bytes datagram = Send(Bytes(4, 1));
    responder.ExpireSession(*responder_session);
    EXPECT_EQ(responder.SecureSessionCount(), 0u);
    EXPECT_EQ(Receive(datagram), CHIP_ERROR_KEY_NOT_FOUND);
}

}  // namespace
