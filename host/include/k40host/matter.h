#pragma once
// The Matter channel (8) from the host's side. Every frame in either direction is 284 bytes: a
// type byte and its body, unused bytes zero.
//
//   link.send(matter::kMatterChannel, matter::switch_state(true));
//   link.send(matter::kMatterChannel, matter::commission());
//   ... handler: if (auto report = matter::decode(payload)) puts(describe(*report).c_str());
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace k40host::matter {

constexpr uint8_t kMatterChannel = 8;
constexpr size_t kFrameSize = 284;
constexpr size_t kQrCodeSize = 256;
constexpr size_t kManualCodeSize = 27;

enum class FrameType : uint8_t {
    SwitchState = 0,
    SwitchStartupMode = 1,
    Reset = 2,
    Commission = 3,
    PairingCodes = 4,
    CommissionStatus = 5,
    FabricCountUpdate = 6,
};

// What the device does with the On/Off state at power-up. The device takes any value above 2 as
// "no start-up setting"; None sends 255.
enum class StartupMode : uint8_t { Off = 0, On = 1, Toggle = 2, None = 255 };

enum class CommissioningStatus : uint8_t { Started = 0, Complete = 1, Failed = 2 };

using Frame = std::array<uint8_t, kFrameSize>;

// Host to device.
Frame switch_state(bool on);
Frame startup_mode(StartupMode mode);
Frame reset();
Frame commission();

// Device to host.
struct SwitchState {
    bool on = false;
};
struct PairingCodes {
    std::string qr_code;      // "MT:" and the payload text
    std::string manual_code;  // digits in groups of 4 and 3, hyphenated
};
struct CommissionStatus {
    CommissioningStatus status = CommissioningStatus::Started;
};
struct FabricCount {
    uint8_t count = 0;
};
using Report = std::variant<SwitchState, PairingCodes, CommissionStatus, FabricCount>;

// A report from the device, or nullopt: a size other than 284 bytes, a type the device does not
// send, a commissioning status out of range, or pairing codes that are not NUL-terminated text
// of their kind (printable ASCII for the QR payload, digits and hyphens for the manual code).
std::optional<Report> decode(std::span<const uint8_t> payload);

// One line: "state: on", "commissioning: started", "fabrics: 2",
// "pairing codes: qr MT:... manual 3497-011-2332".
std::string describe(const Report& report);

// "off", "on", "toggle", "none".
std::optional<StartupMode> parse_startup_mode(const std::string& name);

}  // namespace k40host::matter
