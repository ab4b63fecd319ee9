#pragma once
// The virtual wire's messages (version 1): type (1 byte), length (2 bytes, little-endian),
// payload. The host and the simulated chip meet only through them.
//
//   Hello  "k40-wire/1", each side once, first
//   Data   1 to 4096 UART bytes in line order
//   Line   1 byte: the sender's drive of the sync line, 0 = pulls low, 1 = releases
//   Hold   1 byte, host to chip: 1 = the host's RTS is inactive (the chip's CTS holds its
//          transmitter), 0 = ready again
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace k40host {

enum class WireType : uint8_t { Hello = 0, Data = 1, Line = 2, Hold = 3 };

inline constexpr std::string_view kWireHello = "k40-wire/1";
inline constexpr size_t kWireHeaderSize = 3;
inline constexpr size_t kWireDataMax = 4096;

// Appends one message to `out`. Data longer than kWireDataMax must be split by the caller.
void wire_encode(WireType type, std::span<const uint8_t> payload, std::vector<uint8_t>& out);

// Cuts a byte stream into messages. Unknown types and malformed lengths are skipped, as the chip
// does; a Data payload never exceeds kWireDataMax.
class WireDecoder {
public:
    using MessageHandler = std::function<void(WireType type, std::span<const uint8_t> payload)>;

    explicit WireDecoder(MessageHandler handler) : handler_(std::move(handler)) {}
    void feed(std::span<const uint8_t> bytes);

private:
    MessageHandler handler_;
    uint8_t header_[kWireHeaderSize] = {};
    size_t header_size_ = 0;
    std::vector<uint8_t> payload_;
    size_t payload_expected_ = 0;
    bool skipping_ = false;

    void start_payload();
    void end_message();
};

}  // namespace k40host
