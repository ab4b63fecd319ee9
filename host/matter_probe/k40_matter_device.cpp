// k40-matter-device: our Matter stack as a whole device on host sockets: the on/off plug-in unit
// (endpoints 0 and 1) with given setup and attestation data, commissionable by a controller.
//
// Lines on standard output report what happens (onboarding codes, PASE, CASE, commissioning,
// fabric count, on/off changes); lines on standard input drive the device: "on", "off",
// "toggle", "open-window", "factory-reset", "fabrics", "stats" (the stack's heap use), "quit".
#include <malloc.h>
#include <net/if.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chip/app/clusters/on_off_server.h"
#include "chip/app/concrete_paths.h"
#include "chip/app/zap/plug_unit_endpoints.h"
#include "chip/credentials/fabric_table.h"
#include "chip/device_layer/platform_manager.h"
#include "chip/dnssd/advertiser.h"
#include "chip/host/host_config.h"
#include "chip/host/host_platform_manager.h"
#include "chip/host/host_providers.h"
#include "chip/platform/memory.h"
#include "chip/server/server.h"
#include "chip/setup_payload/manual_setup_payload.h"
#include "chip/setup_payload/qr_code_setup_payload.h"

using namespace chip;

namespace {

struct Options {
    std::string interface;
    std::string storage;
    uint32_t passcode = 20202021;
    uint16_t discriminator = 3840;
    uint32_t iterations = 1000;
    std::string salt = "SPAKE2P Key Salt";
    uint16_t port = CHIP_PORT;
    std::string dac, pai, cd, dacKey;
    DeviceLayer::HostDeviceInstanceInfoProvider::Identity identity;
};

// Set by the quit command, SIGINT or SIGTERM, and read by main's wait loop and by ReadCommands. It
// is atomic because the signal handlers, the command thread and the stack's thread can all write
// it.
std::atomic<bool> gStop{false};

void Usage() {
    std::fprintf(stderr,
                 "usage: k40-matter-device --interface IF --storage DIR --dac FILE --pai FILE "
                 "--cd FILE --dac-key FILE\n"
                 "       [--passcode N] [--discriminator N] [--iterations N] [--salt TEXT] "
                 "[--port N]\n"
                 "       [--vendor-id N] [--product-id N] [--vendor-name TEXT] "
                 "[--product-name TEXT] [--serial TEXT]\n");
}

// Base 0 accepts decimal, hex with 0x or octal with a leading 0. It rejects empty text, trailing
// characters or a value above max. For example, "0xF00" with max 0xFFF gives 3840 and true, while
// "12ab" gives false.
bool ParseNumber(const char* text, unsigned long max, unsigned long& out) {
    char* end = nullptr;
    out = std::strtoul(text, &end, 0);
    return end != text && *end == '\0' && out <= max;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    // Options come as name-value pairs, so i steps by two. A known numeric name whose value fails
    // ParseNumber falls through to the final else and rejects the whole command line.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const char* value = argv[i + 1];
        unsigned long number = 0;
        if (name == "--interface") {
            options.interface = value;
        } else if (name == "--storage") {
            options.storage = value;
        } else if (name == "--dac") {
            options.dac = value;
        } else if (name == "--pai") {
            options.pai = value;
        } else if (name == "--cd") {
            options.cd = value;
        } else if (name == "--dac-key") {
            options.dacKey = value;
        } else if (name == "--salt") {
            options.salt = value;
        } else if (name == "--vendor-name") {
            options.identity.vendorName = value;
        } else if (name == "--product-name") {
            options.identity.productName = value;
        } else if (name == "--serial") {
            options.identity.serialNumber = value;
        } else if (name == "--passcode" && ParseNumber(value, 99999998, number)) {
            options.passcode = static_cast<uint32_t>(number);
        } else if (name == "--discriminator" && ParseNumber(value, 0xFFF, number)) {
            options.discriminator = static_cast<uint16_t>(number);
        } else if (name == "--iterations" && ParseNumber(value, 100000, number)) {
            options.iterations = static_cast<uint32_t>(number);
        } else if (name == "--port" && ParseNumber(value, 0xFFFF, number)) {
            options.port = static_cast<uint16_t>(number);
        } else if (name == "--vendor-id" && ParseNumber(value, 0xFFFE, number)) {
            options.identity.vendorId = static_cast<uint16_t>(number);
        } else if (name == "--product-id" && ParseNumber(value, 0xFFFF, number)) {
            options.identity.productId = static_cast<uint16_t>(number);
        } else {
            return false;
        }
    }
    // An even argc means the last name had no value, because the loop stops before a lone final
    // argument. That case and any missing required path both make the parse fail.
    return argc % 2 == 1 && !options.interface.empty() && !options.storage.empty() &&
           !options.dac.empty() && !options.pai.empty() && !options.cd.empty() &&
           !options.dacKey.empty();
}

