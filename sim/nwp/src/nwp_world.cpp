/*
 * Holds the simulated Wi-Fi world as a file-scope list of access points and edits it on request.
 * Each editor finds an access point by bssid or ssid, checks the result with access_point_problem,
 * changes the list in place and then tells the link layer through review_link or
 * link_credentials_changed. nwp_configure builds the starting list from default_world or a parsed
 * world file and loads identity, flash and air state from the options. Only after all of that does
 * it replace the list and register the bench request handlers. nwp_shutdown closes air and flash,
 * and the editors return an empty string on success or a message otherwise.
 */
#include "sim/nwp/nwp_world.h"

#include <fstream>
#include <sstream>
#include <utility>

#include "sim/connections/bench_requests.h"
#include "sim/flash/flash.h"
#include "sim/nwp/air.h"
#include "sim/nwp/bench_ble.h"
#include "sim/nwp/bench_wifi.h"
#include "sim/nwp/crypto_engine.h"
#include "sim/nwp/identity.h"
#include "sim/nwp/nwp.h"
#include "sim/nwp/nwp_internal.h"

namespace simnwp {
namespace {

// Starts as the built-in world at static initialisation; nwp_configure and nwp_world_replace swap
// it whole, and the editors below change it in place, so a pointer from find holds only until the
// next push_back or erase.
std::vector<AccessPoint> world = default_world();

// A non-empty bssid takes precedence and ssid is then ignored. With an empty bssid the first
// access point with that exact ssid wins, since only bssids are kept unique. Returns a pointer
// into world, or null with *error set.
AccessPoint* find(const std::string& ssid, const std::string& bssid, std::string* error) {
    Bssid address{};
    if (!bssid.empty() && !parse_bssid(bssid, &address)) {
        *error = "bssid takes six hex bytes like 02:00:00:00:00:01";
        return nullptr;
    }
    for (AccessPoint& ap : world) {
        if (bssid.empty() ? ap.ssid == ssid : ap.bssid == address)
            return &ap;
    }
    *error = bssid.empty() ? "no access point with ssid \"" + ssid + "\""
                           : "no access point with bssid " + bssid;
    return nullptr;
}

}  // namespace

const std::vector<AccessPoint>& nwp_world() {
    return world;
}

void nwp_world_replace(std::vector<AccessPoint> replacement) {
    world = std::move(replacement);
    review_link();
}

std::string nwp_world_add(const AccessPoint& ap) {
    std::string problem = access_point_problem(ap);
    if (!problem.empty())
        return problem;
    // The size check comes before the duplicate check, so a full world reports that it is full
    // even when the bssid is also a duplicate.
    if (world.size() == kWorldMax)
        return "the world holds at most 256 access points";
    if (find_by_bssid(ap.bssid) != nullptr)
        return "bssid " + format_bssid(ap.bssid) + " exists";
    world.push_back(ap);
    review_link();
    return "";
}

std::string nwp_world_remove(const std::string& ssid, const std::string& bssid) {
    std::string error;
    AccessPoint* ap = find(ssid, bssid, &error);
    if (ap == nullptr)
        return error;
    // Turns the pointer that find returned into an index into world's storage, which builds the
    // iterator that erase needs.
    world.erase(world.begin() + (ap - world.data()));
    review_link();
    return "";
}

std::string nwp_world_set_beacons(const std::string& ssid, const std::string& bssid, bool on) {
    std::string error;
    AccessPoint* ap = find(ssid, bssid, &error);
    if (ap == nullptr)
        return error;
    ap->beacons = on;
    review_link();
    return "";
}

std::string nwp_world_set_passphrase(const std::string& ssid, const std::string& bssid,
                                     const std::string& passphrase) {
    std::string error;
    AccessPoint* ap = find(ssid, bssid, &error);
    if (ap == nullptr)
        return error;
    // Validates a copy first, so a bad passphrase, such as 7 characters on a WPA2 access point,
    // leaves the stored one untouched.
    AccessPoint changed = *ap;
    changed.passphrase = passphrase;
    error = access_point_problem(changed);
    if (!error.empty())
        return error;
    // Setting the same passphrase again succeeds without calling link_credentials_changed.
    if (changed.passphrase == ap->passphrase)
        return "";
    ap->passphrase = passphrase;
    link_credentials_changed(ap->bssid);
    return "";
}

std::string nwp_world_set_rssi(const std::string& ssid, const std::string& bssid, int rssi) {
    std::string error;
    AccessPoint* ap = find(ssid, bssid, &error);
    if (ap == nullptr)
        return error;
    if (rssi < -100 || rssi > -1)
        return "rssi takes -100 to -1 (dBm)";
    ap->rssi = static_cast<int8_t>(rssi);
    return "";
}

// Every step that can fail runs before world is assigned, so any failure, such as an unreadable or
// malformed world file, returns false with *error set and leaves the current world as it was. An
// empty world_file keeps the default world, and an empty air option opens "none".
bool nwp_configure(const NwpOptions& options, std::string* error) {
    std::vector<AccessPoint> loaded = default_world();
    if (!options.world_file.empty()) {
        std::ifstream file(options.world_file);
        if (!file) {
            *error = "cannot read Wi-Fi world " + options.world_file;
            return false;
        }
        std::ostringstream text;
        // Reads the whole file into memory, because parse_world works on a single string.
        text << file.rdbuf();
        std::string reason;
        if (!parse_world(text.str(), &loaded, &reason)) {
            *error = options.world_file + ": " + reason;
            return false;
        }
    }
    if (!identity_load(options.state_dir, error) ||
        !crypto_identity_load(options.state_dir, error)) {
        return false;
    }
    if (!simflash::flash_open(options.state_dir, error))
        return false;
    if (!air_open(options.air.empty() ? "none" : options.air, error))
        return false;
    world = std::move(loaded);
    // These handlers are registered once for every successful call.
    simdev::bench_socket_add_requests(bench_wifi_request);
    simdev::bench_socket_add_requests(bench_ble_request);
    return true;
}

void nwp_shutdown() {
    air_close();
    simflash::flash_close();
}

}  // namespace simnwp
