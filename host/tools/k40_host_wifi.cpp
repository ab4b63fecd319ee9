/*
 * Runs one wifi command against the device over the link's wifi control channel and, for bridge,
 * joins a local TAP interface to the data channel. parse turns the words into a Command;
 * k40_host_wifi builds the matching request, sends it at the first sync, and prints the response
 * whose type matches the request's first byte before stopping. Info reports are printed only for
 * status, which sends nothing and runs until interrupted. For bridge, the Init response gives the
 * station MAC, open_tap creates the interface with it, and a Bridge then moves frames between the
 * TAP descriptor and the data channel until the loop ends.
 */
#include "k40_host_wifi.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "k40host/wifi.h"

namespace wifi = k40host::wifi;

namespace {

constexpr int kExitFailure = 1;
// Largest payload of one link frame; open_tap sets the TAP MTU to 1019 - 14 = 1005 so each
// outgoing host frame fits in one.
constexpr size_t kLinkPayloadMax = 1019;
constexpr size_t kEthernetFrameMax = 1514;
constexpr size_t kEthernetHeaderSize = 14;
// Ethernet minimum frame size; ipv4_frame_size raises any shorter IPv4 frame to it, so a padded
// short frame counts as complete.
constexpr size_t kEthernetMinFrame = 60;
constexpr uint16_t kEtherTypeIpv4 = 0x0800;
// The device splits a frame longer than one link frame into consecutive link frames. An IPv4
// frame's own length tells whether more is to come, and it is held for the rest up to the longer
// wait (the device sends the rest at once; the wait covers the simulator's pauses); a full link
// frame of another kind is held for a possible continuation up to the shorter one.
constexpr uint64_t kIpv4ContinuationWaitNs = 100'000'000;
// Either wait starts only when a link frame arrives full, and the next piece cancels it first.
constexpr uint64_t kContinuationWaitNs = 5'000'000;

struct Command {
    std::string verb;
    std::string ssid;
    std::string passphrase;
    std::optional<uint8_t> security;
    std::string tap;
};

// scan, disconnect and status take no further words; bridge takes exactly one TAP name shorter
// than IFNAMSIZ, so it fits with its terminating null; connect takes an SSID, an optional
// passphrase and --security MODE anywhere after the verb. Any other shape gives nullopt.
std::optional<Command> parse(const std::vector<std::string>& args) {
    if (args.empty())
        return std::nullopt;
    Command command;
    command.verb = args[0];
    if ((command.verb == "scan" || command.verb == "disconnect" || command.verb == "status") &&
        args.size() == 1)
        return command;
    if (command.verb == "bridge" && args.size() == 2) {
        command.tap = args[1];
        return command.tap.size() < IFNAMSIZ ? std::optional(command) : std::nullopt;
    }
    if (command.verb != "connect")
        return std::nullopt;
    std::vector<std::string> positional;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--security") {
            // A missing mode, or one parse_security does not accept, refuses the whole command.
            if (i + 1 == args.size() || !(command.security = wifi::parse_security(args[++i])))
                return std::nullopt;
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.empty() || positional.size() > 2)
        return std::nullopt;
    command.ssid = positional[0];
    if (positional.size() == 2)
        command.passphrase = positional[1];
    // Without --security the mode follows the passphrase: none gives Open, any gives Wpa2.
    if (!command.security)
        command.security = static_cast<uint8_t>(command.passphrase.empty() ? wifi::Security::Open
                                                                           : wifi::Security::Wpa2);
    return command;
}

void print_scan(const wifi::Response& response) {
    std::printf("scan: %s, %u networks\n", wifi::status_name(response.status), response.count);
    for (const wifi::ScanEntry& entry : response.entries) {
        // A minus sign is printed before the unsigned RSSI, so a value of 60 shows as -60 dBm.
        std::printf("  %-32s  %-15s  -%u dBm\n", entry.ssid.c_str(),
                    wifi::security_name(entry.security), entry.rssi);
    }
}

