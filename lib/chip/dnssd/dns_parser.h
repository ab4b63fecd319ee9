#pragma once

// Reading DNS messages (mDNS queries and responses) from untrusted bytes.
//
// Every read is bounded by the message; names may use compression pointers, which must point to
// an earlier offset than the one being read (so they cannot loop) and may be followed at most
// kMaxPointerHops times; names are limited to 255 bytes and labels to 63. Errors:
// CHIP_ERROR_INVALID_MESSAGE_LENGTH when something runs past the end of the message or its record
// data, CHIP_ERROR_INVALID_ARGUMENT for anything else malformed (bad pointer, reserved label type,
// over-long name, malformed record data).

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "chip/core/chip_error.h"
#include "chip/core/types.h"
#include "chip/dnssd/dns_name.h"
#include "chip/dnssd/dns_types.h"

namespace chip::Dnssd {

struct Question {
    DnsName name;
    uint16_t type = 0;
    uint16_t qclass = 0;  // without the unicast-response bit
    bool unicastResponse = false;
};

struct ResourceRecord {
    Section section = Section::kAnswer;
    DnsName name;
    uint16_t type = 0;
    uint16_t rclass = 0;  // without the cache-flush bit
    bool cacheFlush = false;
    uint32_t ttl = 0;
    size_t dataOffset = 0;  // into the message
    uint16_t dataLength = 0;
};

struct SrvData {
    uint16_t priority = 0;
    uint16_t weight = 0;
    uint16_t port = 0;
    DnsName target;
};

struct NsecData {
    DnsName nextName;
    // Types 0..255 (the first bitmap window) that the name has; later windows are checked for
    // form but not kept.
    std::bitset<256> types;
};

// Reads one message front to back: the header, then each question, then each record (answers,
// authority, additional, in that order, as the header counts them).
class MessageParser {
public:
    static constexpr size_t kMaxPointerHops = 32;

    explicit MessageParser(ByteSpan message) : mMessage(message) {}

    CHIP_ERROR ReadHeader(Header& header);
    // CHIP_ERROR_END_OF_INPUT once the header's questions are read.
    CHIP_ERROR ReadQuestion(Question& question);
    // CHIP_ERROR_END_OF_INPUT once every record the header counts is read. The data of the record
    // types this parser knows (A, AAAA, PTR, SRV, TXT, NSEC) is checked before it is returned.
    CHIP_ERROR ReadRecord(ResourceRecord& record);

    ByteSpan Message() const { return mMessage; }

    CHIP_ERROR ReadPtrData(const ResourceRecord& record, DnsName& target) const;
    CHIP_ERROR ReadSrvData(const ResourceRecord& record, SrvData& srv) const;
    CHIP_ERROR ReadAaaaData(const ResourceRecord& record, std::array<uint8_t, 16>& address) const;
    CHIP_ERROR ReadAData(const ResourceRecord& record, std::array<uint8_t, 4>& address) const;
    CHIP_ERROR ReadNsecData(const ResourceRecord& record, NsecData& nsec) const;
    ByteSpan RecordData(const ResourceRecord& record) const {
        return mMessage.subspan(record.dataOffset, record.dataLength);
    }

private:
    CHIP_ERROR ValidateRecordData(const ResourceRecord& record) const;
    CHIP_ERROR ReadNameInData(const ResourceRecord& record, size_t offset, DnsName& name,
                              size_t& end) const;

    ByteSpan mMessage;
    size_t mOffset = 0;
    bool mHeaderRead = false;
    uint16_t mQuestionsLeft = 0;
    std::array<uint16_t, 3> mRecordsLeft{};  // answer, authority, additional
};

// Reads the (possibly compressed) name at `offset` of `message`. `end` is set past the name's
// bytes at `offset` (after the first pointer, if any).
CHIP_ERROR ReadName(ByteSpan message, size_t offset, DnsName& name, size_t& end);

// Walks the character-strings of TXT record data. An empty TXT record may be a single empty
// string; empty strings are returned like the others.
class TxtReader {
public:
    explicit TxtReader(ByteSpan data) : mData(data) {}
    // CHIP_ERROR_END_OF_INPUT after the last entry.
    CHIP_ERROR Next(std::string_view& entry);

private:
    ByteSpan mData;
    size_t mOffset = 0;
};

}  // namespace chip::Dnssd
