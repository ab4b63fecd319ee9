/*
 * Runs one Bluetooth LE command on the device. It parses the words into a Command that holds the
 * encoded request and the source, command and service index its answer must carry. After the first
 * sync it sends the request and waits for the matching response, whose result flag becomes the
 * exit status. An empty request means watch mode. In that mode the channel handler prints status
 * notices and the central's writes, acknowledging each write, until the peer stops. parse runs
 * twice, once to validate in k40_host_ble_parse and again in k40_host_ble, which assumes it
 * succeeds.
 */
#include "k40_host_ble.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#include "k40host/ble.h"

namespace ble = k40host::ble;

namespace {

constexpr int kExitFailure = 1;
// Valid service indexes are 0 to 4; parse_index rejects anything at or above this.
constexpr uint16_t kServiceCount = 5;

struct Command {
    std::string verb;
    std::vector<uint8_t> request;  // empty for watch
    // source, command and service_index are what is_answer matches a response against.
    uint8_t source = 0;
    uint8_t command = 0;
    uint16_t service_index = 0;
};

// Decimal only, the whole text must be consumed, and the value must be below `limit`. With limit
// 5, "3" gives 3, while "5" and "3x" give nullopt. std::stoul turns "-1" into a huge value, which
// then fails the limit check.
std::optional<uint16_t> parse_index(const std::string& text, unsigned limit) {
    try {
        size_t used = 0;
        const unsigned long value = std::stoul(text, &used, 10);
        if (used != text.size() || value >= limit)
            return std::nullopt;
        return static_cast<uint16_t>(value);
    } catch (...) {
        // Catches std::stoul's exceptions for non-numeric or out-of-range text.
        return std::nullopt;
    }
}

// Hexadecimal text, or else the bytes of the file it names.
std::optional<std::vector<uint8_t>> service_data_from(const std::string& text) {
    // Hex is tried first, so an argument that parses as hex is never opened as a file.
    if (auto bytes = ble::parse_hex(text))
        return bytes;
    std::ifstream file(text, std::ios::binary);
    if (!file)
        return std::nullopt;
    // No size limit here; parse checks the size against the frame limit afterwards.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Always returns a value; the optional lets parse's branches return it directly.
std::optional<Command> system_command(const std::string& verb, ble::Command command,
                                      std::span<const uint8_t> data = {}) {
    Command out;
    out.verb = verb;
    out.source = static_cast<uint8_t>(ble::Source::System);
    out.command = static_cast<uint8_t>(command);
    out.request = ble::system_request(command, data);
    return out;
}

std::optional<Command> parse(const std::vector<std::string>& args) {
    if (args.empty())
        return std::nullopt;
    const std::string& verb = args[0];
    // Single-word verbs; any other single word, including a bare "service", is rejected.
    if (args.size() == 1) {
        if (verb == "init")
            return system_command(verb, ble::Command::Init);
        if (verb == "enable")
            return system_command(verb, ble::Command::Enable);
        if (verb == "disable")
            return system_command(verb, ble::Command::Disable);
        if (verb == "status")
            return system_command(verb, ble::Command::GetStatus);
        if (verb == "forget")
            return system_command(verb, ble::Command::ForgetPairing);
        // An empty request is what marks watch mode in k40_host_ble.
        if (verb == "watch")
            return Command{verb, {}, 0, 0, 0};
        return std::nullopt;
    }
    if (verb == "name" && args.size() == 2) {
        // With its terminator; the frame must stay shorter than 500 bytes.
        std::vector<uint8_t> name(args[1].begin(), args[1].end());
        // For example, "lamp" becomes 5 bytes, and kHeaderSize + 5 must stay below kFrameLimit.
        name.push_back(0);
        if (ble::kHeaderSize + name.size() >= ble::kFrameLimit)
            return std::nullopt;
        return system_command(verb, ble::Command::SetDeviceName, name);
    }
    // "service" needs at least a sub-verb, an index and one more argument.
    if (verb != "service" || args.size() < 4)
        return std::nullopt;
    const auto index = parse_index(args[2], kServiceCount);
    if (!index)
        return std::nullopt;
    Command out;
    // Used as the label of the printed answer, e.g. "service update".
    out.verb = "service " + args[1];
    out.source = static_cast<uint8_t>(ble::Source::Service);
    out.service_index = *index;
    std::optional<std::vector<uint8_t>> data;
    // An unknown sub-verb or a wrong argument count leaves `data` empty, and the check below
    // rejects it.
    if (args[1] == "init" && args.size() == 4) {
        data = service_data_from(args[3]);
        out.command = static_cast<uint8_t>(ble::ServiceCommand::Init);
    } else if (args[1] == "update" && args.size() == 5) {
        // The characteristic number must fit in a byte (0 to 255), and its value may be at most
        // 255 bytes.
        const auto ch = parse_index(args[3], 256);
        const auto value = ble::parse_hex(args[4]);
        if (!ch || !value || value->size() > 255)
            return std::nullopt;
        data = ble::service_data({{static_cast<uint8_t>(*ch), *value}});
        out.command = static_cast<uint8_t>(ble::ServiceCommand::Update);
    }
    // The same frame-size rule as for names, applied to the encoded service data.
    if (!data || ble::kHeaderSize + data->size() >= ble::kFrameLimit)
        return std::nullopt;
    out.request =
        ble::service_request(*index, static_cast<ble::ServiceCommand>(out.command), *data);
    return out;
}

void print_status(const char* what, const ble::Status& status) {
    // A pairing value of 2 prints "paired", 1 prints "not paired", and anything else prints
    // "pairing unknown"; ", central ADDRESS" is added only when an address is present.
    std::printf("%s: %s, %s%s%s\n", what, ble::state_name(status.state),
                status.pairing == 2   ? "paired"
                : status.pairing == 1 ? "not paired"
                                      : "pairing unknown",
                status.address.empty() ? "" : ", central ", status.address.c_str());
}

bool is_answer(const Command& command, const ble::Frame& frame) {
    // It must be a response with the same source and command; the service index is compared only
    // for service commands.
    return frame.frame_type == static_cast<uint8_t>(ble::FrameType::Response) &&
           frame.source == command.source && frame.command == command.command &&
           (command.source != static_cast<uint8_t>(ble::Source::Service) ||
            frame.service_index == command.service_index);
}

void print_answer(const Command& command, const ble::Frame& frame) {
    // System status answers are decoded and printed as status. If decoding fails, the generic line
    // below is printed instead.
    if (frame.command == static_cast<uint8_t>(ble::Command::GetStatus) &&
        frame.source == static_cast<uint8_t>(ble::Source::System)) {
        if (const auto status = ble::parse_status(frame.data)) {
            print_status("status", *status);
            return;
        }
    }
    // The answer's data is shown as text only for service answers.
    const std::string text(frame.data.begin(), frame.data.end());
    const bool service = frame.source == static_cast<uint8_t>(ble::Source::Service);
    std::printf("%s: %s%s%s\n", command.verb.c_str(), frame.result ? "ok" : "failed",
                service && !text.empty() ? ", " : "", service ? text.c_str() : "");
}

// Connection notices and the central's writes; each write is acknowledged.
void watch(k40host::Link& link, const ble::Frame& frame) {
    // Only requests from the device are handled; responses arriving during watch are ignored.
    const bool request = frame.frame_type == static_cast<uint8_t>(ble::FrameType::Request);
    if (!request)
        return;
    if (frame.source == static_cast<uint8_t>(ble::Source::System) &&
        frame.command == static_cast<uint8_t>(ble::Command::SetStatus)) {
        if (const auto status = ble::parse_status(frame.data))
            print_status("notice", *status);
        return;
    }
    // Only service Update frames carry the central's writes; other requests are dropped silently.
    if (frame.source != static_cast<uint8_t>(ble::Source::Service) ||
        frame.command != static_cast<uint8_t>(ble::ServiceCommand::Update)) {
        return;
    }
    const auto entries = ble::parse_service_data(frame.data);
    if (!entries)
        return;
    // Every entry in one frame is printed and acknowledged separately, by service index and
    // characteristic.
    for (const ble::Entry& entry : *entries) {
        std::printf("write: service %u characteristic %u: %s\n", frame.service_index, entry.first,
                    ble::to_hex(entry.second).c_str());
        link.send(ble::kBleChannel,
                  ble::write_acknowledgement(frame.service_index, 1, entry.first));
    }
    // Flushed because watch runs until interrupted and stdout may be a pipe.
    std::fflush(stdout);
}

}  // namespace

bool k40_host_ble_parse(const std::vector<std::string>& args) {
    // The parsed command is discarded here; k40_host_ble parses the same words again.
    if (parse(args))
        return true;
    std::fprintf(stderr,
                 "k40-host: ble takes init, enable, disable, status, forget, name NEW, "
                 "service init INDEX FILE|HEX, service update INDEX CHAR HEX or watch "
                 "(INDEX 0 to 4)\n");
    return false;
}

int k40_host_ble(k40host::SocketPeer& peer, const std::vector<std::string>& args,
                 long sync_timeout_ms) {
    // Dereferenced unchecked, so `args` must have passed k40_host_ble_parse.
    const Command command = *parse(args);
    k40host::Link& link = peer.link();
    // Stays 0 in watch mode, so watch returns 0 unless the sync times out or the connection drops.
    int status = 0;
    bool synced = false;
    bool timed_out = false;
    link.set_channel_handler(ble::kBleChannel, [&](std::span<const uint8_t> payload) {
        const auto frame = ble::parse_frame(payload);
        if (!frame)
            return;
        if (command.request.empty())
            return watch(link, *frame);
        // Frames that do not match are skipped. After sync, the only end is a matching answer or a
        // lost connection.
        if (!is_answer(command, *frame))
            return;
        print_answer(command, *frame);
        // The first matching answer decides the exit status and ends the run.
        status = frame->result ? 0 : kExitFailure;
        peer.stop();
    });
    link.set_sync_handler([&](bool in_sync) {
        // The request goes out on the first sync only, even if the link resyncs later.
        if (in_sync && !synced) {
            synced = true;
            if (!command.request.empty()) {
                link.send(ble::kBleChannel, command.request);
            } else {
                std::printf("watch: connection notices and writes (until interrupted)\n");
                std::fflush(stdout);
            }
        }
    });
    if (sync_timeout_ms > 0) {
        // Milliseconds times 1'000'000 gives the nanoseconds schedule_in takes. Only a missing
        // sync counts, not a missing answer.
        peer.schedule_in(static_cast<uint64_t>(sync_timeout_ms) * 1'000'000ULL, [&] {
            if (!synced) {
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
    // A timeout overrides `status`, which is still 0 then.
    return timed_out ? kExitFailure : status;
}
