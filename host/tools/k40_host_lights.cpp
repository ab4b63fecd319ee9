#include "k40_host_lights.h"

#include <cstdio>

namespace {

constexpr int kExitFailure = 1;
// Unplugging drops whatever the wire still holds for the chip, and the chip takes a frame only
// once its receiver is armed, up to its 100 ms settling time after a handshake (by its clock,
// which may lag ours). So stay connected a while after the frame has left our transmitter.
constexpr uint64_t kLingerNs = 250'000'000;

}  // namespace

bool k40_host_lights_parse(const std::vector<std::string>& args,
                           k40host::lights::Command* command) {
    namespace lights = k40host::lights;
    if (args.size() >= 2 && args.size() <= 3 && args[0] == "preset") {
        const auto preset = lights::parse_preset(args[1]);
        // The colour may be left out where the light ignores it.
        const auto colour = args.size() == 3 ? lights::parse_colour(args[2])
                                             : std::optional<lights::Colour>(lights::Colour{});
        const bool colour_needed =
            preset != lights::Preset::Off && preset != lights::Preset::RainbowGradient;
        if (!preset || !colour || (args.size() == 2 && colour_needed)) {
            std::fprintf(stderr,
                         "k40-host: lights preset takes off, static, fade, rainbow or blink and a "
                         "colour (a name or RRGGBB)\n");
            return false;
        }
        *command = lights::run_preset(*preset, *colour);
        return true;
    }
    if (args.size() == 2 && args[0] == "brightness") {
        const auto brightness = lights::parse_brightness(args[1]);
        if (!brightness) {
            std::fprintf(stderr, "k40-host: lights brightness takes a number from 0 to 1\n");
            return false;
        }
        *command = lights::set_brightness(*brightness);
        return true;
    }
    return false;
}

int k40_host_lights(k40host::SocketPeer& peer, const k40host::lights::Command& command,
                    long sync_timeout_ms) {
    k40host::Link& link = peer.link();
    bool queued = false;
    bool timed_out = false;
    link.set_sync_handler([&](bool in_sync) {
        if (in_sync && !queued) {
            queued = true;
            link.send(k40host::lights::kLightsChannel, command);
        }
    });
    link.set_idle_handler([&] {
        peer.schedule_in(kLingerNs, [&] {
            std::printf("lights: command sent\n");
            peer.stop();
        });
    });
    if (sync_timeout_ms > 0) {
        peer.schedule_in(static_cast<uint64_t>(sync_timeout_ms) * 1'000'000ULL, [&] {
            if (!queued) {
                std::fprintf(stderr, "k40-host: no sync with the chip\n");
                timed_out = true;
                peer.stop();
            }
        });
    }
    link.request_resync();
    if (!peer.run()) {
        std::fprintf(stderr, "k40-host: the connection was lost\n");
        return kExitFailure;
    }
    return timed_out ? kExitFailure : 0;
}
