/*
 * Answers mDNS queries for a fixed set of DNS-SD service slots on one UDP endpoint bound to
 * kMdnsPort and joined to the IPv6 mDNS group, and announces the services unasked. Advertise fills
 * a slot and restarts a timer-driven series of announcements; RemoveServices sends goodbyes with
 * TTL 0. For a query, the whole message is checked first. Its questions then set bits in a
 * Selection, known answers clear bits, and Additional adds follow-up records. A Responder writes
 * the result into as many packets as needed. Init must succeed before anything else. All services
 * share one host name, one address list and one packet buffer.
 */
#include "chip/dnssd/advertiser.h"

#include <algorithm>

#include "chip/dnssd/dns_writer.h"

namespace chip::Dnssd {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// Eight random bytes become the 16 hex digits of the instance label.
constexpr size_t kInstanceRandomBytes = 8;

// A question of type ANY matches every record type, so it selects SRV and TXT together, and AAAA
// for the host.
bool TypeMatches(uint16_t asked, RecordType type) {
    return asked == static_cast<uint16_t>(type) || asked == static_cast<uint16_t>(RecordType::kAny);
}

}  // namespace

// Which records go into a response section.
struct Advertiser::Selection {
    struct Service {
        bool enumeration = false;  // _services._dns-sd._udp.local PTR <type>
        bool typePtr = false;
        uint32_t subtypePtrs = 0;  // bit per subtype
        bool srv = false;
        bool txt = false;
        bool instanceNsec = false;
    };
    std::array<Service, kServiceSlotCount> services{};
    bool aaaa = false;
    bool hostNsec = false;

    bool Empty() const {
        return !aaaa && !hostNsec && std::all_of(services.begin(), services.end(), [](auto& s) {
            return !s.enumeration && !s.typePtr && s.subtypePtrs == 0 && !s.srv && !s.txt &&
                   !s.instanceNsec;
        });
    }

    // What a resolver needs next after these answers: the SRV, TXT and addresses behind a PTR,
    // the addresses behind an SRV, and the NSEC that says the host has no IPv4 address.
    Selection Additional(bool haveAddresses) const {
        Selection extra;
        for (size_t i = 0; i < services.size(); ++i) {
            const Service& s = services[i];
            bool ptr = s.typePtr || s.subtypePtrs != 0;
            // Records already among the answers are not repeated. For example, a PTR question for
            // the service type selects typePtr, so this adds that slot's SRV and TXT and asks for
            // addresses.
            extra.services[i].srv = ptr && !s.srv;
            extra.services[i].txt = ptr && !s.txt;
            extra.aaaa = extra.aaaa || ptr || s.srv;
        }
        // Addresses are added only when some exist and the answers lack them. The host NSEC
        // follows whenever addresses go out in either section, unless the answers already carry
        // it.
        extra.aaaa = extra.aaaa && !aaaa && haveAddresses;
        extra.hostNsec = (extra.aaaa || aaaa) && !hostNsec;
        return extra;
    }
};

// Writes selected records into as many packets as they need and sends them.
class Advertiser::Responder {
public:
    Responder(Advertiser& advertiser, const Inet::IPAddress& address, uint16_t port, Ttl ttl,
              ByteSpan legacyQuery = {})
        : mAdvertiser(advertiser),
          mWriter(advertiser.mPacket),
          mAddress(address),
          mPort(port),
          mTtl(ttl),
          mLegacyQuery(legacyQuery) {
        // The header, and for a legacy query the echoed questions, must be in the packet before
        // any record is added.
        StartPacket();
    }

    void Write(const Selection& selection, Section section) {
        for (size_t i = 0; i < kServiceSlotCount; ++i) {
            if (mAdvertiser.mServices[i].active) {
                WriteService(selection.services[i], mAdvertiser.mServices[i].service, section);
            }
        }
        const DnsName& host = mAdvertiser.mHostName;
        if (selection.aaaa) {
            for (size_t i = 0; i < mAdvertiser.mAddressCount; ++i) {
                Add([&](MessageWriter& w) {
                    return w.AddAaaa(Meta(section, kHostTtlSeconds, true), host,
                                     mAdvertiser.mAddresses[i].Bytes());
                });
            }
        }
        if (selection.hostNsec) {
            static constexpr RecordType kHostTypes[] = {RecordType::kAaaa};
            Add([&](MessageWriter& w) {
                return w.AddNsec(Meta(section, kHostTtlSeconds, true), host, kHostTypes);
            });
        }
    }

