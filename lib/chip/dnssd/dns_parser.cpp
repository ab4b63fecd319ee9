/*
 * Reads mDNS messages in order. ReadHeader must come first and stores the question count and the
 * per-section record counts; ReadQuestion then consumes questions one by one. ReadRecord skips any
 * questions still unread before taking records from the answer, authority and additional sections
 * in turn. It checks the data of each known record type with the same readers callers use later,
 * so a returned record has already decoded once. Names are decompressed by ReadName, which follows
 * only pointers that go backwards, and TxtReader walks the length-prefixed strings of TXT data.
 */
#include "chip/dnssd/dns_parser.h"

#include <algorithm>

namespace chip::Dnssd {

namespace {

constexpr uint8_t kPointerMask = 0xC0;
constexpr size_t kRecordFixedSize = 10;   // type, class, ttl, data length
constexpr size_t kQuestionFixedSize = 4;  // type, class
constexpr size_t kSrvFixedSize = 6;
constexpr size_t kNsecMaxBitmapLength = 32;

// Big-endian, as DNS fields are: bytes 0x12 0x34 give 0x1234. Callers check the bounds before
// reading.
uint16_t Get16(ByteSpan data, size_t offset) {
    return static_cast<uint16_t>((data[offset] << 8) | data[offset + 1]);
}

uint32_t Get32(ByteSpan data, size_t offset) {
    return (static_cast<uint32_t>(Get16(data, offset)) << 16) | Get16(data, offset + 2);
}

// Walks blocks of window number, length and bitmap, requiring windows in rising order with 1 to 32
// bitmap bytes each. Only window 0 (types 0 to 255) is recorded in nsec, where a bit's index is
// the type number; e.g. AAAA (28) is byte 3, mask 0x80 >> 4 = 0x08.
CHIP_ERROR CheckNsecBitmaps(ByteSpan bitmaps, NsecData* nsec) {
    size_t pos = 0;
    int previousWindow = -1;
    while (pos < bitmaps.size()) {
        VerifyOrReturnError(pos + 2 <= bitmaps.size(), CHIP_ERROR_INVALID_MESSAGE_LENGTH);
        uint8_t window = bitmaps[pos];
        uint8_t length = bitmaps[pos + 1];
        VerifyOrReturnError(window > previousWindow, CHIP_ERROR_INVALID_ARGUMENT);
        VerifyOrReturnError(length >= 1 && length <= kNsecMaxBitmapLength,
                            CHIP_ERROR_INVALID_ARGUMENT);
        VerifyOrReturnError(pos + 2 + length <= bitmaps.size(), CHIP_ERROR_INVALID_MESSAGE_LENGTH);
        if (window == 0 && nsec != nullptr) {
            for (size_t bit = 0; bit < length * 8u; ++bit) {
                if (bitmaps[pos + 2 + bit / 8] & (0x80 >> (bit % 8))) {
                    nsec->types.set(bit);
                }
            }
        }
        previousWindow = window;
        pos += 2u + length;
    }
    return CHIP_NO_ERROR;
}

}  // namespace

// Follows compression pointers while setting `end` just past the name as stored at `offset`: after
// its root byte, or after the first pointer met. For example, "\x08_matterc" at offset 40 followed
// by the pointer 0xC00C leaves end at 51 and continues reading at 12, giving "_matterc" plus the
// labels found there.
CHIP_ERROR ReadName(ByteSpan message, size_t offset, DnsName& name, size_t& end) {
    DnsName result;
    size_t pos = offset;
    // Every pointer must go below this, so a chain of pointers always ends.
    size_t pointerLimit = offset;
    size_t hops = 0;
    bool jumped = false;
    for (;;) {
        VerifyOrReturnError(pos < message.size(), CHIP_ERROR_INVALID_MESSAGE_LENGTH);
        uint8_t length = message[pos];
        if ((length & kPointerMask) == kPointerMask) {
            VerifyOrReturnError(pos + 1 < message.size(), CHIP_ERROR_INVALID_MESSAGE_LENGTH);
            // The lower 14 bits of the two pointer bytes are the target offset.
            size_t target = static_cast<size_t>(Get16(message, pos) & 0x3FFF);
            // Each pointer must land below the previous one (or below `offset` for the first), and
            // hops are capped as well, so no loop can form.
            VerifyOrReturnError(target < pointerLimit && ++hops <= MessageParser::kMaxPointerHops,
                                CHIP_ERROR_INVALID_ARGUMENT);
            if (!jumped) {
                end = pos + 2;
                jumped = true;
            }
            pointerLimit = target;
            pos = target;
            continue;
        }
        // 0x40 and 0x80 prefixes are label types nobody uses any more.
        VerifyOrReturnError((length & kPointerMask) == 0, CHIP_ERROR_INVALID_ARGUMENT);
        if (length == 0) {
            if (!jumped) {
                end = pos + 1;
            }
            name = result;
            return CHIP_NO_ERROR;
        }
        VerifyOrReturnError(pos + 1 + length <= message.size(), CHIP_ERROR_INVALID_MESSAGE_LENGTH);
        // Fails once the joined name would exceed 255 wire bytes.
        ReturnErrorOnFailure(result.AppendLabel(
            std::string_view(reinterpret_cast<const char*>(message.data() + pos + 1), length)));
        pos += 1u + length;
    }
}

CHIP_ERROR MessageParser::ReadHeader(Header& header) {
    VerifyOrReturnError(!mHeaderRead, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(mMessage.size() >= kHeaderSize, CHIP_ERROR_INVALID_MESSAGE_LENGTH);
    header.id = Get16(mMessage, 0);
    header.flags = Get16(mMessage, 2);
    header.questionCount = Get16(mMessage, 4);
    header.answerCount = Get16(mMessage, 6);
    header.authorityCount = Get16(mMessage, 8);
    header.additionalCount = Get16(mMessage, 10);
    mQuestionsLeft = header.questionCount;
    mRecordsLeft = {header.answerCount, header.authorityCount, header.additionalCount};
    mOffset = kHeaderSize;
    mHeaderRead = true;
    return CHIP_NO_ERROR;
}

CHIP_ERROR MessageParser::ReadQuestion(Question& question) {
    VerifyOrReturnError(mHeaderRead, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(mQuestionsLeft > 0, CHIP_ERROR_END_OF_INPUT);
    size_t end = 0;
    ReturnErrorOnFailure(ReadName(mMessage, mOffset, question.name, end));
    VerifyOrReturnError(end + kQuestionFixedSize <= mMessage.size(),
                        CHIP_ERROR_INVALID_MESSAGE_LENGTH);
    question.type = Get16(mMessage, end);
    uint16_t qclass = Get16(mMessage, end + 2);
    // In questions the top bit of the class field is the QU (unicast response) bit, so it is split
    // off before the class is stored.
    question.qclass = qclass & kClassMask;
    question.unicastResponse = (qclass & kQuestionUnicastBit) != 0;
    mOffset = end + kQuestionFixedSize;
    --mQuestionsLeft;
    return CHIP_NO_ERROR;
}

CHIP_ERROR MessageParser::ReadRecord(ResourceRecord& record) {
    VerifyOrReturnError(mHeaderRead, CHIP_ERROR_INCORRECT_STATE);
    // Questions not yet read are skipped over first.
    Question skipped;
    while (mQuestionsLeft > 0) {
        ReturnErrorOnFailure(ReadQuestion(skipped));
    }
    // The section is the first one that still has records, since records follow in answer,
    // authority, additional order.
    auto left = std::find_if(mRecordsLeft.begin(), mRecordsLeft.end(),
                             [](uint16_t count) { return count > 0; });
    VerifyOrReturnError(left != mRecordsLeft.end(), CHIP_ERROR_END_OF_INPUT);
    constexpr Section kSections[] = {Section::kAnswer, Section::kAuthority, Section::kAdditional};
    record.section = kSections[left - mRecordsLeft.begin()];

    size_t end = 0;
    ReturnErrorOnFailure(ReadName(mMessage, mOffset, record.name, end));
    VerifyOrReturnError(end + kRecordFixedSize <= mMessage.size(),
                        CHIP_ERROR_INVALID_MESSAGE_LENGTH);
    record.type = Get16(mMessage, end);
    uint16_t rclass = Get16(mMessage, end + 2);
    record.rclass = rclass & kClassMask;
    // In records the same top bit of the class field is the cache-flush bit.
    record.cacheFlush = (rclass & kCacheFlushBit) != 0;
    record.ttl = Get32(mMessage, end + 4);
    record.dataLength = Get16(mMessage, end + 8);
    record.dataOffset = end + kRecordFixedSize;
    VerifyOrReturnError(record.dataOffset + record.dataLength <= mMessage.size(),
                        CHIP_ERROR_INVALID_MESSAGE_LENGTH);
    // mOffset and the section count change only after validation succeeds, so a rejected record is
    // not consumed; types without a reader pass unchecked.
    ReturnErrorOnFailure(ValidateRecordData(record));
    mOffset = record.dataOffset + record.dataLength;
    --*left;
    return CHIP_NO_ERROR;
}

CHIP_ERROR MessageParser::ValidateRecordData(const ResourceRecord& record) const {
    switch (static_cast<RecordType>(record.type)) {
        case RecordType::kA: {
            std::array<uint8_t, 4> address;
            return ReadAData(record, address);
        }
        case RecordType::kAaaa: {
            std::array<uint8_t, 16> address;
            return ReadAaaaData(record, address);
        }
        case RecordType::kPtr: {
            DnsName target;
            return ReadPtrData(record, target);
        }
        case RecordType::kSrv: {
            SrvData srv;
            return ReadSrvData(record, srv);
        }
        case RecordType::kTxt: {
            // A TXT record is valid when its strings exactly fill the data; END_OF_INPUT marks
            // that clean end, and empty data passes as well.
            TxtReader reader(RecordData(record));
            std::string_view entry;
            CHIP_ERROR err;
            while ((err = reader.Next(entry)) == CHIP_NO_ERROR) {
            }
            return err == CHIP_ERROR_END_OF_INPUT ? CHIP_NO_ERROR : err;
        }
        case RecordType::kNsec: {
            NsecData nsec;
            return ReadNsecData(record, nsec);
        }
        default:
            return CHIP_NO_ERROR;
    }
}

CHIP_ERROR MessageParser::ReadNameInData(const ResourceRecord& record, size_t offset, DnsName& name,
                                         size_t& end) const {
    size_t dataEnd = record.dataOffset + record.dataLength;
    // Rejects empty data, where a name would have to start at or past the record's end.
    VerifyOrReturnError(offset < dataEnd, CHIP_ERROR_INVALID_MESSAGE_LENGTH);
    // Pointers may reach anywhere earlier in the message, but the name's own bytes must lie
    // within the record data.
    ReturnErrorOnFailure(ReadName(mMessage.first(dataEnd), offset, name, end));
    return CHIP_NO_ERROR;
}

CHIP_ERROR MessageParser::ReadPtrData(const ResourceRecord& record, DnsName& target) const {
    size_t end = 0;
    ReturnErrorOnFailure(ReadNameInData(record, record.dataOffset, target, end));
    // The name, or its first pointer, must end exactly at the data end; trailing bytes are
    // rejected.
    VerifyOrReturnError(end == record.dataOffset + record.dataLength, CHIP_ERROR_INVALID_ARGUMENT);
    return CHIP_NO_ERROR;
}

CHIP_ERROR MessageParser::ReadSrvData(const ResourceRecord& record, SrvData& srv) const {
    // Strictly greater: priority, weight and port take 6 bytes and the target needs at least its
    // root byte.
    VerifyOrReturnError(record.dataLength > kSrvFixedSize, CHIP_ERROR_INVALID_MESSAGE_LENGTH);
    srv.priority = Get16(mMessage, record.dataOffset);
    srv.weight = Get16(mMessage, record.dataOffset + 2);
    srv.port = Get16(mMessage, record.dataOffset + 4);
    size_t end = 0;
    ReturnErrorOnFailure(
        ReadNameInData(record, record.dataOffset + kSrvFixedSize, srv.target, end));
    VerifyOrReturnError(end == record.dataOffset + record.dataLength, CHIP_ERROR_INVALID_ARGUMENT);
    return CHIP_NO_ERROR;
}

CHIP_ERROR MessageParser::ReadAaaaData(const ResourceRecord& record,
                                       std::array<uint8_t, 16>& address) const {
    VerifyOrReturnError(record.dataLength == address.size(), CHIP_ERROR_INVALID_ARGUMENT);
    ByteSpan data = RecordData(record);
    std::copy(data.begin(), data.end(), address.begin());
    return CHIP_NO_ERROR;
}

CHIP_ERROR MessageParser::ReadAData(const ResourceRecord& record,
                                    std::array<uint8_t, 4>& address) const {
    VerifyOrReturnError(record.dataLength == address.size(), CHIP_ERROR_INVALID_ARGUMENT);
    ByteSpan data = RecordData(record);
    std::copy(data.begin(), data.end(), address.begin());
    return CHIP_NO_ERROR;
}

CHIP_ERROR MessageParser::ReadNsecData(const ResourceRecord& record, NsecData& nsec) const {
    size_t end = 0;
    ReturnErrorOnFailure(ReadNameInData(record, record.dataOffset, nsec.nextName, end));
    nsec.types.reset();
    // The type bitmaps fill the rest of the data after the next name; `end` lies within the data
    // because the name was read from the message cut at the data end.
    return CheckNsecBitmaps(mMessage.subspan(end, record.dataOffset + record.dataLength - end),
                            &nsec);
}

// Each entry is a length byte followed by that many bytes, e.g. 03 'a' '=' 'b' gives "a=b"; a zero
// length gives an empty entry.
CHIP_ERROR TxtReader::Next(std::string_view& entry) {
    VerifyOrReturnError(mOffset < mData.size(), CHIP_ERROR_END_OF_INPUT);
    size_t length = mData[mOffset];
    VerifyOrReturnError(mOffset + 1 + length <= mData.size(), CHIP_ERROR_INVALID_MESSAGE_LENGTH);
    entry = std::string_view(reinterpret_cast<const char*>(mData.data() + mOffset + 1), length);
    mOffset += 1 + length;
    return CHIP_NO_ERROR;
}

}  // namespace chip::Dnssd
