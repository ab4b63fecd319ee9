// Wire messages and frames as the host reads them, whatever the other side sends.
#include <gtest/gtest.h>

#include <vector>

#include "k40host/frame.h"
#include "k40host/wire.h"

namespace {

using k40host::WireDecoder;
using k40host::WireType;

// Collects each decoder callback so the whole decoded sequence can be compared with == in one
// check.
struct Message {
    WireType type;
    std::vector<uint8_t> payload;
    bool operator==(const Message&) const = default;
};

// Feeds the stream in pieces of `piece` bytes, with a shorter last piece; for example, 10 bytes
// with piece 4 go in as 4, 4 and 2. Each payload is copied into the collected message.
std::vector<Message> decode(const std::vector<uint8_t>& stream, size_t piece) {
    std::vector<Message> messages;
    WireDecoder decoder([&](WireType type, std::span<const uint8_t> payload) {
        messages.push_back({type, {payload.begin(), payload.end()}});
    });
    for (size_t at = 0; at < stream.size(); at += piece) {
        decoder.feed(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
    }
    return messages;
}

TEST(HostWire, DecoderKeepsGoodMessagesAndSkipsTheRest) {
    std::vector<uint8_t> stream;
    k40host::wire_encode(WireType::Hello, std::vector<uint8_t>{'k', '4', '0'}, stream);
    k40host::wire_encode(WireType::Data, std::vector<uint8_t>(4096, 0xAB), stream);
    // The header is a type byte and then a little-endian 16-bit length, so 0x01 0x10 is 0x1001 =
    // 4097. This is over the 4096 that the Data message before it carries.
    stream.insert(stream.end(), {0x01, 0x01, 0x10});  // Data of 4097 bytes: skipped whole
    stream.insert(stream.end(), 4097, 0xCD);
    // An unknown type's two payload bytes are passed over, so the next header is still found.
    stream.insert(stream.end(), {0x07, 0x02, 0x00, 0x11, 0x22});  // unknown type
    // Only the one-byte Line at the end is kept, so a two-byte Line and an empty Data are both
    // dropped.
    stream.insert(stream.end(), {0x02, 0x02, 0x00, 0x00, 0x00});  // Line of two bytes
    stream.insert(stream.end(), {0x01, 0x00, 0x00});              // empty Data
    k40host::wire_encode(WireType::Line, std::vector<uint8_t>{0}, stream);

    const std::vector<Message> expected = {
        {WireType::Hello, {'k', '4', '0'}},
        {WireType::Data, std::vector<uint8_t>(4096, 0xAB)},
        {WireType::Line, {0}},
    };
    // However the stream is cut into reads.
    for (const size_t piece : {size_t{1}, size_t{2}, size_t{1000}, stream.size()}) {
        // Pieces of 1, 2 and 1000 bytes and the whole stream must all give the same three
        // messages.
        EXPECT_EQ(decode(stream, piece), expected) << piece;
    }
}

TEST(HostFrame, ParseTrustsNoField) {
    using k40host::FrameBytes;
    const struct {
        const char* name;
        void (*change)(FrameBytes&);
        bool valid;
    } cases[] = {
        {"as built", [](FrameBytes&) {}, true},
        {"filler changed", [](FrameBytes& f) { f[100] = 0xFF; }, true},
        {"payload changed", [](FrameBytes& f) { f[4] = 9; }, false},
        {"size 1020", [](FrameBytes& f) { f[1] = 0xFC, f[2] = 0x03; }, false},
        {"size 65535", [](FrameBytes& f) { f[1] = f[2] = 0xFF; }, false},
        // A channel over 15 is refused even when the check covers it.
        {"channel 16 with its check", [](FrameBytes& f) { f = k40host::frame_build(16, {}); },
         false},
    };
    for (const auto& c : cases) {
        FrameBytes frame = k40host::frame_build(4, std::vector<uint8_t>{1, 2, 3});
        c.change(frame);
        const auto view = k40host::frame_parse(frame);
        EXPECT_EQ(view.valid, c.valid) << c.name;
        // An invalid frame must expose no payload, so its size is 0 rather than the original 3.
        EXPECT_EQ(view.payload.size(), c.valid ? 3u : 0u) << c.name;
    }
}

}  // namespace
