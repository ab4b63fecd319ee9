/*
 * Runs the host side of the framed serial link over a message transport. Outgoing data is cut into
 * fixed frames and queued, then sent one frame at a time, only while in sync, after the settle
 * delay and with no resync pending; the transport's idle notice releases the next frame. Incoming
 * bytes are counted into frames only in sync, and each valid frame goes to its channel's handler.
 * A resync pulls the line low for kPulseNs, then runs a two-step handshake of leader bytes; a
 * falling line from the chip restarts the handshake at once.
 */
#include "k40host/link.h"

#include <algorithm>
#include <stdexcept>

namespace k40host {
namespace {

// One handshake step: the leader byte to send and to wait for, the poll interval, and whether the
// leader is sent on every poll or only once.
struct SyncStep {
    uint8_t leader;
    uint64_t interval_ns;
    bool repeat_leader;
};

// The chip's two steps: 0x55 sent on every 5 ms poll, then one 0xAA polled every millisecond.
constexpr SyncStep kSyncSteps[] = {
    {0x55, 5'000'000, true},
    {0xAA, 1'000'000, false},
};

void check_channel(uint8_t channel) {
    if (channel >= kChannelCount) {
        throw std::out_of_range("intercom channels are 0 to 15");
    }
}

}  // namespace

const char* link_state_name(LinkState state) {
    switch (state) {
        case LinkState::Unplugged:
            return "unplugged";
        case LinkState::OutOfSync:
            return "out of sync";
        case LinkState::Syncing:
            return "syncing";
        case LinkState::InSync:
            return "in sync";
    }
    return "?";
}

// Only references are kept, so the scheduler and transport must outlive the Link; the destructor
// cancels timers because their callbacks capture this.
Link::Link(Scheduler& scheduler, WireTransport& transport)
    : scheduler_(scheduler), transport_(transport) {}

Link::~Link() {
    stop_sync_timers();
    scheduler_.cancel(settle_timer_);
}

// --- Transport side ----------------------------------------------------------------------------

void Link::on_connected() {
    // Greets the chip; the link stays Unplugged until the chip's matching HELLO arrives in
    // on_message.
    const auto* hello = reinterpret_cast<const uint8_t*>(kWireHello.data());
    transport_.send_message(WireType::Hello, std::span(hello, kWireHello.size()));
}

void Link::on_message(WireType type, std::span<const uint8_t> payload) {
    switch (type) {
        case WireType::Hello: {
            const std::string_view text(reinterpret_cast<const char*>(payload.data()),
                                        payload.size());
            // Only the first matching HELLO after unplugging counts; later ones and other texts
            // are ignored.
            if (state_ == LinkState::Unplugged && text == kWireHello) {
                set_state(LinkState::OutOfSync);
                if (resync_pending_) {
                    start_requested_resync();  // asked for before the chip greeted us
                }
            }
            break;
        }
        case WireType::Data:
            if (state_ != LinkState::Unplugged) {
                receive_bytes(payload);
            }
            break;
        case WireType::Line:
            if (state_ != LinkState::Unplugged) {
                on_chip_line(payload[0] == 0);
            }
            break;
        case WireType::Hold:
            break;  // only we send it
    }
}

void Link::on_transmit_idle() {
    if (!frame_on_wire_) {
        return;
    }
    frame_on_wire_ = false;
    // A pending resync goes before any queued frame, which then waits for the next successful sync
    // and settle.
    if (resync_pending_) {
        start_requested_resync();
        return;
    }
    transmit_next();
    // The idle handler runs only when the frame just finished leaves nothing on the wire or in the
    // queue.
    if (!frame_on_wire_ && tx_queue_.empty() && idle_handler_) {
        idle_handler_();
    }
}

void Link::on_disconnected() {
    stop_sync_timers();
    scheduler_.cancel(settle_timer_);
    settle_timer_ = 0;
    tx_queue_.clear();
    frame_on_wire_ = false;
    tx_settled_ = false;
    resync_pending_ = false;
    rx_size_ = 0;
    chip_pulls_low_ = false;
    we_pull_low_ = false;
    // The state is set last, so a sync handler told about leaving sync sees the link already
    // reset.
    set_state(LinkState::Unplugged);
}

// --- Channels ----------------------------------------------------------------------------------

void Link::set_channel_handler(uint8_t channel, ChannelHandler handler) {
    check_channel(channel);
    handlers_[channel] = std::move(handler);
}

void Link::set_frame_observer(FrameObserver observer) {
    frame_observer_ = std::move(observer);
}

void Link::set_sync_handler(SyncHandler handler) {
    sync_handler_ = std::move(handler);
}

void Link::set_idle_handler(IdleHandler handler) {
    idle_handler_ = std::move(handler);
}

// --- Sending -----------------------------------------------------------------------------------

void Link::send(uint8_t channel, std::span<const uint8_t> data) {
    check_channel(channel);
    // A do-while, so an empty send still queues one empty frame; data of 2.5 times kFrameDataMax
    // becomes three frames, the last one half full.
    do {
        const auto chunk = data.first(std::min(data.size(), kFrameDataMax));
        queue_frame(frame_build(channel, chunk));
        data = data.subspan(chunk.size());
    } while (!data.empty());
}

void Link::queue_frame(const FrameBytes& frame) {
    tx_queue_.push_back(frame);
    transmit_next();
}

void Link::transmit_next() {
    // Every queued frame waits on all of these conditions; settle_done and on_transmit_idle, which
    // clear them, call this again.
    if (state_ != LinkState::InSync || !tx_settled_ || frame_on_wire_ || resync_pending_ ||
        tx_queue_.empty()) {
        return;
    }
    frame_on_wire_ = true;
    const FrameBytes frame = tx_queue_.front();
    tx_queue_.pop_front();
    ++stats_.frames_sent;
    transport_.send_message(WireType::Data, frame);
}

// --- Fault injection ---------------------------------------------------------------------------

void Link::send_corrupted_frame(uint8_t channel, std::span<const uint8_t> payload) {
    check_channel(channel);
    FrameBytes frame = frame_build(channel, payload);
    // Flipping the low bit of the stored check makes the receiver's check fail while the frame
    // keeps its size.
    frame[kFrameCheckOffset] ^= 0x01;
    queue_frame(frame);
}

void Link::send_frame_bytes(const FrameBytes& frame) {
    queue_frame(frame);
}

// Raw bytes skip the queue, the sync state and framing, and are split only to the wire's message
// size limit.
void Link::send_raw(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const auto chunk = bytes.first(std::min(bytes.size(), kWireDataMax));
        transport_.send_message(WireType::Data, chunk);
        bytes = bytes.subspan(chunk.size());
    }
}