    void Finish() {
        // A packet with no records is never sent. Starting a fresh packet afterwards lets Add call
        // Finish midway and keep writing; after the last Finish, that fresh header stays unsent in
        // the buffer.
        if (mWriter.RecordCount() > 0) {
            // Nothing to do about a failed send: the next query or announcement tries again.
            (void)mAdvertiser.mEndPoint->SendTo(mAddress, mPort, mAdvertiser.mInterface,
                                                mWriter.Message());
        }
        StartPacket();
    }

private:
    // PTR records are written as shared, without the cache-flush bit; SRV, TXT and NSEC are
    // written as unique. The order is enumeration PTR, type PTR, subtype PTRs, SRV, TXT, NSEC.
    void WriteService(const Selection::Service& s, const AdvertisedService& service,
                      Section section) {
        if (s.enumeration) {
            Add([&](MessageWriter& w) {
                return w.AddPtr(Meta(section, kServiceTtlSeconds, false), ServiceEnumerationName(),
                                service.type);
            });
        }
        if (s.typePtr) {
            Add([&](MessageWriter& w) {
                return w.AddPtr(Meta(section, kServiceTtlSeconds, false), service.type,
                                service.instance);
            });
        }
        for (size_t j = 0; j < service.subtypeCount; ++j) {
            DnsName subtype;
            if ((s.subtypePtrs & (1u << j)) && service.SubtypeName(j, subtype).IsSuccess()) {
                Add([&](MessageWriter& w) {
                    return w.AddPtr(Meta(section, kServiceTtlSeconds, false), subtype,
                                    service.instance);
                });
            }
        }
        if (s.srv) {
            Add([&](MessageWriter& w) {
                return w.AddSrv(Meta(section, kHostTtlSeconds, true), service.instance, 0, 0,
                                service.port, mAdvertiser.mHostName);
            });
        }
        if (s.txt) {
            Add([&](MessageWriter& w) {
                return w.AddTxt(Meta(section, kServiceTtlSeconds, true), service.instance,
                                service.txt.Data());
            });
        }
        if (s.instanceNsec) {
            // The instance NSEC lists TXT and SRV as the only types at the instance name, which
            // answers a question there for any other type.
            static constexpr RecordType kInstanceTypes[] = {RecordType::kTxt, RecordType::kSrv};
            Add([&](MessageWriter& w) {
                return w.AddNsec(Meta(section, kHostTtlSeconds, true), service.instance,
                                 kInstanceTypes);
            });
        }
    }

    // A record that does not fit goes into the next packet; one that fits no packet is dropped.
    template <typename WriteRecord>
    void Add(WriteRecord&& write) {
        // When the packet is full, it is sent and the record is retried in a fresh packet. If the
        // packet was still empty, the record alone is too big and is dropped. A record that fails
        // for another reason, or fails the retry, is dropped too.
        if (write(mWriter) == CHIP_ERROR_BUFFER_TOO_SMALL && mWriter.RecordCount() > 0) {
            Finish();
            (void)write(mWriter);
        }
    }

    RecordMeta Meta(Section section, uint32_t ttl, bool unique) const {
        // Goodbyes keep the unique flag but set TTL 0. Legacy replies cap the TTL at
        // kLegacyUnicastMaxTtlSeconds. Normal answers keep the record's own TTL.
        switch (mTtl) {
            case Ttl::kGoodbye:
                return {section, 0, unique};
            case Ttl::kLegacyUnicast:
                // Legacy resolvers do not know the cache-flush bit.
                return {section, std::min(ttl, kLegacyUnicastMaxTtlSeconds), false};
            case Ttl::kNormal:
                break;
        }
        return {section, ttl, unique};
    }

