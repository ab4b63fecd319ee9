// The receive and send path of the message layer.
//
// Receive: datagram -> message header -> session lookup (session id 0: unsecured session keyed
// by the initiator's ephemeral node id and the peer address; otherwise the secure session with
// that local id) -> decrypt and authenticate -> duplicate detection -> protocol header -> the
// SessionMessageDelegate (the exchange manager), with a duplicate flag so that reliable
// messaging can acknowledge duplicates without delivering them twice. Anything malformed,
// unknown, unauthenticated or privacy-protected is dropped and counted.
//
// Send: PrepareMessage encodes both headers and the payload, stamps the next counter and
// encrypts into an EncodedMessage that SendPreparedMessage may send again (retransmissions keep
// their counter).
//
// Sessions come from fixed tables; a released session is reported to the SessionReleaseDelegate
// before its slot is reused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "chip/core/chip_error.h"
#include "chip/core/random_source.h"
#include "chip/core/types.h"
#include "chip/inet/udp_endpoint.h"
#include "chip/system/system_layer.h"
#include "chip/transport/message_header.h"
#include "chip/transport/session.h"

namespace chip::Transport {

// A complete message as it goes on the wire.
struct EncodedMessage {
    std::array<uint8_t, kMaxOutboundMessageSize> bytes{};
    size_t length = 0;
    uint32_t messageCounter = 0;
    ByteSpan Span() const { return ByteSpan(bytes.data(), length); }
};

class SessionMessageDelegate {
public:
    enum class DuplicateMessage : uint8_t { kNo, kYes };
    virtual ~SessionMessageDelegate() = default;
    // `payload` (the application payload after the protocol header) is valid during the call.
    virtual void OnMessageReceived(const PacketHeader& packet_header,
                                   const PayloadHeader& payload_header, Session& session,
                                   DuplicateMessage duplicate, ByteSpan payload) = 0;
};

class SessionReleaseDelegate {
public:
    virtual ~SessionReleaseDelegate() = default;
    virtual void OnSessionReleased(Session& session) = 0;
};

// Why datagrams were dropped; for logs, tests and the fuzzers.
struct ReceiveCounters {
    uint32_t delivered = 0;
    uint32_t duplicates = 0;
    uint32_t malformed = 0;
    uint32_t unknownSession = 0;
    uint32_t authenticationFailed = 0;
    uint32_t unsupported = 0;
    uint32_t noFreeSession = 0;
};

class SessionManager {
public:
    static constexpr size_t kMaxSecureSessions = 8;
    static constexpr size_t kMaxUnauthenticatedSessions = 4;

    // `endpoint` must be bound; the manager starts listening on it. The endpoint may be null for
    // tests that feed datagrams through HandleDatagram and send through a SendHook.
    CHIP_ERROR Init(System::Layer& layer, Inet::UDPEndPoint* endpoint, RandomSource& random);
    void Shutdown();

    void SetMessageDelegate(SessionMessageDelegate* delegate) { message_delegate_ = delegate; }
    void SetReleaseDelegate(SessionReleaseDelegate* delegate) { release_delegate_ = delegate; }

    // The receive path; also what the endpoint's callback calls.
    CHIP_ERROR HandleDatagram(const PeerAddress& source, ByteSpan datagram);

    CHIP_ERROR PrepareMessage(Session& session, PayloadHeader& payload_header, ByteSpan payload,
                              EncodedMessage& out);
    CHIP_ERROR SendPreparedMessage(const Session& session, const EncodedMessage& message);

    // --- Session establishment (PASE/CASE) ---
    // A free, non-zero local session id not used by any live secure session.
    CHIP_ERROR AllocateSessionId(uint16_t& out);
    // With every slot taken, the CASE session whose peer was heard from least recently is
    // expired to make room (PASE sessions are never evicted); CHIP_ERROR_NO_MEMORY when there
    // is none.
    CHIP_ERROR InstallSecureSession(const SecureSessionParams& params, SecureSession*& out);
    SecureSession* FindSecureSession(uint16_t local_session_id);
    // The session an initiator uses to start establishment with `peer`.
    CHIP_ERROR CreateUnauthenticatedSession(const PeerAddress& peer,
                                            const ReliableMessageProtocolConfig& remote_config,
                                            UnauthenticatedSession*& out);
    // Releases a session (after telling the release delegate); its slot can be reused.
    void ExpireSession(Session& session);
    void ExpireAllSecureSessions();

    size_t SecureSessionCount() const;
    const ReceiveCounters& Counters() const { return counters_; }
    System::Layer& SystemLayer() { return *layer_; }
    RandomSource& Random() { return *random_; }

    // Replaces the UDP send (tests, fuzzing, in-memory networks).
    using SendHook = CHIP_ERROR (*)(void* context, const PeerAddress& destination, ByteSpan data);
    void SetSendHook(SendHook hook, void* context) {
        send_hook_ = hook;
        send_hook_context_ = context;
    }

private:
    static void OnUdpMessage(Inet::UDPEndPoint* endpoint, const Inet::IPPacketInfo& info,
                             ByteSpan payload, void* context);
    CHIP_ERROR HandleUnsecured(const PeerAddress& source, const PacketHeader& header,
                               size_t header_length, ByteSpan datagram);
    CHIP_ERROR HandleSecure(const PeerAddress& source, const PacketHeader& header,
                            size_t header_length, ByteSpan datagram);
    CHIP_ERROR Deliver(const PacketHeader& header, Session& session, ByteSpan protocol_part,
                       SessionMessageDelegate::DuplicateMessage duplicate);
    UnauthenticatedSession* FindOrAllocateUnauthenticated(const PeerAddress& source,
                                                          const PacketHeader& header);
    CHIP_ERROR CountDrop(CHIP_ERROR err);

    System::Layer* layer_ = nullptr;
    Inet::UDPEndPoint* endpoint_ = nullptr;
    RandomSource* random_ = nullptr;
    SessionMessageDelegate* message_delegate_ = nullptr;
    SessionReleaseDelegate* release_delegate_ = nullptr;
    SendHook send_hook_ = nullptr;
    void* send_hook_context_ = nullptr;

    MessageCounter global_unencrypted_counter_;
    std::array<SecureSession, kMaxSecureSessions> secure_sessions_{};
    std::array<UnauthenticatedSession, kMaxUnauthenticatedSessions> unauthenticated_sessions_{};
    uint16_t next_session_id_ = 1;
    ReceiveCounters counters_;
    // Decryption happens in place, so a received datagram is first copied here.
    std::array<uint8_t, kMaxMessageSize> receive_buffer_{};
};

}  // namespace chip::Transport
