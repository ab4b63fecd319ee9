/*
 * Runs the message layer over fixed session tables. Datagrams from the UDP endpoint or a direct
 * HandleDatagram call are size-checked, header-decoded and routed to the unsecured or secure
 * handler, which finds the session, updates its counter window and activity time, and hands the
 * rest to Deliver for the message delegate. Every drop goes through CountDrop so ReceiveCounters
 * records a reason. Outbound messages are built by PrepareMessage and sent by SendPreparedMessage,
 * through the send hook when one is set. Init must run first, since layer_ and random_ are set
 * only there, and within this file an in-use session is only released through ExpireSession.
 */
#include "chip/transport/session_manager.h"

#include <cstring>

namespace chip::Transport {

using Duplicate = SessionMessageDelegate::DuplicateMessage;

CHIP_ERROR SessionManager::Init(System::Layer& layer, Inet::UDPEndPoint* endpoint,
                                RandomSource& random) {
    layer_ = &layer;
    endpoint_ = endpoint;
    random_ = &random;
    // The counter shared by every unsecured outbound message is seeded here from the random
    // source.
    global_unencrypted_counter_.Init(random);
    // Session ids are handed out sequentially from a random starting point, so the first id varies
    // between runs.
    next_session_id_ = static_cast<uint16_t>(random.NextUInt32());
    // Without an endpoint, datagrams arrive only through HandleDatagram; a failed Listen makes
    // Init fail after layer_ and random_ are already set.
    if (endpoint_ != nullptr) {
        ReturnErrorOnFailure(endpoint_->Listen(OnUdpMessage, this));
    }
    return CHIP_NO_ERROR;
}

void SessionManager::Shutdown() {
    // Live sessions in both tables are expired before the endpoint closes, so the release delegate
    // hears of each one.
    for (SecureSession& session : secure_sessions_) {
        if (session.in_use_) {
            ExpireSession(session);
        }
    }
    for (UnauthenticatedSession& session : unauthenticated_sessions_) {
        if (session.in_use_) {
            ExpireSession(session);
        }
    }
    if (endpoint_ != nullptr) {
        endpoint_->Close();
    }
    // Cleared even when Close is skipped, so a later SendPreparedMessage returns
    // CHIP_ERROR_INCORRECT_STATE unless a send hook is set.
    endpoint_ = nullptr;
}

void SessionManager::OnUdpMessage(Inet::UDPEndPoint*, const Inet::IPPacketInfo& info,
                                  ByteSpan payload, void* context) {
    // The result is discarded because every drop has already been counted.
    auto* self = static_cast<SessionManager*>(context);
    (void)self->HandleDatagram(PeerAddress::UDP(info.SrcAddress, info.SrcPort, info.Interface),
                               payload);
}

// Maps a drop reason to one ReceiveCounters field and returns the error unchanged, so each receive
// check can count and return in one expression; any unlisted error, such as an oversized datagram
// or a header decode failure, counts as malformed.
CHIP_ERROR SessionManager::CountDrop(CHIP_ERROR err) {
    if (err == CHIP_ERROR_INTEGRITY_CHECK_FAILED) {
        ++counters_.authenticationFailed;
    } else if (err == CHIP_ERROR_KEY_NOT_FOUND) {
        ++counters_.unknownSession;
    } else if (err == CHIP_ERROR_NOT_IMPLEMENTED || err == CHIP_ERROR_UNSUPPORTED_MESSAGE_VERSION) {
        ++counters_.unsupported;
    } else if (err == CHIP_ERROR_NO_MEMORY) {
        ++counters_.noFreeSession;
    } else {
        ++counters_.malformed;
    }
    return err;
}

CHIP_ERROR SessionManager::HandleDatagram(const PeerAddress& source, ByteSpan datagram) {
    // This limit is also the size of receive_buffer_, which keeps HandleSecure's copy inside that
    // buffer.
    VerifyOrReturnError(datagram.size() <= kMaxMessageSize,
                        CountDrop(CHIP_ERROR_INBOUND_MESSAGE_TOO_BIG));
    PacketHeader header;
    size_t header_length = 0;
    const CHIP_ERROR err = header.Decode(datagram, header_length);
    VerifyOrReturnError(err == CHIP_NO_ERROR, CountDrop(err));
    // Privacy obfuscation and group messaging are not offered by this device.
    VerifyOrReturnError((header.securityFlags & SecurityFlags::kPrivacy) == 0,
                        CountDrop(CHIP_ERROR_NOT_IMPLEMENTED));
    VerifyOrReturnError(header.GetSessionType() == SessionType::kUnicast,
                        CountDrop(CHIP_ERROR_NOT_IMPLEMENTED));
    if (header.IsUnsecured()) {
        return HandleUnsecured(source, header, header_length, datagram);
    }
    return HandleSecure(source, header, header_length, datagram);
}

UnauthenticatedSession* SessionManager::FindOrAllocateUnauthenticated(const PeerAddress& source,
                                                                      const PacketHeader& header) {
    // Which node id field is present tells the direction; a header carrying both or neither
    // matches no session and yields null.
    if (header.sourceNodeId && !header.destinationNodeId) {
        // From a session initiator to us as responder.
        UnauthenticatedSession* oldest = nullptr;
        // One pass looks for the matching responder session and also remembers a free slot, the
        // last free one in table order.
        for (UnauthenticatedSession& session : unauthenticated_sessions_) {
            if (session.in_use_ && session.role_ == UnauthenticatedSession::Role::kResponder &&
                session.ephemeral_initiator_node_id_ == *header.sourceNodeId &&
                session.GetPeerAddress() == source) {
                return &session;
            }
            if (!session.in_use_) {
                oldest = &session;
            }
        }
        if (oldest == nullptr) {
            // All slots busy: the least recently used establishment attempt gives way.
            for (UnauthenticatedSession& session : unauthenticated_sessions_) {
                // With every slot in use, the smallest last_use_ is evicted; on a tie the earlier
                // slot is kept.
                if (oldest == nullptr || session.last_use_ < oldest->last_use_) {
                    oldest = &session;
                }
            }
            ExpireSession(*oldest);
        }
        *oldest = UnauthenticatedSession();
        // The reset above drops any counter window left by an earlier user; the new session is
        // keyed by the initiator's ephemeral id and the sender's address.
        oldest->in_use_ = true;
        oldest->role_ = UnauthenticatedSession::Role::kResponder;
        oldest->ephemeral_initiator_node_id_ = *header.sourceNodeId;
        oldest->SetPeerAddress(source);
        return oldest;
    }
    if (header.destinationNodeId && !header.sourceNodeId) {
        // From a responder back to us as initiator.
        for (UnauthenticatedSession& session : unauthenticated_sessions_) {
            if (session.in_use_ && session.role_ == UnauthenticatedSession::Role::kInitiator &&
                session.ephemeral_initiator_node_id_ == *header.destinationNodeId) {
                return &session;
            }
        }
    }
    return nullptr;
}

CHIP_ERROR SessionManager::HandleUnsecured(const PeerAddress& source, const PacketHeader& header,
                                           size_t header_length, ByteSpan datagram) {
    UnauthenticatedSession* session = FindOrAllocateUnauthenticated(source, header);
    VerifyOrReturnError(session != nullptr, CountDrop(CHIP_ERROR_KEY_NOT_FOUND));
    // A counter the window rejects marks the message as a duplicate; it is still delivered,
    // flagged, rather than dropped.
    const bool duplicate = session->peer_counter_.Verify(header.messageCounter) != CHIP_NO_ERROR;
    if (!duplicate) {
        session->peer_counter_.Commit(header.messageCounter);
    }
    const System::Clock::Timestamp now = layer_->GetMonotonicTimestamp();
    // Refreshed even for duplicates; this is what the eviction in FindOrAllocateUnauthenticated
    // compares.
    session->last_use_ = now;
    session->MarkPeerActive(now);
    return Deliver(header, *session, datagram.subspan(header_length),
                   duplicate ? Duplicate::kYes : Duplicate::kNo);
}

CHIP_ERROR SessionManager::HandleSecure(const PeerAddress& source, const PacketHeader& header,
                                        size_t header_length, ByteSpan datagram) {
    SecureSession* session = FindSecureSession(header.sessionId);
    VerifyOrReturnError(session != nullptr, CountDrop(CHIP_ERROR_KEY_NOT_FOUND));
    // The delivered payload points into this shared buffer, so the next secure datagram overwrites
    // it.
    std::memcpy(receive_buffer_.data(), datagram.data(), datagram.size());
    size_t plain_length = 0;
    // plain_length counts from the start of the buffer, header included, which is why the
    // delivered span starts at header_length and is plain_length minus header_length long.
    const CHIP_ERROR err = session->Decrypt(header, receive_buffer_.data(), header_length,
                                            datagram.size(), plain_length);
    VerifyOrReturnError(err == CHIP_NO_ERROR, CountDrop(err));
    // Only an authenticated message may move the counter window or the peer's address.
    const bool duplicate = session->peer_counter_.Verify(header.messageCounter) != CHIP_NO_ERROR;
    if (!duplicate) {
        session->peer_counter_.Commit(header.messageCounter);
        // The peer address follows the source of each new authenticated message, so a peer that
        // moves keeps its session.
        session->SetPeerAddress(source);
    }
    // Marked for duplicates too; InstallSecureSession's eviction compares this time.
    session->MarkPeerActive(layer_->GetMonotonicTimestamp());
    return Deliver(header, *session,
                   ByteSpan(receive_buffer_.data() + header_length, plain_length - header_length),
                   duplicate ? Duplicate::kYes : Duplicate::kNo);
}

CHIP_ERROR SessionManager::Deliver(const PacketHeader& header, Session& session,
                                   ByteSpan protocol_part, Duplicate duplicate) {
    PayloadHeader payload_header;
    size_t payload_header_length = 0;
    // A payload header that fails to decode is dropped here even though a new message's counter
    // was already committed.
    const CHIP_ERROR err = payload_header.Decode(protocol_part, payload_header_length);
    VerifyOrReturnError(err == CHIP_NO_ERROR, CountDrop(err));
    if (duplicate == Duplicate::kYes) {
        ++counters_.duplicates;
    } else {
        ++counters_.delivered;
    }
    // Without a delegate the message is still counted as delivered.
    if (message_delegate_ != nullptr) {
        message_delegate_->OnMessageReceived(header, payload_header, session, duplicate,
                                             protocol_part.subspan(payload_header_length));
    }
    // A duplicate returns an error even though the delegate saw it, so HandleDatagram's caller can
    // tell the two cases apart.
    return duplicate == Duplicate::kYes ? CHIP_ERROR_DUPLICATE_MESSAGE_RECEIVED : CHIP_NO_ERROR;
}

CHIP_ERROR SessionManager::PrepareMessage(Session& session, PayloadHeader& payload_header,
                                          ByteSpan payload, EncodedMessage& out) {
    PacketHeader header;
    SecureSession* secure = nullptr;
    // The session id used is the peer's; for unsecured sessions the ephemeral id goes in the
    // source field when we initiate and in the destination field when we respond, the split
    // FindOrAllocateUnauthenticated reads back.
    if (session.IsSecure()) {
        secure = static_cast<SecureSession*>(&session);
        header.sessionId = secure->GetPeerSessionId();
    } else {
        auto& unsecured = static_cast<UnauthenticatedSession&>(session);
        if (unsecured.GetRole() == UnauthenticatedSession::Role::kInitiator) {
            header.sourceNodeId = unsecured.GetEphemeralInitiatorNodeId();
        } else {
            header.destinationNodeId = unsecured.GetEphemeralInitiatorNodeId();
        }
    }
    const size_t header_length = header.EncodedSize();
    // Example: a 10-byte header, 6-byte payload header and 20-byte payload on a secure session
    // need 36 + kMicLength bytes.
    const size_t total = header_length + payload_header.EncodedSize() + payload.size() +
                         (secure != nullptr ? kMicLength : 0);
    // Checked before the counter advances, so an oversized message uses up no counter value.
    VerifyOrReturnError(total <= out.bytes.size(), CHIP_ERROR_OUTBOUND_MESSAGE_TOO_BIG);

    if (secure != nullptr) {
        // A secure counter that cannot advance without wrapping aborts the send; the unsecured
        // counter wraps freely.
        ReturnErrorOnFailure(secure->local_counter_.AdvanceNoWrap(header.messageCounter));
    } else {
        header.messageCounter = global_unencrypted_counter_.AdvanceWrapping();
    }
    MutableByteSpan buffer(out.bytes);
    size_t written = 0;
    ReturnErrorOnFailure(header.Encode(buffer, written));
    size_t payload_header_length = 0;
    ReturnErrorOnFailure(payload_header.Encode(buffer.subspan(written), payload_header_length));
    written += payload_header_length;
    if (!payload.empty()) {
        std::memcpy(out.bytes.data() + written, payload.data(), payload.size());
    }
    written += payload.size();
    if (secure != nullptr) {
        // Encrypts in place after the header; written goes in as the plaintext end and comes back
        // as the encrypted length, bounded by out.bytes.size().
        ReturnErrorOnFailure(
            secure->Encrypt(out.bytes.data(), header_length, written, out.bytes.size(), written));
    }
    out.length = written;
    out.messageCounter = header.messageCounter;
    return CHIP_NO_ERROR;
}

CHIP_ERROR SessionManager::SendPreparedMessage(const Session& session,
                                               const EncodedMessage& message) {
    const PeerAddress& peer = session.GetPeerAddress();
    // When a hook is set, the endpoint is not used at all.
    if (send_hook_ != nullptr) {
        return send_hook_(send_hook_context_, peer, message.Span());
    }
    VerifyOrReturnError(endpoint_ != nullptr, CHIP_ERROR_INCORRECT_STATE);
    return endpoint_->SendTo(peer.GetIPAddress(), peer.GetPort(), peer.GetInterface(),
                             message.Span());
}

CHIP_ERROR SessionManager::AllocateSessionId(uint16_t& out) {
    // 65536 attempts try every 16-bit value once because next_session_id_ wraps, for example
    // 65535, then 0 (skipped), then 1; NO_MEMORY only when no non-zero id is free.
    for (uint32_t attempt = 0; attempt <= UINT16_MAX; ++attempt) {
        const uint16_t candidate = next_session_id_++;
        if (candidate != 0 && FindSecureSession(candidate) == nullptr) {
            out = candidate;
            return CHIP_NO_ERROR;
        }
    }
    return CHIP_ERROR_NO_MEMORY;
}

CHIP_ERROR SessionManager::InstallSecureSession(const SecureSessionParams& params,
                                                SecureSession*& out) {
    // Activation uses random_ and the activity time comes from layer_, so Init must have run.
    VerifyOrReturnError(layer_ != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(params.localSessionId != 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(FindSecureSession(params.localSessionId) == nullptr,
                        CHIP_ERROR_INCORRECT_STATE);
    SecureSession* slot = nullptr;
    SecureSession* leastRecent = nullptr;
    // The scan stops at the first free slot; until then it tracks the CASE session with the oldest
    // peer activity as the eviction candidate.
    for (SecureSession& session : secure_sessions_) {
        if (!session.in_use_) {
            slot = &session;
            break;
        }
        if (session.GetSecureSessionType() == SecureSession::Type::kCASE &&
            (leastRecent == nullptr ||
             session.LastPeerActivity() < leastRecent->LastPeerActivity())) {
            leastRecent = &session;
        }
    }
    // If every live session is PASE there is no candidate and the call fails with NO_MEMORY.
    if (slot == nullptr && leastRecent != nullptr) {
        ExpireSession(*leastRecent);
        slot = leastRecent;
    }
    if (slot != nullptr) {
        SecureSession& session = *slot;
        // If Activate fails here, an evicted session has already been released.
        ReturnErrorOnFailure(session.Activate(params, *random_));
        session.SetPeerAddress(params.peerAddress);
        session.SetRemoteMRPConfig(params.remoteMRPConfig);
        session.MarkPeerActive(layer_->GetMonotonicTimestamp());
        out = &session;
        return CHIP_NO_ERROR;
    }
    return CHIP_ERROR_NO_MEMORY;
}

SecureSession* SessionManager::FindSecureSession(uint16_t local_session_id) {
    for (SecureSession& session : secure_sessions_) {
        // Free slots are skipped, so an expired session's old id no longer matches.
        if (session.in_use_ && session.GetLocalSessionId() == local_session_id) {
            return &session;
        }
    }
    return nullptr;
}

CHIP_ERROR SessionManager::CreateUnauthenticatedSession(
    const PeerAddress& peer, const ReliableMessageProtocolConfig& remote_config,
    UnauthenticatedSession*& out) {
    VerifyOrReturnError(random_ != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // A random, non-zero ephemeral node id; a source that keeps failing or yielding zero is an
    // error, not a reason to spin.
    NodeId ephemeral = kUndefinedNodeId;
    for (int attempt = 0; attempt < 4 && ephemeral == kUndefinedNodeId; ++attempt) {
        uint8_t bytes[sizeof(NodeId)] = {};
        ReturnErrorOnFailure(random_->Fill(MutableByteSpan(bytes)));
        // Only whether the drawn value differs from kUndefinedNodeId matters; at most four draws
        // are made.
        std::memcpy(&ephemeral, bytes, sizeof(ephemeral));
    }
    VerifyOrReturnError(ephemeral != kUndefinedNodeId, CHIP_ERROR_INTERNAL);
    // Unlike the responder path, this never evicts: with all slots busy it fails with NO_MEMORY.
    for (UnauthenticatedSession& session : unauthenticated_sessions_) {
        if (session.in_use_) {
            continue;
        }
        session = UnauthenticatedSession();
        session.in_use_ = true;
        session.role_ = UnauthenticatedSession::Role::kInitiator;
        session.ephemeral_initiator_node_id_ = ephemeral;
        session.SetPeerAddress(peer);
        session.SetRemoteMRPConfig(remote_config);
        // This timestamp makes the session a candidate for the responder path's
        // least-recently-used eviction.
        session.last_use_ = layer_->GetMonotonicTimestamp();
        out = &session;
        return CHIP_NO_ERROR;
    }
    return CHIP_ERROR_NO_MEMORY;
}

void SessionManager::ExpireSession(Session& session) {
    // The delegate is told while the session still holds its data, before the slot is reset.
    if (release_delegate_ != nullptr) {
        release_delegate_->OnSessionReleased(session);
    }
    if (session.IsSecure()) {
        static_cast<SecureSession&>(session).Clear();
    } else {
        static_cast<UnauthenticatedSession&>(session) = UnauthenticatedSession();
    }
}

// Unauthenticated sessions and the endpoint are left untouched, unlike Shutdown.
void SessionManager::ExpireAllSecureSessions() {
    for (SecureSession& session : secure_sessions_) {
        if (session.in_use_) {
            ExpireSession(session);
        }
    }
}

size_t SessionManager::SecureSessionCount() const {
    size_t count = 0;
    for (const SecureSession& session : secure_sessions_) {
        count += session.in_use_ ? 1 : 0;
    }
    return count;
}

}  // namespace chip::Transport
