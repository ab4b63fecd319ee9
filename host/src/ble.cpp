/*
 * Builds and reads ble frames and the small data formats they carry, plus hex text helpers for
 * entering and showing bytes. A frame is a fixed header followed by data whose length the header
 * states; encode and parse_frame are inverses over the fields they share.
 */
#include "k40host/ble.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace k40host::ble {

// Header layout: byte 0 is the source, 1 the frame type, 2 the command, 4 and 5 the service index
// low byte first, 6 the result flag, and 8 to 11 the data size in host byte order; bytes 3 and 7
// stay zero.
std::vector<uint8_t> encode(const Frame& frame) {
    std::vector<uint8_t> bytes(kHeaderSize + frame.data.size());
    bytes[0] = frame.source;
    bytes[1] = frame.frame_type;
    bytes[2] = frame.command;
    bytes[4] = static_cast<uint8_t>(frame.service_index);
    bytes[5] = static_cast<uint8_t>(frame.service_index >> 8);
    bytes[6] = frame.result ? 1 : 0;
    const uint32_t size = static_cast<uint32_t>(frame.data.size());
    std::memcpy(bytes.data() + 8, &size, 4);
    std::copy(frame.data.begin(), frame.data.end(), bytes.begin() + kHeaderSize);
    return bytes;
}

// System requests carry service index 0 and have the result flag set.
std::vector<uint8_t> system_request(Command command, std::span<const uint8_t> data) {
    return encode({static_cast<uint8_t>(Source::System),
                   static_cast<uint8_t>(FrameType::Request),
                   static_cast<uint8_t>(command),
                   0,
                   true,
                   {data.begin(), data.end()}});
}

std::vector<uint8_t> service_request(uint16_t index, ServiceCommand command,
                                     std::span<const uint8_t> data, bool result) {
    return encode({static_cast<uint8_t>(Source::Service),
                   static_cast<uint8_t>(FrameType::Request),
                   static_cast<uint8_t>(command),
                   index,
                   result,
                   {data.begin(), data.end()}});
}

// A response to an Update, carrying the count and index as its two data bytes.
std::vector<uint8_t> write_acknowledgement(uint16_t service_index, uint8_t count, uint8_t index) {
    return encode({static_cast<uint8_t>(Source::Service),
                   static_cast<uint8_t>(FrameType::Response),
                   static_cast<uint8_t>(ServiceCommand::Update),
                   service_index,
                   true,
                   {count, index}});
}

// Layout: one count byte, then for each entry its index, a length byte and its bytes; the entries
// {5,{AA}} and {7,{}} give 02 05 01 AA 07 00.
std::vector<uint8_t> service_data(const std::vector<Entry>& entries) {
    std::vector<uint8_t> data{static_cast<uint8_t>(entries.size())};
    for (const Entry& entry : entries) {
        data.push_back(entry.first);
        data.push_back(static_cast<uint8_t>(entry.second.size()));
        data.insert(data.end(), entry.second.begin(), entry.second.end());
    }
    return data;
}

std::optional<Frame> parse_frame(std::span<const uint8_t> payload) {
    if (payload.size() < kHeaderSize)
        return std::nullopt;
    uint32_t size = 0;
    std::memcpy(&size, payload.data() + 8, 4);
    // The declared size must match the remaining bytes exactly, so both truncated and padded
    // frames are refused.
    if (size != payload.size() - kHeaderSize)
        return std::nullopt;
    Frame frame;
    frame.source = payload[0];
    frame.frame_type = payload[1];
    frame.command = payload[2];
    frame.service_index = static_cast<uint16_t>(payload[4] | (payload[5] << 8));
    frame.result = payload[6] != 0;
    frame.data.assign(payload.begin() + kHeaderSize, payload.end());
    return frame;
}

std::optional<std::vector<Entry>> parse_service_data(std::span<const uint8_t> data) {
    if (data.empty())
        return std::nullopt;
    std::vector<Entry> entries;
    size_t offset = 1;
    for (size_t i = 0; i < data[0]; ++i) {
        // Each entry needs its two header bytes and its declared length within what remains; bytes
        // after the counted entries are not checked.
        if (data.size() - offset < 2 || data[offset + 1] > data.size() - offset - 2)
            return std::nullopt;
        const uint8_t index = data[offset];
        const size_t size = data[offset + 1];
        offset += 2;
        entries.push_back({index, {data.begin() + offset, data.begin() + offset + size}});
        offset += size;
    }
    return entries;
}

std::optional<Status> parse_status(std::span<const uint8_t> data) {
    if (data.size() != kStatusSize)
        return std::nullopt;
    Status status;
    status.state = data[0];
    status.pairing = data[1];
    status.raw_address.assign(data.begin() + 2, data.end());
    // The address text ends at the first zero byte or at the end of the field, while raw_address
    // keeps all its bytes.
    const char* text = reinterpret_cast<const char*>(data.data() + 2);
    status.address.assign(text, strnlen(text, kStatusSize - 2));
    return status;
}

// Whitespace anywhere is skipped, and any other non-hex character refuses the input. For example,
// " 0a 1B" gives {0x0a, 0x1b}, "abc" is refused for its odd digit count, and empty text gives no
// bytes.
std::optional<std::vector<uint8_t>> parse_hex(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        digits += c;
    }
    if (digits.size() % 2 != 0)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Lowercase pairs separated by single spaces: {0x0a, 0x1b} gives "0a 1b". Three characters plus
// the terminator fit in byte.
std::string to_hex(std::span<const uint8_t> data) {
    std::string text;
    char byte[4];
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02x", data[i]);
        text += byte;
    }
    return text;
}

const char* state_name(uint8_t state) {
    static constexpr const char* kNames[] = {"reset",       "initialization", "ready",
                                             "advertising", "connected",      "error"};
    return state < std::size(kNames) ? kNames[state] : "unknown";
}

}  // namespace k40host::ble
