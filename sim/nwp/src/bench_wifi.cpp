/*
 * Serves the bench's Wi-Fi commands against the simulated radio world. bench_wifi_request picks a
 * handler by command name; the handlers check JSON request fields through text, integer and flag,
 * and then call the nwp_world_* functions, or read back the world and the station. Each world call
 * returns a problem string, which answer turns into the reply, with an empty string meaning ok. A
 * request that fails a field check gets the command's usage text as its error and never reaches
 * the world. Results are appended to reply->fields as JSON fragments that each begin with a comma.
 */
#include "sim/nwp/bench_wifi.h"

#include <cmath>
#include <cstdio>

#include "sim/nwp/nwp_world.h"

namespace simnwp {
namespace {

using simdev::BenchReply;
using simdev::json_quote;
using simdev::JsonObject;
using simdev::JsonValue;

// Absent fields give `fallback`; a field of the wrong kind gives false.
bool text(const JsonObject& request, const char* key, std::string* out, const char* fallback = "") {
    const auto field = request.find(key);
    if (field == request.end()) {
        *out = fallback;
        return true;
    }
    if (field->second.kind != JsonValue::Kind::String)
        return false;
    *out = field->second.text;
    return true;
}

// Unlike text, a missing key succeeds and leaves *out untouched, so callers preset their defaults,
// as add does with channel 1 and rssi -50. A present value must be a whole number in [min, max]:
// 6.5 fails the floor test, and 14 fails a 1 to 13 range.
bool integer(const JsonObject& request, const char* key, int min, int max, int* out) {
    const auto field = request.find(key);
    if (field == request.end())
        return true;
    const double value = field->second.number;
    if (field->second.kind != JsonValue::Kind::Number || value != std::floor(value) ||
        value < min || value > max) {
        return false;
    }
    *out = static_cast<int>(value);
    return true;
}

// Unlike text and integer, a missing key is a failure here, so a caller that treats the flag as
// optional checks request.count first, as add does for "beacons".
bool flag(const JsonObject& request, const char* key, bool* out) {
    const auto field = request.find(key);
    if (field == request.end() || field->second.kind != JsonValue::Kind::Bool)
        return false;
    *out = field->second.boolean;
    return true;
}

void answer(BenchReply* reply, const std::string& problem) {
    reply->ok = problem.empty();
    reply->error = problem;
}

// "ssid" or "bssid" names the access point.
bool target(const JsonObject& request, std::string* ssid, std::string* bssid, BenchReply* reply,
            const char* usage) {
    // Both names may be given, and both are passed on. The call fails when either field is present
    // but not a string, or when both end up empty, which includes both being absent or both being
    // "".
    if (!text(request, "ssid", ssid) || !text(request, "bssid", bssid) ||
        (ssid->empty() && bssid->empty())) {
        answer(reply, usage);
        return false;
    }
    return true;
}

void add(const JsonObject& request, BenchReply* reply) {
    static const char* usage =
        "wifi_ap_add needs \"ssid\" and takes \"bssid\", \"channel\" (1 to 13), \"rssi\" (-100 "
        "to -1), \"security\" (open, wpa2, ...), \"passphrase\", \"beacons\" (bool)";
    AccessPoint ap;
    std::string bssid, security;
    int channel = 1, rssi = -50;
    if (!text(request, "ssid", &ap.ssid) || !text(request, "bssid", &bssid) ||
        !text(request, "security", &security, "open") ||
        !text(request, "passphrase", &ap.passphrase) ||
        !integer(request, "channel", 1, 13, &channel) ||
        !integer(request, "rssi", -100, -1, &rssi) ||
        (request.count("beacons") != 0 && !flag(request, "beacons", &ap.beacons))) {
        return answer(reply, usage);
    }
    if (!parse_security(security, &ap.security))
        return answer(reply, "unknown security " + security);
    ap.channel = static_cast<uint8_t>(channel);
    ap.rssi = static_cast<int8_t>(rssi);
    // An empty bssid, whether absent or given as "", asks for a generated address.
    if (bssid.empty()) {
        // The first free locally administered address of the bench's range.
        for (uint32_t n = 1; n <= kWorldMax + 1; ++n) {
            // n fills the last two bytes, high byte first: n = 258 gives ...:01:02. The first n
            // whose address no world entry holds is kept.
            ap.bssid = {
                0x02, 0x57, 0x4c, 0xbe, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
            bool taken = false;
            for (const AccessPoint& other : nwp_world())
                taken = taken || other.bssid == ap.bssid;
            if (!taken)
                break;
        }
    } else if (!parse_bssid(bssid, &ap.bssid)) {
        return answer(reply, "bssid takes six hex bytes like 02:00:00:00:00:01");
    }
    // The world's answer decides ok, and the bssid is echoed only then, so the caller learns a
    // generated address.
    answer(reply, nwp_world_add(ap));
    if (reply->ok)
        reply->fields = ",\"bssid\":" + json_quote(format_bssid(ap.bssid));
}

std::string ap_json(const AccessPoint& ap) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, ",\"channel\":%u,\"rssi\":%d,\"beacons\":%s", ap.channel,
                  ap.rssi, ap.beacons ? "true" : "false");
    // The passphrase is the bench's own secret; it is not echoed.
    return "{\"ssid\":" + json_quote(ap.ssid) + ",\"bssid\":" + json_quote(format_bssid(ap.bssid)) +
           ",\"security\":" + json_quote(security_name(ap.security)) + numbers + "}";
}

// An empty world gives "aps":[]. A comma goes before each entry except the first, decided by
// whether the text so far still ends in '['.
void list(BenchReply* reply) {
    reply->fields = ",\"aps\":[";
    for (const AccessPoint& ap : nwp_world()) {
        reply->fields += (reply->fields.back() == '[' ? "" : ",") + ap_json(ap);
    }
    reply->fields += "]";
}

void station(BenchReply* reply) {
    const StationView view = nwp_station();
    reply->fields = std::string(",\"booted\":") + (view.booted ? "true" : "false") +
                    ",\"associated\":" + (view.associated ? "true" : "false") +
                    ",\"rejoining\":" + (view.rejoining ? "true" : "false");
    if (view.associated || view.rejoining) {
        reply->fields += ",\"ssid\":" + json_quote(view.ssid) +
                         ",\"bssid\":" + json_quote(format_bssid(view.bssid));
    }
}

}  // namespace

