/*
 * Simulates the network processor as a state machine driven by world events. A submitted command
 * runs in two scheduled steps: on_command_start checks boot state and picks a duration, then
 * on_command_done or on_connect_done applies the effect, stores the response and raises the
 * response interrupt. Unsolicited output (module state changes, scan completion and received
 * frames) goes into async_ring with the async interrupt, while outgoing frames queue in tx_ring
 * and leave in one zero-delay flush. Association, beacon-loss timing and rejoin retries share the
 * single global Nwp with these paths. Callers submit one command at a time, then read the
 * interrupt status before taking the response or async entries.
 */
#include "sim/nwp/nwp.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "sim/devices/irq.h"
#include "sim/flash/flash.h"
#include "sim/nwp/air.h"
#include "sim/nwp/crypto_engine.h"
#include "sim/nwp/ble.h"
#include "sim/nwp/identity.h"
#include "sim/nwp/nwp_internal.h"
#include "sim/nwp/nwp_world.h"
#include "sim/world.h"

namespace simnwp {
namespace {

constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kBootNs = 300 * kMs;
constexpr uint64_t kShutdownNs = 10 * kMs;
constexpr uint64_t kQueryNs = 1 * kMs;  // configuration and information commands
constexpr uint64_t kScanNs = 1300 * kMs;
constexpr uint64_t kJoinNs = 350 * kMs;
constexpr uint64_t kJoinNoApNs = 1300 * kMs;
constexpr uint64_t kJoinBadPskNs = 600 * kMs;
constexpr uint64_t kJoinMismatchNs = 300 * kMs;
constexpr uint64_t kDisconnectNs = 20 * kMs;
constexpr uint64_t kBeaconIntervalNs = 102'400'000;  // 100 time units of 1024 us

constexpr size_t kAsyncCapacity = 64;
// Frames may fill only this many async slots, so the last eight always remain for module-state and
// scan events.
constexpr size_t kAsyncFrameLimit = 56;  // the rest is kept for events
constexpr size_t kTxCapacity = 32;

constexpr uint8_t kStateAssociated = 0x80;
constexpr uint8_t kStateNotAssociated = 0x90;

constexpr sl_wifi_firmware_version_t kFirmwareVersion = {0x17, 0x11, 2, 12, 3, 0, 0, 21};

struct AsyncSlot {
    AsyncHeader header;
    uint8_t frame[kFrameMax];
};

struct TxSlot {
    uint16_t length;
    uint8_t frame[kFrameMax];
};

// Fixed-capacity FIFO: push hands back the next free slot for the caller to fill, or null when
// full; with N 4, head 3 and count 2 it returns slot 1. pop must follow a non-null front, and
// clear forgets entries without touching slot contents.
template <typename Slot, size_t N>
struct Ring {
    std::array<Slot, N> slots;
    size_t head = 0;
    size_t count = 0;
    Slot* push() {
        if (count == N)
            return nullptr;
        return &slots[(head + count++) % N];
    }
    Slot* front() { return count == 0 ? nullptr : &slots[head]; }
    void pop() {
        head = (head + 1) % N;
        --count;
    }
    void clear() { head = count = 0; }
};

struct Association {
    std::string ssid;
    Bssid bssid{};
    Security security = Security::Open;
    std::string passphrase;
};

struct Nwp {
    bool booted = false;
    uint64_t booted_at_ns = 0;
    sl_wifi_advanced_client_configuration_t client{0xFFFFFFFF, 3, 40, 0};

    Command command;
    bool command_busy = false;
    Response response;
    bool response_ready = false;
    uint32_t irq_status = 0;
    // One id covers whichever of the start, connect or done events is pending for the current
    // command; zero means none.
    SimEventId command_event = 0;

    bool scanning = false;
    std::string scan_ssid;  // empty: every network
    SimEventId scan_event = 0;
    std::array<sl_wifi_extended_scan_result_t, kScanStoreMax> scan_store{};
    size_t scan_count = 0;

    bool associated = false;
    // Set while retries follow a lost link; Disconnect is accepted in this state as well as when
    // associated.
    bool rejoining = false;
    uint32_t rejoin_attempts = 0;
    Association link;
    SimEventId loss_event = 0;
    SimEventId rejoin_event = 0;

