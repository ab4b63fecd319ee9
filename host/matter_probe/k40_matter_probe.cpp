// k40-matter-probe: our Matter stack on host sockets as a commissionable device. It advertises
// _matterc._udp over mDNS, serves PASE with the given setup data and logs each session; SIGINT
// or SIGTERM ends it with an mDNS goodbye.
#include <net/if.h>
#include <sys/random.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "chip/crypto/random.h"
#include "chip/dnssd/advertiser.h"
#include "chip/host/host_system_layer.h"
#include "chip/host/host_udp_endpoint.h"
#include "chip/messaging/exchange_manager.h"
#include "chip/secure_channel/pase_server.h"
#include "chip/setup_payload/manual_setup_payload.h"
#include "chip/setup_payload/qr_code_setup_payload.h"
#include "chip/transport/session_manager.h"

namespace {

using namespace chip;

// Written by OnSignal. sig_atomic_t is the type a handler may store to, and volatile makes the
// main loop reread it on every pass.
volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) {
    gStop = 1;
}

// Defaults exist for every setting except the interface, which ParseOptions requires.
struct Options {
    uint32_t passcode = 20202021;
    uint16_t discriminator = 3840;
    uint16_t vendorId = 0xFFF1;
    uint16_t productId = 0x8001;
    uint32_t iterations = 1000;
    std::string salt = "SPAKE2P Key Salt";
    uint16_t port = 5540;
    // Advertised as the device name in the commissionable record. ParseOptions rejects names
    // longer than kMaxDeviceNameLength.
    std::string deviceName = "K40";
    std::string interface;
};

void Usage() {
    std::fprintf(stderr,
                 "usage: k40-matter-probe --interface IFNAME [--passcode N] [--discriminator N]\n"
                 "       [--vendor-id N] [--product-id N] [--iterations N] [--salt TEXT] "
                 "[--port N]\n"
                 "       [--device-name TEXT]\n");
}

// Base 0 accepts decimal, 0x hex or leading-0 octal. The whole text must be consumed, and the
// value must be at most max.
bool ParseNumber(const char* text, unsigned long max, unsigned long& out) {
    char* end = nullptr;
    out = std::strtoul(text, &end, 0);
    return end != text && *end == '\0' && out <= max;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        // Every option takes a value, so a name in last place without one fails the parse.
        if (i + 1 >= argc) {
            return false;
        }
        const char* value = argv[++i];
        unsigned long number = 0;
        if (name == "--interface") {
            options.interface = value;
        } else if (name == "--salt") {
            options.salt = value;
        } else if (name == "--device-name") {
            options.deviceName = value;
            if (options.deviceName.size() >
                Dnssd::CommissionAdvertisingParameters::kMaxDeviceNameLength) {
                return false;
            }
        } else if (!ParseNumber(value, 0xFFFFFFFF, number)) {
            return false;
        } else if (name == "--passcode") {
            // Any 32-bit value is accepted here. The passcode is checked later when
            // PrintOnboardingCodes builds the codes.
            options.passcode = static_cast<uint32_t>(number);
        } else if (name == "--discriminator" && number <= 0xFFF) {
            options.discriminator = static_cast<uint16_t>(number);
        } else if (name == "--vendor-id" && number <= 0xFFFF) {
            options.vendorId = static_cast<uint16_t>(number);
        } else if (name == "--product-id" && number <= 0xFFFF) {
            options.productId = static_cast<uint16_t>(number);
        } else if (name == "--iterations") {
            // Not range-checked here. The count is checked when the verifier is generated and the
            // commissioning window is opened.
            options.iterations = static_cast<uint32_t>(number);
        } else if (name == "--port" && number <= 0xFFFF) {
            options.port = static_cast<uint16_t>(number);
        } else {
            return false;
        }
    }
    return !options.interface.empty();
}

// Entropy callback for the DRBG. It returns 0 only when getrandom filled all length bytes, and -1
// on a short read or an error.
int HostEntropy(void*, uint8_t* out, size_t length) {
    return getrandom(out, length, 0) == static_cast<ssize_t>(length) ? 0 : -1;
}