void Link::hold(bool held) {
    const uint8_t value = held ? 1 : 0;
    transport_.send_message(WireType::Hold, std::span(&value, 1));
}

// While silent, chip pulses start nothing, and our own resync ends as failed once the pulse is
// over.
void Link::set_silent(bool silent) {
    silent_ = silent;
}

void Link::pulse_mid_transfer() {
    pulse_when_mid_frame_ = true;
}

// Unlike request_resync, this does not wait for the frame on the wire; clearing frame_on_wire_
// makes the later idle notice for that frame do nothing.
void Link::resync_now() {
    frame_on_wire_ = false;
    resync_pending_ = true;
    if (state_ != LinkState::Unplugged) {
        start_requested_resync();
    }
}

// --- Line --------------------------------------------------------------------------------------

void Link::drive_line(bool low) {
    we_pull_low_ = low;
    const uint8_t value = low ? 0 : 1;
    transport_.send_message(WireType::Line, std::span(&value, 1));
}

void Link::on_chip_line(bool chip_pulls_low) {
    const bool was_high = line_level();
    chip_pulls_low_ = chip_pulls_low;
    // Only a high-to-low change of line_level() counts. The level is read before and after
    // recording the chip's side, so the chip pulling low while we already do starts nothing.
    if (was_high && !line_level() && !silent_) {
        start_sync(SyncCause::ChipPulse);  // a new attempt of the chip restarts ours
    }
}

void Link::set_state(LinkState state) {
    const bool was_in_sync = in_sync();
    state_ = state;
    // The handler hears only changes into or out of InSync, not moves between the other states.
    if (was_in_sync != in_sync() && sync_handler_) {
        sync_handler_(in_sync());
    }
}

// --- Receiving ---------------------------------------------------------------------------------