// Reads the whole file as binary. A file that cannot be opened sets failbit without eofbit, so the
// result is false. An empty file reads to its end and gives true with an empty vector.
bool ReadFile(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream file(path, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return file.good() || file.eof();
}

// Builds an on-network setup payload from the options and prints its QR and manual pairing texts.
// It returns false if either generator reports an error, which main treats as a bad passcode or
// discriminator.
bool PrintOnboardingCodes(const Options& options) {
    SetupPayload payload;
    payload.vendorID = options.identity.vendorId;
    payload.productID = options.identity.productId;
    payload.rendezvousInformation =
        RendezvousInformationFlags(RendezvousInformationFlag::kOnNetwork);
    payload.discriminator.SetLongValue(options.discriminator);
    payload.setUpPINCode = options.passcode;
    std::string qr, manual;
    if (!QRCodeSetupPayloadGenerator(payload).payloadBase38Representation(qr).IsSuccess() ||
        !ManualSetupPayloadGenerator(payload)
             .payloadDecimalStringRepresentation(manual)
             .IsSuccess()) {
        return false;
    }
    std::printf("QR code: %s\nManual pairing code: %s\n", qr.c_str(), manual.c_str());
    return true;
}

void ReportFabricCount() {
    std::printf("fabrics: %u\n", Server::GetInstance().GetFabricTable().FabricCount());
}

// Registered with the platform manager after Server init. Events not listed below are ignored.
void OnDeviceEvent(const DeviceLayer::ChipDeviceEvent* event, intptr_t) {
    using namespace DeviceLayer::DeviceEventType;
    switch (event->Type) {
        case kSecureSessionEstablished:
            // A session type of 1 is printed as PASE and any other value as CASE.
            std::printf("%s session established\n",
                        event->SecureSessionEstablished.SecureSessionType == 1 ? "PASE" : "CASE");
            break;
        case kCommissioningComplete:
            std::printf("commissioning complete: fabric %u\n",
                        event->CommissioningComplete.fabricIndex);
            // The count is printed after commissioning so the output shows the new total.
            ReportFabricCount();
            break;
        case kFailSafeTimerExpired:
            std::printf("fail-safe expired: fabric %u rolled back\n",
                        event->FailSafeTimerExpired.fabricIndex);
            break;
        case kCommissioningWindowOpened:
            std::printf("commissioning window opened\n");
            break;
        case kCommissioningWindowClosed:
            std::printf("commissioning window closed\n");
            break;
        default:
            break;
    }
}

// Added to the fabric table in main. It reports each removed fabric and then the count that
// remains.
class FabricReporter : public FabricTable::Delegate {
public:
    void OnFabricRemoved(const FabricTable&, FabricIndex index) override {
        std::printf("fabric %u removed\n", index);
        ReportFabricCount();
    }
};

// Commands from standard input run on the stack's thread.
void HandleCommand(intptr_t arg) {
    // Takes ownership of the string that ReadCommands allocated, so the string is freed when this
    // call returns.
    std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(arg));
    const std::string& command = *line;
    if (command == "on" || command == "off" || command == "toggle") {
        // The command ids used here are 0 for off, 1 for on and 2 for toggle. Each is applied to
        // endpoint 1.
        const CommandId id = command == "off" ? 0 : command == "on" ? 1 : 2;
        (void)OnOffServer::Instance().setOnOffValue(1, id, false);
    } else if (command == "open-window") {
        const CHIP_ERROR err =
            Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow();
        std::printf("open-window: %s\n", err.Format());
    } else if (command == "factory-reset") {
        Server::ScheduleFactoryReset();
    } else if (command == "fabrics") {
        ReportFabricCount();
    } else if (command == "stats") {
        // The stack's own allocations, and the whole process's malloc heap (Mbed TLS allocates
        // with plain calloc; the host's files, threads and streams are in it too).
        const Platform::MemoryStats stats = Platform::GetMemoryStats();
        std::printf(
            "heap: %zu bytes in %zu blocks, peak %zu bytes; process malloc %zu bytes; "
            "fabrics %u\n",
            stats.bytesInUse, stats.blocksInUse, stats.peakBytesInUse,
            static_cast<size_t>(mallinfo2().uordblks),
            Server::GetInstance().GetFabricTable().FabricCount());
    } else if (command == "quit") {
        // This only sets the flag. The main thread sees it within one polling interval and then
        // shuts the stack down.
        gStop = true;
    } else {
        std::printf("unknown command: %s\n", command.c_str());
    }
}

