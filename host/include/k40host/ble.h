#pragma once
// The BLE channel (5) from the host's side: 12-byte headers with system commands (init, enable,
// status, ...) or service commands (starting values, updates, the central's writes).
//
//   link.send(ble::kBleChannel, ble::system_request(ble::Command::Init));
//   link.send(ble::kBleChannel, ble::service_request(1, ble::ServiceCommand::Update,
//                                                    ble::service_data({{0, {87}}})));
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace k40host::ble {

constexpr uint8_t kBleChannel = 5;
constexpr size_t kHeaderSize = 12;
constexpr size_t kFrameLimit = 500;  // frames from the host are shorter
constexpr size_t kStatusSize = 20;

enum class Source : uint8_t { System = 1, Service = 2 };
enum class FrameType : uint8_t { Request = 1, Response = 2 };
enum class Command : uint8_t {
    Init = 1,
    Enable = 2,
    Disable = 3,
    GetStatus = 4,
    SetStatus = 5,
    ForgetPairing = 6,
    SetDeviceName = 7,
};
enum class ServiceCommand : uint8_t { Init = 1, Run = 2, Update = 3 };

struct Frame {
    uint8_t source = 0;
    uint8_t frame_type = 0;
    uint8_t command = 0;
    uint16_t service_index = 0;
    bool result = false;
    std::vector<uint8_t> data;
};

struct Status {
    uint8_t state;    // 0 reset, 2 ready, 3 advertising, 4 connected
    uint8_t pairing;  // 0 unknown, 1 not paired, 2 paired
    std::string address;
    std::vector<uint8_t> raw_address;  // the 18 bytes as sent
};

// One characteristic's value in service data.
using Entry = std::pair<uint8_t, std::vector<uint8_t>>;

std::vector<uint8_t> encode(const Frame& frame);
std::vector<uint8_t> system_request(Command command, std::span<const uint8_t> data = {});
std::vector<uint8_t> service_request(uint16_t index, ServiceCommand command,
                                     std::span<const uint8_t> data, bool result = true);
// The acknowledgement of `count` writes to characteristic `index`.
std::vector<uint8_t> write_acknowledgement(uint16_t service_index, uint8_t count, uint8_t index);
std::vector<uint8_t> service_data(const std::vector<Entry>& entries);

// Nothing for a payload shorter than a header or whose data_size does not match.
std::optional<Frame> parse_frame(std::span<const uint8_t> payload);
// Nothing for service data whose entries run past its end.
std::optional<std::vector<Entry>> parse_service_data(std::span<const uint8_t> data);
std::optional<Status> parse_status(std::span<const uint8_t> data);
// "AB 01" or "ab01": bytes from hexadecimal text; nothing for anything else.
std::optional<std::vector<uint8_t>> parse_hex(const std::string& text);
std::string to_hex(std::span<const uint8_t> data);
const char* state_name(uint8_t state);

}  // namespace k40host::ble
