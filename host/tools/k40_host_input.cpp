/*
 * Prints each payload on the input channel as one decoded event line on stdout and logs every sync
 * change on stderr. It runs until peer.run() returns. A timer fails the run if the link's
 * statistics show no successful sync by the deadline.
 */
#include "k40_host_input.h"

#include <cstdio>

#include "k40host/input.h"

namespace {

constexpr int kExitFailure = 1;

void print_event(std::span<const uint8_t> payload) {
    const auto event = k40host::input::decode(payload);
    if (event) {
        std::printf("%s\n", k40host::input::describe(*event).c_str());
    } else {
        // Undecodable payloads go to stderr with their size, so stdout keeps only events.
        std::fprintf(stderr, "k40-host: unknown input event of %zu bytes\n", payload.size());
    }
}

}  // namespace

int k40_host_input_watch(k40host::SocketPeer& peer, long sync_timeout_ms) {
    k40host::Link& link = peer.link();
    bool timed_out = false;
    link.set_channel_handler(k40host::input::kInputChannel, print_event);
    // Link state goes to standard error so that standard output holds only events.
    link.set_sync_handler([](bool in_sync) {
        std::fprintf(stderr, "link: %s\n", in_sync ? "in sync" : "out of sync");
    });
    if (sync_timeout_ms > 0) {
        peer.schedule_in(static_cast<uint64_t>(sync_timeout_ms) * 1'000'000ULL, [&] {
            // The link's success counter stands in for a local flag, since this tool's sync
            // handler only logs.
            if (link.stats().syncs_succeeded == 0) {
                std::fprintf(stderr, "k40-host: no sync with the chip\n");
                timed_out = true;
                peer.stop();
            }
        });
    }
    link.request_resync();
    if (!peer.run()) {
        std::fprintf(stderr, "link: disconnected\n");
        return kExitFailure;
    }
    // peer.run() returning true means a stop; without a timeout that is exit status 0.
    return timed_out ? kExitFailure : 0;
}