// Returns false only for an unknown command name; every known command returns true, even when the
// reply carries an error.
bool bench_wifi_request(const std::string& command, const JsonObject& request, BenchReply* reply) {
    std::string ssid, bssid;
    if (command == "wifi_ap_add") {
        add(request, reply);
    } else if (command == "wifi_ap_remove") {
        if (target(request, &ssid, &bssid, reply, "wifi_ap_remove needs \"ssid\" or \"bssid\"")) {
            answer(reply, nwp_world_remove(ssid, bssid));
        }
    } else if (command == "wifi_beacons") {
        bool on = true;
        if (target(request, &ssid, &bssid, reply,
                   "wifi_beacons needs \"ssid\" or \"bssid\" and \"on\" (bool)")) {
            // flag fails on a missing key, so "on" is required. The comma expression sets the
            // error and still returns true, because the command was recognised.
            if (!flag(request, "on", &on)) {
                return answer(reply, "wifi_beacons needs \"ssid\" or \"bssid\" and \"on\" (bool)"),
                       true;
            }
            answer(reply, nwp_world_set_beacons(ssid, bssid, on));
        }
    } else if (command == "wifi_ap_passphrase") {
        std::string passphrase;
        if (target(request, &ssid, &bssid, reply,
                   "wifi_ap_passphrase needs \"ssid\" or \"bssid\" and \"passphrase\"")) {
            // text succeeds with "" for a missing key, so a request without "passphrase" sets an
            // empty passphrase; only a non-string value is refused.
            if (!text(request, "passphrase", &passphrase)) {
                return answer(reply, "wifi_ap_passphrase needs \"passphrase\" (string)"), true;
            }
            answer(reply, nwp_world_set_passphrase(ssid, bssid, passphrase));
        }
    } else if (command == "wifi_ap_rssi") {
        int rssi = 0;
        if (target(request, &ssid, &bssid, reply,
                   "wifi_ap_rssi needs \"ssid\" or \"bssid\" and \"rssi\" (-100 to -1)")) {
            // integer alone would accept a missing key and leave rssi at 0, so presence is checked
            // first.
            if (request.count("rssi") == 0 || !integer(request, "rssi", -100, -1, &rssi)) {
                return answer(reply, "wifi_ap_rssi needs \"rssi\": -100 to -1"), true;
            }
            answer(reply, nwp_world_set_rssi(ssid, bssid, rssi));
        }
    } else if (command == "wifi_world") {
        list(reply);
    } else if (command == "wifi_station") {
        station(reply);
    } else {
        return false;
    }
    return true;
}

}  // namespace simnwp