// Runs on its own thread. Each line is copied to the heap and handed over through ScheduleWork, so
// HandleCommand runs on the stack's thread instead of this one.
void ReadCommands() {
    std::string line;
    while (!gStop && std::getline(std::cin, line)) {
        auto* copy = new std::string(line);
        // If scheduling fails, HandleCommand will never run, so the copy is freed here. On success
        // HandleCommand owns it.
        if (DeviceLayer::PlatformMgr().ScheduleWork(
                HandleCommand, reinterpret_cast<intptr_t>(copy)) != CHIP_NO_ERROR) {
            delete copy;
        }
    }
}

// Prints the step that failed with the error text and returns exit status 1. Status 2 is kept for
// bad input and missing files.
int Fail(const char* what, CHIP_ERROR err) {
    std::fprintf(stderr, "k40-matter-device: %s: %s\n", what, err.Format());
    return 1;
}

}  // namespace

// Gives the stack the plug-in unit's endpoint tables from PlugUnitEndpoints.
std::span<const EmberAfEndpointDefinition> chip::GeneratedEndpointTables() {
    return app::PlugUnitEndpoints();
}

// Called by the stack after an attribute changes. Only cluster 0x0006, attribute 0x0000 is
// printed, with a nonzero first value byte read as on.
void MatterPostAttributeChangeCallback(const app::ConcreteAttributePath& path, uint8_t, uint16_t,
                                       uint8_t* value) {
    if (path.mClusterId == 0x0006 && path.mAttributeId == 0x0000) {
        std::printf("on/off: endpoint %u %s\n", path.mEndpointId, value[0] != 0 ? "on" : "off");
    }
}

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        Usage();
        return 2;
    }
    // The name must resolve to an interface index. A result of 0 means there is no such interface,
    // and the program ends with status 2 before any stack setup.
    const unsigned ifindex = if_nametoindex(options.interface.c_str());
    if (ifindex == 0) {
        std::fprintf(stderr, "k40-matter-device: no interface %s\n", options.interface.c_str());
        return 2;
    }
    // Line buffering makes each report line appear at once, even when standard output is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!PrintOnboardingCodes(options)) {
        std::fprintf(stderr, "k40-matter-device: invalid setup passcode or discriminator\n");
        return 2;
    }
    std::vector<uint8_t> dac, pai, cd, dacKey;
    // All four files are read before the stack starts, so a missing or unreadable file fails early
    // with status 2.
    if (!ReadFile(options.dac, dac) || !ReadFile(options.pai, pai) || !ReadFile(options.cd, cd) ||
        !ReadFile(options.dacKey, dacKey)) {
        std::fprintf(stderr, "k40-matter-device: cannot read the attestation files\n");
        return 2;
    }

    // Set before InitChipStack so the device layer keeps its persistent data in that directory.
    DeviceLayer::HostPlatform::SetStorageDirectory(options.storage.c_str());
    CHIP_ERROR err = DeviceLayer::PlatformMgr().InitChipStack();
    if (err != CHIP_NO_ERROR) {
        return Fail("starting the device layer", err);
    }

    // These are static so they live until the process exits, because their addresses are
    // registered with the stack below.
    static DeviceLayer::HostCommissionableDataProvider commissionable;
    static DeviceLayer::HostDeviceAttestationCredentialsProvider attestation;
    static DeviceLayer::HostDeviceInstanceInfoProvider instanceInfo;
    static DeviceLayer::HostDeviceInfoProvider deviceInfo;
    instanceInfo.Init(options.identity);
    // The salt is the raw bytes of the text. The default "SPAKE2P Key Salt" is 16 bytes, the lower
    // limit named in the error message below.
    const ByteSpan salt(reinterpret_cast<const uint8_t*>(options.salt.data()), options.salt.size());
    if ((err = commissionable.Init(options.passcode, options.discriminator, options.iterations,
                                   salt)) != CHIP_NO_ERROR) {
        return Fail("setup data (salt 16-32 bytes, 1000-100000 iterations)", err);
    }
    if ((err = attestation.Init(dac, pai, cd, dacKey)) != CHIP_NO_ERROR) {
        return Fail("attestation key", err);
    }

    // Providers are registered and the server is initialized with the stack lock held, before the
    // event loop task is started.
    DeviceLayer::PlatformMgr().LockChipStack();
    DeviceLayer::SetDeviceInfoProvider(&deviceInfo);
    DeviceLayer::SetDeviceInstanceInfoProvider(&instanceInfo);
    DeviceLayer::SetCommissionableDataProvider(&commissionable);
    Credentials::SetDeviceAttestationCredentialsProvider(&attestation);
    // Static like the providers, so it is still alive after setup ends.
    static CommonCaseDeviceServerInitParams params;
    params.operationalServicePort = options.port;
    params.interfaceId = Inet::InterfaceId(ifindex);
    static FabricReporter fabricReporter;
    // Each step runs only if the one before succeeded. err carries the first failure to the check
    // made after the lock is released.
    if ((err = params.InitializeStaticResourcesBeforeServerInit()) == CHIP_NO_ERROR &&
        (err = Server::GetInstance().Init(params)) == CHIP_NO_ERROR) {
        // Device info storage uses the server's persistent storage, so it can only be set after
        // Server::Init has succeeded.
        deviceInfo.SetStorageDelegate(&Server::GetInstance().GetPersistentStorage());
        err = DeviceLayer::PlatformMgr().AddEventHandler(OnDeviceEvent);
    }
    if (err == CHIP_NO_ERROR) {
        err = Server::GetInstance().GetFabricTable().AddFabricDelegate(&fabricReporter);
    }
    // The lock is released on both success and failure before the error check, so Fail never
    // returns with the stack locked.
    DeviceLayer::PlatformMgr().UnlockChipStack();
    if (err != CHIP_NO_ERROR) {
        return Fail("starting the server", err);
    }
    ReportFabricCount();
    std::printf("advertising _matterc._udp instance %s on %s, UDP port %u\n",
                Server::GetInstance().GetAdvertiser().GetCommissionableInstanceName(),
                options.interface.c_str(), options.port);

    // Captureless lambdas convert to plain signal handlers. They only set gStop, which the loop
    // below polls.
    std::signal(SIGINT, [](int) { gStop = true; });
    std::signal(SIGTERM, [](int) { gStop = true; });
    // Detached, so main does not wait for it. The thread may still be blocked in getline after
    // quit, and it ends with the process.
    std::thread(ReadCommands).detach();
    // From here on, the stack's own task runs events and scheduled commands, and the main thread
    // only waits.
    if ((err = DeviceLayer::PlatformMgr().StartEventLoopTask()) != CHIP_NO_ERROR) {
        return Fail("starting the event loop", err);
    }
    // Polls every 100 ms because the signal handlers and the quit command only set the flag.
    while (!gStop) {
        usleep(100 * 1000);
    }
    std::printf("stopping\n");
    // The event loop is stopped first, and only then is the server shut down under the lock, so no
    // scheduled work runs while it is torn down.
    DeviceLayer::PlatformMgr().StopEventLoopTask();
    DeviceLayer::PlatformMgr().LockChipStack();
    Server::GetInstance().Shutdown();
    DeviceLayer::PlatformMgr().UnlockChipStack();
    return 0;
}