void print_report(const wifi::Response& response) {
    const wifi::LinkReport& report = response.report;
    // Only a connected report prints BSSID, channel and RSSI; other states print just the state
    // name.
    if (report.state == static_cast<uint8_t>(wifi::LinkState::Connected)) {
        std::printf("link: %s bssid %s channel %u rssi %d dBm (%s)\n",
                    wifi::link_state_name(report.state), wifi::format_mac(report.bssid).c_str(),
                    report.channel, report.rssi, wifi::status_name(response.status));
    } else {
        std::printf("link: %s\n", wifi::link_state_name(report.state));
    }
}

// The device is the station's IPv6 node and the channel carries only IPv4 and ARP: IPv6 from
// the host's stack would go to the air under the device's MAC (and its link-local address).
void disable_ipv6(const std::string& name) {
    const std::string path = "/proc/sys/net/ipv6/conf/" + name + "/disable_ipv6";
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    // No such file means the kernel has no IPv6 for it, which is not an error; any other failure
    // is printed and setup goes on.
    if (fd < 0 && errno == ENOENT)
        return;  // a kernel without IPv6
    const bool ok = fd >= 0 && write(fd, "1", 1) == 1;
    if (!ok)
        std::perror(("k40-host: " + path).c_str());
    if (fd >= 0)
        close(fd);
}

int open_tap(const std::string& name, const std::array<uint8_t, 6>& mac) {
    const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::perror("k40-host: /dev/net/tun");
        return -1;
    }
    ifreq request{};
    // IFF_NO_PI makes each read and write carry a bare Ethernet frame with no packet-info prefix.
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    // Copying at most IFNAMSIZ - 1 bytes into the zeroed request leaves the name null-terminated.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &request) < 0) {
        std::perror("k40-host: TUNSETIFF");
        close(fd);
        return -1;
    }
    // Both IP stacks share the station's MAC address: the NWP takes only frames to it.
    const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq address{};
    std::strncpy(address.ifr_name, name.c_str(), IFNAMSIZ - 1);
    address.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    std::memcpy(address.ifr_hwaddr.sa_data, mac.data(), mac.size());
    // One link frame carries one host frame: Linux fragments longer IP packets.
    ifreq mtu{};
    std::strncpy(mtu.ifr_name, name.c_str(), IFNAMSIZ - 1);
    mtu.ifr_mtu = static_cast<int>(kLinkPayloadMax - kEthernetHeaderSize);
    ifreq flags{};
    std::strncpy(flags.ifr_name, name.c_str(), IFNAMSIZ - 1);
    // Done before the interface is brought up below.
    disable_ipv6(name);
    // The steps run in order and stop at the first failure: hardware address, MTU, then the
    // current flags are read so that adding IFF_UP keeps the others.
    const bool ok = control >= 0 && ioctl(control, SIOCSIFHWADDR, &address) == 0 &&
                    ioctl(control, SIOCSIFMTU, &mtu) == 0 &&
                    ioctl(control, SIOCGIFFLAGS, &flags) == 0 &&
                    (flags.ifr_flags |= IFF_UP, ioctl(control, SIOCSIFFLAGS, &flags) == 0);
    if (!ok)
        std::perror("k40-host: setting up the TAP interface");
    if (control >= 0)
        close(control);
    // Every failure closes the TAP descriptor and returns -1, the single failure value the caller
    // checks.
    if (!ok) {
        close(fd);
        return -1;
    }
    return fd;
}

// Moves Ethernet frames between the TAP descriptor and the link's data channel, rejoining device
// frames split over several link frames and counting frames it cannot pass on.
class Bridge {
public:
    Bridge(k40host::SocketPeer& peer, int tap_fd) : peer_(peer), tap_fd_(tap_fd) {}

