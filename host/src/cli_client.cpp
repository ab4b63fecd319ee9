/*
 * Carries a command-line session over the link's CLI channel. Input is cut into Data messages,
 * Spawn and Disconnect are sent as bare status bytes, and received messages are checked before
 * they reach the output or disconnect callbacks.
 */
#include "k40host/cli_client.h"

#include <algorithm>

namespace k40host {

CliClient::CliClient(Link& link) : link_(link) {
    link_.set_channel_handler(kCliChannel,
                              [this](std::span<const uint8_t> payload) { on_frame(payload); });
}

CliClient::~CliClient() {
    link_.set_channel_handler(kCliChannel, {});
}

void CliClient::spawn() {
    const uint8_t status = cli_status(CliMessageType::Spawn, 0);
    link_.send(kCliChannel, {&status, 1});
}

void CliClient::disconnect() {
    const uint8_t status = cli_status(CliMessageType::Disconnect, 0);
    link_.send(kCliChannel, {&status, 1});
}

// Input is split into messages of at most kCliPayloadMax bytes each; empty input sends nothing.
void CliClient::send_input(std::span<const uint8_t> input) {
    uint8_t message[1 + kCliPayloadMax];
    while (!input.empty()) {
        const size_t length = std::min(input.size(), kCliPayloadMax);
        message[0] = cli_status(CliMessageType::Data, length);
        std::copy_n(input.begin(), length, message + 1);
        link_.send(kCliChannel, {message, length + 1});
        input = input.subspan(length);
    }
}

void CliClient::send_input(std::string_view input) {
    send_input({reinterpret_cast<const uint8_t*>(input.data()), input.size()});
}

void CliClient::on_frame(std::span<const uint8_t> payload) {
    if (payload.empty()) {
        ++malformed_;
        return;
    }
    // The status byte holds the type in its top two bits and the length in its low six; the
    // payload must be exactly that length after it.
    const auto type = static_cast<CliMessageType>(payload[0] >> 6);
    const size_t length = payload[0] & 0x3F;
    if (payload.size() != length + 1) {
        ++malformed_;
        return;
    }
    // Empty Data, Disconnect carrying data, and any other type, Spawn included, are counted as
    // malformed.
    if (type == CliMessageType::Data && length > 0) {
        if (on_output_) {
            on_output_(payload.subspan(1));
        }
    } else if (type == CliMessageType::Disconnect && length == 0) {
        if (on_disconnect_) {
            on_disconnect_();
        }
    } else {
        ++malformed_;
    }
}

}  // namespace k40host
