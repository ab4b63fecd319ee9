/*
 * Runs one Matter command against the device. plan_for turns the command into a Plan: an optional
 * request frame, a listening time, a predicate that can end the run early on a report, and whether
 * the time running out is a failure. On the first sync the request is sent and the listening timer
 * is armed. Every decoded report is printed and offered to the predicate. `timeout_ms` is both the
 * sync deadline and the answer wait for state and commission.
 */
#include "k40_host_matter.h"

#include <qrencode.h>

#include <cstdio>
#include <functional>
#include <optional>

namespace {

namespace matter = k40host::matter;

constexpr int kExitFailure = 1;
// Nanoseconds per millisecond; all schedule_in delays here are in nanoseconds.
constexpr uint64_t kMs = 1'000'000ULL;
// How long a command that expects no answer listens for the reports it causes. The chip takes a
// frame only once its receiver is armed after a handshake; this also covers that.
constexpr uint64_t kSwitchListenNs = 1000 * kMs;
// A reset removes the fabrics one by one on the device's Matter thread.
constexpr uint64_t kResetListenNs = 5000 * kMs;
// Blank modules added on each side of the code.
constexpr int kQuietZone = 2;

void print_matter_usage() {
    std::fprintf(stderr,
                 "k40-host: matter state|on|off|commission|reset|watch or matter startup "
                 "off|on|toggle|none\n");
}

// What a command sends, how long it listens afterwards and when it is done early.
struct Plan {
    // Absent for state and watch, which only listen.
    std::optional<matter::Frame> request;
    uint64_t listen_ns = 0;  // 0: until interrupted
    // Called for each report; true ends the command successfully.
    std::function<bool(const matter::Report&)> done;
    // Whether the listening time running out is a failure (the answer never came).
    bool answer_required = false;
    // Printed only when answer_required and the listening time runs out.
    const char* missing_answer = "";
};

// True only for a FabricCount report whose count equals `count`; reset waits for 0.
bool is_fabric_count(const matter::Report& report, uint8_t count) {
    const auto* fabrics = std::get_if<matter::FabricCount>(&report);
    return fabrics != nullptr && fabrics->count == count;
}

// The code as half-block characters, two module rows a line, light modules drawn (for a dark
// terminal), with a quiet zone around it.
void print_qr_code(const std::string& text) {
    // Version 0 lets libqrencode pick the smallest version that fits; medium error correction,
    // 8-bit mode, case-sensitive.
    QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (code == nullptr) {
        std::fprintf(stderr, "k40-host: cannot render the QR code\n");
        return;
    }
    // A 21-module code becomes 25 modules wide with the quiet zone.
    const int size = code->width + 2 * kQuietZone;
    // Converts padded coordinates back to code coordinates. Anything outside the code is light,
    // which forms the quiet zone. Bit 0 of each module byte marks it dark.
    auto dark = [&](int row, int column) {
        row -= kQuietZone;
        column -= kQuietZone;
        if (row < 0 || column < 0 || row >= code->width || column >= code->width)
            return false;
        return (code->data[row * code->width + column] & 1) != 0;
    };
    for (int row = 0; row < size; row += 2) {
        std::string line;
        for (int column = 0; column < size; ++column) {
            const bool top_light = !dark(row, column);
            // With an odd size the last line has no bottom row, which is drawn as unlit.
            const bool bottom_light = row + 1 < size && !dark(row + 1, column);
            line +=
                top_light ? (bottom_light ? "\u2588" : "\u2580") : (bottom_light ? "\u2584" : " ");
        }
        std::printf("%s\n", line.c_str());
    }
    QRcode_free(code);
}

Plan plan_for(const MatterCommand& command, uint64_t answer_ns) {
    Plan plan;
    switch (command.action) {
        case MatterAction::State:
            // Sends nothing and waits up to the timeout for a SwitchState report.
            plan.listen_ns = answer_ns;
            plan.done = [](const matter::Report& report) {
                return std::holds_alternative<matter::SwitchState>(report);
            };
            plan.answer_required = true;
            plan.missing_answer = "no state report from the device";
            break;
        case MatterAction::On:
        case MatterAction::Off:
            // On, off and startup have no predicate and no required answer. They always end by the
            // 1 s timer with status 0, printing whatever reports came.
            plan.request = matter::switch_state(command.action == MatterAction::On);
            plan.listen_ns = kSwitchListenNs;
            break;
        case MatterAction::Startup:
            plan.request = matter::startup_mode(command.startup_mode);
            plan.listen_ns = kSwitchListenNs;
            break;
        case MatterAction::Commission:
            plan.request = matter::commission();
            plan.listen_ns = answer_ns;
            plan.done = [](const matter::Report& report) {
                return std::holds_alternative<matter::PairingCodes>(report);
            };
            plan.answer_required = true;
            plan.missing_answer = "no pairing codes from the device";
            break;
        case MatterAction::Reset:
            plan.request = matter::reset();
            plan.listen_ns = kResetListenNs;
            // Ends early when the fabric count reaches 0. If the 5 s pass first, it still ends
            // with status 0.
            plan.done = [](const matter::Report& report) { return is_fabric_count(report, 0); };
            break;
        case MatterAction::Watch:
            // Watch keeps listen_ns at 0, so no timer is armed and only an interrupt or a lost
            // link ends it.
            break;
    }
    return plan;
}

void print_report(const matter::Report& report) {
    if (const auto* codes = std::get_if<matter::PairingCodes>(&report)) {
        std::printf("QR code payload: %s\nmanual pairing code: %s\n", codes->qr_code.c_str(),
                    codes->manual_code.c_str());
        // The QR code is drawn only when a payload came; both codes are printed as text
        // regardless.
        if (!codes->qr_code.empty())
            print_qr_code(codes->qr_code);
        return;
    }
    std::printf("%s\n", matter::describe(report).c_str());
}

void report_ignored(std::span<const uint8_t> payload) {
    // The first byte is shown as the frame type, or -1 for an empty payload.
    std::fprintf(stderr, "k40-host: ignored a Matter frame of %zu bytes, type %d\n", payload.size(),
                 payload.empty() ? -1 : payload[0]);
}

}  // namespace

