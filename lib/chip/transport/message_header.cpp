/*
 * Encodes and decodes the clear message header and the protocol header with little-endian readers
 * and writers. Decode fills a local copy and assigns it only on success, so a failed decode leaves
 * the object as it was. Encode derives the presence flags from which optional fields are set.
 * EncodedSize predicts Encode's output length so that a buffer can be sized first.
 */
#include "chip/transport/message_header.h"

#include "chip/core/little_endian.h"

namespace chip::Transport {

using Encoding::LittleEndian::Reader;
using Encoding::LittleEndian::Writer;

CHIP_ERROR PacketHeader::Decode(ByteSpan data, size_t& length) {
    Reader reader(data);
    uint8_t flags = 0;
    PacketHeader decoded;
    // The individual reads are not checked. The reader.Ok() check after them catches a buffer
    // shorter than the fixed 8 bytes.
    reader.Read(flags);
    reader.Read(decoded.sessionId);
    reader.Read(decoded.securityFlags);
    reader.Read(decoded.messageCounter);
    VerifyOrReturnError(reader.Ok(), CHIP_ERROR_INVALID_MESSAGE_LENGTH);
    // The version sits in the high nibble of flags and only 0 is accepted.
    VerifyOrReturnError((flags & MessageFlags::kVersionMask) == 0,
                        CHIP_ERROR_UNSUPPORTED_MESSAGE_VERSION);
    // Session types 0 (unicast) and 1 (group) pass. Types 2 and 3 are rejected.
    VerifyOrReturnError((decoded.securityFlags & SecurityFlags::kSessionTypeMask) <= 1,
                        CHIP_ERROR_INVALID_ARGUMENT);
    if (flags & MessageFlags::kSourceNodeIdPresent) {
        NodeId source = 0;
        reader.Read(source);
        decoded.sourceNodeId = source;
    }
    // DSIZ value 3 falls to the default case and is rejected.
    switch (flags & MessageFlags::kDestinationSizeMask) {
        case MessageFlags::kDestinationNone:
            break;
        case MessageFlags::kDestinationNodeId: {
            NodeId destination = 0;
            reader.Read(destination);
            decoded.destinationNodeId = destination;
            break;
        }
        case MessageFlags::kDestinationGroupId: {
            GroupId group = 0;
            reader.Read(group);
            decoded.destinationGroupId = group;
            break;
        }
        default:
            return CHIP_ERROR_INVALID_ARGUMENT;
    }
    if (decoded.securityFlags & SecurityFlags::kExtensions) {
        uint16_t extension_length = 0;
        reader.Read(extension_length);
        // A declared length running past the buffer is caught by the Ok() check below.
        reader.ReadSpan(extension_length, decoded.messageExtensions);
    }
    // The reported length covers everything read. For example, with a source node id and a group
    // id it is 8 + 8 + 2 = 18.
    VerifyOrReturnError(reader.Ok(), CHIP_ERROR_INVALID_MESSAGE_LENGTH);
    *this = decoded;
    length = reader.Offset();
    return CHIP_NO_ERROR;
}

size_t PacketHeader::EncodedSize() const {
    // Matches Encode: for example, source plus node destination gives 8 + 8 + 8 = 24. Extensions
    // are not counted, since Encode never writes them.
    return 8 + (sourceNodeId ? 8 : 0) + (destinationNodeId ? 8 : 0) + (destinationGroupId ? 2 : 0);
}

CHIP_ERROR PacketHeader::Encode(MutableByteSpan out, size_t& length) const {
    // DSIZ can name only one destination, so setting both is rejected.
    VerifyOrReturnError(!(destinationNodeId && destinationGroupId), CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t flags = 0;
    if (sourceNodeId) {
        flags |= MessageFlags::kSourceNodeIdPresent;
    }
    if (destinationNodeId) {
        flags |= MessageFlags::kDestinationNodeId;
    } else if (destinationGroupId) {
        flags |= MessageFlags::kDestinationGroupId;
    }
    Writer writer(out);
    writer.Write(flags);
    writer.Write(sessionId);
    // The MX bit is cleared because no extension bytes follow. Leaving it set would make a decoder
    // read a length that is not there.
    writer.Write(static_cast<uint8_t>(securityFlags & ~SecurityFlags::kExtensions));
    writer.Write(messageCounter);
    if (sourceNodeId) {
        writer.Write(*sourceNodeId);
    }
    if (destinationNodeId) {
        writer.Write(*destinationNodeId);
    } else if (destinationGroupId) {
        writer.Write(*destinationGroupId);
    }
    // A buffer too short for any write shows up here as CHIP_ERROR_BUFFER_TOO_SMALL.
    VerifyOrReturnError(writer.Ok(), CHIP_ERROR_BUFFER_TOO_SMALL);
    length = writer.Offset();
    return CHIP_NO_ERROR;
}

CHIP_ERROR PayloadHeader::Decode(ByteSpan data, size_t& length) {
    Reader reader(data);
    PayloadHeader decoded;
    reader.Read(decoded.exchangeFlags);
    reader.Read(decoded.messageType);
    reader.Read(decoded.exchangeId);
    if (decoded.exchangeFlags & ExchangeFlags::kVendorIdPresent) {
        // When present, the vendor id comes before the protocol id on the wire.
        reader.Read(decoded.protocolId.vendorId);
    }
    reader.Read(decoded.protocolId.protocolId);
    if (decoded.exchangeFlags & ExchangeFlags::kAck) {
        uint32_t ack = 0;
        reader.Read(ack);
        decoded.ackMessageCounter = ack;
    }
    if (decoded.exchangeFlags & ExchangeFlags::kSecuredExtensions) {
        uint16_t extension_length = 0;
        reader.Read(extension_length);
        reader.ReadSpan(extension_length, decoded.securedExtensions);
    }
    // A truncated buffer leaves *this untouched. The minimum length is 6 bytes.
    VerifyOrReturnError(reader.Ok(), CHIP_ERROR_INVALID_MESSAGE_LENGTH);
    *this = decoded;
    length = reader.Offset();
    return CHIP_NO_ERROR;
}

size_t PayloadHeader::EncodedSize() const {
    // For example, a vendor protocol with an acknowledgement gives 6 + 2 + 4 = 12.
    return 6 + (protocolId.vendorId != Protocols::kStandardVendorId ? 2 : 0) +
           (ackMessageCounter ? 4 : 0);
}

CHIP_ERROR PayloadHeader::Encode(MutableByteSpan out, size_t& length) const {
    uint8_t flags =
        exchangeFlags & static_cast<uint8_t>(ExchangeFlags::kInitiator | ExchangeFlags::kNeedsAck);
    const bool has_vendor = protocolId.vendorId != Protocols::kStandardVendorId;
    if (has_vendor) {
        flags |= ExchangeFlags::kVendorIdPresent;
    }
    if (ackMessageCounter) {
        flags |= ExchangeFlags::kAck;
    }
    Writer writer(out);
    writer.Write(flags);
    writer.Write(messageType);
    writer.Write(exchangeId);
    if (has_vendor) {
        writer.Write(protocolId.vendorId);
    }
    writer.Write(protocolId.protocolId);
    if (ackMessageCounter) {
        writer.Write(*ackMessageCounter);
    }
    VerifyOrReturnError(writer.Ok(), CHIP_ERROR_BUFFER_TOO_SMALL);
    length = writer.Offset();
    return CHIP_NO_ERROR;
}

}  // namespace chip::Transport
