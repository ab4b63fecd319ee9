/*
 * Tests the mDNS name type, message parser and message writer, mostly by round trips between them.
 * Hand-built byte arrays check that the parser decodes the header, labels, compression pointers
 * and per-type record data, and that it rejects truncated or malformed input with a specific
 * error. A shared helper writes one response containing PTR, SRV, TXT, AAAA, A and NSEC records.
 * That output is parsed back, cut at every length, and rewritten into every too-small buffer, so
 * the writer and parser are checked against each other. Parsing always starts with ReadHeader,
 * whose counts decide how many questions and records the following reads return.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "chip/dnssd/dns_parser.h"
#include "chip/dnssd/dns_writer.h"

namespace chip::Dnssd {
namespace {

// Builds a name from literal labels. A rejected label is reported as a non-fatal test failure, and
// the partly built name is still returned.
DnsName Name(std::initializer_list<std::string_view> labels) {
    DnsName name;
    EXPECT_EQ(DnsName::FromLabels(labels, name), CHIP_NO_ERROR);
    return name;
}

// Formats into a stack buffer sized for the longest name. The std::string return value copies the
// text before the buffer goes out of scope.
std::string Text(const DnsName& name) {
    std::array<char, DnsName::kMaxTextLength> buffer;
    return name.ToString(buffer);
}

TEST(ChipDnssdName, LabelsLimitsAndCaseInsensitiveCompare) {
    DnsName name = Name({"_L3840", "_sub", "_matterc", "_udp", "local"});
    EXPECT_EQ(Text(name), "_L3840._sub._matterc._udp.local");
    EXPECT_EQ(name.LabelCount(), 5u);
    EXPECT_EQ(name.Label(2), "_matterc");
    // Suffix(2) drops the first two labels and keeps the last three. Equality ignores ASCII case,
    // so upper- and mixed-case labels still match.
    EXPECT_EQ(name.Suffix(2), Name({"_MATTERC", "_UDP", "Local"}));
    EXPECT_TRUE(name.EndsWith(Name({"_udp", "local"})));
    EXPECT_FALSE(name.EndsWith(Name({"_tcp", "local"})));
    // Case-insensitive comparison still separates names whose labels differ in any other
    // character, here the last digit of the first label.
    EXPECT_NE(name, Name({"_l3841", "_sub", "_matterc", "_udp", "local"}));
    // An empty name formats as an empty string rather than as a lone dot.
    EXPECT_EQ(Text(DnsName()), "");

    DnsName limits;
    // Labels must hold 1 to 63 bytes, so an empty label and a 64-byte label are both rejected.
    EXPECT_EQ(limits.AppendLabel(""), CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(limits.AppendLabel(std::string(64, 'a')), CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(limits.AppendLabel(std::string(63, 'a')), CHIP_NO_ERROR);
    // 1 + 4 * 64 > 255: the fourth 63-byte label does not fit.
    EXPECT_EQ(limits.AppendLabel(std::string(63, 'b')), CHIP_NO_ERROR);
    EXPECT_EQ(limits.AppendLabel(std::string(63, 'c')), CHIP_NO_ERROR);
    EXPECT_EQ(limits.AppendLabel(std::string(63, 'd')), CHIP_ERROR_INVALID_ARGUMENT);
    // Three 63-byte labels plus the root byte take 1 + 3 * 64 = 193 bytes, and a 61-byte label
    // adds 62 to reach exactly 255. This also shows that the rejected append above left the name
    // unchanged.
    EXPECT_EQ(limits.AppendLabel(std::string(61, 'd')), CHIP_NO_ERROR);
    EXPECT_EQ(limits.WireLength(), DnsName::kMaxWireLength);
}

// A query as a controller sends it, written out by hand: PTR _matterc._udp.local, QU, plus a
// compressed AAAA question for a host in .local.
TEST(ChipDnssdCodec, ParsesHandWrittenQuery) {
    // Header: id 0x1234, flags 0, one count of 2 questions. Labels start at offset 12, so "local"
    // sits at 12 + 9 + 5 = 26. The first question's class 0x8001 carries the top bit as the
    // unicast-response flag over class IN.
    const uint8_t query[] = {0x12, 0x34, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             8, '_', 'm', 'a', 't', 't', 'e', 'r', 'c', 4, '_', 'u', 'd', 'p', 5,
                             'l', 'o', 'c', 'a', 'l', 0, 0x00, 0x0C, 0x80, 0x01,
                             // "AABBCCDDEEFF" + pointer to "local" at offset 26.
                             12, 'A', 'A', 'B', 'B', 'C', 'C', 'D', 'D', 'E', 'E', 'F', 'F', 0xC0,
                             26, 0x00, 0x1C, 0x00, 0x01};
    MessageParser parser(query);
    Header header;
    ASSERT_EQ(parser.ReadHeader(header), CHIP_NO_ERROR);
    EXPECT_EQ(header.id, 0x1234);
    EXPECT_FALSE(header.IsResponse());
    EXPECT_EQ(header.questionCount, 2);

    Question question;
    ASSERT_EQ(parser.ReadQuestion(question), CHIP_NO_ERROR);
    EXPECT_EQ(Text(question.name), "_matterc._udp.local");
    EXPECT_EQ(question.type, static_cast<uint16_t>(RecordType::kPtr));
    // The parser strips the unicast-response bit from the class, so qclass compares equal to plain
    // IN.
    EXPECT_EQ(question.qclass, kClassIn);
    EXPECT_TRUE(question.unicastResponse);

    ASSERT_EQ(parser.ReadQuestion(question), CHIP_NO_ERROR);
    EXPECT_EQ(Text(question.name), "AABBCCDDEEFF.local");
    EXPECT_EQ(question.type, static_cast<uint16_t>(RecordType::kAaaa));
    EXPECT_FALSE(question.unicastResponse);

    // Once the header's two questions are consumed, further question reads report end of input.
    // Record reads do too, because every record count in this header is zero.
    EXPECT_EQ(parser.ReadQuestion(question), CHIP_ERROR_END_OF_INPUT);
    ResourceRecord record;
    EXPECT_EQ(parser.ReadRecord(record), CHIP_ERROR_END_OF_INPUT);
}

// Writes a response with every record type and reads it back.
std::vector<uint8_t> WriteSampleResponse(size_t bufferSize, CHIP_ERROR* lastError = nullptr) {
    // Reset is expected to fail only when the buffer cannot hold the 12-byte header. The record
    // adds then run regardless, and they report a too-small buffer themselves.
    std::vector<uint8_t> buffer(bufferSize);
    MessageWriter writer(buffer);
    EXPECT_EQ(writer.Reset(0, Header::kResponseFlag | Header::kAuthoritativeFlag),
              bufferSize >= kHeaderSize ? CHIP_NO_ERROR : CHIP_ERROR_BUFFER_TOO_SMALL);
    const DnsName type = Name({"_matterc", "_udp", "local"});
    const DnsName instance = Name({"0102030405060708", "_matterc", "_udp", "local"});
    const DnsName host = Name({"AABBCCDDEEFF", "local"});
    const uint8_t txt[] = {6, 'D', '=', '3', '8', '4', '0', 4, 'C', 'M', '=', '1'};
    const std::array<uint8_t, 16> v6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const RecordType nsecTypes[] = {RecordType::kAaaa};
    CHIP_ERROR err = CHIP_NO_ERROR;
    // Stops at the first record that does not fit.
    auto step = [&](auto&& add) {
        if (err.IsSuccess()) {
            err = add();
        }
    };
    step([&] { return writer.AddPtr({Section::kAnswer, 4500, false}, type, instance); });
    step([&] {
        return writer.AddSrv({Section::kAdditional, 120, true}, instance, 1, 2, 5540, host);
    });
    step([&] { return writer.AddTxt({Section::kAdditional, 4500, true}, instance, txt); });
    step([&] { return writer.AddAaaa({Section::kAdditional, 120, true}, host, v6); });
    step([&] { return writer.AddA({Section::kAdditional, 120, true}, host, {192, 168, 1, 2}); });
    step([&] { return writer.AddNsec({Section::kAdditional, 120, true}, host, nsecTypes); });
    if (lastError != nullptr) {
        *lastError = err;
    }
    // Message() covers only the bytes written so far; they are copied out because the buffer is
    // destroyed on return.
    auto message = writer.Message();
    return {message.begin(), message.end()};
}

TEST(ChipDnssdCodec, WriterOutputParsesBackWithCompression) {
    std::vector<uint8_t> message = WriteSampleResponse(512);
    MessageParser parser(message);
    Header header;
    ASSERT_EQ(parser.ReadHeader(header), CHIP_NO_ERROR);
    EXPECT_TRUE(header.IsResponse());
    EXPECT_EQ(header.answerCount, 1);
    // The additional section holds the SRV, TXT, AAAA, A and NSEC records, in the order they were
    // added.
    EXPECT_EQ(header.additionalCount, 5);

    ResourceRecord record;
    ASSERT_EQ(parser.ReadRecord(record), CHIP_NO_ERROR);
    EXPECT_EQ(record.section, Section::kAnswer);
    EXPECT_EQ(Text(record.name), "_matterc._udp.local");
    EXPECT_EQ(record.ttl, 4500u);
    EXPECT_FALSE(record.cacheFlush);
    DnsName target;
    ASSERT_EQ(parser.ReadPtrData(record, target), CHIP_NO_ERROR);
    EXPECT_EQ(Text(target), "0102030405060708._matterc._udp.local");
    // The target's suffix is a pointer to the owner name: one label and two bytes.
    EXPECT_EQ(record.dataLength, 1 + 16 + 2);

    ASSERT_EQ(parser.ReadRecord(record), CHIP_NO_ERROR);
    EXPECT_EQ(record.section, Section::kAdditional);
    EXPECT_TRUE(record.cacheFlush);
    EXPECT_EQ(record.rclass, kClassIn);
    SrvData srv;
    ASSERT_EQ(parser.ReadSrvData(record, srv), CHIP_NO_ERROR);
    EXPECT_EQ(srv.priority, 1);
    EXPECT_EQ(srv.weight, 2);
    EXPECT_EQ(srv.port, 5540);
    EXPECT_EQ(Text(srv.target), "AABBCCDDEEFF.local");

    ASSERT_EQ(parser.ReadRecord(record), CHIP_NO_ERROR);
    // TXT data is read as length-prefixed strings. Here these are 6 then 4 bytes, 12 bytes in all,
    // and reading past the last string reports end of input.
    TxtReader txt(parser.RecordData(record));
    std::string_view entry;
    ASSERT_EQ(txt.Next(entry), CHIP_NO_ERROR);
    EXPECT_EQ(entry, "D=3840");
    ASSERT_EQ(txt.Next(entry), CHIP_NO_ERROR);
    EXPECT_EQ(entry, "CM=1");
    EXPECT_EQ(txt.Next(entry), CHIP_ERROR_END_OF_INPUT);

    ASSERT_EQ(parser.ReadRecord(record), CHIP_NO_ERROR);
    std::array<uint8_t, 16> v6;
    ASSERT_EQ(parser.ReadAaaaData(record, v6), CHIP_NO_ERROR);
    EXPECT_EQ(v6[0], 0xfe);
    EXPECT_EQ(v6[15], 1);

    ASSERT_EQ(parser.ReadRecord(record), CHIP_NO_ERROR);
    std::array<uint8_t, 4> v4;
    ASSERT_EQ(parser.ReadAData(record, v4), CHIP_NO_ERROR);
    EXPECT_EQ(v4, (std::array<uint8_t, 4>{192, 168, 1, 2}));

    ASSERT_EQ(parser.ReadRecord(record), CHIP_NO_ERROR);
    NsecData nsec;
    ASSERT_EQ(parser.ReadNsecData(record, nsec), CHIP_NO_ERROR);
    EXPECT_EQ(Text(nsec.nextName), "AABBCCDDEEFF.local");
    // NSEC types form a bitset indexed by numeric record type, and a count of 1 shows that only
    // the AAAA bit is set.
    EXPECT_TRUE(nsec.types.test(static_cast<size_t>(RecordType::kAaaa)));
    EXPECT_EQ(nsec.types.count(), 1u);

    EXPECT_EQ(parser.ReadRecord(record), CHIP_ERROR_END_OF_INPUT);

    // Every repeated name or suffix is a pointer (the NSEC's next name is kept whole): header 12,
    // PTR 21+10+19, SRV 2+10+6+15, TXT 2+10+12, AAAA 2+10+16, A 2+10+4, NSEC 2+10+20+2+4.
    EXPECT_EQ(message.size(), 201u);
}

// Every proper prefix of the 201-byte message is parsed as far as possible. Because the header
// promises six records, a cut message must never finish with a clean end of input. Prefixes under
// 12 bytes fail in ReadHeader itself.
TEST(ChipDnssdCodec, EveryTruncationIsRejected) {
    std::vector<uint8_t> message = WriteSampleResponse(512);
    for (size_t length = 0; length < message.size(); ++length) {
        MessageParser parser(ByteSpan(message.data(), length));
        Header header;
        CHIP_ERROR err = parser.ReadHeader(header);
        ResourceRecord record;
        while (err.IsSuccess()) {
            err = parser.ReadRecord(record);
        }
        EXPECT_NE(err, CHIP_ERROR_END_OF_INPUT) << "accepted " << length << " bytes";
    }
}

TEST(ChipDnssdCodec, RecordThatDoesNotFitLeavesMessageIntact) {
    std::vector<uint8_t> full = WriteSampleResponse(512);
    // Each buffer size below the full length makes some add fail. The bytes left behind must still
    // form a well-formed message, which means the failing record added no partial bytes and did
    // not raise a header count.
    for (size_t size = 0; size < full.size(); ++size) {
        CHIP_ERROR err;
        std::vector<uint8_t> partial = WriteSampleResponse(size, &err);
        EXPECT_EQ(err, CHIP_ERROR_BUFFER_TOO_SMALL);
        // Below the header size nothing readable was written, so only the error code is checked.
        if (size < kHeaderSize) {
            continue;
        }
        // Whatever was written is a complete message, a prefix of the full one apart from counts.
        MessageParser parser(partial);
        Header header;
        ASSERT_EQ(parser.ReadHeader(header), CHIP_NO_ERROR);
        ResourceRecord record;
        // The loop body is empty; ReadRecord is called until it stops succeeding, and only the
        // final code is checked.
        while ((err = parser.ReadRecord(record)).IsSuccess()) {
        }
        EXPECT_EQ(err, CHIP_ERROR_END_OF_INPUT) << size;
        // Headers are skipped in the comparison because their counts differ between the partial
        // and the full message. The bodies must agree byte for byte.
        EXPECT_TRUE(
            std::equal(partial.begin() + kHeaderSize, partial.end(), full.begin() + kHeaderSize))
            << size;
    }
}

TEST(ChipDnssdCodec, SectionsMustBeWrittenInOrder) {
    std::array<uint8_t, 256> buffer;
    MessageWriter writer(buffer);
    const DnsName name = Name({"a", "local"});
    ASSERT_EQ(writer.AddPtr({Section::kAdditional, 1, false}, name, name), CHIP_NO_ERROR);
    // Once an additional record is written, going back to the answer or question sections is
    // rejected as a state error. Using the question section for a resource record is rejected as a
    // bad argument.
    EXPECT_EQ(writer.AddPtr({Section::kAnswer, 1, false}, name, name), CHIP_ERROR_INCORRECT_STATE);
    EXPECT_EQ(writer.AddQuestion(name, RecordType::kPtr, kClassIn), CHIP_ERROR_INCORRECT_STATE);
    EXPECT_EQ(writer.AddPtr({Section::kQuestion, 1, false}, name, name),
              CHIP_ERROR_INVALID_ARGUMENT);
    // Rejected adds leave the record count at the single PTR record.
    EXPECT_EQ(writer.RecordCount(), 1u);
}

// Malformed messages, each a header followed by a body.
TEST(ChipDnssdCodec, MalformedMessagesAreRejected) {
    struct Case {
        const char* what;
        std::vector<uint8_t> header;  // counts: questions, answers
        std::vector<uint8_t> body;
        CHIP_ERROR error;
    };
    // One question and no records. oneAnswer instead sets 0x84 in the flags, the response and
    // authoritative bits, with one answer record.
    const std::vector<uint8_t> oneQuestion = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> oneAnswer = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    // "a.local" at offset 12.
    auto record = [](uint16_t type, const std::vector<uint8_t>& data) {
        // Lays out owner "a.local" as 9 bytes, then type, class IN, TTL 120 and data length. Only
        // the low byte of type and length is set, which is enough for these types and small
        // payloads.
        std::vector<uint8_t> r = {1,
                                  'a',
                                  5,
                                  'l',
                                  'o',
                                  'c',
                                  'a',
                                  'l',
                                  0,
                                  0,
                                  static_cast<uint8_t>(type),
                                  0,
                                  1,
                                  0,
                                  0,
                                  0,
                                  120,
                                  0,
                                  static_cast<uint8_t>(data.size())};
        for (uint8_t byte : data) {
            r.push_back(byte);
        }
        return r;
    };
    const std::vector<Case> cases = {
        {"short header", {0, 0, 0, 0, 0}, {}, CHIP_ERROR_INVALID_MESSAGE_LENGTH},
        {"question missing", oneQuestion, {}, CHIP_ERROR_INVALID_MESSAGE_LENGTH},
        {"label past end", oneQuestion, {5, 'l', 'o'}, CHIP_ERROR_INVALID_MESSAGE_LENGTH},
        {"no root label", oneQuestion, {1, 'a'}, CHIP_ERROR_INVALID_MESSAGE_LENGTH},
        {"type cut short", oneQuestion, {1, 'a', 0, 0, 12, 0}, CHIP_ERROR_INVALID_MESSAGE_LENGTH},
        {"pointer to itself", oneQuestion, {0xC0, 12, 0, 12, 0, 1}, CHIP_ERROR_INVALID_ARGUMENT},
        {"pointer forward", oneQuestion, {0xC0, 14, 0, 0, 12, 0, 1}, CHIP_ERROR_INVALID_ARGUMENT},
        {"pointer into header loops back",
         oneQuestion,
         {1, 'a', 0xC0, 12, 0, 12, 0, 1},
         CHIP_ERROR_INVALID_ARGUMENT},
        {"pointer cut short", oneQuestion, {0xC0}, CHIP_ERROR_INVALID_MESSAGE_LENGTH},
        {"extended label type",
         oneQuestion,
         {0x41, 'a', 0, 0, 12, 0, 1},
         CHIP_ERROR_INVALID_ARGUMENT},
        {"record data past end", oneAnswer,
         [&] {
             auto r = record(28, std::vector<uint8_t>(16));
             r.resize(r.size() - 1);
             return r;
         }(),
         CHIP_ERROR_INVALID_MESSAGE_LENGTH},
        {"AAAA of 4 bytes", oneAnswer, record(28, {1, 2, 3, 4}), CHIP_ERROR_INVALID_ARGUMENT},
        {"A of 16 bytes", oneAnswer, record(1, std::vector<uint8_t>(16)),
         CHIP_ERROR_INVALID_ARGUMENT},
        {"PTR with trailing byte", oneAnswer, record(12, {0xC0, 12, 7}),
         CHIP_ERROR_INVALID_ARGUMENT},
        {"PTR name runs out of its data", oneAnswer, record(12, {1, 'b'}),
         CHIP_ERROR_INVALID_MESSAGE_LENGTH},
        {"empty PTR", oneAnswer, record(12, {}), CHIP_ERROR_INVALID_MESSAGE_LENGTH},
        {"SRV without target", oneAnswer, record(33, {0, 0, 0, 0, 0x15, 0xA4}),
         CHIP_ERROR_INVALID_MESSAGE_LENGTH},
        {"TXT string past its data", oneAnswer, record(16, {5, 'a', '=', 'b'}),
         CHIP_ERROR_INVALID_MESSAGE_LENGTH},
        {"NSEC bitmap of 33 bytes", oneAnswer,
         [&] {
             // Window 0 with a bitmap length of 33 bytes exceeds the 32 bytes a window can hold,
             // even though all 33 bytes are present.
             std::vector<uint8_t> data = {0xC0, 12, 0, 33};
             data.resize(data.size() + 33);
             return record(47, data);
         }(),
         CHIP_ERROR_INVALID_ARGUMENT},
        {"NSEC windows out of order", oneAnswer, record(47, {0xC0, 12, 1, 1, 0x40, 0, 1, 0x40}),
         CHIP_ERROR_INVALID_ARGUMENT},
        {"NSEC bitmap past data", oneAnswer, record(47, {0xC0, 12, 0, 4, 0x40}),
         CHIP_ERROR_INVALID_MESSAGE_LENGTH},
        {"answer count beyond records",
         {0, 0, 0x84, 0, 0, 0, 0, 2, 0, 0, 0, 0},
         record(1, {1, 2, 3, 4}),
         CHIP_ERROR_INVALID_MESSAGE_LENGTH},
    };
    // Each case joins its header and body and reads records until the first error. That error must
    // be the case's expected one; a message that parsed cleanly would end with end of input
    // instead.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> message = c.header;
        message.insert(message.end(), c.body.begin(), c.body.end());
        MessageParser parser(message);
        Header header;
        CHIP_ERROR err = parser.ReadHeader(header);
        ResourceRecord rr;
        while (err.IsSuccess()) {
            err = parser.ReadRecord(rr);
        }
        EXPECT_EQ(err, c.error);
    }
}

// Pointer chains: each hop must go backwards, and a name assembled from them stays within 255
// bytes.
TEST(ChipDnssdCodec, PointerChainsAreBounded) {
    // 40 pointers, each to the previous one; the first points at a root label.
    std::vector<uint8_t> chain = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 40; ++i) {
        // The first pointer targets the root label at offset 12. Each later one targets the
        // pointer just before it, so pointer k sits at 13 + 2k.
        size_t previous = chain.size() - (i == 0 ? 1 : 2);
        // The high six bits of the offset go into the low bits of the 0xC0 marker byte; here every
        // offset is below 256, so that part is 0.
        chain.push_back(static_cast<uint8_t>(0xC0 | (previous >> 8)));
        chain.push_back(static_cast<uint8_t>(previous));
    }
    size_t questionAt = chain.size() - 2;
    DnsName name;
    size_t end = 0;
    // Starting at the last of the 40 pointers requires 40 backward hops, which ReadName rejects.
    EXPECT_EQ(ReadName(chain, questionAt, name, end), CHIP_ERROR_INVALID_ARGUMENT);
    // Starting at offset 33, pointer index 10, takes 11 hops to the root, which is accepted. The
    // hop limit therefore lies between 11 and 40.
    EXPECT_EQ(ReadName(chain, 12 + 1 + 2 * 10, name, end), CHIP_NO_ERROR);

    // Labels of 63 bytes, each followed by a pointer to the one before: the name outgrows 255.
    std::vector<uint8_t> long_name = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Offset 12 holds a zero byte that acts as a root label, ending the first segment's chain.
    size_t previous = 12;
    for (int i = 0; i < 5; ++i) {
        // Segments of 66 bytes start at 13, 79, 145, 211 and 277. Each segment's pointer goes
        // backward to the segment before it.
        size_t here = long_name.size();
        long_name.push_back(63);
        long_name.insert(long_name.end(), 63, 'x');
        long_name.push_back(static_cast<uint8_t>(0xC0 | (previous >> 8)));
        long_name.push_back(static_cast<uint8_t>(previous));
        previous = here;
    }
    // Reading from offset 277 collects five 63-byte labels, at least 1 + 4 * 64 = 257 bytes. This
    // passes 255 even though every hop is backward and the chain is short.
    EXPECT_EQ(ReadName(long_name, previous, name, end), CHIP_ERROR_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace chip::Dnssd