bool k40_host_matter_parse(const std::vector<std::string>& args, MatterCommand* command) {
    struct Word {
        const char* name;
        MatterAction action;
    };
    static constexpr Word kWords[] = {
        {"state", MatterAction::State}, {"on", MatterAction::On},
        {"off", MatterAction::Off},     {"commission", MatterAction::Commission},
        {"reset", MatterAction::Reset}, {"watch", MatterAction::Watch},
    };
    // A startup with an unknown mode falls through to the usage message.
    if (args.size() == 2 && args[0] == "startup") {
        const auto mode = matter::parse_startup_mode(args[1]);
        if (mode) {
            command->action = MatterAction::Startup;
            command->startup_mode = *mode;
            return true;
        }
    } else if (args.size() == 1) {
        for (const Word& word : kWords) {
            if (args[0] == word.name) {
                command->action = word.action;
                return true;
            }
        }
    }
    print_matter_usage();
    return false;
}

int k40_host_matter(k40host::SocketPeer& peer, const MatterCommand& command, long timeout_ms) {
    // With timeout_ms 0, answer_ns is 0, so state and commission get listen_ns 0. No timer is
    // armed and they wait until their report arrives.
    const uint64_t timeout_ns = static_cast<uint64_t>(timeout_ms) * kMs;
    const Plan plan = plan_for(command, timeout_ns);
    k40host::Link& link = peer.link();
    bool started = false;
    int status = 0;
    link.set_channel_handler(matter::kMatterChannel, [&](std::span<const uint8_t> payload) {
        const auto report = matter::decode(payload);
        if (!report) {
            report_ignored(payload);
            return;
        }
        print_report(*report);
        // `done` is empty for on, off, startup and watch, so their reports only print.
        if (plan.done && plan.done(*report))
            peer.stop();
    });
    // Link state goes to standard error so that standard output holds only reports.
    link.set_sync_handler([&](bool in_sync) {
        if (command.action == MatterAction::Watch)
            std::fprintf(stderr, "link: %s\n", in_sync ? "in sync" : "out of sync");
        // The request and the listening timer are started on the first sync only.
        if (!in_sync || started)
            return;
        started = true;
        if (plan.request)
            link.send(matter::kMatterChannel, *plan.request);
        if (plan.listen_ns == 0)
            return;
        // Whichever comes first, this timer or `done`, stops the peer. A required answer that has
        // not arrived by then fails the run.
        peer.schedule_in(plan.listen_ns, [&] {
            if (plan.answer_required) {
                std::fprintf(stderr, "k40-host: %s\n", plan.missing_answer);
                status = kExitFailure;
            }
            peer.stop();
        });
    });
    if (timeout_ms > 0) {
        // Fails the run only if no sync has started the command before the deadline.
        peer.schedule_in(timeout_ns, [&] {
            if (!started) {
                std::fprintf(stderr, "k40-host: no sync with the chip\n");
                status = kExitFailure;
                peer.stop();
            }
        });
    }
    link.request_resync();
    if (!peer.run()) {
        std::fprintf(stderr, "k40-host: the connection was lost\n");
        return kExitFailure;
    }
    return status;
}
