// Sessions: the unsecured sessions used while a session is being established, and secure
// sessions (AES-128-CCM) that PASE or CASE install once keys are agreed.
//
// Installing a secure session (what PASE does when Pake3 has been verified):
//
//     uint16_t local_id;
//     ReturnErrorOnFailure(session_manager.AllocateSessionId(local_id));   // before PBKDF response
//     ...
//     Transport::SecureSessionParams params;
//     params.type = Transport::SecureSession::Type::kPASE;
//     params.role = Transport::SecureSession::Role::kResponder;          // the device
//     params.localSessionId = local_id;
//     params.peerSessionId = peer_id;            // from PBKDFParamRequest
//     params.peerAddress = exchange->GetSession()->GetPeerAddress();
//     memcpy(params.i2rKey, keys.i2r, 16); memcpy(params.r2iKey, ...); memcpy(challenge ...);
//     params.remoteMRPConfig = <from the peer's session parameters, or the defaults>;
//     Transport::SecureSession* session;
//     ReturnErrorOnFailure(session_manager.InstallSecureSession(params, session));
//
// The session then encrypts with the key of its own direction (I2R for the initiator, R2I for
// the responder) and decrypts with the other. PASE sessions have no node ids (both 0).
#pragma once

#include <mbedtls/ccm.h>

#include <cstdint>

#include "chip/core/chip_error.h"
#include "chip/core/types.h"
#include "chip/system/clock.h"
#include "chip/transport/message_counter.h"
#include "chip/transport/message_header.h"
#include "chip/transport/peer_address.h"

namespace chip {

// Timing a node asks its peers to use when retransmitting to it (advertised in DNS-SD as
// SII/SAI/SAT and in PASE/CASE session parameters).
struct ReliableMessageProtocolConfig {
    System::Clock::Milliseconds32 idleRetransTimeout{500};    // SII
    System::Clock::Milliseconds32 activeRetransTimeout{300};  // SAI
    System::Clock::Milliseconds32 activeThresholdTime{4000};  // SAT
    bool operator==(const ReliableMessageProtocolConfig&) const = default;
};

// The parameters this device advertises; the firmware may change them before start-up.
const ReliableMessageProtocolConfig& GetLocalMRPConfig();
void SetLocalMRPConfig(const ReliableMessageProtocolConfig& config);

}  // namespace chip

namespace chip::Transport {

constexpr size_t kAes128KeyLength = 16;
constexpr size_t kAttestationChallengeLength = 16;

class Session {
public:
    enum class Kind : uint8_t { kUnauthenticated, kSecure };

    Kind GetKind() const { return kind_; }
    bool IsSecure() const { return kind_ == Kind::kSecure; }
    const PeerAddress& GetPeerAddress() const { return peer_address_; }
    void SetPeerAddress(const PeerAddress& address) { peer_address_ = address; }
    const ReliableMessageProtocolConfig& GetRemoteMRPConfig() const { return remote_mrp_; }
    void SetRemoteMRPConfig(const ReliableMessageProtocolConfig& config) { remote_mrp_ = config; }

    // The peer counts as active for its SAT after each message we received from it; retransmits
    // to an active peer use its SAI, otherwise its SII.
    void MarkPeerActive(System::Clock::Timestamp now) {
        last_peer_activity_ = now;
        heard_from_peer_ = true;
    }
    System::Clock::Timestamp LastPeerActivity() const { return last_peer_activity_; }
    bool IsPeerActive(System::Clock::Timestamp now) const {
        return heard_from_peer_ && now - last_peer_activity_ < remote_mrp_.activeThresholdTime;
    }
    System::Clock::Milliseconds32 RetransmitBaseInterval(System::Clock::Timestamp now) const {
        return IsPeerActive(now) ? remote_mrp_.activeRetransTimeout
                                 : remote_mrp_.idleRetransTimeout;
    }

protected:
    explicit Session(Kind kind) : kind_(kind) {}
    void ResetSessionState() {
        peer_address_ = PeerAddress();
        remote_mrp_ = ReliableMessageProtocolConfig();
        last_peer_activity_ = {};
        heard_from_peer_ = false;
    }

private:
    Kind kind_;
    PeerAddress peer_address_;
    ReliableMessageProtocolConfig remote_mrp_;
    System::Clock::Timestamp last_peer_activity_{};
    bool heard_from_peer_ = false;
};

// A session without keys, between a session initiator (who picks a random ephemeral node id)
// and a responder. Unsecured messages use the global message counter.
class UnauthenticatedSession : public Session {
public:
    enum class Role : uint8_t { kInitiator, kResponder };

