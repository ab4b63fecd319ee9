// The host's link endpoint against a scripted chip, on a manual clock: the handshake as the chip
// runs it, one frame in flight, and a resync of ours while a chip frame is under way.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "k40host/link.h"

namespace {

using k40host::Link;
using k40host::LinkState;
using k40host::WireType;

constexpr uint64_t kMs = 1'000'000;

class ManualClock final : public k40host::Scheduler {
public:
    uint64_t now_ns() const override { return now_; }
    TimerId schedule_in(uint64_t delay_ns, std::function<void()> callback) override {
        timers_.emplace(std::make_pair(now_ + delay_ns, ++next_), std::move(callback));
        return next_;
    }
    void cancel(TimerId id) override {
        std::erase_if(timers_, [id](const auto& timer) { return timer.first.second == id; });
    }
    // Runs every timer due up to now + `ns`, in order.
    void advance(uint64_t ns) {
        const uint64_t until = now_ + ns;
        while (!timers_.empty() && timers_.begin()->first.first <= until) {
            auto node = timers_.extract(timers_.begin());
            now_ = node.key().first;
            node.mapped()();
        }
        now_ = until;
    }

private:
    uint64_t now_ = 0;
    TimerId next_ = 0;
    std::map<std::pair<uint64_t, TimerId>, std::function<void()>> timers_;
};

struct Sent {
    WireType type;
    std::vector<uint8_t> payload;
};

class RecordingWire final : public k40host::WireTransport {
public:
    std::vector<Sent> sent;
    void send_message(WireType type, std::span<const uint8_t> payload) override {
        sent.push_back({type, {payload.begin(), payload.end()}});
    }
    // The single bytes we put on the line since the last call (the handshake's leaders).
    std::vector<uint8_t> take_bytes() {
        std::vector<uint8_t> bytes;
        for (const Sent& message : sent) {
            if (message.type == WireType::Data && message.payload.size() == 1) {
                bytes.push_back(message.payload[0]);
            }
        }
        sent.clear();
        return bytes;
    }
    size_t frames() const {
        size_t count = 0;
        for (const Sent& message : sent) {
            count += message.type == WireType::Data && message.payload.size() == 1024 ? 1 : 0;
        }
        return count;
    }
};

class HostLink : public testing::Test {
protected:
    ManualClock clock;
    RecordingWire wire;
    Link link{clock, wire};

