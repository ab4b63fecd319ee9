// k40-host: plays the host MCU on the virtual wire of a running k40-sim.
//
//   k40-host --link unix:PATH|tcp:HOST:PORT monitor
//   k40-host --link unix:PATH|tcp:HOST:PORT send CHANNEL HEX
//   k40-host --link unix:PATH|tcp:HOST:PORT shell
//   k40-host --link unix:PATH|tcp:HOST:PORT lights preset NAME [COLOR]
//   k40-host --link unix:PATH|tcp:HOST:PORT lights brightness X
//   k40-host --link unix:PATH|tcp:HOST:PORT input watch
//   k40-host --link unix:PATH|tcp:HOST:PORT wifi scan|connect|disconnect|status|bridge
//   k40-host --link unix:PATH|tcp:HOST:PORT ble init|enable|...|watch
//   k40-host --link unix:PATH|tcp:HOST:PORT tls sign SLOT FILE [-o OUT] | tls cert SLOT [-o OUT]
//   k40-host --link unix:PATH|tcp:HOST:PORT backup save|restore FILE, backup wipe
//   k40-host --link unix:PATH|tcp:HOST:PORT matter state|on|off|startup MODE|commission|reset|watch
//
// On connecting it asks for a resync (a chip that was in sync with an earlier host is with us
// afterwards) and answers every sync pulse of the chip.
//
// Exit status: 0 done (monitor: stopped by SIGINT/SIGTERM), 1 no sync in time or the connection
// was lost, 2 bad usage.
#include <getopt.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "k40_host_backup.h"
#include "k40_host_input.h"
#include "k40_host_lights.h"
#include "k40_host_matter.h"
#include "k40_host_shell.h"
#include "k40_host_ble.h"
#include "k40_host_tls.h"
#include "k40_host_wifi.h"
#include "k40host/socket_peer.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// print_frame shows at most this many payload bytes.
constexpr size_t kShownBytes = 16;
// 50 ms, the linger after the modelled line goes idle before send stops the loop.
constexpr uint64_t kLingerNs = 50'000'000;

// Filled by parse_options; channel and bytes are set only by parse_send.
struct Options {
    std::string link;
    // 0 disables the sync deadline in arm_sync_deadline.
    long timeout_ms = 5000;
    std::vector<std::string> command;
    // send
    uint8_t channel = 0;
    std::vector<uint8_t> bytes;
};

void print_usage(FILE* out) {
    std::fprintf(out,
                 "usage: k40-host --link unix:PATH|tcp:HOST:PORT [--timeout MS] COMMAND\n"
                 "commands:\n"
                 "  monitor            show the link state and every frame (channel, size,\n"
                 "                     first bytes) until interrupted\n"
                 "  send CHANNEL HEX   send HEX (bytes as hex digits) on CHANNEL (0 to 15)\n"
                 "  shell              the device's command line in this terminal; Ctrl+]\n"
                 "                     leaves it\n"
                 "  lights preset NAME [COLOR]\n"
                 "                     run a light pattern: off, static, fade, rainbow or\n"
                 "                     blink; COLOR a name (red, orange, ...) or RRGGBB\n"
                 "  lights brightness X\n"
                 "                     set the global brightness, 0 to 1\n"
                 "  input watch        print the input events as they arrive until interrupted\n"
                 "  wifi scan          list the networks around the device\n"
                 "  wifi connect SSID [PASSPHRASE] [--security MODE]\n"
                 "                     join a network; MODE open, wpa, wpa2 (the default with\n"
                 "                     a passphrase), wep, wpa-wpa2, wpa3, wpa3-transition\n"
                 "  wifi disconnect    leave the network\n"
                 "  wifi status        print each link report as it arrives until interrupted\n"
                 "  wifi bridge TAP    carry channel 2 to and from the Linux TAP interface TAP\n"
                 "                     (given the station's MAC) until interrupted\n"
                 "  ble init|enable|disable|status|forget\n"
                 "                     the BLE peripheral: set up, advertise, stop, report,\n"
                 "                     forget the bonded central\n"
                 "  ble name NEW       advertise under NEW (14 characters are shown whole)\n"
                 "  ble service init INDEX FILE|HEX\n"
                 "                     starting values of service INDEX (0 to 4) as service\n"
                 "                     data: count, then index, size and value of each\n"
                 "  ble service update INDEX CHAR HEX\n"
                 "                     a new value of characteristic CHAR of service INDEX\n"
                 "  ble watch          print connection notices and each value the central\n"
                 "                     writes (acknowledged) until interrupted\n"
                 "  tls sign SLOT FILE [-o OUT]\n"
                 "                     sign FILE (at most 800 bytes) with the key of SLOT (0 or\n"
                 "                     1): the DER signature in hex, or into OUT\n"
                 "  tls cert SLOT [-o OUT]\n"
                 "                     the DER certificate of SLOT, to OUT or standard output\n"
                 "  backup save FILE   the raw key area (20480 bytes) into FILE\n"
                 "  backup restore FILE\n"
                 "                     erase the key area, write FILE back, read it again\n"
                 "                     and compare\n"
                 "  backup wipe        erase the key area\n"
                 "  matter state       wait for the plug's next On/Off report and print it\n"
                 "  matter on|off      switch the plug\n"
                 "  matter startup off|on|toggle|none\n"
                 "                     what the plug does at power-up\n"
                 "  matter commission  open commissioning; print the QR payload, the manual\n"
                 "                     pairing code and the QR code\n"
                 "  matter reset       remove every fabric and the stored Matter state\n"
                 "  matter watch       print state, commissioning status and fabric count as\n"
                 "                     they arrive until interrupted\n"
                 "options:\n"
                 "  --link     the virtual wire of k40-sim\n"
                 "  --timeout  give up when the link is not in sync after MS (default 5000;\n"
                 "             0 waits for ever)\n");
}