    // Runs when the TAP descriptor is readable and reads until the non-blocking descriptor has
    // nothing more; each read gives one frame, and one larger than a link payload is counted and
    // dropped, not split.
    void from_tap() {
        uint8_t frame[kEthernetFrameMax + 64];
        for (;;) {
            const ssize_t size = read(tap_fd_, frame, sizeof frame);
            if (size <= 0)
                return;
            // One link frame carries one host frame.
            if (static_cast<size_t>(size) > kLinkPayloadMax) {
                ++dropped_;
                continue;
            }
            peer_.link().send(wifi::kWifiDataChannel,
                              std::span<const uint8_t>(frame, static_cast<size_t>(size)));
        }
    }

    // A full 1019-byte piece may be followed by the rest of the same frame, so it is held under a
    // timer; a shorter piece ends the frame and it is written at once. Example: an IPv4 total
    // length of 1400 gives a 1414-byte frame; the first 1019 bytes arrive, 1019 < 1414 so it waits
    // up to 100 ms, and the next 395 bytes, being short, flush all 1414.
    void from_device(std::span<const uint8_t> payload) {
        // Cancelling here keeps the held bytes from being flushed alone once their continuation
        // has arrived.
        if (pending_timer_ != 0) {
            peer_.cancel(pending_timer_);
            pending_timer_ = 0;
        }
        pending_.insert(pending_.end(), payload.begin(), payload.end());
        if (payload.size() == kLinkPayloadMax && continues()) {
            const uint64_t wait =
                ipv4_frame_size() != 0 ? kIpv4ContinuationWaitNs : kContinuationWaitNs;
            pending_timer_ = peer_.schedule_in(wait, [this] {
                pending_timer_ = 0;
                flush();
            });
            return;
        }
        flush();
    }

    size_t dropped() const { return dropped_; }

private:
    k40host::SocketPeer& peer_;
    int tap_fd_;
    std::vector<uint8_t> pending_;
    k40host::Scheduler::TimerId pending_timer_ = 0;
    size_t dropped_ = 0;

    // Whether the frame in `pending_`, which ends with a full link frame, goes on in the next.
    bool continues() const {
        // A frame already at the Ethernet maximum cannot grow, so it is never held.
        if (pending_.size() >= kEthernetFrameMax)
            return false;
        const size_t announced = ipv4_frame_size();
        // With no IPv4 length to go by, a full frame is held for the short wait; an IPv4 frame is
        // held only while shorter than announced, so a total length of 1005 gives 1019 and a full
        // first piece ends it.
        return announced == 0 || pending_.size() < announced;
    }

    // The size of the IPv4 frame in `pending_` by its header's total length; 0 for other frames.
    size_t ipv4_frame_size() const {
        constexpr size_t kTotalLengthOffset = kEthernetHeaderSize + 2;
        // Bytes 12 and 13 are the EtherType in network order; pending_ holds at least one full
        // link frame whenever this runs, so the indexes are in range.
        const uint16_t ether_type = static_cast<uint16_t>(pending_[12] << 8 | pending_[13]);
        if (ether_type != kEtherTypeIpv4)
            return 0;
        // The IPv4 total length lies two bytes into the IP header, big-endian; the Ethernet header
        // is added, and the 60-byte floor keeps a padded short frame from looking incomplete.
        const size_t total_length = static_cast<size_t>(pending_[kTotalLengthOffset] << 8 |
                                                        pending_[kTotalLengthOffset + 1]);
        return std::max(kEthernetMinFrame, kEthernetHeaderSize + total_length);
    }

    void flush() {
        // A failed write counts as a dropped frame; the buffer is emptied either way so the next
        // piece starts a new frame.
        if (!pending_.empty() && write(tap_fd_, pending_.data(), pending_.size()) < 0)
            ++dropped_;
        pending_.clear();
    }
};

}  // namespace

// Checks the words before the link is used, so k40_host_wifi can take parse's result without
// testing it.
bool k40_host_wifi_parse(const std::vector<std::string>& args) {
    if (parse(args))
        return true;
    std::fprintf(stderr,
                 "k40-host: wifi takes scan, connect SSID [PASSPHRASE] [--security MODE], "
                 "disconnect, status or bridge TAP\n");
    return false;
}

