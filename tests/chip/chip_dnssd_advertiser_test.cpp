/*
 * Drives the mDNS advertiser through a fake network endpoint and a manually stepped clock. SetUp
 * initializes it on interface 3 with FixedRandom and two IPv6 addresses. Each test then calls
 * Advertise, delivers queries built by Query through Ask, and turns every sent datagram into
 * "<name> <TYPE> <data>" strings with Decode so whole record sets can be compared. Sent datagrams
 * pile up in network.endpoint.sent until TakeSent drains them, so each check sees only what went
 * out since the previous drain. Timed announcements fire only when a test advances clock.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chip/dnssd/advertiser.h"
#include "chip/dnssd/dns_writer.h"
#include "chip/system/manual_system_layer.h"
#include "chip_dnssd_fake_network.h"

namespace chip::Dnssd {
namespace {

using System::Clock::Timeout;
using ::testing::ElementsAre;
using Testing::FakeEndPointManager;
using ::testing::IsEmpty;
using Testing::SentDatagram;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

constexpr Inet::InterfaceId kInterface(3);
constexpr uint8_t kMac[] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
// FixedRandom fills the eight instance-name bytes with 1 through 8, which the advertiser prints as
// 0102030405060708, as InitOpensPort5353InTheMdnsGroup checks.
constexpr char kInstance[] = "0102030405060708._matterc._udp.local";
// The host label is the MAC written as upper-case hex.
constexpr char kHost[] = "AABBCCDDEEFF.local";

Inet::IPAddress Address(const char* text) {
    Inet::IPAddress address;
    EXPECT_TRUE(Inet::IPAddress::FromString(text, address)) << text;
    return address;
}

std::string Text(const DnsName& name) {
    std::array<char, DnsName::kMaxTextLength> buffer;
    return name.ToString(buffer);
}

// Splits dotted text into labels, so "_matterc._udp.local" becomes _matterc, _udp and local. A
// trailing dot adds no empty label because the loop stops at the end of the string.
DnsName Name(const std::string& dotted) {
    DnsName name;
    size_t start = 0;
    while (start < dotted.size()) {
        size_t dot = std::min(dotted.find('.', start), dotted.size());
        EXPECT_EQ(name.AppendLabel(std::string_view(dotted).substr(start, dot - start)),
                  CHIP_NO_ERROR);
        start = dot + 1;
    }
    return name;
}

// A record as the tests compare it: "<section> <name> <TYPE> <data>", plus TTL and flags.
struct Record {
    Section section;
    std::string text;
    uint32_t ttl;
    bool cacheFlush;
};

struct Response {
    Header header;
    std::vector<std::string> questions;
    std::vector<Record> records;

    // Keeps the records of one section in the order they were decoded, so callers that need
    // order-free checks use the Unordered matchers.
    std::vector<std::string> Texts(Section section) const {
        std::vector<std::string> out;
        for (const Record& r : records) {
            if (r.section == section) {
                out.push_back(r.text);
            }
        }
        return out;
    }
};

// NSEC prints the numbers of the type bits that are set. " 28" means only AAAA is claimed, and "
// 16 33" means TXT and SRV. Types without a case print as "type N".
std::string DataText(const MessageParser& parser, const ResourceRecord& rr) {
    switch (static_cast<RecordType>(rr.type)) {
        case RecordType::kPtr: {
            DnsName target;
            EXPECT_EQ(parser.ReadPtrData(rr, target), CHIP_NO_ERROR);
            return "PTR " + Text(target);
        }
        case RecordType::kSrv: {
            SrvData srv;
            EXPECT_EQ(parser.ReadSrvData(rr, srv), CHIP_NO_ERROR);
            return "SRV " + std::to_string(srv.port) + " " + Text(srv.target);
        }
        case RecordType::kTxt: {
            TxtReader reader(parser.RecordData(rr));
            std::string out = "TXT";
            std::string_view entry;
            while (reader.Next(entry).IsSuccess()) {
                out += " " + std::string(entry);
            }
            return out;
        }
        case RecordType::kAaaa: {
            std::array<uint8_t, 16> bytes;
            EXPECT_EQ(parser.ReadAaaaData(rr, bytes), CHIP_NO_ERROR);
            char text[Inet::IPAddress::kMaxStringLength];
            return std::string("AAAA ") + Inet::IPAddress(bytes).ToString(text, sizeof(text));
        }
        case RecordType::kNsec: {
            NsecData nsec;
            EXPECT_EQ(parser.ReadNsecData(rr, nsec), CHIP_NO_ERROR);
            std::string out = "NSEC " + Text(nsec.nextName);
            for (size_t t = 0; t < nsec.types.size(); ++t) {
                if (nsec.types.test(t)) {
                    out += " " + std::to_string(t);
                }
            }
            return out;
        }
        default:
            return "type " + std::to_string(rr.type);
    }
}

// Reads the header, then every question, then records until the parser stops. The stop must be
// END_OF_INPUT, so trailing or cut-off data fails the test, and every record must be class IN.
Response Decode(const SentDatagram& datagram) {
    Response response;
    MessageParser parser(datagram.payload);
    EXPECT_EQ(parser.ReadHeader(response.header), CHIP_NO_ERROR);
    Question question;
    while (parser.ReadQuestion(question).IsSuccess()) {
        response.questions.push_back(Text(question.name) + " " + std::to_string(question.type));
    }
    ResourceRecord rr;
    CHIP_ERROR err;
    while ((err = parser.ReadRecord(rr)).IsSuccess()) {
        EXPECT_EQ(rr.rclass, kClassIn);
        response.records.push_back(
            {rr.section, Text(rr.name) + " " + DataText(parser, rr), rr.ttl, rr.cacheFlush});
    }
    EXPECT_EQ(err, CHIP_ERROR_END_OF_INPUT);
    return response;
}

struct QuestionSpec {
    std::string name;
    RecordType type;
    bool unicast = false;
};

// The unicast flag sets the top bit of each question's class. Each knownPtrs entry maps an owner
// name to (target, ttl) and is written to the answer section as a known answer.
std::vector<uint8_t> Query(
    std::initializer_list<QuestionSpec> questions, uint16_t id = 0,
    std::vector<std::pair<std::string, std::pair<std::string, uint32_t>>> knownPtrs = {}) {
    std::vector<uint8_t> buffer(1500);
    MessageWriter writer(buffer);
    EXPECT_EQ(writer.Reset(id, 0), CHIP_NO_ERROR);
    for (const QuestionSpec& q : questions) {
        EXPECT_EQ(writer.AddQuestion(Name(q.name), q.type,
                                     kClassIn | (q.unicast ? kQuestionUnicastBit : 0)),
                  CHIP_NO_ERROR);
    }
    for (const auto& [name, target] : knownPtrs) {
        EXPECT_EQ(
            writer.AddPtr({Section::kAnswer, target.second, false}, Name(name), Name(target.first)),
            CHIP_NO_ERROR);
    }
    // Only the written message is returned, not the whole 1500-byte buffer.
    auto message = writer.Message();
    return {message.begin(), message.end()};
}

// Deterministic randomness: byte i becomes i + 1, so an 8-byte request yields 1, 2, …, 8.
CHIP_ERROR FixedRandom(std::span<uint8_t> out) {
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<uint8_t>(i + 1);
    }
    return CHIP_NO_ERROR;
}

class ChipDnssdAdvertiser : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(advertiser.Init({&clock, &network, kInterface, FixedRandom}), CHIP_NO_ERROR);
        const Inet::IPAddress addresses[] = {Address("fe80::a8bb:ccff:fedd:eeff"),
                                             Address("fd00::1")};
        ASSERT_EQ(advertiser.SetInterfaceAddresses(addresses), CHIP_NO_ERROR);
    }

    // Discriminator 3840 gives _L3840, and its top bits (3840 >> 8 = 15) give _S15. Vendor 0xFFF1
    // and product 0x8000 print as 65521 and 32768, giving _V65521 and VP=65521+32768. Basic
    // commissioning mode gives CM=1 and the _CM subtype.
    static CommissionAdvertisingParameters Params() {
        CommissionAdvertisingParameters params;
        params.SetMac(kMac)
            .SetLongDiscriminator(3840)
            .SetVendorId(0xFFF1)
            .SetProductId(0x8000)
            .SetCommissioningMode(CommissioningMode::kEnabledBasic);
        return params;
    }

    // Discards the first announcement so later checks see only replies to queries.
    void StartAdvertising() {
        ASSERT_EQ(advertiser.Advertise(Params()), CHIP_NO_ERROR);
        TakeSent();
    }

    std::vector<SentDatagram> TakeSent() {
        std::vector<SentDatagram> sent;
        // The swap leaves the endpoint's list empty for the next batch.
        sent.swap(network.endpoint.sent);
        return sent;
    }

    // Delivers `query` as if from fe80::2 and returns what the advertiser sent in reply.
    std::vector<SentDatagram> Ask(const std::vector<uint8_t>& query, uint16_t sourcePort = 5353,
                                  Inet::InterfaceId interface = kInterface) {
        // The packet targets the mDNS group. Tests change sourcePort to provoke legacy unicast
        // replies, and interface to deliver on another link.
        Inet::IPPacketInfo info;
        info.SrcAddress = Address("fe80::2");
        info.DestAddress = Inet::MdnsIPv6Group();
        info.SrcPort = sourcePort;
        info.DestPort = 5353;
        info.Interface = interface;
        network.endpoint.Deliver(info, query);
        return TakeSent();
    }

    System::ManualSystemLayer clock;
    FakeEndPointManager network;
    Advertiser advertiser;
};

// The full record set for Params(): the service enumeration PTR, the service PTR, four subtype
// PTRs, SRV on port 5540, TXT, and one AAAA per interface address.
const std::string kAllRecords[] = {
    "_services._dns-sd._udp.local PTR _matterc._udp.local",
    "_matterc._udp.local PTR " + std::string(kInstance),
    "_L3840._sub._matterc._udp.local PTR " + std::string(kInstance),
    "_S15._sub._matterc._udp.local PTR " + std::string(kInstance),
    "_V65521._sub._matterc._udp.local PTR " + std::string(kInstance),
    "_CM._sub._matterc._udp.local PTR " + std::string(kInstance),
    std::string(kInstance) + " SRV 5540 " + kHost,
    std::string(kInstance) + " TXT D=3840 VP=65521+32768 CM=1",
    std::string(kHost) + " AAAA fe80::a8bb:ccff:fedd:eeff",
    std::string(kHost) + " AAAA fd00::1",
};

TEST_F(ChipDnssdAdvertiser, InitOpensPort5353InTheMdnsGroup) {
    // Init binds 5353 on kInterface and joins the IPv6 mDNS group on that interface.
    EXPECT_EQ(network.endpoint.boundPort, 5353);
    EXPECT_EQ(network.endpoint.boundInterface, kInterface);
    EXPECT_THAT(network.endpoint.joined, ElementsAre(Inet::MdnsIPv6Group()));
    EXPECT_EQ(network.endpoint.joinedInterface, kInterface);
    EXPECT_STREQ(advertiser.GetCommissionableInstanceName(), "0102030405060708");
    // A second Init on the same advertiser is refused. A fresh advertiser without a random source
    // fails with INVALID_ARGUMENT. With a source it fails with NO_MEMORY while the first
    // advertiser still holds the fake network's endpoint.
    EXPECT_EQ(advertiser.Init({&clock, &network, kInterface, FixedRandom}),
              CHIP_ERROR_INCORRECT_STATE);

    Advertiser other;
    EXPECT_EQ(other.Init({&clock, &network, kInterface, nullptr}), CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(other.Init({&clock, &network, kInterface, FixedRandom}), CHIP_ERROR_NO_MEMORY);
    EXPECT_EQ(other.Advertise(Params()), CHIP_ERROR_INCORRECT_STATE);
}

TEST_F(ChipDnssdAdvertiser, FailedBindReleasesTheEndpoint) {
    // Shutdown frees the endpoint first, so Init runs again and meets the injected bind error,
    // which it returns unchanged.
    advertiser.Shutdown();
    network.endpoint.bindError = CHIP_ERROR_POSIX(98);
    EXPECT_EQ(advertiser.Init({&clock, &network, kInterface, FixedRandom}), CHIP_ERROR_POSIX(98));
    // After the failure the endpoint is handed back and the advertiser stays uninitialized.
    EXPECT_FALSE(network.inUse);
    EXPECT_FALSE(advertiser.IsInitialized());
}

TEST_F(ChipDnssdAdvertiser, AnnouncesThreeTimesOneSecondApart) {
    // Advertise sends the first announcement at once, before any time passes.
    ASSERT_EQ(advertiser.Advertise(Params()), CHIP_NO_ERROR);
    std::vector<SentDatagram> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].address, Inet::MdnsIPv6Group());
    EXPECT_EQ(sent[0].port, 5353);
    EXPECT_EQ(sent[0].interface, kInterface);

    Response announcement = Decode(sent[0]);
    EXPECT_EQ(announcement.header.id, 0);
    EXPECT_EQ(announcement.header.flags, Header::kResponseFlag | Header::kAuthoritativeFlag);
    EXPECT_THAT(announcement.questions, IsEmpty());
    EXPECT_THAT(announcement.Texts(Section::kAnswer), UnorderedElementsAreArray(kAllRecords));
    // PTR records carry 4500 s and no cache-flush bit. TXT also carries 4500 s but with cache
    // flush. SRV and AAAA carry 120 s with cache flush.
    for (const Record& r : announcement.records) {
        bool isPtr = r.text.find(" PTR ") != std::string::npos;
        bool isTxt = r.text.find(" TXT ") != std::string::npos;
        EXPECT_EQ(r.ttl, isPtr || isTxt ? 4500u : 120u) << r.text;
        EXPECT_EQ(r.cacheFlush, !isPtr) << r.text;
    }

    // Nothing is due at 999 ms. The second announcement goes out at 1000 ms and the third 1000 ms
    // later. Then 60 s pass with nothing more, so exactly three are sent.
    clock.AdvanceBy(Timeout(999));
    EXPECT_THAT(TakeSent(), IsEmpty());
    clock.AdvanceBy(Timeout(1));
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_THAT(Decode(sent[0]).Texts(Section::kAnswer), UnorderedElementsAreArray(kAllRecords));
    clock.AdvanceBy(Timeout(1000));
    EXPECT_EQ(TakeSent().size(), 1u);
    clock.AdvanceBy(Timeout(60000));
    EXPECT_THAT(TakeSent(), IsEmpty());
}

TEST_F(ChipDnssdAdvertiser, AnswersLongDiscriminatorQueryWithPtrSrvTxtAaaa) {
    StartAdvertising();
    // The question leaves the unicast bit clear, so the reply goes to the group on 5353.
    std::vector<SentDatagram> sent =
        Ask(Query({{"_L3840._sub._matterc._udp.local", RecordType::kPtr}}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].address, Inet::MdnsIPv6Group());
    EXPECT_EQ(sent[0].port, 5353);
    Response response = Decode(sent[0]);
    EXPECT_THAT(response.Texts(Section::kAnswer),
                ElementsAre("_L3840._sub._matterc._udp.local PTR " + std::string(kInstance)));
    // The additionals carry all that is needed to reach the instance. The host NSEC with 28 states
    // that AAAA is the host's only record type.
    EXPECT_THAT(response.Texts(Section::kAdditional),
                UnorderedElementsAre(std::string(kInstance) + " SRV 5540 " + kHost,
                                     std::string(kInstance) + " TXT D=3840 VP=65521+32768 CM=1",
                                     std::string(kHost) + " AAAA fe80::a8bb:ccff:fedd:eeff",
                                     std::string(kHost) + " AAAA fd00::1",
                                     std::string(kHost) + " NSEC " + kHost + " 28"));
}

TEST_F(ChipDnssdAdvertiser, AnswersEachNameItOwns) {
    StartAdvertising();
    const std::string instance = kInstance;
    const std::string host = kHost;
    struct Case {
        QuestionSpec question;
        std::vector<std::string> answers;
        std::vector<std::string> additional;
    };
    const std::vector<std::string> behindPtr = {
        instance + " SRV 5540 " + host, instance + " TXT D=3840 VP=65521+32768 CM=1",
        host + " AAAA fe80::a8bb:ccff:fedd:eeff", host + " AAAA fd00::1",
        host + " NSEC " + host + " 28"};
    const std::vector<std::string> addresses = {host + " AAAA fe80::a8bb:ccff:fedd:eeff",
                                                host + " AAAA fd00::1"};
    // Each case pairs one question with its exact answer and additional sets. The mixed-case
    // subtype shows that matching ignores case while replies keep the advertiser's own spelling. A
    // kAny question on a subtype gets the PTR, and a TXT question gets no additionals. An A
    // question gets an NSEC answer naming the types that do exist: 16 and 33 on the instance, 28
    // on the host.
    const std::vector<Case> cases = {
        {{"_matterc._udp.local", RecordType::kPtr},
         {"_matterc._udp.local PTR " + instance},
         behindPtr},
        {{"_S15._sub._matterc._udp.local", RecordType::kPtr},
         {"_S15._sub._matterc._udp.local PTR " + instance},
         behindPtr},
        {{"_CM._sub._matterc._udp.local", RecordType::kAny},
         {"_CM._sub._matterc._udp.local PTR " + instance},
         behindPtr},
        {{"_V65521._sub._matterc._udp.local", RecordType::kPtr},
         {"_V65521._sub._matterc._udp.local PTR " + instance},
         behindPtr},
        {{"_l3840._SUB._MatterC._udp.LOCAL", RecordType::kPtr},
         {"_L3840._sub._matterc._udp.local PTR " + instance},
         behindPtr},
        {{instance, RecordType::kSrv},
         {instance + " SRV 5540 " + host},
         {addresses[0], addresses[1], host + " NSEC " + host + " 28"}},
        {{instance, RecordType::kTxt}, {instance + " TXT D=3840 VP=65521+32768 CM=1"}, {}},
        {{instance, RecordType::kAny},
         {instance + " SRV 5540 " + host, instance + " TXT D=3840 VP=65521+32768 CM=1"},
         {addresses[0], addresses[1], host + " NSEC " + host + " 28"}},
        {{instance, RecordType::kA}, {instance + " NSEC " + instance + " 16 33"}, {}},
        {{host, RecordType::kAaaa}, addresses, {host + " NSEC " + host + " 28"}},
        {{host, RecordType::kA}, {host + " NSEC " + host + " 28"}, {}},
        {{"_services._dns-sd._udp.local", RecordType::kPtr},
         {"_services._dns-sd._udp.local PTR _matterc._udp.local"},
         {}},
    };
    for (const Case& c : cases) {
        // Tags any failure inside the loop with the question that caused it.
        SCOPED_TRACE(c.question.name + " " + std::to_string(static_cast<int>(c.question.type)));
        std::vector<SentDatagram> sent = Ask(Query({c.question}));
        ASSERT_EQ(sent.size(), 1u);
        Response response = Decode(sent[0]);
        EXPECT_THAT(response.Texts(Section::kAnswer), UnorderedElementsAreArray(c.answers));
        EXPECT_THAT(response.Texts(Section::kAdditional), UnorderedElementsAreArray(c.additional));
    }
}

TEST_F(ChipDnssdAdvertiser, IgnoresQueriesForOtherNames) {
    StartAdvertising();
    // Each name is one step off an owned one: a neighbouring long or short discriminator or
    // vendor, another service type, a record type the service name lacks, another instance, or a
    // host one digit off.
    const QuestionSpec unrelated[] = {
        {"_L3841._sub._matterc._udp.local", RecordType::kPtr},
        {"_S14._sub._matterc._udp.local", RecordType::kPtr},
        {"_V65522._sub._matterc._udp.local", RecordType::kPtr},
        {"_matter._tcp.local", RecordType::kPtr},
        {"_http._tcp.local", RecordType::kPtr},
        {"_matterc._udp.local", RecordType::kSrv},
        {"FFFFFFFFFFFFFFFF._matterc._udp.local", RecordType::kAny},
        {"AABBCCDDEEFE.local", RecordType::kAaaa},
        {"local", RecordType::kAny},
    };
    // Not even an empty reply is sent for these.
    for (const QuestionSpec& q : unrelated) {
        EXPECT_THAT(Ask(Query({q})), IsEmpty()) << q.name;
    }

    // Of several questions only the owned ones are answered.
    std::vector<SentDatagram> sent = Ask(
        Query({{"_http._tcp.local", RecordType::kPtr}, {"_matterc._udp.local", RecordType::kPtr}}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_THAT(Decode(sent[0]).Texts(Section::kAnswer),
                ElementsAre("_matterc._udp.local PTR " + std::string(kInstance)));
}

TEST_F(ChipDnssdAdvertiser, IgnoresResponsesMalformedQueriesAndOtherInterfaces) {
    StartAdvertising();
    std::vector<uint8_t> query = Query({{"_matterc._udp.local", RecordType::kPtr}});
    // The same query arriving on interface 4 is dropped.
    EXPECT_THAT(Ask(query, 5353, Inet::InterfaceId(4)), IsEmpty());

    std::vector<uint8_t> response = query;
    // Byte 2 is the high byte of the header flags. 0x80 is the response bit, so this turns the
    // query into a response.
    response[2] |= 0x80;
    EXPECT_THAT(Ask(response), IsEmpty());

    std::vector<uint8_t> otherOpcode = query;
    otherOpcode[2] |= 0x28;  // opcode 5 (update)
    EXPECT_THAT(Ask(otherOpcode), IsEmpty());

    // Dropping the last byte cuts the question's class short.
    std::vector<uint8_t> truncated(query.begin(), query.end() - 1);
    EXPECT_THAT(Ask(truncated), IsEmpty());

    // A well-formed question followed by a record that runs past the end.
    std::vector<uint8_t> badRecord = query;
    badRecord[7] = 1;  // one answer, absent
    EXPECT_THAT(Ask(badRecord), IsEmpty());

    // Class CH is not ours.
    std::vector<uint8_t> chaos = query;
    // The last byte is the low byte of the only question's class, with the unicast bit clear.
    chaos[chaos.size() - 1] = 3;
    EXPECT_THAT(Ask(chaos), IsEmpty());
}

TEST_F(ChipDnssdAdvertiser, UnicastReplyWhenEveryQuestionAsksForIt) {
    StartAdvertising();
    // Every question sets the unicast bit, so the reply goes straight to fe80::2 on port 5353 and
    // the same interface.
    std::vector<SentDatagram> sent =
        Ask(Query({{"_matterc._udp.local", RecordType::kPtr, true},
                   {"_L3840._sub._matterc._udp.local", RecordType::kPtr, true}}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].address, Address("fe80::2"));
    EXPECT_EQ(sent[0].port, 5353);
    EXPECT_EQ(sent[0].interface, kInterface);
    EXPECT_EQ(Decode(sent[0]).Texts(Section::kAnswer).size(), 2u);

    // If even one question leaves the bit clear, the reply goes to the group instead.
    sent = Ask(Query({{"_matterc._udp.local", RecordType::kPtr, true},
                      {"_L3840._sub._matterc._udp.local", RecordType::kPtr, false}}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].address, Inet::MdnsIPv6Group());
}

TEST_F(ChipDnssdAdvertiser, LegacyUnicastReplyEchoesIdAndQuestionWithShortTtl) {
    StartAdvertising();
    // A source port other than 5353 marks a legacy query. The reply returns to that port and
    // echoes the id 0xBEEF and the question (12 is the PTR type). TTLs stay at or below 10 s and
    // carry no cache flush.
    std::vector<SentDatagram> sent =
        Ask(Query({{"_L3840._sub._matterc._udp.local", RecordType::kPtr}}, 0xBEEF), 40000);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].address, Address("fe80::2"));
    EXPECT_EQ(sent[0].port, 40000);
    Response response = Decode(sent[0]);
    EXPECT_EQ(response.header.id, 0xBEEF);
    EXPECT_TRUE(response.header.IsResponse());
    EXPECT_THAT(response.questions, ElementsAre("_L3840._sub._matterc._udp.local 12"));
    ASSERT_FALSE(response.records.empty());
    for (const Record& r : response.records) {
        EXPECT_LE(r.ttl, 10u) << r.text;
        EXPECT_FALSE(r.cacheFlush) << r.text;
    }

    // Every reply repeats the questions, so a legacy query may ask only a few.
    const QuestionSpec owned = {"_matterc._udp.local", RecordType::kPtr};
    // Eight questions are answered and all eight are echoed. A ninth makes the advertiser send
    // nothing.
    std::vector<SentDatagram> eight =
        Ask(Query({owned, owned, owned, owned, owned, owned, owned, owned}, 0xBEEF), 40000);
    ASSERT_EQ(eight.size(), 1u);
    EXPECT_EQ(Decode(eight[0]).questions.size(), 8u);
    EXPECT_THAT(
        Ask(Query({owned, owned, owned, owned, owned, owned, owned, owned, owned}, 0xBEEF), 40000),
        IsEmpty());
}

TEST_F(ChipDnssdAdvertiser, KnownAnswerWithEnoughTtlIsNotRepeated) {
    StartAdvertising();
    const std::string type = "_matterc._udp.local";
    // Suppression uses half the full 4500 s TTL. A known answer at 4500 s or exactly 2250 s
    // suppresses the PTR, while one at 2249 s does not.
    EXPECT_THAT(Ask(Query({{type, RecordType::kPtr}}, 0, {{type, {kInstance, 4500}}})), IsEmpty());
    EXPECT_THAT(Ask(Query({{type, RecordType::kPtr}}, 0, {{type, {kInstance, 2250}}})), IsEmpty());

    std::vector<SentDatagram> sent =
        Ask(Query({{type, RecordType::kPtr}}, 0, {{type, {kInstance, 2249}}}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_THAT(Decode(sent[0]).Texts(Section::kAnswer), ElementsAre(type + " PTR " + kInstance));

    // A known answer for another instance suppresses nothing.
    sent = Ask(Query({{type, RecordType::kPtr}}, 0,
                     {{type, {"FFFFFFFFFFFFFFFF._matterc._udp.local", 4500}}}));
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(ChipDnssdAdvertiser, RemoveServicesSaysGoodbyeAndGoesQuiet) {
    StartAdvertising();
    // The goodbye repeats every record with TTL 0 in a single datagram.
    ASSERT_EQ(advertiser.RemoveServices(), CHIP_NO_ERROR);
    std::vector<SentDatagram> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].address, Inet::MdnsIPv6Group());
    Response goodbye = Decode(sent[0]);
    EXPECT_THAT(goodbye.Texts(Section::kAnswer), UnorderedElementsAreArray(kAllRecords));
    for (const Record& r : goodbye.records) {
        EXPECT_EQ(r.ttl, 0u) << r.text;
    }
    EXPECT_FALSE(advertiser.IsAdvertising());

    // The pending announcements are cancelled and queries go unanswered.
    clock.AdvanceBy(Timeout(5000));
    EXPECT_THAT(TakeSent(), IsEmpty());
    EXPECT_THAT(Ask(Query({{"_matterc._udp.local", RecordType::kPtr}})), IsEmpty());
}

TEST_F(ChipDnssdAdvertiser, ShutdownSaysGoodbyeAndLeavesTheGroup) {
    StartAdvertising();
    // Besides the goodbye, Shutdown leaves the group, closes and releases the endpoint, and
    // cancels every timer.
    advertiser.Shutdown();
    std::vector<SentDatagram> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Decode(sent[0]).records.front().ttl, 0u);
    EXPECT_THAT(network.endpoint.left, ElementsAre(Inet::MdnsIPv6Group()));
    EXPECT_TRUE(network.endpoint.closed);
    EXPECT_FALSE(network.inUse);
    EXPECT_EQ(clock.PendingTimerCount(), 0u);
}

TEST_F(ChipDnssdAdvertiser, UpdateWithdrawsSubtypesThatGoAway) {
    StartAdvertising();
    // Disabling commissioning drops the _CM subtype. The first datagram withdraws only that PTR
    // with TTL 0, and the second re-announces with CM=0 in the TXT.
    ASSERT_EQ(advertiser.Advertise(Params().SetCommissioningMode(CommissioningMode::kDisabled)),
              CHIP_NO_ERROR);
    std::vector<SentDatagram> sent = TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    Response goodbye = Decode(sent[0]);
    EXPECT_THAT(goodbye.Texts(Section::kAnswer),
                ElementsAre("_CM._sub._matterc._udp.local PTR " + std::string(kInstance)));
    EXPECT_EQ(goodbye.records[0].ttl, 0u);

    std::vector<std::string> announced = Decode(sent[1]).Texts(Section::kAnswer);
    EXPECT_THAT(announced,
                ::testing::Contains(std::string(kInstance) + " TXT D=3840 VP=65521+32768 CM=0"));
    EXPECT_THAT(announced, ::testing::Not(::testing::Contains("_CM._sub._matterc._udp.local PTR " +
                                                              std::string(kInstance))));
    EXPECT_THAT(Ask(Query({{"_CM._sub._matterc._udp.local", RecordType::kPtr}})), IsEmpty());
}

TEST_F(ChipDnssdAdvertiser, OptionalTxtKeysAndDeviceTypeSubtype) {
    MrpIntervals mrp;
    mrp.idleRetransTimeout = System::Clock::Milliseconds32(5000);
    mrp.activeRetransTimeout = System::Clock::Milliseconds32(300);
    mrp.activeThresholdTime = System::Clock::Milliseconds32(4000);
    CommissionAdvertisingParameters params = Params();
    // With no product id the TXT shows VP=65521 without "+", and enhanced mode gives CM=2. Device
    // type 266 adds DT=266 and the _T266 subtype, and the MRP intervals appear in milliseconds as
    // SII, SAI and SAT. Port 5541 replaces 5540 in the SRV.
    params.SetProductId(std::nullopt)
        .SetCommissioningMode(CommissioningMode::kEnabledEnhanced)
        .SetDeviceType(266)
        .SetDeviceName("Desk plug")
        .SetLocalMRPConfig(mrp)
        .SetTcpSupportModes(0)
        .SetPairingHint(33)
        .SetPairingInstruction("Press the button")
        .SetPort(5541);
    ASSERT_EQ(advertiser.Advertise(params), CHIP_NO_ERROR);
    std::vector<SentDatagram> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    std::vector<std::string> announced = Decode(sent[0]).Texts(Section::kAnswer);
    EXPECT_THAT(announced,
                ::testing::IsSupersetOf(
                    {std::string(kInstance) +
                         " TXT D=3840 VP=65521 CM=2 DT=266 DN=Desk plug SII=5000 SAI=300 "
                         "SAT=4000 T=0 PH=33 PI=Press the button",
                     "_T266._sub._matterc._udp.local PTR " + std::string(kInstance),
                     std::string(kInstance) + " SRV 5541 " + kHost}));
}

TEST_F(ChipDnssdAdvertiser, InvalidParametersChangeNothing) {
    StartAdvertising();
    const uint8_t eui64[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t sevenBytes[] = {1, 2, 3, 4, 5, 6, 7};
    MrpIntervals tooLong;
    tooLong.idleRetransTimeout = System::Clock::Milliseconds32(3600001);
    MrpIntervals thresholdTooLong;
    thresholdTooLong.activeThresholdTime = System::Clock::Milliseconds32(65536);
    const std::string name33(33, 'n');
    const std::string instruction129(129, 'i');
    // Each is refused with INVALID_ARGUMENT: an empty or 7-byte MAC, discriminator 4096 (which
    // needs 13 bits), a 33-character name, a 129-character instruction, an idle interval of
    // 3600001 ms, and an active threshold of 65536 ms.
    const CommissionAdvertisingParameters invalid[] = {
        Params().SetMac({}),
        Params().SetMac(sevenBytes),
        Params().SetLongDiscriminator(4096),
        Params().SetDeviceName(name33),
        Params().SetPairingInstruction(instruction129),
        Params().SetLocalMRPConfig(tooLong),
        Params().SetLocalMRPConfig(thresholdTooLong),
    };
    for (const CommissionAdvertisingParameters& params : invalid) {
        EXPECT_EQ(advertiser.Advertise(params), CHIP_ERROR_INVALID_ARGUMENT);
    }
    // Refused updates send nothing, and the host's AAAA is still answered, so the earlier
    // advertisement stands.
    EXPECT_THAT(TakeSent(), IsEmpty());
    std::vector<SentDatagram> sent = Ask(Query({{kHost, RecordType::kAaaa}}));
    EXPECT_EQ(sent.size(), 1u);

    // An EUI-64 makes a 16-digit host name.
    ASSERT_EQ(advertiser.Advertise(Params().SetMac(eui64)), CHIP_NO_ERROR);
    EXPECT_EQ(Text(advertiser.GetHostName()), "0102030405060708.local");
}

TEST_F(ChipDnssdAdvertiser, OperationalServicePerFabricNextToCommissionable) {
    StartAdvertising();
    // The active threshold is left empty, so the operational TXT carries SII and SAI but no SAT.
    const auto operational = [](uint64_t compressedFabricId, NodeId node) {
        OperationalAdvertisingParameters params;
        params.SetMac(kMac).SetPeerId(compressedFabricId, node).SetTcpSupportModes(0);
        params.SetLocalMRPConfig(MrpIntervals{System::Clock::Milliseconds32(500),
                                              System::Clock::Milliseconds32(300), std::nullopt});
        return params;
    };
    ASSERT_EQ(advertiser.Advertise(operational(0x87E1B004E235A130ULL, 0x1122)), CHIP_NO_ERROR);
    ASSERT_EQ(advertiser.Advertise(operational(0x0102030405060708ULL, 0x33)), CHIP_NO_ERROR);
    // Re-advertising the same fabric updates its slot instead of taking another.
    ASSERT_EQ(advertiser.Advertise(operational(0x87E1B004E235A130ULL, 0x1122)), CHIP_NO_ERROR);
    TakeSent();

    // The instance name is the compressed fabric id and the node id, each as 16 upper-case hex
    // digits, so node 0x1122 becomes 0000000000001122. The _I subtype uses the fabric id alone.
    const std::string instance = "87E1B004E235A130-0000000000001122._matter._tcp.local";
    std::vector<SentDatagram> sent =
        Ask(Query({{"_I87E1B004E235A130._sub._matter._tcp.local", RecordType::kPtr}}));
    ASSERT_EQ(sent.size(), 1u);
    Response response = Decode(sent[0]);
    EXPECT_THAT(response.Texts(Section::kAnswer),
                ElementsAre("_I87E1B004E235A130._sub._matter._tcp.local PTR " + instance));
    // No port was set, so the SRV keeps the default 5540.
    EXPECT_THAT(response.Texts(Section::kAdditional),
                ::testing::IsSupersetOf(
                    {instance + " SRV 5540 " + kHost, instance + " TXT SII=500 SAI=300 T=0"}));

    // The service-type PTR lists one instance per fabric. Advertising the first fabric again added
    // no third entry.
    sent = Ask(Query({{"_matter._tcp.local", RecordType::kPtr}}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_THAT(Decode(sent[0]).Texts(Section::kAnswer),
                UnorderedElementsAre("_matter._tcp.local PTR " + instance,
                                     "_matter._tcp.local PTR "
                                     "0102030405060708-0000000000000033._matter._tcp.local"));
    // The commissionable service is still answered.
    sent = Ask(Query({{"_L3840._sub._matterc._udp.local", RecordType::kPtr}}));
    ASSERT_EQ(sent.size(), 1u);

    // Five fabrics at most; zero ids are refused.
    for (uint64_t id = 1; id <= 3; ++id) {
        ASSERT_EQ(advertiser.Advertise(operational(id, 1)), CHIP_NO_ERROR);
    }
    // The two fabrics above plus ids 1 to 3 fill five slots, so fabric 99 gets NO_MEMORY.
    EXPECT_EQ(advertiser.Advertise(operational(99, 1)), CHIP_ERROR_NO_MEMORY);
    EXPECT_EQ(advertiser.Advertise(operational(0, 1)), CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(advertiser.Advertise(operational(1, 0)), CHIP_ERROR_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace chip::Dnssd
