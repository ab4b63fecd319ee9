#pragma once
// The host's side of the shell channel (intercom channel 4): every message is one link frame,
// a status byte (bits 7..6 the type, bits 5..0 the payload length) and up to 63 payload bytes.
//
//   Spawn (0x00)        host to chip: start a shell
//   Data (0x80 + n)     both ways: n bytes typed by the user, or n bytes of shell output
//   Disconnect (0x40)   host to chip: the user left; chip to host: the shell ended
//
// Runs on the link's thread of control, like the link itself.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "k40host/link.h"

namespace k40host {

inline constexpr uint8_t kCliChannel = 4;
inline constexpr size_t kCliPayloadMax = 63;

enum class CliMessageType : uint8_t { Spawn = 0, Disconnect = 1, Data = 2, Reserved = 3 };

inline constexpr uint8_t cli_status(CliMessageType type, size_t length) {
    return static_cast<uint8_t>(static_cast<uint8_t>(type) << 6 | (length & 0x3F));
}

class CliClient {
public:
    using OutputHandler = std::function<void(std::span<const uint8_t> output)>;
    using DisconnectHandler = std::function<void()>;

    // Takes over the link's channel-4 handler.
    explicit CliClient(Link& link);
    ~CliClient();
    CliClient(const CliClient&) = delete;
    CliClient& operator=(const CliClient&) = delete;

    void spawn();
    void disconnect();
    // Sends `input` as Data messages of at most 63 bytes each (nothing for empty input).
    void send_input(std::span<const uint8_t> input);
    void send_input(std::string_view input);

    // The shell's output, in order, as it arrives.
    void set_output_handler(OutputHandler handler) { on_output_ = std::move(handler); }
    // The chip ended the shell.
    void set_disconnect_handler(DisconnectHandler handler) { on_disconnect_ = std::move(handler); }

    // Frames on channel 4 that are not a well-formed message from the chip.
    uint64_t malformed_messages() const { return malformed_; }

private:
    Link& link_;
    OutputHandler on_output_;
    DisconnectHandler on_disconnect_;
    uint64_t malformed_ = 0;

    void on_frame(std::span<const uint8_t> payload);
};

}  // namespace k40host