void Link::receive_bytes(std::span<const uint8_t> bytes) {
    switch (state_) {
        case LinkState::InSync:
            receive_in_sync(bytes);
            break;
        case LinkState::Syncing:
            receive_during_sync(bytes);
            break;
        case LinkState::Unplugged:
        case LinkState::OutOfSync:
            break;  // no frame boundary to count from
    }
}

void Link::receive_in_sync(std::span<const uint8_t> bytes) {
    // The state is rechecked on each pass because frame_complete runs channel handlers, which may
    // start a resync. With rx_size_ at 0 and kFrameSize + 10 bytes arriving, one frame completes
    // and 10 bytes begin the next.
    while (!bytes.empty() && state_ == LinkState::InSync) {
        const size_t take = std::min(bytes.size(), kFrameSize - rx_size_);
        std::copy_n(bytes.begin(), take, rx_frame_.begin() + rx_size_);
        rx_size_ += take;
        bytes = bytes.subspan(take);
        if (rx_size_ == kFrameSize) {
            frame_complete();
        }
    }
    // pulse_mid_transfer takes effect only when a message leaves a partial frame, so the resync
    // starts with the chip half-way through a frame.
    if (pulse_when_mid_frame_ && rx_size_ > 0 && state_ == LinkState::InSync) {
        pulse_when_mid_frame_ = false;
        start_requested_resync();
    }
}

void Link::frame_complete() {
    // rx_size_ is reset before any callback, so a handler that resyncs sees no partial frame; the
    // observer is told of every frame, invalid ones included.
    rx_size_ = 0;
    const FrameView view = frame_parse(rx_frame_);
    if (frame_observer_) {
        frame_observer_(ReceivedFrame{view, rx_frame_});
    }
    if (!view.valid) {
        ++stats_.frames_invalid;
        return;
    }
    ++stats_.frames_received;
    if (handlers_[view.channel]) {
        handlers_[view.channel](view.payload);
    } else {
        ++stats_.frames_unhandled;
    }
}

// While we wait for the chip's handshake, the chip may first finish the frame it was sending when
// we asked (it completes a frame in flight before it syncs). Such a frame starts with a channel
// byte below 16, which the leaders 0x55 and 0xAA are not.
void Link::receive_during_sync(std::span<const uint8_t> bytes) {
    if (dropping_) {
        return;
    }
    for (const uint8_t byte : bytes) {
        // Only the first byte after the handshake began decides whether a not-yet-begun chip frame
        // is arriving; the question is asked once.
        if (frame_bytes_before_sync_ == 0 && chip_frame_possible_) {
            chip_frame_possible_ = false;
            if (byte < kChannelCount) {
                frame_bytes_before_sync_ = kFrameSize;
            }
        }
        if (frame_bytes_before_sync_ == 0) {
            sync_rx_.push_back(byte);
            continue;
        }
        // The rest of an in-flight frame is appended after the rx_size_ bytes received while in
        // sync, completing it as one frame.
        rx_frame_[rx_size_++] = byte;
        if (--frame_bytes_before_sync_ == 0) {
            frame_complete();
        }
    }
}

// --- Handshake ---------------------------------------------------------------------------------

void Link::request_resync() {
    // With a frame on the wire, the resync waits for on_transmit_idle; while unplugged, it waits
    // for the chip's HELLO.
    resync_pending_ = true;
    if (state_ != LinkState::Unplugged && !frame_on_wire_) {
        start_requested_resync();
    }
}

void Link::start_requested_resync() {
    // In sync we know where the chip's frames begin and can take the one it finishes before its
    // handshake. Otherwise (joining a chip that may be half-way through a frame for an earlier
    // host) whatever arrives at first is dropped: the chip repeats its 0x55 for a whole second.
    const bool boundary_known = state_ == LinkState::InSync;
    // Bytes of the chip's handshake may follow the falling edge at once: count from it.
    enter_sync(SyncCause::OurRequest);
    // Overrides what enter_sync set: with no known boundary, nothing is taken as a chip frame.
    if (!boundary_known) {
        frame_bytes_before_sync_ = 0;
        chip_frame_possible_ = false;
        dropping_ = true;
    }
    drive_line(true);
    // After kPulseNs the line is released and silence ends the attempt as failed. A known boundary
    // starts the handshake at once; otherwise bytes are dropped for kJoinDropNs more before it
    // begins.
    pulse_timer_ = scheduler_.schedule_in(kPulseNs, [this, boundary_known] {
        pulse_timer_ = 0;
        drive_line(false);
        if (silent_) {
            sync_finished(false);
            return;
        }
        if (boundary_known) {
            begin_handshake();
            return;
        }
        sync_timer_ = scheduler_.schedule_in(kJoinDropNs, [this] {
            sync_timer_ = 0;
            dropping_ = false;
            sync_rx_.clear();
            begin_handshake();
        });
    });
}

