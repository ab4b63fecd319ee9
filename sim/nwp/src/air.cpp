/*
 * Links the NWP model's Wi-Fi station to "the air", which can be an optional Linux TAP interface
 * read by the world's poll loop, a test peer's callback, or an in-memory capture list. Frames the
 * station sends go through air_transmit to each of those that is active. Frames read from the TAP
 * or injected by the peer enter the station through nwp_air_receive. All state lives in one
 * file-local Air record, and air_open closes any earlier TAP first, so reopening replaces it.
 */
#include "sim/nwp/air.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "sim/nwp/nwp.h"
#include "sim/nwp/nwp_internal.h"
#include "sim/world.h"

namespace simnwp {
namespace {

constexpr size_t kTapReadMax = 4096;
constexpr size_t kCaptureMax = 4096;  // frames kept for the test peer

// tap_fd of -1 means no TAP is open, and a null sink means no peer is attached; captured only
// grows while capturing is set, and only up to kCaptureMax frames.
struct Air {
    int tap_fd = -1;
    AirSink sink = nullptr;
    void* sink_context = nullptr;
    bool capturing = false;
    std::vector<std::vector<uint8_t>> captured;
};
Air air;

// The descriptor was opened with O_NONBLOCK, so the loop drains every queued frame and ends when
// read reports EAGAIN or returns 0. Each read yields one frame, and a frame longer than
// kTapReadMax is cut short.
void on_tap_readable(int fd, uint32_t, void*) {
    static uint8_t frame[kTapReadMax];  // the world may run on a small task stack
    for (;;) {
        const ssize_t got = read(fd, frame, sizeof frame);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        nwp_air_receive(frame, static_cast<size_t>(got));
    }
}

// The datagram socket serves only as a handle for the interface ioctls. IFF_UP is set only when
// the flags show the interface down, so an interface that is already up needs no SIOCSIFFLAGS
// call. The error text uses errno from whichever call failed, socket() included.
bool bring_up(const char* name, std::string* error) {
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    // Copying at most IFNAMSIZ - 1 bytes into the zeroed request keeps the name terminated.
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    bool ok = sock >= 0 && ioctl(sock, SIOCGIFFLAGS, &request) == 0;
    if (ok && (request.ifr_flags & IFF_UP) == 0) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        ok = ioctl(sock, SIOCSIFFLAGS, &request) == 0;
    }
    if (!ok)
        *error = std::string("cannot bring up ") + name + ": " + std::strerror(errno);
    if (sock >= 0)
        close(sock);
    return ok;
}

bool open_tap(const std::string& name, std::string* error) {
    // ifr_name holds IFNAMSIZ bytes including its terminator, so names of 16 or more characters
    // are rejected here rather than silently cut.
    if (name.empty() || name.size() >= IFNAMSIZ) {
        *error = "--air tap:NAME takes an interface name of 1 to 15 characters";
        return false;
    }
    const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = std::string("cannot open /dev/net/tun: ") + std::strerror(errno);
        return false;
    }
    ifreq request{};
    // IFF_NO_PI drops the packet-information prefix, so each read and write carries a bare
    // Ethernet frame.
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &request) != 0) {
        *error = "cannot attach TAP interface " + name + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    if (!bring_up(name.c_str(), error)) {
        close(fd);
        return false;
    }
    air.tap_fd = fd;
    // The descriptor is registered with the poll loop only after every set-up step has succeeded;
    // air_close removes it again.
    sim_world_poll_add(fd, EPOLLIN, on_tap_readable, nullptr);
    return true;
}

}  // namespace

bool air_open(const std::string& spec, std::string* error) {
    air_close();
    if (spec == "none")
        return true;
    // rfind with position 0 is a prefix test: "tap:br0" opens interface "br0", and "tap:" alone
    // fails in open_tap's empty-name check.
    if (spec.rfind("tap:", 0) == 0)
        return open_tap(spec.substr(4), error);
    *error = "--air takes none or tap:NAME";
    return false;
}

void air_close() {
    if (air.tap_fd >= 0) {
        sim_world_poll_remove(air.tap_fd);
        close(air.tap_fd);
        air.tap_fd = -1;
    }
}

void air_peer_attach(AirSink sink, void* context) {
    air.sink = sink;
    air.sink_context = context;
}

void air_peer_detach() {
    air_peer_attach(nullptr, nullptr);
}

// Injected frames take the same path as frames read from the TAP.
bool air_peer_inject(const uint8_t* frame, size_t length) {
    return nwp_air_receive(frame, length);
}

// The list is cleared on both start and stop, so a capture holds only frames sent since the last
// call.
void air_capture(bool on) {
    air.capturing = on;
    air.captured.clear();
}

std::vector<std::vector<uint8_t>> air_capture_take() {
    // The peer gets the frames so far and capture goes on with an empty list.
    return std::exchange(air.captured, {});
}

void air_transmit(const uint8_t* frame, size_t length) {
    if (air.tap_fd >= 0) {
        // A full interface queue drops the frame, as a congested radio would.
        while (write(air.tap_fd, frame, length) < 0 && errno == EINTR) {
        }
    }
    if (air.sink != nullptr)
        air.sink(frame, length, air.sink_context);
    // At kCaptureMax frames, further frames are not kept until air_capture_take empties the list.
    if (air.capturing && air.captured.size() < kCaptureMax) {
        air.captured.emplace_back(frame, frame + length);
    }
}

}  // namespace simnwp
