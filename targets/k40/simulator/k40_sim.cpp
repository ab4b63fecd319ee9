// k40-sim: the firmware on the simulated chip, as one Linux program.
//
// Exit status: the stop code of the run (0 after --run-ms or SIGINT/SIGTERM), 3 when the firmware
// crashed and halted the core (KIRO_CRASH_EXIT_STATUS), 4 when in virtual time nothing could ever
// happen again, 2 for bad options.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kiro/core/check.h"
#include "kiro_hal/kiro_hal_memory.h"
#include "simulator/launcher.h"
#include "sim/devices/uart.h"
#include "sim/nwp/nwp.h"

// The firmware's entry point; boot runs it on the simulated CPU.
int k40_firmware_main();

namespace {

// A bad option and a failed set-up of the network processor or the launcher both exit with this
// status.
constexpr int kExitBadOptions = 2;
constexpr int kExitQuiescent = 4;

// Defaults: the default firmware heap, baud timing on, and the launch and network options as their
// own types default them.
struct Options {
    SimLaunchOptions launch;  // --time, --run-ms, --log, --link, --control, --hold
    size_t heap_size = kKiroHalMemoryHeapSizeDefault;
    bool baud_timing = true;
    simnwp::NwpOptions nwp;  // --wifi-world, --air, --state
};

void print_usage(FILE* out) {
    std::fprintf(
        out,
        "usage: k40-sim [--time virtual|real] [--run-ms N] [--heap-size BYTES]\n"
        "               [--log FILE] [--link unix:PATH|tcp:127.0.0.1:PORT]\n"
        "               [--control unix:PATH] [--hold ok|back|start]... [--no-baud-timing]\n"
        "               [--wifi-world FILE] [--air none|tap:NAME] [--state DIR]\n"
        "  --time       clock of the simulation (default: real)\n"
        "  --run-ms     stop after N simulated milliseconds\n"
        "  --heap-size  firmware heap in bytes (default %zu)\n"
        "  --log        write the log port's bytes to FILE (default: standard output)\n"
        "  --link       the virtual wire to the host (USART0 and the sync line)\n"
        "  --control    the bench socket (JSON lines; holds virtual time)\n"
        "  --hold       a button held down from power-up (until the bench releases it)\n"
        "  --no-baud-timing  UART bytes take no time on the line (for measuring the software)\n"
        "  --wifi-world the access points around the device (default: a built-in world)\n"
        "  --air        where the access points' LAN is: none, or a Linux TAP interface\n"
        "  --state      directory of the device's persistent state (identity, flash images)\n",
        kKiroHalMemoryHeapSizeDefault);
}

// Decimal only, and the whole text must be the number: "12ms" fails on *end, "" fails on end ==
// text, and overflow fails on errno. min and max are inclusive.
bool parse_number(const char* text, long long min, long long max, long long* out) {
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < min || value > max) {
        return false;
    }
    *out = value;
    return true;
}

