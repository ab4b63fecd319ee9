#pragma once
// The device's identity: a 24-bit serial number kept in DIR/nwp_identity (created on first use
// with a random serial), from which the Wi-Fi MAC and the BLE address follow.
#include <cstdint>
#include <string>

namespace simnwp {

constexpr uint32_t kFixedSerial = 0x000001;  // without a state directory

// Loads or creates the identity in `state_dir`; an empty directory means the fixed serial.
bool identity_load(const std::string& state_dir, std::string* error);
uint32_t identity_serial();
// Writes a file of the state directory through a temporary file and a rename.
bool identity_write_file(const std::string& path, const std::string& text, std::string* error);

}  // namespace simnwp