    void StartPacket() {
        constexpr uint16_t kFlags = Header::kResponseFlag | Header::kAuthoritativeFlag;
        // Multicast and normal unicast replies carry id 0 with the response and authoritative
        // flags.
        if (mLegacyQuery.empty()) {
            (void)mWriter.Reset(0, kFlags);
            return;
        }
        // A legacy resolver matches the reply by id and question.
        MessageParser parser(mLegacyQuery);
        // Parse errors are ignored because Answer has already checked the whole query. Each packet
        // of a split reply repeats the id and the questions.
        Header header;
        (void)parser.ReadHeader(header);
        (void)mWriter.Reset(header.id, kFlags);
        Question question;
        while (parser.ReadQuestion(question).IsSuccess()) {
            (void)mWriter.AddQuestion(question.name, static_cast<RecordType>(question.type),
                                      question.qclass);
        }
    }

    Advertiser& mAdvertiser;
    // Writes into the advertiser's single packet buffer, so only one Responder may be writing at a
    // time.
    MessageWriter mWriter;
    Inet::IPAddress mAddress;
    uint16_t mPort;
    Ttl mTtl;
    // Empty for multicast and normal unicast replies. Otherwise it is a view into the received
    // query, valid only while Answer runs.
    ByteSpan mLegacyQuery;
};