// Random byte callback for the mDNS advertiser, drawn from the same DRBG, which must be
// initialized first.
CHIP_ERROR RandomBytes(std::span<uint8_t> out) {
    return Crypto::DRBG_get_bytes(out);
}

// Random source given to the session manager, also backed by the DRBG.
class DrbgRandomSource : public RandomSource {
public:
    CHIP_ERROR Fill(MutableByteSpan out) override { return Crypto::DRBG_get_bytes(out); }
};

// Formats the peer's IP address into a stack buffer and returns it as std::string, so the text
// outlives the buffer.
std::string AddressText(const Transport::PeerAddress& peer) {
    char text[64];
    return peer.GetIPAddress().ToString(text, sizeof(text));
}

// Given to the PASE server, which calls it as sessions succeed or fail or the window closes. Each
// line is flushed at once.
class SessionLog : public SecureChannel::PaseServerObserver {
public:
    void OnSessionEstablished(const Transport::PeerAddress& peer, uint16_t localSessionId,
                              uint16_t peerSessionId) override {
        std::printf("PASE session established with [%s]:%u: local session %u, peer session %u\n",
                    AddressText(peer).c_str(), peer.GetPort(), localSessionId, peerSessionId);
        std::fflush(stdout);
    }
    void OnPaseFailed(const Transport::PeerAddress& peer, bool spentAttempt) override {
        std::printf("PASE failed with [%s]:%u%s\n", AddressText(peer).c_str(), peer.GetPort(),
                    spentAttempt ? " (passcode attempt spent)" : "");
        std::fflush(stdout);
    }
    void OnWindowClosed() override {
        std::printf("commissioning window closed after too many failed attempts\n");
        std::fflush(stdout);
    }
};

// Builds an on-network setup payload and prints the QR and manual codes. A generator error is
// reported as a bad passcode or discriminator and ends the program with status 2.
bool PrintOnboardingCodes(const Options& options) {
    SetupPayload payload;
    payload.vendorID = options.vendorId;
    payload.productID = options.productId;
    payload.rendezvousInformation =
        RendezvousInformationFlags(RendezvousInformationFlag::kOnNetwork);
    payload.discriminator.SetLongValue(options.discriminator);
    payload.setUpPINCode = options.passcode;
    std::string qr, manual;
    if (!QRCodeSetupPayloadGenerator(payload).payloadBase38Representation(qr).IsSuccess() ||
        !ManualSetupPayloadGenerator(payload)
             .payloadDecimalStringRepresentation(manual)
             .IsSuccess()) {
        std::fprintf(stderr, "k40-matter-probe: invalid setup passcode or discriminator\n");
        return false;
    }
    std::printf("QR code: %s\nManual pairing code: %s\n", qr.c_str(), manual.c_str());
    return true;
}