int k40_host_wifi(k40host::SocketPeer& peer, const std::vector<std::string>& args,
                  long sync_timeout_ms) {
    // Dereferenced unchecked: the caller must first have had k40_host_wifi_parse accept the same
    // args.
    const Command command = *parse(args);
    k40host::Link& link = peer.link();
    int status = 0;
    bool synced = false;
    bool timed_out = false;
    // bridge and tap_fd live in this frame and are captured by reference in handlers, which run
    // only inside peer.run below.
    std::optional<Bridge> bridge;
    int tap_fd = -1;

    // status leaves request empty: it sends nothing and only listens for Info reports.
    std::optional<wifi::Request> request;
    if (command.verb == "scan")
        request = wifi::scan_request();
    else if (command.verb == "disconnect")
        request = wifi::disconnect_request();
    else if (command.verb == "connect")
        request = wifi::connect_request(command.ssid, command.passphrase, *command.security);
    else if (command.verb == "bridge")
        request = wifi::init_request();

    link.set_channel_handler(wifi::kWifiChannel, [&](std::span<const uint8_t> payload) {
        const auto response = wifi::parse_response(payload);
        if (!response)
            return;
        const auto type = static_cast<wifi::RequestType>(response->type);
        if (type == wifi::RequestType::Info) {
            if (command.verb == "status")
                print_report(*response);
            return;
        }
        // Responses whose type differs from the request's first byte, which holds its type, are
        // ignored, as is everything when no request was sent.
        if (!request || response->type != (*request)[0])
            return;
        if (type == wifi::RequestType::Init) {
            std::printf("bridge: station MAC %s\n", wifi::format_mac(response->hw_address).c_str());
            // A TAP setup failure ends the command with failure; on success there is no stop, so
            // the bridge runs until the loop ends another way.
            tap_fd = open_tap(command.tap, response->hw_address);
            if (tap_fd < 0) {
                status = kExitFailure;
                peer.stop();
                return;
            }
            bridge.emplace(peer, tap_fd);
            peer.watch(tap_fd, [&] { bridge->from_tap(); });
            link.set_channel_handler(wifi::kWifiDataChannel, [&](std::span<const uint8_t> frame) {
                bridge->from_device(frame);
            });
            std::printf("bridge: %s <-> channel 2 (until interrupted)\n", command.tap.c_str());
            return;
        }
        if (type == wifi::RequestType::Scan)
            print_scan(*response);
        else
            std::printf("%s: %s\n", command.verb.c_str(), wifi::status_name(response->status));
        // Any status other than Ok makes the exit status a failure, after the response has been
        // printed.
        if (response->status != static_cast<uint8_t>(wifi::Status::Ok))
            status = kExitFailure;
        peer.stop();
    });
    link.set_sync_handler([&](bool in_sync) {
        // Only the first sync sends the request; a later resync does not repeat it.
        if (in_sync && !synced) {
            synced = true;
            if (request)
                link.send(wifi::kWifiChannel, *request);
            if (command.verb == "status")
                std::printf("link: waiting for reports (until interrupted)\n");
        }
    });
    if (sync_timeout_ms > 0) {
        // Acts only when no sync has come in time, so a long status or bridge run is not cut short
        // after syncing.
        peer.schedule_in(static_cast<uint64_t>(sync_timeout_ms) * 1'000'000ULL, [&] {
            if (!synced) {
                std::fprintf(stderr, "k40-host: no sync with the chip\n");
                timed_out = true;
                peer.stop();
            }
        });
    }
    link.request_resync();
    const bool stopped = peer.run();
    // Closed here after the loop, since Bridge only uses the descriptor.
    if (tap_fd >= 0)
        close(tap_fd);
    if (bridge && bridge->dropped() > 0)
        std::printf("bridge: %zu frames dropped\n", bridge->dropped());
    if (!stopped) {
        std::fprintf(stderr, "k40-host: the connection was lost\n");
        return kExitFailure;
    }
    // A lost connection is reported first; after it, a sync timeout outranks the command's own
    // status.
    return timed_out ? kExitFailure : status;
}
