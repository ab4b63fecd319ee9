// The Matter message header (always in clear) and the protocol header (encrypted on secure
// sessions), with strict decoding: every length is checked against the buffer.
//
// Message header:  flags(1) session id(2) security flags(1) counter(4) [source node id(8)]
//                  [destination node id(8) | group id(2)] [extensions: length(2) + bytes]
// Protocol header: exchange flags(1) opcode(1) exchange id(2) [vendor id(2)] protocol id(2)
//                  [acknowledged counter(4)] [secured extensions: length(2) + bytes]
// All integers little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "chip/core/chip_error.h"
#include "chip/core/types.h"
#include "chip/transport/protocol_id.h"

namespace chip::Transport {

// Largest datagram accepted, and largest message sent: what fits a minimum-MTU (1280-byte) IPv6
// packet after the IPv6 and UDP headers, so that nothing needs fragmenting.
constexpr size_t kMaxMessageSize = 1280;
constexpr size_t kMaxOutboundMessageSize = 1280 - 40 - 8;
constexpr size_t kMicLength = 16;
constexpr size_t kNonceLength = 13;

enum class SessionType : uint8_t { kUnicast = 0, kGroup = 1 };

namespace MessageFlags {
constexpr uint8_t kVersionMask = 0xF0;
constexpr uint8_t kSourceNodeIdPresent = 0x04;  // S
constexpr uint8_t kDestinationSizeMask = 0x03;  // DSIZ
constexpr uint8_t kDestinationNone = 0x00;
constexpr uint8_t kDestinationNodeId = 0x01;
constexpr uint8_t kDestinationGroupId = 0x02;
}  // namespace MessageFlags

namespace SecurityFlags {
constexpr uint8_t kPrivacy = 0x80;         // P
constexpr uint8_t kControlMessage = 0x40;  // C
constexpr uint8_t kExtensions = 0x20;      // MX
constexpr uint8_t kSessionTypeMask = 0x03;
}  // namespace SecurityFlags

namespace ExchangeFlags {
constexpr uint8_t kInitiator = 0x01;          // I
constexpr uint8_t kAck = 0x02;                // A
constexpr uint8_t kNeedsAck = 0x04;           // R
constexpr uint8_t kSecuredExtensions = 0x08;  // SX
constexpr uint8_t kVendorIdPresent = 0x10;    // V
}  // namespace ExchangeFlags

class PacketHeader {
public:
    uint16_t sessionId = 0;
    uint8_t securityFlags = 0;
    uint32_t messageCounter = 0;
    std::optional<NodeId> sourceNodeId;
    std::optional<NodeId> destinationNodeId;
    std::optional<GroupId> destinationGroupId;
    // Points into the decoded buffer; never written by Encode (no extensions are defined).
    ByteSpan messageExtensions;

    SessionType GetSessionType() const {
        return static_cast<SessionType>(securityFlags & SecurityFlags::kSessionTypeMask);
    }
    // Session id 0 on a unicast session: no encryption (session establishment).
    bool IsUnsecured() const { return sessionId == 0 && GetSessionType() == SessionType::kUnicast; }

    // Decodes the header at the start of `data`; `length` gets its encoded size.
    // CHIP_ERROR_INVALID_MESSAGE_LENGTH when truncated, CHIP_ERROR_UNSUPPORTED_MESSAGE_VERSION
    // for a version other than 0, CHIP_ERROR_INVALID_ARGUMENT for reserved DSIZ or session type.
    CHIP_ERROR Decode(ByteSpan data, size_t& length);
    size_t EncodedSize() const;
    CHIP_ERROR Encode(MutableByteSpan out, size_t& length) const;
};

class PayloadHeader {
public:
    uint8_t exchangeFlags = 0;
    uint8_t messageType = 0;
    uint16_t exchangeId = 0;
    Protocols::Id protocolId;
    std::optional<uint32_t> ackMessageCounter;
    ByteSpan securedExtensions;  // decode only

    bool IsInitiator() const { return (exchangeFlags & ExchangeFlags::kInitiator) != 0; }
    bool NeedsAck() const { return (exchangeFlags & ExchangeFlags::kNeedsAck) != 0; }
    bool HasMessageType(Protocols::Id protocol, uint8_t type) const {
        return protocolId == protocol && messageType == type;
    }
    void SetInitiator(bool on) { SetFlag(ExchangeFlags::kInitiator, on); }
    void SetNeedsAck(bool on) { SetFlag(ExchangeFlags::kNeedsAck, on); }

    CHIP_ERROR Decode(ByteSpan data, size_t& length);
    size_t EncodedSize() const;
    // Derives the A and V flags from ackMessageCounter and protocolId.
    CHIP_ERROR Encode(MutableByteSpan out, size_t& length) const;

private:
    void SetFlag(uint8_t flag, bool on) {
        exchangeFlags = static_cast<uint8_t>(on ? (exchangeFlags | flag) : (exchangeFlags & ~flag));
    }
};

}  // namespace chip::Transport