    UnauthenticatedSession() : Session(Kind::kUnauthenticated) {}

    Role GetRole() const { return role_; }
    NodeId GetEphemeralInitiatorNodeId() const { return ephemeral_initiator_node_id_; }
    PeerMessageCounter& PeerCounter() { return peer_counter_; }

private:
    friend class SessionManager;
    Role role_ = Role::kResponder;
    NodeId ephemeral_initiator_node_id_ = kUndefinedNodeId;
    PeerMessageCounter peer_counter_{PeerMessageCounter::Kind::kUnsecured};
    System::Clock::Timestamp last_use_{};
    bool in_use_ = false;
};

class SecureSession;

struct SecureSessionParams {
    enum class Type : uint8_t { kPASE, kCASE };
    enum class Role : uint8_t { kInitiator, kResponder };

    Type type = Type::kPASE;
    Role role = Role::kResponder;
    uint16_t localSessionId = 0;
    uint16_t peerSessionId = 0;
    NodeId localNodeId = kUndefinedNodeId;
    NodeId peerNodeId = kUndefinedNodeId;
    FabricIndex fabricIndex = kUndefinedFabricIndex;
    uint8_t i2rKey[kAes128KeyLength] = {};
    uint8_t r2iKey[kAes128KeyLength] = {};
    uint8_t attestationChallenge[kAttestationChallengeLength] = {};
    PeerAddress peerAddress;
    ReliableMessageProtocolConfig remoteMRPConfig;
};

class SecureSession : public Session {
public:
    using Type = SecureSessionParams::Type;
    using Role = SecureSessionParams::Role;

    SecureSession() : Session(Kind::kSecure) {
        mbedtls_ccm_init(&encrypt_ctx_);
        mbedtls_ccm_init(&decrypt_ctx_);
    }
    ~SecureSession() { Clear(); }
    // Key schedules live in the session; it is never copied.
    SecureSession(const SecureSession&) = delete;
    SecureSession& operator=(const SecureSession&) = delete;

    Type GetSecureSessionType() const { return params_.type; }
    Role GetRole() const { return params_.role; }
    uint16_t GetLocalSessionId() const { return params_.localSessionId; }
    uint16_t GetPeerSessionId() const { return params_.peerSessionId; }
    NodeId GetLocalNodeId() const { return params_.localNodeId; }
    NodeId GetPeerNodeId() const { return params_.peerNodeId; }
    FabricIndex GetFabricIndex() const { return params_.fabricIndex; }
    void SetFabricIndex(FabricIndex index) { params_.fabricIndex = index; }
    const uint8_t* GetAttestationChallenge() const { return params_.attestationChallenge; }

    // Encrypts `[header_length, length)` of `message` in place and appends the MIC; the first
    // `header_length` bytes (the message header) are authenticated. `capacity` bounds the buffer.
    CHIP_ERROR Encrypt(uint8_t* message, size_t header_length, size_t length, size_t capacity,
                       size_t& out_length);
    // Checks the MIC over `message` (header ‖ ciphertext ‖ MIC) and decrypts in place;
    // `plain_length` excludes the MIC. CHIP_ERROR_INTEGRITY_CHECK_FAILED on a bad MIC.
    CHIP_ERROR Decrypt(const PacketHeader& header, uint8_t* message, size_t header_length,
                       size_t length, size_t& plain_length);

    MessageCounter& LocalCounter() { return local_counter_; }
    PeerMessageCounter& PeerCounter() { return peer_counter_; }

    // The 13-byte AES-CCM nonce: security flags ‖ counter (LE) ‖ source node id (LE).
    static void BuildNonce(uint8_t security_flags, uint32_t counter, NodeId source,
                           uint8_t (&nonce)[kNonceLength]);

private:
    friend class SessionManager;
    // Sets the keys up (the key schedules are made once per session, not per message).
    CHIP_ERROR Activate(const SecureSessionParams& params, RandomSource& random);
    // Frees the key schedules and wipes keys and state.
    void Clear();

    SecureSessionParams params_;
    MessageCounter local_counter_;
    PeerMessageCounter peer_counter_{PeerMessageCounter::Kind::kSecureUnicast};
    mbedtls_ccm_context encrypt_ctx_;
    mbedtls_ccm_context decrypt_ctx_;
    bool in_use_ = false;
};

}  // namespace chip::Transport