CHIP_ERROR Advertiser::Init(const InitParams& params) {
    // A second Init while the endpoint is held is refused. The random bytes are drawn first, so
    // their failure leaves nothing to release.
    VerifyOrReturnError(mEndPoint == nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(params.systemLayer != nullptr && params.endPointManager != nullptr &&
                            params.randomBytes != nullptr,
                        CHIP_ERROR_INVALID_ARGUMENT);
    std::array<uint8_t, kInstanceRandomBytes> random{};
    ReturnErrorOnFailure(params.randomBytes(random));

    Inet::UDPEndPoint* endpoint = params.endPointManager->NewUDPEndPoint();
    VerifyOrReturnError(endpoint != nullptr, CHIP_ERROR_NO_MEMORY);
    CHIP_ERROR err = endpoint->Bind(kMdnsPort, params.interface);
    if (err.IsSuccess()) {
        err = endpoint->JoinMulticastGroup(params.interface, Inet::MdnsIPv6Group());
    }
    if (err.IsSuccess()) {
        err = endpoint->Listen(OnMessage, this);
    }
    // Bind, join and listen run in that order. Any failure closes and releases the endpoint, and
    // members are set only after all three succeed, so a failed Init leaves the advertiser
    // uninitialised.
    if (!err.IsSuccess()) {
        endpoint->Close();
        params.endPointManager->ReleaseUDPEndPoint(endpoint);
        return err;
    }

    mSystemLayer = params.systemLayer;
    mEndPointManager = params.endPointManager;
    mEndPoint = endpoint;
    mInterface = params.interface;
    // Each random byte gives two hex digits, high nibble first (0x0F gives "0F"); the terminator
    // follows the 16th digit.
    for (size_t i = 0; i < random.size(); ++i) {
        mInstanceLabel[2 * i] = kHexDigits[random[i] >> 4];
        mInstanceLabel[2 * i + 1] = kHexDigits[random[i] & 0xF];
    }
    mInstanceLabel[2 * random.size()] = '\0';
    return CHIP_NO_ERROR;
}

void Advertiser::Shutdown() {
    // A no-op before Init or after Shutdown. Goodbyes go out before the group is left, because
    // RemoveServices needs the endpoint.
    if (mEndPoint == nullptr) {
        return;
    }
    (void)RemoveServices();
    (void)mEndPoint->LeaveMulticastGroup(mInterface, Inet::MdnsIPv6Group());
    mEndPoint->Close();
    mEndPointManager->ReleaseUDPEndPoint(mEndPoint);
    mEndPoint = nullptr;
    mInstanceLabel[0] = '\0';
}

bool Advertiser::IsAdvertising() const {
    return std::any_of(mServices.begin(), mServices.end(),
                       [](const ServiceSlot& slot) { return slot.active; });
}

CHIP_ERROR Advertiser::SetInterfaceAddresses(std::span<const Inet::IPAddress> addresses) {
    // Addresses beyond the array's capacity are dropped without error. When services are live, the
    // announcements restart so that peers learn the new AAAA records.
    mAddressCount = std::min(addresses.size(), mAddresses.size());
    std::copy_n(addresses.begin(), mAddressCount, mAddresses.begin());
    if (IsAdvertising()) {
        StartAnnouncements();
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR Advertiser::Advertise(const CommissionAdvertisingParameters& params) {
    VerifyOrReturnError(mEndPoint != nullptr, CHIP_ERROR_INCORRECT_STATE);
    DnsName hostName;
    ReturnErrorOnFailure(MakeHostName(params.GetMac(), hostName));
    AdvertisedService service;
    // The host name and the service are built into locals first, so an error leaves the slot and
    // mHostName as they were.
    ReturnErrorOnFailure(BuildCommissionableService(params, mInstanceLabel.data(), service));

    ServiceSlot& slot = mServices[kCommissionableSlot];
    if (slot.active) {
        // Subtypes that go away (e.g. _CM when the window closes) are withdrawn; everything else
        // is replaced by the new announcements.
        Selection withdrawn;
        // Bit j is set for each old subtype whose label is not among the new ones. For example,
        // old _L3840, _S15, _CM and new ones without _CM set bit 2, and a TTL 0 PTR for
        // _CM._sub._matterc._udp.local goes out.
        for (size_t j = 0; j < slot.service.subtypeCount; ++j) {
            auto kept = std::find_if(
                service.subtypes.begin(), service.subtypes.begin() + service.subtypeCount,
                [&](const auto& label) { return slot.service.Subtype(j) == label.data(); });
            if (kept == service.subtypes.begin() + service.subtypeCount) {
                withdrawn.services[kCommissionableSlot].subtypePtrs |= 1u << j;
            }
        }
        if (!withdrawn.Empty()) {
            // The goodbye must go out before slot.service is replaced, because the Responder reads
            // the subtype names from the slot.
            Responder goodbye(*this, Inet::MdnsIPv6Group(), kMdnsPort, Ttl::kGoodbye);
            goodbye.Write(withdrawn, Section::kAnswer);
            goodbye.Finish();
        }
    }
    // The host name is shared by all slots, so the latest Advertise call sets it for every
    // service.
    mHostName = hostName;
    slot.service = service;
    slot.active = true;
    StartAnnouncements();
    return CHIP_NO_ERROR;
}

CHIP_ERROR Advertiser::Advertise(const OperationalAdvertisingParameters& params) {
    VerifyOrReturnError(mEndPoint != nullptr, CHIP_ERROR_INCORRECT_STATE);
    DnsName hostName;
    ReturnErrorOnFailure(MakeHostName(params.GetMac(), hostName));
    AdvertisedService service;
    ReturnErrorOnFailure(BuildOperationalService(params, service));
    ServiceSlot* target = nullptr;
    // Only the slots after the commissionable one are searched. An active slot with the same
    // instance name is replaced in place; otherwise the first free slot is used. No goodbye is
    // sent here for subtypes that disappear.
    for (size_t i = kCommissionableSlot + 1; i < kServiceSlotCount; ++i) {
        ServiceSlot& slot = mServices[i];
        if (slot.active && slot.service.instance == service.instance) {
            target = &slot;
            break;
        }
        if (!slot.active && target == nullptr) {
            target = &slot;
        }
    }
    VerifyOrReturnError(target != nullptr, CHIP_ERROR_NO_MEMORY);
    mHostName = hostName;
    target->service = service;
    target->active = true;
    StartAnnouncements();
    return CHIP_NO_ERROR;
}

CHIP_ERROR Advertiser::RemoveServices() {
    VerifyOrReturnError(mEndPoint != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // Pending announcements stop first. Goodbyes go out while the slots are still active, since
    // SendAll writes only active slots; the slots are cleared afterwards.
    mSystemLayer->CancelTimer(OnAnnouncementTimer, this);
    mAnnouncementsLeft = 0;
    if (IsAdvertising()) {
        SendAll(Ttl::kGoodbye);
    }
    for (ServiceSlot& slot : mServices) {
        slot.active = false;
    }
    return CHIP_NO_ERROR;
}

void Advertiser::StartAnnouncements() {
    // Cancelling first keeps a single timer pending. The first announcement is sent at once from
    // here.
    mAnnouncementsLeft = kAnnouncementCount;
    mSystemLayer->CancelTimer(OnAnnouncementTimer, this);
    OnAnnouncementTimer(mSystemLayer, this);
}

void Advertiser::OnAnnouncementTimer(System::Layer* layer, void* context) {
    auto* self = static_cast<Advertiser*>(context);
    // A timer firing after RemoveServices finds the count at 0 and sends nothing. If the count
    // starts at 3, this sends now and twice more, kAnnouncementInterval apart, then stops.
    if (self->mAnnouncementsLeft == 0) {
        return;
    }
    self->SendAll(Ttl::kNormal);
    if (--self->mAnnouncementsLeft > 0) {
        // Without a free timer the remaining announcements are skipped; queries still get answers.
        (void)layer->StartTimer(kAnnouncementInterval, OnAnnouncementTimer, self);
    }
}

void Advertiser::SendAll(Ttl ttl) {
    Selection all;
    for (size_t i = 0; i < kServiceSlotCount; ++i) {
        const ServiceSlot& slot = mServices[i];
        if (!slot.active) {
            continue;
        }
        Selection::Service& s = all.services[i];
        s.enumeration = s.typePtr = s.srv = s.txt = true;
        // All n subtype bits are set: 5 subtypes give 0b11111. Announcements carry no NSEC
        // records, and carry AAAA only when addresses exist.
        s.subtypePtrs = (1u << slot.service.subtypeCount) - 1;
    }
    all.aaaa = mAddressCount > 0;
    Responder responder(*this, Inet::MdnsIPv6Group(), kMdnsPort, ttl);
    responder.Write(all, Section::kAnswer);
    responder.Finish();
}

void Advertiser::OnMessage(Inet::UDPEndPoint*, const Inet::IPPacketInfo& info, ByteSpan message,
                           void* context) {
    static_cast<Advertiser*>(context)->HandleMessage(info, message);
}

void Advertiser::HandleMessage(const Inet::IPPacketInfo& info, ByteSpan message) {
    if (mEndPoint == nullptr || !IsAdvertising()) {
        return;
    }
    if (mInterface.IsPresent() && info.Interface.IsPresent() && info.Interface != mInterface) {
        return;
    }
    Answer(info, message);
}

void Advertiser::Answer(const Inet::IPPacketInfo& info, ByteSpan query) {
    // The whole message must be well formed before any of it is acted on.
    MessageParser check(query);
    Header header;
    if (!check.ReadHeader(header).IsSuccess() || header.IsResponse() ||
        !header.IsStandardOpcode()) {
        return;
    }
    ResourceRecord record;
    CHIP_ERROR err;
    // Only a parser that stops at END_OF_INPUT after reading every record shows the message is
    // well formed. Responses and non-standard opcodes are ignored.
    while ((err = check.ReadRecord(record)).IsSuccess()) {
    }
    if (err != CHIP_ERROR_END_OF_INPUT) {
        return;
    }

    // A query from any source port other than kMdnsPort is a legacy unicast query. One with more
    // than kMaxLegacyQuestions questions is ignored.
    bool legacy = info.SrcPort != kMdnsPort;
    if (legacy && header.questionCount > kMaxLegacyQuestions) {
        return;
    }

    // A second parser starts again from the beginning, so that the questions and then the known
    // answers are consumed in order.
    MessageParser parser(query);
    (void)parser.ReadHeader(header);
    Selection answers;
    bool allUnicast = true;
    Question question;
    while (parser.ReadQuestion(question).IsSuccess()) {
        if (question.qclass == kClassIn || question.qclass == kClassAny) {
            SelectForQuestion(question, answers);
        }
        // The unicast-response bit is taken from every question, including ones of other classes;
        // a single question without it sends the reply to the group.
        allUnicast = allUnicast && question.unicastResponse;
    }
    // Reads on from where the questions ended.
    SuppressKnownAnswers(parser, answers);
    if (answers.Empty()) {
        return;
    }
    Selection additional = answers.Additional(mAddressCount > 0);

    // Legacy and all-unicast queries are answered to the sender's address. Only legacy replies go
    // to the sender's port, with the query's id, its questions and capped TTLs. Everything else
    // goes to kMdnsPort.
    Inet::IPAddress address = (legacy || allUnicast) ? info.SrcAddress : Inet::MdnsIPv6Group();
    uint16_t port = legacy ? info.SrcPort : kMdnsPort;
    Responder responder(*this, address, port, legacy ? Ttl::kLegacyUnicast : Ttl::kNormal,
                        legacy ? query : ByteSpan());
    responder.Write(answers, Section::kAnswer);
    responder.Write(additional, Section::kAdditional);
    responder.Finish();
}

// Flags are only ever set here, so several questions in one query add up.
void Advertiser::SelectForQuestion(const Question& question, Selection& answers) const {
    const uint16_t type = question.type;
    for (size_t i = 0; i < kServiceSlotCount; ++i) {
        const ServiceSlot& slot = mServices[i];
        if (!slot.active) {
            continue;
        }
        const AdvertisedService& service = slot.service;
        Selection::Service& s = answers.services[i];
        if (TypeMatches(type, RecordType::kPtr)) {
            s.enumeration = s.enumeration || question.name == ServiceEnumerationName();
            s.typePtr = s.typePtr || question.name == service.type;
            // Only names with exactly two labels more than the type, and ending in it, can be
            // subtype names. For example, _L3840._sub._matterc._udp.local has 5 labels against the
            // type's 3.
            bool underType = question.name.LabelCount() == service.type.LabelCount() + 2 &&
                             question.name.EndsWith(service.type);
            for (size_t j = 0; underType && j < service.subtypeCount; ++j) {
                DnsName subtype;
                if (service.SubtypeName(j, subtype).IsSuccess() && question.name == subtype) {
                    s.subtypePtrs |= 1u << j;
                }
            }
        }
        if (question.name == service.instance) {
            bool srv = TypeMatches(type, RecordType::kSrv);
            bool txt = TypeMatches(type, RecordType::kTxt);
            s.srv = s.srv || srv;
            s.txt = s.txt || txt;
            // A question for the instance of any type other than SRV, TXT or ANY gets the NSEC
            // instead.
            s.instanceNsec = s.instanceNsec || (!srv && !txt);
        }
    }
    // The host name is answered only once addresses are known; a non-AAAA question gets the host
    // NSEC.
    if (mAddressCount > 0 && question.name == mHostName) {
        bool aaaa = TypeMatches(type, RecordType::kAaaa);
        answers.aaaa = answers.aaaa || aaaa;
        answers.hostNsec = answers.hostNsec || !aaaa;
    }
}

void Advertiser::SuppressKnownAnswers(MessageParser& parser, Selection& answers) const {
    ResourceRecord record;
    while (parser.ReadRecord(record).IsSuccess()) {
        DnsName target;
        // Only PTR records in the answer section count, and only while their TTL is at least half
        // of kServiceTtlSeconds; a staler known answer is answered again.
        if (record.section != Section::kAnswer ||
            record.type != static_cast<uint16_t>(RecordType::kPtr) ||
            record.ttl < kServiceTtlSeconds / 2 ||
            !parser.ReadPtrData(record, target).IsSuccess()) {
            continue;
        }
        for (size_t i = 0; i < kServiceSlotCount; ++i) {
            const AdvertisedService& service = mServices[i].service;
            Selection::Service& s = answers.services[i];
            // The enumeration PTR points at the type, not at the instance, so it is checked before
            // the instance test below.
            if (record.name == ServiceEnumerationName() && target == service.type) {
                s.enumeration = false;
            }
            if (target != service.instance) {
                continue;
            }
            if (record.name == service.type) {
                s.typePtr = false;
            }
            for (size_t j = 0; j < service.subtypeCount; ++j) {
                DnsName subtype;
                if (service.SubtypeName(j, subtype).IsSuccess() && record.name == subtype) {
                    s.subtypePtrs &= ~(1u << j);
                }
            }
        }
    }
}

}  // namespace chip::Dnssd