    void SetUp() override {
        link.on_connected();
        const std::string_view hello = k40host::kWireHello;
        chip(WireType::Hello, {hello.begin(), hello.end()});
        chip(WireType::Line, {1});
        wire.sent.clear();
    }
    void chip(WireType type, std::vector<uint8_t> payload) { link.on_message(type, payload); }
    void chip_pulse() {
        chip(WireType::Line, {0});
        chip(WireType::Line, {1});
    }
    void chip_bytes(std::span<const uint8_t> bytes) { link.on_message(WireType::Data, bytes); }
    // The chip's side of a handshake the link is already running.
    void answer_handshake() {
        const uint8_t first = 0x55, second = 0xAA;
        chip_bytes(std::span(&first, 1));
        clock.advance(5 * kMs);
        chip_bytes(std::span(&second, 1));
        clock.advance(1 * kMs);
    }
    void come_into_sync() {
        chip_pulse();
        answer_handshake();
        ASSERT_TRUE(link.in_sync());
        clock.advance(Link::kSettleNs);
        wire.sent.clear();
    }
};

// k40-host asks at once after connecting, when the chip may be half-way through a frame for an
// earlier host: the pulse waits for the chip's HELLO, and what arrives in the first moments
// after it (the rest of that frame) is no handshake byte.
TEST(HostLinkJoining, ResyncWaitsForHelloThenDropsTheRestOfAFrame) {
    ManualClock clock;
    RecordingWire wire;
    Link link(clock, wire);
    link.on_connected();
    link.request_resync();
    ASSERT_EQ(wire.sent.size(), 1u);  // our HELLO only
    const std::string_view hello = k40host::kWireHello;
    link.on_message(WireType::Hello, std::vector<uint8_t>(hello.begin(), hello.end()));
    ASSERT_EQ(wire.sent.size(), 2u);
    EXPECT_EQ(wire.sent[1].type, WireType::Line);
    EXPECT_EQ(wire.sent[1].payload, std::vector<uint8_t>{0});
    wire.sent.clear();

    const std::vector<uint8_t> tail(300, 0x55);  // payload of a frame for someone else
    clock.advance(Link::kPulseNs + 1'000'000);
    link.on_message(WireType::Data, tail);
    clock.advance(Link::kJoinDropNs - 1'000'000 - 1);
    EXPECT_TRUE(wire.take_bytes().empty());
    clock.advance(1);
    EXPECT_EQ(wire.take_bytes(), std::vector<uint8_t>{0x55});
    clock.advance(5'000'000);
    EXPECT_EQ(wire.take_bytes(), std::vector<uint8_t>{0x55});  // the tail was no answer
    const uint8_t leader = 0x55;
    link.on_message(WireType::Data, std::span(&leader, 1));
    clock.advance(5'000'000);
    EXPECT_EQ(wire.take_bytes(), (std::vector<uint8_t>{0x55, 0xAA}));
}

TEST_F(HostLink, AnswersAPulseWithTheChipsTwoSteps) {
    std::vector<bool> states;
    link.set_sync_handler([&](bool in_sync) { states.push_back(in_sync); });
    link.send(3, std::vector<uint8_t>{1, 2, 3});
    chip_pulse();
    clock.advance(12 * kMs);
    // 0x55 at once and on every 5 ms poll.
    EXPECT_EQ(wire.take_bytes(), (std::vector<uint8_t>{0x55, 0x55, 0x55}));
    answer_handshake();
    EXPECT_EQ(wire.take_bytes(), (std::vector<uint8_t>{0x55, 0xAA}));
    EXPECT_TRUE(link.in_sync());
    EXPECT_EQ(states, std::vector<bool>{true});
    // Queued frames wait until the chip has armed its reception.
    clock.advance(Link::kSettleNs - 1);
    EXPECT_EQ(wire.frames(), 0u);
    clock.advance(1);
    EXPECT_EQ(wire.frames(), 1u);
}

TEST_F(HostLink, HandshakeGivesUpAfter1000ms) {
    chip_pulse();
    clock.advance(999 * kMs);
    EXPECT_EQ(link.state(), LinkState::Syncing);
    EXPECT_EQ(wire.take_bytes().size(), 200u);
    clock.advance(1 * kMs);
    EXPECT_EQ(link.state(), LinkState::OutOfSync);
    EXPECT_EQ(link.stats().syncs_failed, 1u);
}

TEST_F(HostLink, KeepsOneFrameInFlight) {
    come_into_sync();
    size_t idle_calls = 0;
    link.set_idle_handler([&] { ++idle_calls; });
    link.send(2, std::vector<uint8_t>(2500, 7));  // three frames
    EXPECT_EQ(wire.frames(), 1u);
    EXPECT_EQ(link.queued_frames(), 2u);
    link.on_transmit_idle();
    link.on_transmit_idle();
    EXPECT_EQ(wire.frames(), 3u);
    EXPECT_EQ(idle_calls, 0u);
    link.on_transmit_idle();
    EXPECT_EQ(idle_calls, 1u);
}

// The chip finishes a frame it was sending before it runs the handshake; the frame is
// delivered and the handshake bytes after it are found.
TEST_F(HostLink, ResyncOfOursFinishesTheChipsFrameUnderWay) {
    come_into_sync();
    std::vector<std::vector<uint8_t>> received;
    link.set_channel_handler(5, [&](std::span<const uint8_t> payload) {
        received.emplace_back(payload.begin(), payload.end());
    });
    const auto frame = k40host::frame_build(5, std::vector<uint8_t>(600, 0x55));

    chip_bytes(std::span(frame).first(300));
    link.request_resync();
    ASSERT_EQ(wire.sent.size(), 1u);
    EXPECT_EQ(wire.sent[0].type, WireType::Line);
    EXPECT_EQ(wire.sent[0].payload, std::vector<uint8_t>{0});
    clock.advance(Link::kPulseNs);
    chip_bytes(std::span(frame).subspan(300));
    EXPECT_EQ(received.size(), 1u);
    EXPECT_EQ(link.state(), LinkState::Syncing);
    answer_handshake();
    EXPECT_TRUE(link.in_sync());
    EXPECT_EQ(link.stats().frames_invalid, 0u);
}

TEST_F(HostLink, ResyncOfOursWaitsForOurFrameToLeave) {
    come_into_sync();
    link.send(1, std::vector<uint8_t>{9});
    link.send(1, std::vector<uint8_t>{8});
    link.request_resync();
    EXPECT_EQ(wire.frames(), 1u);
    EXPECT_EQ(wire.sent.size(), 1u);  // no pulse yet
    link.on_transmit_idle();
    ASSERT_EQ(wire.sent.size(), 2u);
    EXPECT_EQ(wire.sent[1].type, WireType::Line);  // the pulse, not the second frame
    EXPECT_EQ(link.queued_frames(), 1u);
}

}  // namespace