// Prints the reason and returns false on the first bad option. --help exits 0 from here. A
// repeated option overwrites the earlier one, except --hold, which adds a button each time.
bool parse_options(int argc, char** argv, Options* options) {
    static const option long_options[] = {
        {"time", required_argument, nullptr, 't'},
        {"run-ms", required_argument, nullptr, 'r'},
        {"heap-size", required_argument, nullptr, 'H'},
        {"log", required_argument, nullptr, 'l'},
        {"link", required_argument, nullptr, 'w'},
        {"control", required_argument, nullptr, 'c'},
        {"hold", required_argument, nullptr, 'b'},
        {"no-baud-timing", no_argument, nullptr, 'n'},
        {"wifi-world", required_argument, nullptr, 'W'},
        {"air", required_argument, nullptr, 'A'},
        {"state", required_argument, nullptr, 'S'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    int opt;
    long long number;
    // The empty short-option string allows only the long forms. An unknown option comes back as
    // '?' and reaches default.
    while ((opt = getopt_long(argc, argv, "", long_options, nullptr)) != -1) {
        switch (opt) {
            case 't':
                if (std::strcmp(optarg, "virtual") == 0) {
                    options->launch.mode = SimClockMode::Virtual;
                } else if (std::strcmp(optarg, "real") == 0) {
                    options->launch.mode = SimClockMode::Real;
                } else {
                    std::fprintf(stderr, "k40-sim: --time takes virtual or real\n");
                    return false;
                }
                break;
            case 'r':
                // 0 to 2^40 milliseconds.
                if (!parse_number(optarg, 0, 1LL << 40, &number)) {
                    std::fprintf(stderr, "k40-sim: --run-ms takes a number of milliseconds\n");
                    return false;
                }
                options->launch.run_ms = number;
                break;
            case 'H':
                if (!parse_number(optarg, kKiroHalMemoryHeapSizeMin, kKiroHalMemoryHeapSizeMax,
                                  &number)) {
                    std::fprintf(stderr, "k40-sim: --heap-size takes %zu to %zu bytes\n",
                                 kKiroHalMemoryHeapSizeMin, kKiroHalMemoryHeapSizeMax);
                    return false;
                }
                options->heap_size = static_cast<size_t>(number);
                break;
            case 'l':
                options->launch.connections.log_path = optarg;
                break;
            case 'w':
                options->launch.connections.link = optarg;
                break;
            case 'c':
                options->launch.connections.control = optarg;
                break;
            case 'b':
                options->launch.connections.held_buttons.push_back(optarg);
                break;
            case 'n':
                options->baud_timing = false;
                break;
            case 'W':
                options->nwp.world_file = optarg;
                break;
            case 'A':
                options->nwp.air = optarg;
                break;
            case 'S':
                options->nwp.state_dir = optarg;
                break;
            case 'h':
                print_usage(stdout);
                // No break is needed, because exit does not return.
                std::exit(0);
            default:
                print_usage(stderr);
                return false;
        }
    }
    // Any argument left after the options, such as a stray positional word, is refused.
    if (optind != argc) {
        print_usage(stderr);
        return false;
    }
    return true;
}

// The launcher runs this on the simulated CPU. The context passed to sim_launch is null and is not
// used.
void boot(void* context) {
    (void)context;
    k40_firmware_main();
}

// Returned means the firmware's main came back. That is reported with the crash status after a
// message.
int exit_status(SimRunResult result) {
    switch (result) {
        case SimRunResult::Stopped:
            return sim_cpu_stop_code();
        case SimRunResult::Halted:
            return KIRO_CRASH_EXIT_STATUS;
        case SimRunResult::Quiescent:
            return kExitQuiescent;
        case SimRunResult::Returned:
            break;
    }
    std::fprintf(stderr, "k40-sim: the firmware's main returned\n");
    return KIRO_CRASH_EXIT_STATUS;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, &options)) {
        return kExitBadOptions;
    }
    // Set before the launch, so the firmware starts with this heap size and UART timing.
    kiro_hal_memory_set_heap_size(options.heap_size);
    simdev::uart_set_baud_modelling(options.baud_timing);

    SimRunResult result;
    std::string error;
    // The network processor is configured before the launch, so the firmware starts with it in
    // place.
    if (!simnwp::nwp_configure(options.nwp, &error)) {
        std::fprintf(stderr, "k40-sim: %s\n", error.c_str());
        return kExitBadOptions;
    }
    if (!sim_launch(options.launch, boot, nullptr, &result, &error)) {
        std::fprintf(stderr, "k40-sim: %s\n", error.c_str());
        return kExitBadOptions;
    }
    // The status is taken before the network processor shuts down. The early error returns above
    // exit without calling nwp_shutdown.
    const int status = exit_status(result);
    simnwp::nwp_shutdown();
    return status;
}
