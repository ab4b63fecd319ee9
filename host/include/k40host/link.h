#pragma once
// The host's end of the intercom link, event-driven: it answers the chip's sync pulses with the
// two-step handshake (0x55 polled every 5 ms, then one 0xAA polled every 1 ms, each step within
// 1000 ms), frames and checks what it sends and receives, keeps one frame in flight, and hands
// every valid received frame to the handler of its channel.
//
// The link runs on one thread of control: the transport feeds it wire messages and tells it when
// its transmitter is idle again, the scheduler runs its timers. All calls and callbacks happen on
// that thread; handlers may call back into the link (send from a channel handler, and so on).
// In-process beside the simulated chip that is the simulation's world (see sim_peer.h), in k40-host
// it is the socket peer's event loop (see socket_peer.h).
//
// Typical use by a channel client:
//
//   link.set_channel_handler(4, [&](std::span<const uint8_t> payload) { ... });
//   link.set_sync_handler([&](bool in_sync) { if (in_sync) link.send(4, hello); });
//   link.send(4, bytes);  // queued; leaves once in sync, split into 1019-byte frames
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

#include "k40host/frame.h"
#include "k40host/scheduler.h"
#include "k40host/wire.h"

namespace k40host {

// Where the link's outgoing messages go. After a Data message carrying a frame the transport
// calls Link::on_transmit_idle once the host's transmitter has put the last byte on the line.
class WireTransport {
public:
    virtual ~WireTransport() = default;
    virtual void send_message(WireType type, std::span<const uint8_t> payload) = 0;
};

enum class LinkState : uint8_t {
    Unplugged,  // the chip has not said HELLO yet
    OutOfSync,  // waiting for a sync pulse (or a resync request of ours)
    Syncing,    // running the handshake
    InSync,     // frames flow both ways
};

const char* link_state_name(LinkState state);

// A received 1024-byte frame, valid or not, as the frame observer sees it.
struct ReceivedFrame {
    FrameView view;
    std::span<const uint8_t, kFrameSize> bytes;
};

struct LinkStats {
    uint64_t frames_sent = 0;
    uint64_t frames_received = 0;  // valid ones
    uint64_t frames_invalid = 0;
    uint64_t frames_unhandled = 0;  // valid, but no handler for the channel
    uint64_t syncs_succeeded = 0;
    uint64_t syncs_failed = 0;
};

class Link {
public:
    using ChannelHandler = std::function<void(std::span<const uint8_t> payload)>;
    using SyncHandler = std::function<void(bool in_sync)>;
    using FrameObserver = std::function<void(const ReceivedFrame& frame)>;
    using IdleHandler = std::function<void()>;

    // Timing of the handshake, as the chip runs it.
    static constexpr uint64_t kStepTimeoutNs = 1'000'000'000;
    // After a successful handshake nothing is sent for this long, as on the chip: its receive
    // DMA is armed only then and its FIFOs are cleared right after the handshake.
    static constexpr uint64_t kSettleNs = 100'000'000;
    static constexpr uint64_t kPulseNs = 10'000;
    // Out of sync, a resync of ours drops what the chip sends for this long after the pulse (the
    // rest of a frame we joined half-way through) before it starts the handshake.
    static constexpr uint64_t kJoinDropNs = 50'000'000;

    Link(Scheduler& scheduler, WireTransport& transport);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // --- Transport side --------------------------------------------------------------------
    // The connection is up: sends our HELLO.
    void on_connected();
    void on_message(WireType type, std::span<const uint8_t> payload);
    void on_transmit_idle();
    // The connection is gone: back to Unplugged; queued frames are dropped.
    void on_disconnected();

    // --- Channels ------------------------------------------------------------------------------
    // One handler per channel (0 to 15), replacing any previous one; an empty function removes
    // it. Handlers get the payload of each valid frame, valid only during the call.
    void set_channel_handler(uint8_t channel, ChannelHandler handler);
    // Every received frame, valid or not, before it is dispatched (for monitors and tests).
    void set_frame_observer(FrameObserver observer);
    // Told of every change: false when a handshake starts or fails (or the chip goes away),
    // true when one succeeds, so a resync gives false then true.
    void set_sync_handler(SyncHandler handler);
    // Called whenever the transmit queue has run empty and the last frame has left.
    void set_idle_handler(IdleHandler handler);