int Fail(const char* what, CHIP_ERROR err) {
    std::fprintf(stderr, "k40-matter-probe: %s: %s\n", what, err.Format());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        Usage();
        return 2;
    }
    const unsigned ifindex = if_nametoindex(options.interface.c_str());
    if (ifindex == 0) {
        std::fprintf(stderr, "k40-matter-probe: no interface %s\n", options.interface.c_str());
        return 2;
    }
    if (!PrintOnboardingCodes(options)) {
        return 2;
    }
    // Line buffering makes each log line appear at once when standard output is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    // Seeded from getrandom before the session manager, the advertiser or the MAC below draw any
    // random bytes.
    CHIP_ERROR err = Crypto::DRBG_Init(HostEntropy, nullptr);
    if (!err.IsSuccess()) {
        return Fail("random generator", err);
    }

    Host::HostSystemLayer layer;
    Host::HostEndPointManager endpoints(layer);
    const Inet::InterfaceId interface(ifindex);
    // One UDP endpoint on the Matter port carries all session traffic. A null endpoint or a failed
    // bind ends the program with status 1.
    Inet::UDPEndPoint* udp = endpoints.NewUDPEndPoint();
    if (udp == nullptr || !(err = udp->Bind(options.port)).IsSuccess()) {
        return Fail("binding the Matter port", err);
    }
    DrbgRandomSource random;
    Transport::SessionManager sessions;
    Messaging::ExchangeManager exchanges;
    // The exchange manager is initialized on top of the session manager, so sessions come first.
    // Shutdown at the end runs in the reverse order.
    if (!(err = sessions.Init(layer, udp, random)).IsSuccess() ||
        !(err = exchanges.Init(sessions)).IsSuccess()) {
        return Fail("starting the message layer", err);
    }

    SecureChannel::CommissioningWindow::Parameters window;
    // The salt is copied into a fixed-size array, so longer text is refused before the memcpy.
    if (options.salt.size() > sizeof(window.salt)) {
        std::fprintf(stderr, "k40-matter-probe: salt longer than 32 bytes\n");
        return 2;
    }
    memcpy(window.salt, options.salt.data(), options.salt.size());
    window.saltLength = options.salt.size();
    window.iterations = options.iterations;
    window.discriminator = options.discriminator;
    // The same MRP intervals go into PASE and the TXT record (SII, SAI, SAT).
    const ReliableMessageProtocolConfig& mrp = GetLocalMRPConfig();
    window.localParameters.idleRetransTimeoutMs = mrp.idleRetransTimeout.count();
    window.localParameters.activeRetransTimeoutMs = mrp.activeRetransTimeout.count();
    window.localParameters.activeThresholdMs =
        static_cast<uint16_t>(mrp.activeThresholdTime.count());
    // A failed Generate is checked together with Open below, so its error is reported with the
    // commissioning window message.
    err = window.verifier.Generate(options.passcode, ByteSpan(window.salt, window.saltLength),
                                   options.iterations);
    SessionLog log;
    SecureChannel::PaseServer pase(exchanges, &log);
    if (!err.IsSuccess() || !(err = pase.Open(window)).IsSuccess()) {
        return Fail("opening the commissioning window (salt 16-32 bytes, 1000-100000 iterations)",
                    err);
    }

    Dnssd::Advertiser advertiser;
    Dnssd::Advertiser::InitParams dnssd;
    dnssd.systemLayer = &layer;
    dnssd.endPointManager = &endpoints;
    dnssd.interface = interface;
    dnssd.randomBytes = RandomBytes;
    Inet::IPAddress addresses[Dnssd::Advertiser::kMaxAddresses];
    // Fills at most kMaxAddresses entries, and count says how many were filled.
    const size_t count = endpoints.GetInterfaceAddresses(interface, addresses);
    // The advertised MAC is six random bytes from the DRBG, not the interface's hardware address.
    uint8_t mac[6];
    Crypto::DRBG_get_bytes(mac);
    Dnssd::CommissionAdvertisingParameters advertising;
    advertising.SetPort(options.port)
        .SetMac(ByteSpan(mac))
        .SetLongDiscriminator(options.discriminator)
        .SetVendorId(options.vendorId)
        .SetProductId(options.productId)
        .SetCommissioningMode(Dnssd::CommissioningMode::kEnabledBasic)
        .SetDeviceName(options.deviceName)
        .SetTcpSupportModes(0)  // UDP only
        .SetLocalMRPConfig(
            {mrp.idleRetransTimeout, mrp.activeRetransTimeout, mrp.activeThresholdTime});
    // Runs Init, then the address list, then Advertise, in that order. Any failure ends the
    // program with status 1.
    if (!(err = advertiser.Init(dnssd)).IsSuccess() ||
        !(err = advertiser.SetInterfaceAddresses(std::span(addresses, count))).IsSuccess() ||
        !(err = advertiser.Advertise(advertising)).IsSuccess()) {
        return Fail("starting DNS-SD", err);
    }
    std::printf("advertising _matterc._udp instance %s on %s, UDP port %u\n",
                advertiser.GetCommissionableInstanceName(), options.interface.c_str(),
                options.port);

    // RunOnce waits at most the given timeout, so a signal is noticed soon even when there is no
    // traffic.
    while (!gStop) {
        layer.RunOnce(System::Clock::Timeout(100));
    }
    std::printf("stopping: mDNS goodbye\n");
    // The advertiser shuts down first, so the goodbye is sent while the layer and endpoints still
    // exist. PASE, exchanges and sessions then close in reverse order of setup.
    advertiser.Shutdown();
    pase.Close();
    exchanges.Shutdown();
    sessions.Shutdown();
    return 0;
}
