// The mDNS message parser and the responder's query handling on arbitrary datagrams.
//
// Input: byte 0 picks the sender (bit 0: legacy source port instead of 5353; bit 1: another
// interface); the rest is the datagram. Every reply the responder sends must itself parse.

#include <cstdint>
#include <cstdlib>

#include "chip/dnssd/advertiser.h"
#include "chip/dnssd/dns_parser.h"
#include "chip/system/manual_system_layer.h"

namespace {

using namespace chip;

// Reads the header and then records until a read fails. END_OF_INPUT is the only accepted ending;
// any other error from the header or a record aborts.
void CheckWellFormed(ByteSpan message) {
    Dnssd::MessageParser parser(message);
    Dnssd::Header header;
    Dnssd::ResourceRecord record;
    CHIP_ERROR err = parser.ReadHeader(header);
    while (err.IsSuccess()) {
        err = parser.ReadRecord(record);
    }
    if (err != CHIP_ERROR_END_OF_INPUT) {
        abort();
    }
}

// Every socket operation succeeds without doing I/O. Only SendTo does work: it parses each
// outgoing payload and ignores the address, port and interface.
class CheckingEndPoint : public Inet::UDPEndPoint {
public:
    CHIP_ERROR Bind(uint16_t, Inet::InterfaceId) override { return CHIP_NO_ERROR; }
    CHIP_ERROR Listen(Inet::OnUDPMessageReceived, void*) override { return CHIP_NO_ERROR; }
    CHIP_ERROR JoinMulticastGroup(Inet::InterfaceId, const Inet::IPAddress&) override {
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR LeaveMulticastGroup(Inet::InterfaceId, const Inet::IPAddress&) override {
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SendTo(const Inet::IPAddress&, uint16_t, Inet::InterfaceId,
                      ByteSpan payload) override {
        CheckWellFormed(payload);
        return CHIP_NO_ERROR;
    }
    // Reports the mDNS port as the bound port.
    uint16_t GetBoundPort() const override { return Dnssd::kMdnsPort; }
    void Close() override {}
};

// Every NewUDPEndPoint call returns the same member endpoint, so all replies pass through its
// check. Release does nothing, and no interface addresses are reported.
class OneEndPointManager : public Inet::EndPointManager {
public:
    Inet::UDPEndPoint* NewUDPEndPoint() override { return &endpoint; }
    void ReleaseUDPEndPoint(Inet::UDPEndPoint*) override {}
    size_t GetInterfaceAddresses(Inet::InterfaceId, std::span<Inet::IPAddress>) override {
        return 0;
    }
    CheckingEndPoint endpoint;
};

// Fills with 1, 2, 3, … from the start of the span on every call, so a 3-byte request always gets
// 01 02 03 and replies repeat from run to run.
CHIP_ERROR FixedRandom(std::span<uint8_t> out) {
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<uint8_t>(i + 1);
    }
    return CHIP_NO_ERROR;
}

// The advertiser's interface. Inputs with bit 1 of byte 0 set arrive on interface 4 instead.
constexpr Inet::InterfaceId kInterface(3);

// Members are built in declaration order, so clock and network exist before the constructor body
// hands their addresses to advertiser.Init. A static instance keeps the advertiser and its state
// across inputs.
struct Responder {
    Responder() {
        if (!advertiser.Init({&clock, &network, kInterface, FixedRandom}).IsSuccess()) {
            abort();
        }
        Inet::IPAddress address;
        Inet::IPAddress::FromString("fe80::a8bb:ccff:fedd:eeff", address);
        advertiser.SetInterfaceAddresses({&address, 1});
        static const uint8_t kMac[] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
        Dnssd::CommissionAdvertisingParameters params;
        // A commissionable advertisement whose records the responder can answer queries with.
        params.SetMac(kMac)
            .SetLongDiscriminator(3840)
            .SetVendorId(0xFFF1)
            .SetProductId(0x8000)
            .SetDeviceType(266)
            .SetDeviceName("plug");
        if (!advertiser.Advertise(params).IsSuccess()) {
            abort();
        }
    }
    System::ManualSystemLayer clock;
    OneEndPointManager network;
    Dnssd::Advertiser advertiser;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Responder responder;
    if (size < 1) {
        return 0;
    }
    // Byte 0 only selects the sender; the datagram is everything after it.
    ByteSpan message(data + 1, size - 1);

    // The parser on its own, reading every record's data as its type says.
    Dnssd::MessageParser parser(message);
    Dnssd::Header header;
    // Questions are read first, then records. Each record's data is tried as PTR, SRV, NSEC and
    // AAAA whatever its type, and mismatches are ignored.
    if (parser.ReadHeader(header).IsSuccess()) {
        Dnssd::Question question;
        while (parser.ReadQuestion(question).IsSuccess()) {
        }
        Dnssd::ResourceRecord record;
        while (parser.ReadRecord(record).IsSuccess()) {
            Dnssd::DnsName name;
            Dnssd::SrvData srv;
            Dnssd::NsecData nsec;
            std::array<uint8_t, 16> v6;
            (void)parser.ReadPtrData(record, name);
            (void)parser.ReadSrvData(record, srv);
            (void)parser.ReadNsecData(record, nsec);
            (void)parser.ReadAaaaData(record, v6);
        }
    }

    Inet::IPPacketInfo info;
    Inet::IPAddress::FromString("fe80::2", info.SrcAddress);
    // For example, byte 0 = 3 sends from port 40000 on interface 4; byte 0 = 0 sends from 5353 on
    // kInterface.
    info.SrcPort = (data[0] & 1) ? 40000 : Dnssd::kMdnsPort;
    info.Interface = (data[0] & 2) ? Inet::InterfaceId(4) : kInterface;
    responder.advertiser.HandleMessage(info, message);
    return 0;
}
