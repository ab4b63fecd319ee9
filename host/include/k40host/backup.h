#pragma once
// The crypto backup channel (6) from the host's side: 524-byte events (command, address,
// data size, 512 data bytes), and a client that saves, wipes and restores the device's raw key
// area (20480 bytes) over a link.
//
//   backup::Client client(link, scheduler);
//   client.save([](const backup::Result& result) { ... result.area ... });
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "k40host/link.h"
#include "k40host/scheduler.h"

namespace k40host::backup {

constexpr uint8_t kBackupChannel = 6;
constexpr size_t kHeaderSize = 12;
constexpr size_t kBlockSize = 512;
constexpr size_t kEventSize = kHeaderSize + kBlockSize;
constexpr size_t kAreaSize = 0x5000;
constexpr size_t kBlockCount = kAreaSize / kBlockSize;

enum class Cmd : uint32_t {
    Read = 0,
    Write = 1,
    NwpInit = 2,
    NwpDeinit = 3,
    UserDataWipe = 4,
    Ask = 5,
    Nack = 6,
};

struct Event {
    uint32_t cmd = 0;
    uint32_t address = 0;
    uint32_t data_size = 0;
    std::vector<uint8_t> data;  // the meaningful bytes only
};

// A 524-byte event; `data` (at most 512 bytes) is padded with zeros, `data_size` is its length.
std::vector<uint8_t> encode(uint32_t cmd, uint32_t address, std::span<const uint8_t> data = {});
// Nothing unless the payload is exactly 524 bytes with a data size of at most 512.
std::optional<Event> parse_event(std::span<const uint8_t> payload);

struct Result {
    bool ok = false;
    std::string error;          // why not, for people
    std::vector<uint8_t> area;  // the key area, after a save
};

// Runs one operation at a time on the link's channel 6 (it owns the channel's handler). Requests
// queue on the link until it is in sync; each answer must come within `answer_timeout_ns`.
class Client {
public:
    using Done = std::function<void(const Result& result)>;
    static constexpr uint64_t kDefaultAnswerTimeoutNs = 5'000'000'000;

    Client(Link& link, Scheduler& scheduler, uint64_t answer_timeout_ns = kDefaultAnswerTimeoutNs);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Reads the whole key area: an acknowledgement, then 40 packets of 512 bytes in order.
    void save(Done done);
    // Erases the whole key area.
    void wipe(Done done);
    // Erases the key area, writes `area` (20480 bytes) back in 512-byte Writes, then reads it
    // again and compares.
    void restore(std::vector<uint8_t> area, Done done);

private:
    enum class Step { Idle, WipeAsk, WriteAsk, ReadAsk, ReadPackets };

    Link& link_;
    Scheduler& scheduler_;
    uint64_t answer_timeout_ns_;
    Step step_ = Step::Idle;
    bool restoring_ = false;
    size_t block_ = 0;
    std::vector<uint8_t> area_;  // to write back, or as read
    std::vector<uint8_t> expected_;
    Scheduler::TimerId timer_ = 0;
    Done done_;

    void begin(Step step, Done done);
    void request(Step step, std::vector<uint8_t> event);
    void send_block();
    void on_event(std::span<const uint8_t> payload);
    void on_acknowledged();
    void on_packet(const Event& event);
    void arm_timer();
    void finish(bool ok, std::string error);
};

}  // namespace k40host::backup