void Link::start_sync(SyncCause cause) {
    // A chip pulse discards any partial frame, since enter_sync keeps one only for our own
    // request.
    enter_sync(cause);
    begin_handshake();
}

void Link::enter_sync(SyncCause cause) {
    stop_sync_timers();
    dropping_ = false;
    scheduler_.cancel(settle_timer_);
    settle_timer_ = 0;
    // Sending stops until a sync succeeds and its settle timer runs.
    tx_settled_ = false;
    resync_pending_ = false;
    pulse_when_mid_frame_ = false;
    sync_rx_.clear();
    if (cause == SyncCause::OurRequest) {
        // A frame of the chip under way is finished first; one not begun yet may still come.
        frame_bytes_before_sync_ = rx_size_ > 0 ? kFrameSize - rx_size_ : 0;
        chip_frame_possible_ = rx_size_ == 0;
    } else {
        rx_size_ = 0;
        frame_bytes_before_sync_ = 0;
        chip_frame_possible_ = false;
    }
    set_state(LinkState::Syncing);
}

void Link::begin_handshake() {
    sync_step_ = 0;
    sync_step_start_ns_ = scheduler_.now_ns();
    sync_send_ = true;
    sync_poll();
}

void Link::sync_poll() {
    sync_timer_ = 0;
    const SyncStep& step = kSyncSteps[sync_step_];
    // The timeout runs from the start of the current step, not from the start of the whole
    // handshake.
    if (scheduler_.now_ns() - sync_step_start_ns_ >= kStepTimeoutNs) {
        sync_finished(false);
        return;
    }
    if (sync_send_) {
        transport_.send_message(WireType::Data, std::span(&step.leader, 1));
        // Step 0 repeats 0x55 on every 5 ms poll; step 1 sends 0xAA once and then only listens.
        sync_send_ = step.repeat_leader;
    }
    // A passed step moves straight to the next step's first poll without waiting an interval.
    if (sync_take_leader(step.leader)) {
        if (++sync_step_ == std::size(kSyncSteps)) {
            sync_finished(true);
            return;
        }
        sync_step_start_ns_ = scheduler_.now_ns();
        sync_send_ = true;
        sync_poll();
        return;
    }
    sync_timer_ = scheduler_.schedule_in(step.interval_ns, [this] { sync_poll(); });
}

// Bytes before the leader are noise from the other side's earlier step and are dropped; what
// follows it belongs to the next step.
bool Link::sync_take_leader(uint8_t leader) {
    // With leader 0x55 and received bytes 12 55 AA, this returns true and keeps AA, which at once
    // satisfies step 1; without the leader, everything is cleared.
    const auto found = std::find(sync_rx_.begin(), sync_rx_.end(), leader);
    if (found == sync_rx_.end()) {
        sync_rx_.clear();
        return false;
    }
    sync_rx_.erase(sync_rx_.begin(), found + 1);
    return true;
}

void Link::sync_finished(bool success) {
    stop_sync_timers();
    sync_rx_.clear();
    frame_bytes_before_sync_ = 0;
    chip_frame_possible_ = false;
    rx_size_ = 0;
    // A failure leaves the link OutOfSync; queued frames are kept and wait for a later sync.
    if (!success) {
        ++stats_.syncs_failed;
        set_state(LinkState::OutOfSync);
        return;
    }
    ++stats_.syncs_succeeded;
    set_state(LinkState::InSync);
    // Frames are held for kSettleNs after sync before the first one is sent.
    settle_timer_ = scheduler_.schedule_in(kSettleNs, [this] { settle_done(); });
}

void Link::settle_done() {
    settle_timer_ = 0;
    tx_settled_ = true;
    transmit_next();
}

void Link::stop_sync_timers() {
    scheduler_.cancel(sync_timer_);
    scheduler_.cancel(pulse_timer_);
    sync_timer_ = 0;
    pulse_timer_ = 0;
}

}  // namespace k40host
