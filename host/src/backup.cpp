/*
 * Encodes and decodes the fixed-size events of the backup channel and drives the device's key area
 * through them. Client sends one request at a time, with a timeout restarted by every request and
 * packet. A save asks for a read and gathers packets until kAreaSize bytes arrive, and a wipe
 * needs only the acknowledgement. A restore wipes, writes the image block by block with each block
 * acknowledged, then reads it all back and compares. Every outcome goes through finish, which
 * reports once to the Done callback.
 */
#include "k40host/backup.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace k40host::backup {

namespace {

// Fields are little-endian: the value 0x01020304 becomes the bytes 04 03 02 01.
void put_u32(std::vector<uint8_t>& out, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i)
        out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_u32(std::span<const uint8_t> in, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(in[offset + i]) << (8 * i);
    return value;
}

// At least four hex digits: 18 gives 0x0012, while 0x12345 stays 0x12345.
std::string hex_address(size_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04zx", address);
    return text;
}

}  // namespace

// Data beyond kBlockSize is cut off; the size field records what was kept, and the rest of the
// event stays zero.
std::vector<uint8_t> encode(uint32_t cmd, uint32_t address, std::span<const uint8_t> data) {
    std::vector<uint8_t> out(kEventSize, 0);
    const size_t size = std::min(data.size(), kBlockSize);
    put_u32(out, 0, cmd);
    put_u32(out, 4, address);
    put_u32(out, 8, static_cast<uint32_t>(size));
    std::copy_n(data.begin(), size, out.begin() + kHeaderSize);
    return out;
}

// Only an event of exactly kEventSize whose size field is at most kBlockSize is accepted; the data
// is copied out of the payload.
std::optional<Event> parse_event(std::span<const uint8_t> payload) {
    if (payload.size() != kEventSize)
        return std::nullopt;
    Event event;
    event.cmd = get_u32(payload, 0);
    event.address = get_u32(payload, 4);
    event.data_size = get_u32(payload, 8);
    if (event.data_size > kBlockSize)
        return std::nullopt;
    const auto data = payload.subspan(kHeaderSize, event.data_size);
    event.data.assign(data.begin(), data.end());
    return event;
}

Client::Client(Link& link, Scheduler& scheduler, uint64_t answer_timeout_ns)
    : link_(link), scheduler_(scheduler), answer_timeout_ns_(answer_timeout_ns) {
    link_.set_channel_handler(kBackupChannel,
                              [this](std::span<const uint8_t> payload) { on_event(payload); });
}

Client::~Client() {
    scheduler_.cancel(timer_);
    link_.set_channel_handler(kBackupChannel, {});
}

void Client::save(Done done) {
    restoring_ = false;
    begin(Step::ReadAsk, std::move(done));
}

void Client::wipe(Done done) {
    restoring_ = false;
    begin(Step::WipeAsk, std::move(done));
}

// A wrong-sized image is reported at once through done, without touching the device or step_.
void Client::restore(std::vector<uint8_t> area, Done done) {
    if (area.size() != kAreaSize) {
        Result result;
        result.error = "a key-area image is " + std::to_string(kAreaSize) + " bytes, not " +
                       std::to_string(area.size());
        done(result);
        return;
    }
    expected_ = std::move(area);
    restoring_ = true;
    begin(Step::WipeAsk, std::move(done));
}

void Client::begin(Step step, Done done) {
    done_ = std::move(done);
    area_.clear();
    block_ = 0;
    // Only ReadAsk sends Read; every other step begins with UserDataWipe, at address 0 with no
    // data.
    const Cmd cmd = step == Step::ReadAsk ? Cmd::Read : Cmd::UserDataWipe;
    request(step, encode(static_cast<uint32_t>(cmd), 0));
}

void Client::request(Step step, std::vector<uint8_t> event) {
    step_ = step;
    link_.send(kBackupChannel, event);
    arm_timer();
}

void Client::send_block() {
    const auto block = std::span(expected_).subspan(block_ * kBlockSize, kBlockSize);
    request(Step::WriteAsk, encode(static_cast<uint32_t>(Cmd::Write),
                                   static_cast<uint32_t>(block_ * kBlockSize), block));
}

// Answers outside an operation are ignored. In ReadPackets every event is taken as a packet, so an
// Ask or Nack there fails as an unexpected packet.
void Client::on_event(std::span<const uint8_t> payload) {
    if (step_ == Step::Idle)
        return;
    const auto event = parse_event(payload);
    if (!event)
        return finish(false, "malformed answer of " + std::to_string(payload.size()) + " bytes");
    if (step_ == Step::ReadPackets)
        return on_packet(*event);
    if (event->cmd == static_cast<uint32_t>(Cmd::Ask))
        return on_acknowledged();
    if (event->cmd == static_cast<uint32_t>(Cmd::Nack)) {
        if (step_ == Step::WriteAsk)
            return finish(false,
                          "the device refused the write at " + hex_address(block_ * kBlockSize));
        return finish(false, "the device refused the request");
    }
    finish(false, "unexpected answer " + std::to_string(event->cmd));
}

void Client::on_acknowledged() {
    switch (step_) {
        case Step::ReadAsk:
            step_ = Step::ReadPackets;
            arm_timer();
            return;
        case Step::WipeAsk:
            if (!restoring_)
                return finish(true, "");
            return send_block();
        case Step::WriteAsk:
            // After the last block the area is read back for comparison; area_ starts empty, so
            // exactly kAreaSize bytes are collected.
            if (++block_ < kBlockCount)
                return send_block();
            area_.clear();
            return request(Step::ReadAsk, encode(static_cast<uint32_t>(Cmd::Read), 0));
        default:
            return;
    }
}

void Client::on_packet(const Event& event) {
    if (event.cmd != static_cast<uint32_t>(Cmd::Read) || event.data_size != kBlockSize)
        return finish(false, "unexpected packet " + std::to_string(event.cmd) + " of " +
                                 std::to_string(event.data_size) + " bytes");
    area_.insert(area_.end(), event.data.begin(), event.data.end());
    // Each packet restarts the timeout, so the limit applies between packets, not to the whole
    // read.
    if (area_.size() < kAreaSize)
        return arm_timer();
    if (!restoring_)
        return finish(true, "");
    for (size_t i = 0; i < kAreaSize; ++i) {
        if (area_[i] != expected_[i])
            return finish(false, "the key area differs from the image at " + hex_address(i));
    }
    finish(true, "");
}

// Cancelling first keeps only one timeout alive; the callback clears timer_ because the fired
// timer is already gone.
void Client::arm_timer() {
    scheduler_.cancel(timer_);
    timer_ = scheduler_.schedule_in(answer_timeout_ns_, [this] {
        timer_ = 0;
        const std::string where =
            step_ == Step::ReadPackets
                ? " after " + std::to_string(area_.size() / kBlockSize) + " packets"
                : "";
        finish(false, "no answer from the device" + where);
    });
}

void Client::finish(bool ok, std::string error) {
    scheduler_.cancel(timer_);
    timer_ = 0;
    step_ = Step::Idle;
    Result result;
    result.ok = ok;
    result.error = std::move(error);
    // Only a successful save returns the area; a restore's read-back is used just for the
    // comparison.
    if (ok && !restoring_)
        result.area = area_;
    // done_ is moved out and cleared before the call so the callback can start the next operation.
    Done done = std::move(done_);
    done_ = nullptr;
    if (done)
        done(result);
}

}  // namespace k40host::backup