    // --- Sending ------------------------------------------------------------------------------
    // Queues `data` on `channel` as frames of at most 1019 bytes (one empty frame for empty
    // data). Frames leave in order, one at a time, while in sync.
    void send(uint8_t channel, std::span<const uint8_t> data);
    size_t queued_frames() const { return tx_queue_.size(); }
    bool transmitter_busy() const { return frame_on_wire_; }

    // --- Sync --------------------------------------------------------------------------------
    LinkState state() const { return state_; }
    bool in_sync() const { return state_ == LinkState::InSync; }
    // Pulses the sync line and runs the handshake, once our transmitter is idle (a frame of ours
    // on the line would reach the chip's handshake as noise) and the chip has said HELLO. No new
    // frame leaves meanwhile. Out of sync the handshake starts kJoinDropNs after the pulse.
    void request_resync();

    // --- Fault injection ---------------------------------------------------------------------
    // Queues a frame whose check does not match its contents.
    void send_corrupted_frame(uint8_t channel, std::span<const uint8_t> payload);
    // Queues any 1024 bytes as a frame (a data_size of 1020 with a matching check, a channel
    // over 15, ...).
    void send_frame_bytes(const FrameBytes& frame);
    // Puts bytes on the line at once, outside any framing (garbage between frames).
    void send_raw(std::span<const uint8_t> bytes);
    // Holds the chip's transmitter (our RTS inactive, its CTS) or lets it go again.
    void hold(bool held);
    // While silent, sync pulses are seen but never answered, and our own resync requests pulse
    // the line without running the handshake.
    void set_silent(bool silent);
    // Pulses the line (and resyncs) as soon as a frame from the chip is partly received.
    void pulse_mid_transfer();
    // Pulses the line and runs the handshake now, even with a frame of ours still on the line
    // (held up by the chip's flow control): that frame is given up, and what is left of it
    // reaches the chip before our handshake bytes, as from a host over a socket whose
    // transmitter counts as idle once the bytes have had their line time.
    void resync_now();

    const LinkStats& stats() const { return stats_; }

private:
    enum class SyncCause : uint8_t { ChipPulse, OurRequest };

    Scheduler& scheduler_;
    WireTransport& transport_;
    LinkState state_ = LinkState::Unplugged;
    LinkStats stats_;

    ChannelHandler handlers_[kChannelCount];
    FrameObserver frame_observer_;
    SyncHandler sync_handler_;
    IdleHandler idle_handler_;

    // Line: what each side does to it.
    bool chip_pulls_low_ = false;
    bool we_pull_low_ = false;

    // Receiving.
    FrameBytes rx_frame_{};
    size_t rx_size_ = 0;
    bool pulse_when_mid_frame_ = false;

    // Transmitting.
    std::deque<FrameBytes> tx_queue_;
    bool frame_on_wire_ = false;
    bool tx_settled_ = false;
    Scheduler::TimerId settle_timer_ = 0;

    // Handshake.
    bool silent_ = false;
    bool resync_pending_ = false;  // asked for; no frame leaves until the handshake is over
    size_t sync_step_ = 0;
    bool sync_send_ = false;
    uint64_t sync_step_start_ns_ = 0;
    Scheduler::TimerId sync_timer_ = 0;
    Scheduler::TimerId pulse_timer_ = 0;
    std::vector<uint8_t> sync_rx_;
    // Bytes still to come of a chip frame that was on its way when we asked for the resync: the
    // chip finishes a frame in flight before it starts the handshake.
    size_t frame_bytes_before_sync_ = 0;
    bool chip_frame_possible_ = false;  // ... or one it had queued but not begun
    bool dropping_ = false;

    void set_state(LinkState state);
    void drive_line(bool low);
    void on_chip_line(bool chip_pulls_low);
    bool line_level() const { return !(chip_pulls_low_ || we_pull_low_); }

    void receive_bytes(std::span<const uint8_t> bytes);
    void receive_in_sync(std::span<const uint8_t> bytes);
    void receive_during_sync(std::span<const uint8_t> bytes);
    void frame_complete();

    void queue_frame(const FrameBytes& frame);
    void transmit_next();

    void start_sync(SyncCause cause);
    void start_requested_resync();
    void enter_sync(SyncCause cause);
    void begin_handshake();
    void sync_poll();
    bool sync_take_leader(uint8_t leader);
    void sync_finished(bool success);
    void stop_sync_timers();
    void settle_done();
};

}  // namespace k40host