    SimEventId tx_event = 0;
};

Nwp nwp;
Ring<AsyncSlot, kAsyncCapacity> async_ring;
Ring<TxSlot, kTxCapacity> tx_ring;
uint64_t power_ons = 0;

// Bits accumulate until nwp_irq_take_status, so one interrupt can report several reasons.
void raise(uint32_t reason) {
    nwp.irq_status |= reason;
    simdev::raise_irq(kNwpIrq);
}

// Zero means no event pending; each callback zeroes its own id first, so a later cancel never
// targets an event that already ran.
void cancel(SimEventId* event) {
    if (*event != 0)
        sim_world_cancel(*event);
    *event = 0;
}

// When the ring is full the event is dropped and no interrupt is raised.
AsyncSlot* push_event(AsyncKind kind) {
    AsyncSlot* slot = async_ring.push();
    if (slot == nullptr)
        return nullptr;  // cannot happen while frames leave room
    slot->header = AsyncHeader{};
    slot->header.kind = kind;
    raise(kIrqAsync);
    return slot;
}

void push_module_state(uint8_t state, uint8_t reason) {
    AsyncSlot* slot = push_event(AsyncKind::ModuleState);
    if (slot == nullptr)
        return;
    sl_wifi_module_state_stats_response_t& data = slot->header.state;
    // Milliseconds since the last Boot. RSSI is stored as its magnitude, so -60 dBm becomes 60,
    // and channel and RSSI are zero when the linked BSSID is no longer in the world.
    data.timestamp = static_cast<uint32_t>((sim_clock_now_ns() - nwp.booted_at_ns) / kMs);
    data.state_code = state;
    data.reason_code = reason;
    const AccessPoint* ap = find_by_bssid(nwp.link.bssid);
    data.channel = ap != nullptr ? ap->channel : 0;
    data.rssi = ap != nullptr ? static_cast<uint8_t>(-ap->rssi) : 0;
    std::memcpy(data.bssid, nwp.link.bssid.data(), 6);
}

// --- Association --------------------------------------------------------------------------------

bool security_accepts(Security ap, Security asked) {
    // Mixed-mode access points accept either of their two modes: a Wpa3Transition network takes a
    // Wpa2 or Wpa3 request, but a plain Wpa2 network refuses Wpa3.
    if (ap == asked)
        return true;
    if (ap == Security::WpaWpa2Mixed)
        return asked == Security::Wpa || asked == Security::Wpa2;
    if (ap == Security::Wpa3Transition)
        return asked == Security::Wpa2 || asked == Security::Wpa3;
    return false;
}

// The strongest beaconing access point with `ssid`.
const AccessPoint* find_beaconing(const std::string& ssid) {
    const AccessPoint* best = nullptr;
    for (const AccessPoint& ap : nwp_world()) {
        // Strict comparison keeps the earliest of equally strong access points.
        if (ap.beacons && ap.ssid == ssid && (best == nullptr || ap.rssi > best->rssi))
            best = &ap;
    }
    return best;
}

struct JoinOutcome {
    sl_status_t status;
    uint64_t duration_ns;
    const AccessPoint* ap;
};

JoinOutcome try_join(const std::string& ssid, Security security, const std::string& passphrase) {
    // Checks run in a fixed order, each with its own simulated duration: missing network, security
    // mismatch, then passphrase, which is skipped for unsecured modes.
    const AccessPoint* ap = find_beaconing(ssid);
    if (ap == nullptr)
        return {SL_STATUS_SI91X_NO_AP_FOUND, kJoinNoApNs, nullptr};
    if (!security_accepts(ap->security, security)) {
        return {SL_STATUS_SI91X_SECURITY_MISMATCH, kJoinMismatchNs, nullptr};
    }
    if (is_secured(security) && passphrase != ap->passphrase) {
        return {SL_STATUS_SI91X_INVALID_PSK, kJoinBadPskNs, nullptr};
    }
    return {SL_STATUS_OK, kJoinNs, ap};
}

void associate(const AccessPoint& ap, Security security, const std::string& passphrase) {
    nwp.associated = true;
    nwp.rejoining = false;
    nwp.rejoin_attempts = 0;
    cancel(&nwp.rejoin_event);
    // The link keeps the requested security mode, not the access point's, so rejoins ask for the
    // same mode again.
    nwp.link = {ap.ssid, ap.bssid, security, passphrase};
    push_module_state(kStateAssociated, 0);
    // Arms the beacon-loss timer at once if the chosen access point has already stopped beaconing.
    review_link();
}

void end_rejoin(uint8_t reason) {
    nwp.rejoining = false;
    cancel(&nwp.rejoin_event);
    push_module_state(kStateNotAssociated, reason);
}

void schedule_rejoin();

void rejoin_attempt(void*) {
    nwp.rejoin_event = 0;
    // An SSID gone from the world entirely ends retries with reason 3; one that exists but is not
    // beaconing counts as a failed attempt below.
    const bool known = std::any_of(nwp_world().begin(), nwp_world().end(),
                                   [](const AccessPoint& ap) { return ap.ssid == nwp.link.ssid; });
    if (!known)
        return end_rejoin(3);
    const JoinOutcome outcome = try_join(nwp.link.ssid, nwp.link.security, nwp.link.passphrase);
    if (outcome.status == SL_STATUS_OK)
        return associate(*outcome.ap, nwp.link.security, nwp.link.passphrase);
    // Wrong credentials cannot succeed on retry, so they end the rejoin at once with reason 2.
    if (outcome.status == SL_STATUS_SI91X_INVALID_PSK ||
        outcome.status == SL_STATUS_SI91X_SECURITY_MISMATCH) {
        return end_rejoin(2);
    }
    ++nwp.rejoin_attempts;
    // All ones means retry forever; otherwise, with a limit of 3, the third failed attempt ends
    // the rejoin.
    if (nwp.client.max_retry_attempts != 0xFFFFFFFF &&
        nwp.rejoin_attempts >= nwp.client.max_retry_attempts) {
        return end_rejoin(3);
    }
    schedule_rejoin();
}

void schedule_rejoin() {
    // scan_interval is in seconds and zero is raised to one: 3 gives 3000 ms between attempts.
    const uint64_t interval_ns = std::max<uint64_t>(nwp.client.scan_interval, 1) * 1000 * kMs;
    nwp.rejoin_event = sim_world_schedule_in(interval_ns, rejoin_attempt, nullptr);
}

void lose_link() {
    // The pending loss timer is cancelled even when not associated, so a late call leaves no timer
    // behind.
    cancel(&nwp.loss_event);
    if (!nwp.associated)
        return;
    nwp.associated = false;
    nwp.rejoining = true;
    nwp.rejoin_attempts = 0;
    push_module_state(kStateNotAssociated, 1);
    schedule_rejoin();
}

void on_beacon_loss(void*) {
    nwp.loss_event = 0;
    lose_link();
}

// --- Commands -----------------------------------------------------------------------------------

void finish_command(sl_status_t status) {
    // Clearing command_busy here is what lets nwp_command_submit accept the next command.
    nwp.response.kind = nwp.command.kind;
    nwp.response.status = status;
    nwp.response_ready = true;
    nwp.command_busy = false;
    raise(kIrqResponse);
}

void on_scan_done(void*) {
    nwp.scan_event = 0;
    nwp.scanning = false;
    std::vector<const AccessPoint*> seen;
    for (const AccessPoint& ap : nwp_world()) {
        // An empty scan SSID matches every beaconing network.
        if (ap.beacons && (nwp.scan_ssid.empty() || ap.ssid == nwp.scan_ssid)) {
            seen.push_back(&ap);
        }
    }
    // Strongest first; stable_sort keeps world order among equal signals, and only the first
    // kScanStoreMax survive, replacing any earlier results.
    std::stable_sort(seen.begin(), seen.end(),
                     [](const AccessPoint* a, const AccessPoint* b) { return a->rssi > b->rssi; });
    nwp.scan_count = std::min(seen.size(), kScanStoreMax);
    for (size_t i = 0; i < nwp.scan_count; ++i) {
        sl_wifi_extended_scan_result_t& entry = nwp.scan_store[i];
        entry = {};
        entry.rf_channel = seen[i]->channel;
        entry.security_mode = static_cast<uint8_t>(seen[i]->security);
        entry.rssi = static_cast<uint8_t>(-seen[i]->rssi);
        entry.network_type = 1;
        std::memcpy(entry.ssid, seen[i]->ssid.data(), seen[i]->ssid.size());
        std::memcpy(entry.bssid, seen[i]->bssid.data(), 6);
        entry.beacon_interval = 100;
    }
    AsyncSlot* slot = push_event(AsyncKind::ScanFinished);
    if (slot != nullptr)
        slot->header.scan_count = static_cast<uint32_t>(nwp.scan_count);
}

void fill_wireless_info() {
    const AccessPoint* ap = find_by_bssid(nwp.link.bssid);
    sl_si91x_rsp_wireless_info_t& info = nwp.response.info;
    // Zeroed first so SSID bytes past the link's length read as zero.
    info = {};
    info.wlan_state = 1;
    info.channel_number = ap != nullptr ? ap->channel : 0;
    std::memcpy(info.ssid, nwp.link.ssid.data(), nwp.link.ssid.size());
    std::memcpy(info.mac_address, nwp_wifi_mac().octet, 6);
    info.sec_type = static_cast<uint8_t>(nwp.link.security);
    info.rssi_val = ap != nullptr ? static_cast<uint8_t>(-ap->rssi) : 0;
    std::memcpy(info.bssid, nwp.link.bssid.data(), 6);
}

void complete_connect(JoinOutcome outcome) {
    if (outcome.status == SL_STATUS_OK) {
        const std::string passphrase(reinterpret_cast<const char*>(nwp.command.passphrase),
                                     nwp.command.passphrase_length);
        associate(*outcome.ap, static_cast<Security>(nwp.command.security), passphrase);
    }
    finish_command(outcome.status);
}

void on_connect_done(void* context) {
    nwp.command_event = 0;
    // The outcome is decided when the join starts; the world may change while it runs.
    const auto status = static_cast<sl_status_t>(reinterpret_cast<uintptr_t>(context));
    // A failure found at the start is reported unchanged; a start that succeeded joins again
    // against the present world, so an access point lost during the join yields that failure
    // instead.
    if (status != SL_STATUS_OK)
        return finish_command(status);
    const std::string ssid(reinterpret_cast<const char*>(nwp.command.ssid.value),
                           nwp.command.ssid.length);
    const std::string passphrase(reinterpret_cast<const char*>(nwp.command.passphrase),
                                 nwp.command.passphrase_length);
    complete_connect(try_join(ssid, static_cast<Security>(nwp.command.security), passphrase));
}

bool is_enterprise(uint8_t security) {
    return security == SL_WIFI_WPA_ENTERPRISE || security == SL_WIFI_WPA2_ENTERPRISE ||
           security == SL_WIFI_WPA3_ENTERPRISE || security == SL_WIFI_WPA3_TRANSITION_ENTERPRISE;
}

// Returns the time the join takes and leaves its status in `status`.
uint64_t start_connect(sl_status_t* status) {
    const Command& command = nwp.command;
    // Rejects a security value past the last known mode, an empty or overlong SSID, or a secured
    // mode without a passphrase; each fails after kQueryNs with the link untouched.
    if (command.security > SL_WIFI_WPA3_TRANSITION_ENTERPRISE || command.ssid.length == 0 ||
        command.ssid.length > kSsidMax ||
        (command.security != SL_WIFI_OPEN && command.passphrase_length == 0)) {
        *status = SL_STATUS_INVALID_PARAMETER;
        return kQueryNs;
    }
    if (is_enterprise(command.security)) {
        *status = SL_STATUS_NOT_SUPPORTED;
        return kQueryNs;
    }
    if (nwp.scanning) {
        *status = SL_STATUS_SI91X_SCAN_NOT_POSSIBLE;
        return kQueryNs;
    }
    // A new join replaces the present association or a rejoin, without an event.
    nwp.associated = false;
    nwp.rejoining = false;
    cancel(&nwp.loss_event);
    cancel(&nwp.rejoin_event);
    const std::string ssid(reinterpret_cast<const char*>(command.ssid.value), command.ssid.length);
    const std::string passphrase(reinterpret_cast<const char*>(command.passphrase),
                                 command.passphrase_length);
    // The association is already dropped here, so a failed join leaves the station unassociated
    // and without a rejoin.
    const JoinOutcome outcome = try_join(ssid, static_cast<Security>(command.security), passphrase);
    *status = outcome.status;
    return outcome.duration_ns;
}

void on_command_done(void*);

// Runs in the world right after submission: decides what the command does and how long it takes.
void on_command_start(void*) {
    nwp.command_event = 0;
    const CommandKind kind = nwp.command.kind;
    // Every command but Boot fails at once, with no delay, until the processor has booted.
    if (kind != CommandKind::Boot && !nwp.booted) {
        return finish_command(SL_STATUS_NOT_INITIALIZED);
    }
    uint64_t duration = kQueryNs;
    switch (kind) {
        case CommandKind::Boot:
            duration = kBootNs;
            break;
        case CommandKind::Shutdown:
            duration = kShutdownNs;
            break;
        case CommandKind::Connect: {
            sl_status_t status = SL_STATUS_OK;
            duration = start_connect(&status);
            // Connect bypasses on_command_done; its start status rides in the event context as an
            // integer.
            nwp.command_event = sim_world_schedule_in(
                duration, on_connect_done, reinterpret_cast<void*>(static_cast<uintptr_t>(status)));
            return;
        }
        case CommandKind::Disconnect:
            duration = kDisconnectNs;
            break;
        case CommandKind::FlashWrite:
            duration = simflash::flash_program_ns(nwp.command.flash_length);
            break;
        case CommandKind::FlashErase:
            duration = simflash::flash_erase_ns(nwp.command.flash_length);
            break;
        case CommandKind::Crypto:
            // A null crypto request takes no time and then fails in run_command.
            duration = nwp.command.crypto != nullptr ? crypto_duration_ns(*nwp.command.crypto) : 0;
            break;
        default:
            break;
    }
    nwp.command_event = sim_world_schedule_in(duration, on_command_done, nullptr);
}

// Drops the link state, scan, loss and rejoin timers and both rings, and powers BLE down. The
// command and flush events, stored scan results and link details are left as they are; nwp_reset
// cancels those events.
void power_off() {
    nwp.booted = false;
    nwp.associated = false;
    nwp.rejoining = false;
    nwp.scanning = false;
    cancel(&nwp.scan_event);
    cancel(&nwp.loss_event);
    cancel(&nwp.rejoin_event);
    async_ring.clear();
    tx_ring.clear();
    ble_power_off();
}

sl_status_t run_flash_command(const Command& command) {
    simflash::Result result = simflash::Result::Ok;
    if (command.kind == CommandKind::FlashRead) {
        if (!simflash::flash_read(command.flash_address, command.flash_destination,
                                  command.flash_length)) {
            result = simflash::Result::OutOfRange;
        }
    } else if (command.kind == CommandKind::FlashWrite) {
        result = simflash::flash_program(command.flash_address, command.flash_source,
                                         command.flash_length);
    } else {
        result = simflash::flash_erase(command.flash_address, command.flash_length);
    }
    switch (result) {
        case simflash::Result::Ok:
            return SL_STATUS_OK;
        case simflash::Result::OutOfRange:
        case simflash::Result::Misaligned:
            return SL_STATUS_INVALID_PARAMETER;
        case simflash::Result::StorageFailed:
            break;
    }
    return SL_STATUS_FAIL;
}

sl_status_t run_command() {
    const Command& command = nwp.command;
    switch (command.kind) {
        case CommandKind::Boot:
            if (nwp.booted)
                return SL_STATUS_ALREADY_INITIALIZED;
            // Clears anything left from before the boot; booted_at_ns becomes the origin of
            // module-state timestamps.
            power_off();
            nwp.booted = true;
            nwp.booted_at_ns = sim_clock_now_ns();
            return SL_STATUS_OK;
        case CommandKind::Shutdown:
            power_off();
            return SL_STATUS_OK;
        case CommandKind::ClientConfiguration:
            nwp.client = command.client;
            return SL_STATUS_OK;
        case CommandKind::Scan:
            if (nwp.scanning)
                return SL_STATUS_SI91X_SCAN_NOT_POSSIBLE;
            nwp.scanning = true;
            // The SSID filter is cut to kSsidMax. Results arrive later as a ScanFinished async
            // entry, so the command itself answers IN_PROGRESS.
            nwp.scan_ssid.assign(reinterpret_cast<const char*>(command.ssid.value),
                                 std::min<size_t>(command.ssid.length, kSsidMax));
            nwp.scan_event = sim_world_schedule_in(kScanNs, on_scan_done, nullptr);
            return SL_STATUS_IN_PROGRESS;
        case CommandKind::Disconnect:
            if (!nwp.associated && !nwp.rejoining)
                return SL_STATUS_INVALID_STATE;
            nwp.associated = false;
            nwp.rejoining = false;
            cancel(&nwp.loss_event);
            cancel(&nwp.rejoin_event);
            // Unlike a new join, an explicit disconnect reports itself, with reason 6.
            push_module_state(kStateNotAssociated, 6);
            return SL_STATUS_OK;
        case CommandKind::WirelessInfo:
            if (!nwp.associated)
                return SL_STATUS_INVALID_STATE;
            fill_wireless_info();
            return SL_STATUS_OK;
        case CommandKind::SignalStrength: {
            const AccessPoint* ap = find_by_bssid(nwp.link.bssid);
            if (!nwp.associated || ap == nullptr)
                return SL_STATUS_INVALID_STATE;
            // Raw signed dBm here, unlike the magnitudes stored in scan and wireless-info results.
            nwp.response.rssi = ap->rssi;
            return SL_STATUS_OK;
        }
        case CommandKind::MacAddress:
            nwp.response.mac = nwp_wifi_mac();
            return SL_STATUS_OK;
        case CommandKind::FirmwareVersion:
            nwp.response.version = kFirmwareVersion;
            return SL_STATUS_OK;
        case CommandKind::BleAddress: {
            const sl_mac_address_t address = nwp_ble_address();
            // Reports the BLE address in reversed octet order: octets a0 to a5 come back as a5 to
            // a0.
            for (size_t i = 0; i < 6; ++i)
                nwp.response.mac.octet[i] = address.octet[5 - i];
            return SL_STATUS_OK;
        }
        case CommandKind::FlashRead:
        case CommandKind::FlashWrite:
        case CommandKind::FlashErase:
            return run_flash_command(command);
        case CommandKind::Crypto:
            return command.crypto != nullptr ? crypto_run(*command.crypto) : SL_STATUS_NULL_POINTER;
        case CommandKind::Connect:
            // Connect is finished by on_connect_done and does not reach this switch from
            // on_command_start; arriving here would answer SL_STATUS_FAIL.
            break;
    }
    return SL_STATUS_FAIL;
}

void on_command_done(void*) {
    nwp.command_event = 0;
    finish_command(run_command());
}

void flush_tx(void*) {
    nwp.tx_event = 0;
    // Drains every queued frame in one event, so frames sent in the same instant leave together in
    // submission order.
    while (TxSlot* slot = tx_ring.front()) {
        air_transmit(slot->frame, slot->length);
        // The access point relays group frames to every station of its network, the sender too.
        if ((slot->frame[0] & 1) != 0)
            nwp_air_receive(slot->frame, slot->length);
        tx_ring.pop();
    }
}

}  // namespace

// --- Shared with the rest of the model --------------------------------------------------------

const AccessPoint* find_by_bssid(const Bssid& bssid) {
    for (const AccessPoint& ap : nwp_world()) {
        if (ap.bssid == bssid)
            return &ap;
    }
    return nullptr;
}

void review_link() {
    if (!nwp.associated)
        return;
    const AccessPoint* ap = find_by_bssid(nwp.link.bssid);
    const bool heard = ap != nullptr && ap->beacons;
    if (heard) {
        cancel(&nwp.loss_event);
    } else if (nwp.loss_event == 0) {
        const uint64_t missed = std::max<uint32_t>(nwp.client.beacon_missed_count, 1);
        nwp.loss_event = sim_world_schedule_in(missed * kBeaconIntervalNs, on_beacon_loss, nullptr);
    }
}

void link_credentials_changed(const Bssid& bssid) {
    // The access point drops its stations; they must authenticate again.
    if (nwp.associated && nwp.link.bssid == bssid)
        lose_link();
}

bool nwp_air_receive(const uint8_t* frame, size_t length) {
    if (!nwp.associated || length < kFrameMin || length > kFrameMax)
        return false;
    const sl_mac_address_t mac = nwp_wifi_mac();
    // Only group frames, with the low bit of the first destination octet set, or frames addressed
    // to this station's MAC are accepted.
    if ((frame[0] & 1) == 0 && std::memcmp(frame, mac.octet, 6) != 0)
        return false;
    // Keeping frames below kAsyncFrameLimit also guarantees that push_event below returns a slot.
    if (async_ring.count >= kAsyncFrameLimit)
        return false;
    AsyncSlot* slot = push_event(AsyncKind::Frame);
    slot->header.frame_length = static_cast<uint16_t>(length);
    std::memcpy(slot->frame, frame, length);
    return true;
}

StationView nwp_station() {
    StationView view;
    view.booted = nwp.booted;
    view.associated = nwp.associated;
    view.rejoining = nwp.rejoining;
    view.bssid = nwp.link.bssid;
    view.ssid = nwp.link.ssid;
    return view;
}

// --- Public -------------------------------------------------------------------------------------

void nwp_reset() {
    cancel(&nwp.command_event);
    cancel(&nwp.tx_event);
    power_off();
    // Events were cancelled above while their ids were still held; the reassignment then returns
    // every field to its default, including the client configuration.
    nwp = Nwp{};
    ++power_ons;
    crypto_power_on();
}

uint64_t nwp_power_on_count() {
    return power_ons;
}

void nwp_command_submit(const Command& command) {
    if (nwp.command_busy)
        return;  // the stand-in sends one at a time
    nwp.command = command;
    nwp.command_busy = true;
    nwp.response = Response{};
    nwp.response_ready = false;
    // A zero delay runs the command from the world's event loop rather than inside the caller.
    nwp.command_event = sim_world_schedule_in(0, on_command_start, nullptr);
}

bool nwp_response_take(Response* response) {
    if (!nwp.response_ready)
        return false;
    *response = nwp.response;
    // Each response is handed out once.
    nwp.response_ready = false;
    return true;
}

uint32_t nwp_irq_take_status() {
    // Returns every accumulated reason and clears them together.
    return std::exchange(nwp.irq_status, 0);
}

void nwp_raise_async() {
    raise(kIrqAsync);
}

bool nwp_is_booted() {
    return nwp.booted;
}

bool nwp_async_take(AsyncHeader* header, uint8_t* frame) {
    AsyncSlot* slot = async_ring.front();
    if (slot == nullptr)
        return false;
    *header = slot->header;
    if (slot->header.kind == AsyncKind::Frame) {
        // `frame` must hold kFrameMax bytes; it is written only for Frame entries.
        std::memcpy(frame, slot->frame, slot->header.frame_length);
    }
    async_ring.pop();
    return true;
}

size_t nwp_scan_results_copy(const sl_wifi_extended_scan_result_parameters_t& parameters) {
    size_t written = 0;
    for (size_t i = 0; i < nwp.scan_count && written < parameters.array_length; ++i) {
        const sl_wifi_extended_scan_result_t& entry = nwp.scan_store[i];
        // Each non-null filter must match. RSSI is stored as a magnitude and compared as negative
        // dBm, so an entry of 60 passes a filter of -70 but not -50. Copying does not consume the
        // store.
        if ((parameters.channel_filter != nullptr &&
             entry.rf_channel != *parameters.channel_filter) ||
            (parameters.rssi_filter != nullptr &&
             -static_cast<int32_t>(entry.rssi) < *parameters.rssi_filter) ||
            (parameters.security_mode_filter != nullptr &&
             entry.security_mode != *parameters.security_mode_filter) ||
            (parameters.network_type_filter != nullptr &&
             entry.network_type != *parameters.network_type_filter)) {
            continue;
        }
        parameters.scan_results[written++] = entry;
    }
    return written;
}

void nwp_scan_results_flush() {
    nwp.scan_count = 0;
}

sl_status_t nwp_frame_send(const void* data, size_t length) {
    // Length is checked before association, so a bad length reports INVALID_PARAMETER even when
    // unassociated.
    if (length < kFrameMin || length > kFrameMax)
        return SL_STATUS_INVALID_PARAMETER;
    if (!nwp.associated)
        return SL_STATUS_INVALID_STATE;
    TxSlot* slot = tx_ring.push();
    if (slot == nullptr)
        return SL_STATUS_ALLOCATION_FAILED;
    slot->length = static_cast<uint16_t>(length);
    std::memcpy(slot->frame, data, length);
    // Only one flush event is pending at a time; later sends in the same instant join its batch.
    if (nwp.tx_event == 0)
        nwp.tx_event = sim_world_schedule_in(0, flush_tx, nullptr);
    return SL_STATUS_OK;
}

}  // namespace simnwp
