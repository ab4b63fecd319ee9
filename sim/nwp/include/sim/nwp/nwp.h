#pragma once
// The network processor (NWP) beside the application core: boot, identity, the Wi-Fi station in
// a world of access points, and raw Ethernet frames to and from "the air".
//
// The WiseConnect stand-in (platform/) drives it like the chip's NWP mailbox: it submits one
// command at a time from firmware context; the model works in the world and, when the command's
// simulated time has passed, posts the response and raises kNwpIrq. Asynchronous items (scan
// finished, module state, received frames) wait in a queue and raise the same interrupt.
// Nothing here allocates when called from firmware context. docs/nwp_model.md has the times.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/sl_wifi.h"
#include "sim/nwp/wifi_world.h"

namespace simnwp {

constexpr uint32_t kNwpIrq = 74;            // the NWP-to-core interrupt line
constexpr size_t kFrameMin = 14;            // an Ethernet header
constexpr size_t kFrameMax = 1514;          // Ethernet frame without FCS
constexpr size_t kScanStoreMax = 64;        // networks one scan stores
constexpr uint32_t kIrqResponse = 1u << 0;  // nwp_irq_take_status bits
constexpr uint32_t kIrqAsync = 1u << 1;

// --- Set-up (host side, between runs) ---------------------------------------------------------
struct NwpOptions {
    std::string world_file;  // empty: the default world
    std::string air;         // "none" (default), "tap:NAME"; the test peer attaches separately
    std::string state_dir;   // empty: a fixed identity
};
// Loads the world and the identity and opens the air; false with a message for the user.
bool nwp_configure(const NwpOptions& options, std::string* error);
void nwp_shutdown();
// Power-on: the NWP is off, nothing pending; world, identity and air stay.
void nwp_reset();
// Counts power-ons, so the stand-in knows when its objects belong to an earlier run.
uint64_t nwp_power_on_count();

// --- Mailbox (firmware context) ---------------------------------------------------------------
enum class CommandKind : uint8_t {
    Boot,
    Shutdown,
    ClientConfiguration,
    Scan,
    Connect,
    Disconnect,
    WirelessInfo,
    SignalStrength,
    MacAddress,
    FirmwareVersion,
    BleAddress,
    FlashRead,   // common flash or NVM3 area (sim/flash)
    FlashWrite,  // programs: bits can only be cleared
    FlashErase,  // whole 4 KiB sectors
    Crypto,      // sim/nwp/crypto_engine.h
};

struct CryptoRequest;

struct Command {
    CommandKind kind = CommandKind::Boot;
    sl_wifi_advanced_client_configuration_t client{};  // ClientConfiguration
    sl_wifi_ssid_t ssid{};                             // Scan (length 0: all), Connect
    uint8_t security = 0;                              // Connect: sl_wifi_security_t
    uint8_t passphrase[64] = {};                       // Connect
    uint8_t passphrase_length = 0;
    uint32_t flash_address = 0;  // FlashRead, FlashWrite, FlashErase
    uint32_t flash_length = 0;
    const uint8_t* flash_source = nullptr;  // FlashWrite: the caller's, until the response
    uint8_t* flash_destination = nullptr;   // FlashRead: the caller's, until the response
    const CryptoRequest* crypto = nullptr;  // Crypto: the caller's, until the response
};

struct Response {
    CommandKind kind = CommandKind::Boot;
    sl_status_t status = SL_STATUS_OK;
    sl_mac_address_t mac{};                // MacAddress; BleAddress (least significant first)
    sl_wifi_firmware_version_t version{};  // FirmwareVersion
    sl_si91x_rsp_wireless_info_t info{};   // WirelessInfo
    int32_t rssi = 0;                      // SignalStrength, dBm
};

// Starts a command; the response follows after its simulated time. One at a time.
void nwp_command_submit(const Command& command);
bool nwp_response_take(Response* response);
// Reads and clears the interrupt reasons (kIrqResponse, kIrqAsync).
uint32_t nwp_irq_take_status();
bool nwp_is_booted();

enum class AsyncKind : uint8_t { Frame, ScanFinished, ModuleState };
struct AsyncHeader {
    AsyncKind kind = AsyncKind::Frame;
    sl_status_t status = SL_STATUS_OK;              // ScanFinished
    uint32_t scan_count = 0;                        // ScanFinished
    sl_wifi_module_state_stats_response_t state{};  // ModuleState
    uint16_t frame_length = 0;                      // Frame
};
// Takes the oldest asynchronous item; a frame's bytes go to `frame` (kFrameMax bytes of room).
bool nwp_async_take(AsyncHeader* header, uint8_t* frame);

// The last scan's stored networks, strongest first, filtered; returns the entries written.
size_t nwp_scan_results_copy(const sl_wifi_extended_scan_result_parameters_t& parameters);
void nwp_scan_results_flush();

// Queues a frame for the air without waiting: SL_STATUS_OK, SL_STATUS_INVALID_PARAMETER for a
// length outside 14 to 1514, SL_STATUS_INVALID_STATE while not associated, or
// SL_STATUS_ALLOCATION_FAILED when the transmit queue is full.
sl_status_t nwp_frame_send(const void* data, size_t length);

// --- Identity ---------------------------------------------------------------------------------
sl_mac_address_t nwp_wifi_mac();
sl_mac_address_t nwp_ble_address();  // most significant byte first

}  // namespace simnwp