bool parse_number(const char* text, long min, long max, long* out) {
    char* end = nullptr;
    // strtol sets errno only on overflow, so it is cleared first; "12x", "" and out-of-range
    // values fail.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < min || value > max) {
        return false;
    }
    *out = value;
    return true;
}

bool parse_options(int argc, char** argv, Options* options) {
    static const option long_options[] = {
        {"link", required_argument, nullptr, 'l'},
        {"timeout", required_argument, nullptr, 't'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    int opt;
    // The leading "+" stops option parsing at the first non-option, so later flags such as -o in
    // "tls cert 0 -o out" stay in command for the subcommand parser.
    while ((opt = getopt_long(argc, argv, "+", long_options, nullptr)) != -1) {
        switch (opt) {
            case 'l':
                options->link = optarg;
                break;
            case 't':
                // The upper limit is 24 hours, 86,400,000 ms.
                if (!parse_number(optarg, 0, 24L * 3600 * 1000, &options->timeout_ms)) {
                    std::fprintf(stderr, "k40-host: --timeout takes milliseconds\n");
                    return false;
                }
                break;
            case 'h':
                print_usage(stdout);
                // Exits with status 0 at once, without checking the remaining arguments.
                std::exit(0);
            default:
                print_usage(stderr);
                return false;
        }
    }
    options->command.assign(argv + optind, argv + argc);
    if (options->link.empty() || options->command.empty()) {
        print_usage(stderr);
        return false;
    }
    return true;
}

int hex_value(char digit) {
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

bool parse_hex(const std::string& text, std::vector<uint8_t>* bytes) {
    // Odd lengths fail; empty text adds no bytes and succeeds. Bytes are appended to whatever
    // *bytes already holds.
    if (text.size() % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_value(text[i]);
        const int low = hex_value(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // "a3" gives 10 << 4 | 3, which is 0xa3.
        bytes->push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

std::string first_bytes(std::span<const uint8_t> payload) {
    std::string text;
    // " %02x" writes three characters plus the NUL.
    char hex[4];
    for (size_t i = 0; i < payload.size() && i < kShownBytes; ++i) {
        std::snprintf(hex, sizeof hex, " %02x", payload[i]);
        text += hex;
    }
    if (payload.size() > kShownBytes) {
        text += " ...";
    }
    return text;
}

void print_frame(const k40host::ReceivedFrame& frame) {
    const k40host::FrameView& view = frame.view;
    if (view.valid) {
        std::printf("frame: channel %u size %u:%s\n", view.channel, view.data_size,
                    first_bytes(view.payload).c_str());
    } else {
        std::printf("invalid frame: channel %u size %u check 0x%04x\n", view.channel,
                    view.data_size, view.check);
    }
}

// SIGINT and SIGTERM stop the loop through a descriptor it watches.
int watch_stop_signals(k40host::SocketPeer& peer) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // The signals must be blocked before signalfd, so they queue on the descriptor instead of
    // ending the process.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int fd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd >= 0) {
        peer.watch(fd, [&peer, fd] {
            signalfd_siginfo info;
            // Only a whole siginfo record counts as a delivered signal.
            if (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                peer.stop();
            }
        });
    }
    // -1 if signalfd failed; the run then has no signal-driven stop.
    return fd;
}

// Fails the run when the link has not come into sync within the time-out.
void arm_sync_deadline(k40host::SocketPeer& peer, long timeout_ms, bool* timed_out) {
    if (timeout_ms == 0) {
        return;
    }
    // A one-shot check: 5000 ms gives 5,000,000,000 ns. A link that synced once and later lost
    // sync does not fail here.
    peer.schedule_in(static_cast<uint64_t>(timeout_ms) * 1'000'000ULL, [&peer, timed_out] {
        if (peer.link().stats().syncs_succeeded == 0) {
            std::fprintf(stderr, "k40-host: no sync with the chip\n");
            *timed_out = true;
            peer.stop();
        }
    });
}

int monitor(k40host::SocketPeer& peer, const Options& options) {
    k40host::Link& link = peer.link();
    // The handlers are installed before request_resync, so the first sync change is already
    // reported.
    link.set_sync_handler(
        [](bool in_sync) { std::printf("link: %s\n", in_sync ? "in sync" : "out of sync"); });
    link.set_frame_observer(print_frame);
    bool timed_out = false;
    arm_sync_deadline(peer, options.timeout_ms, &timed_out);
    std::printf("link: connected\n");
    link.request_resync();
    // false means the connection was lost, which takes priority over a timeout.
    if (!peer.run()) {
        std::printf("link: disconnected\n");
        return kExitFailure;
    }
    // A stop by signal returns 0 unless the sync deadline fired first.
    return timed_out ? kExitFailure : 0;
}

bool parse_send(Options* options) {
    long channel = 0;
    // Expects exactly "send", a channel from 0 to kChannelCount - 1 and the hex bytes.
    if (options->command.size() != 3 ||
        !parse_number(options->command[1].c_str(), 0, k40host::kChannelCount - 1, &channel) ||
        !parse_hex(options->command[2], &options->bytes)) {
        return false;
    }
    options->channel = static_cast<uint8_t>(channel);
    return true;
}

int send(k40host::SocketPeer& peer, const Options& options) {
    k40host::Link& link = peer.link();
    bool queued = false;
    link.set_sync_handler([&](bool in_sync) {
        // queued keeps a later resync from sending the bytes again.
        if (in_sync && !queued) {
            queued = true;
            link.send(options.channel, options.bytes);
        }
    });
    // Our transmitter is modelled: give the chip's side time to take the last bytes off the
    // socket before the cable is unplugged, which loses whatever is still on the line.
    link.set_idle_handler([&] {
        std::printf("sent %zu bytes on channel %u\n", options.bytes.size(), options.channel);
        // The loop stops 50 ms after the modelled line has drained.
        peer.schedule_in(kLingerNs, [&peer] { peer.stop(); });
    });
    bool timed_out = false;
    arm_sync_deadline(peer, options.timeout_ms, &timed_out);
    link.request_resync();
    if (!peer.run()) {
        std::fprintf(stderr, "k40-host: the connection was lost\n");
        return kExitFailure;
    }
    return timed_out ? kExitFailure : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, &options)) {
        return kExitUsage;
    }
    // Line buffering lets each printed line reach a pipe as soon as it is written.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string& command = options.command[0];
    const std::vector<std::string> args(options.command.begin() + 1, options.command.end());
    k40host::lights::Command lights_command{};
    TlsCommand tls_command;
    MatterCommand matter_command;
    // Every command is checked before connecting, so bad usage exits 2 without touching the link;
    // short-circuiting runs parse_send only for "send".
    const bool command_valid =
        (command == "monitor" && args.empty()) || (command == "send" && parse_send(&options)) ||
        (command == "shell" && args.empty()) ||
        (command == "lights" && k40_host_lights_parse(args, &lights_command)) ||
        (command == "input" && args == std::vector<std::string>{"watch"}) ||
        (command == "wifi" && k40_host_wifi_parse(args)) ||
        (command == "ble" && k40_host_ble_parse(args)) ||
        (command == "tls" && k40_host_tls_parse(args, &tls_command)) ||
        (command == "backup" && k40_host_backup_parse(args)) ||
        (command == "matter" && k40_host_matter_parse(args, &matter_command));
    if (!command_valid) {
        std::fprintf(stderr, "k40-host: bad command\n");
        print_usage(stderr);
        return kExitUsage;
    }
    k40host::SocketPeer peer;
    std::string error;
    if (!peer.connect(options.link, &error)) {
        std::fprintf(stderr, "k40-host: %s\n", error.c_str());
        return kExitFailure;
    }
    // The shell returns before watch_stop_signals, so SIGINT and SIGTERM are not blocked for it.
    if (command == "shell") {
        return k40_host_shell(peer, options.timeout_ms);
    }
    const int signal_fd = watch_stop_signals(peer);
    int status;
    if (command == "lights") {
        status = k40_host_lights(peer, lights_command, options.timeout_ms);
    } else if (command == "wifi") {
        status = k40_host_wifi(peer, args, options.timeout_ms);
    } else if (command == "ble") {
        status = k40_host_ble(peer, args, options.timeout_ms);
    } else if (command == "tls") {
        status = k40_host_tls(peer, tls_command, options.timeout_ms);
    } else if (command == "matter") {
        status = k40_host_matter(peer, matter_command, options.timeout_ms);
    } else if (command == "backup") {
        status = k40_host_backup(peer, args, options.timeout_ms);
    } else if (command == "input") {
        status = k40_host_input_watch(peer, options.timeout_ms);
    } else {
        // Only monitor and send reach this branch.
        status = command == "monitor" ? monitor(peer, options) : send(peer, options);
    }
    if (signal_fd >= 0) {
        close(signal_fd);
    }
    return status;
}
