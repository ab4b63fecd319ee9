/*
 * Parses and checks the text format of a Wi-Fi world: one access point per line, written as "ap"
 * followed by key=value fields, with blank lines and lines starting with # skipped. parse_world
 * splits the text into lines, and parse_line walks each line with next_field and hands each pair
 * to apply_field. access_point_problem then judges the finished access point, and the world is
 * returned only if every line passes. Security modes and bssids convert to and from text through
 * one name table and a fixed xx:xx:xx:xx:xx:xx form, and default_world builds the built-in
 * four-access-point world.
 */
#include "sim/nwp/wifi_world.h"

#include <cstdio>
#include <cstdlib>

namespace simnwp {
namespace {

// Pairs each Security value with its name in world files; parse_security and security_name both
// scan kSecurityNames, so a mode missing from the table can be neither parsed nor named.
struct SecurityName {
    Security security;
    const char* name;
};

constexpr SecurityName kSecurityNames[] = {
    {Security::Open, "open"},
    {Security::Wpa, "wpa"},
    {Security::Wpa2, "wpa2"},
    {Security::Wep, "wep"},
    {Security::WpaEnterprise, "wpa-enterprise"},
    {Security::Wpa2Enterprise, "wpa2-enterprise"},
    {Security::WpaWpa2Mixed, "wpa-wpa2"},
    {Security::Wpa3, "wpa3"},
    {Security::Wpa3Transition, "wpa3-transition"},
    {Security::Wpa3Enterprise, "wpa3-enterprise"},
    {Security::Wpa3TransitionEnterprise, "wpa3-transition-enterprise"},
};

// These four modes take no passphrase; access_point_problem rejects one for them.
bool is_enterprise(Security security) {
    return security == Security::WpaEnterprise || security == Security::Wpa2Enterprise ||
           security == Security::Wpa3Enterprise || security == Security::Wpa3TransitionEnterprise;
}

// Reads "key=value" at `pos`; value is a bare word or a quoted string.
bool next_field(const std::string& line, size_t* pos, std::string* key, std::string* value,
                std::string* error) {
    size_t i = *pos;
    const size_t equals = line.find('=', i);
    // The key runs from pos to the first '=' and must be non-empty; in "ssid x=1" the key would be
    // "ssid x", and the space check below rejects it.
    if (equals == std::string::npos || equals == i) {
        *error = "expected key=value";
        return false;
    }
    *key = line.substr(i, equals - i);
    if (key->find_first_of(" \t\"") != std::string::npos) {
        *error = "expected key=value";
        return false;
    }
    i = equals + 1;
    value->clear();
    // A quoted value may hold spaces and only the escapes \" and \\, so ssid="a \"b\"" yields a
    // "b".
    if (i < line.size() && line[i] == '"') {
        for (++i;; ++i) {
            if (i >= line.size()) {
                *error = "unterminated string";
                return false;
            }
            if (line[i] == '"')
                break;
            if (line[i] == '\\') {
                if (i + 1 >= line.size() || (line[i + 1] != '"' && line[i + 1] != '\\')) {
                    *error = "bad escape in string";
                    return false;
                }
                ++i;
            }
            value->push_back(line[i]);
        }
        // Steps past the closing quote.
        ++i;
    } else {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            value->push_back(line[i++]);
        }
    }
    // The value must end at a space, a tab or the end of the line, so ssid="a"b is rejected rather
    // than read as two fields.
    if (i < line.size() && line[i] != ' ' && line[i] != '\t') {
        *error = "expected a space after the value of " + *key;
        return false;
    }
    *pos = i;
    return true;
}

// Accepts at most 8 characters, so the value always fits in long, and requires strtol to consume
// the whole text: "6x" and "" fail, while "-48" against -100..-1 yields -48.
bool parse_int(const std::string& text, long min, long max, long* out) {
    if (text.empty() || text.size() > 8)
        return false;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || value < min || value > max)
        return false;
    *out = value;
    return true;
}

// Fields may come in any order, and a repeated key overwrites the earlier value. has_bssid records
// that an explicit bssid was given. The passphrase is not judged here, because its rule depends on
// a security mode that may come later on the line.
bool apply_field(const std::string& key, const std::string& value, AccessPoint* ap, bool* has_bssid,
                 std::string* error) {
    long number = 0;
    if (key == "ssid") {
        ap->ssid = value;
    } else if (key == "bssid") {
        if (!parse_bssid(value, &ap->bssid)) {
            *error = "bssid takes six hex bytes like 02:00:00:00:00:01";
            return false;
        }
        *has_bssid = true;
    } else if (key == "channel") {
        if (!parse_int(value, 1, 13, &number)) {
            *error = "channel takes 1 to 13";
            return false;
        }
        ap->channel = static_cast<uint8_t>(number);
    } else if (key == "rssi") {
        if (!parse_int(value, -100, -1, &number)) {
            *error = "rssi takes -100 to -1 (dBm)";
            return false;
        }
        ap->rssi = static_cast<int8_t>(number);
    } else if (key == "security") {
        if (!parse_security(value, &ap->security)) {
            *error = "unknown security mode " + value;
            return false;
        }
    } else if (key == "passphrase") {
        ap->passphrase = value;
    } else if (key == "beacons") {
        if (value != "on" && value != "off") {
            *error = "beacons takes on or off";
            return false;
        }
        ap->beacons = value == "on";
    } else {
        *error = "unknown field " + key;
        return false;
    }
    return true;
}

bool parse_line(const std::string& line, size_t index, AccessPoint* ap, std::string* error) {
    size_t pos = line.find_first_not_of(" \t");
    // Blank and comment lines never reach here, so pos is a real index. "ap" must be followed by a
    // space or tab, so "apx ssid=a" fails.
    if (line.compare(pos, 3, "ap ") != 0 && line.compare(pos, 3, "ap\t") != 0) {
        *error = "expected \"ap\" and its fields";
        return false;
    }
    pos += 3;
    bool has_bssid = false;
    while ((pos = line.find_first_not_of(" \t", pos)) != std::string::npos) {
        std::string key, value;
        if (!next_field(line, &pos, &key, &value, error) ||
            !apply_field(key, value, ap, &has_bssid, error)) {
            return false;
        }
    }
    // index is the 1-based position among parsed access points, not the line number; the 300th
    // access point gets last bytes 0x01 and 0x2c.
    if (!has_bssid) {
        // A locally administered address from the access point's place in the file.
        ap->bssid = {
            0x02, 0x57, 0x4c, 0x00, static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)};
    }
    *error = access_point_problem(*ap);
    // Field checks alone would pass combinations such as security=open with a passphrase, so the
    // whole access point is judged once all fields are in.
    return error->empty();
}

// Builds a default-world access point; the bssids of these access points differ only in the last
// byte.
AccessPoint make_ap(const char* ssid, uint8_t last, uint8_t channel, int8_t rssi, Security security,
                    const char* passphrase) {
    AccessPoint ap;
    ap.ssid = ssid;
    ap.bssid = {0x02, 0x57, 0x4c, 0x00, 0x00, last};
    ap.channel = channel;
    ap.rssi = rssi;
    ap.security = security;
    ap.passphrase = passphrase;
    return ap;
}

}  // namespace

bool is_secured(Security security) {
    return security != Security::Open;
}

// Checks run in a fixed order and the first failure is returned, with an empty string meaning
// valid. The passphrase rule depends on security: none for open and enterprise modes, exactly 5 or
// 13 characters for WEP, and 8 to 63 for every other mode, which covers WPA, WPA2, mixed and the
// WPA3 personal modes.
std::string access_point_problem(const AccessPoint& ap) {
    if (ap.ssid.empty() || ap.ssid.size() > kSsidMax)
        return "ssid must be 1 to 32 bytes";
    if (ap.ssid.find('\0') != std::string::npos)
        return "ssid may not hold a NUL byte";
    if (ap.channel < 1 || ap.channel > 13)
        return "channel takes 1 to 13";
    if (ap.rssi < -100 || ap.rssi > -1)
        return "rssi takes -100 to -1 (dBm)";
    if (ap.security == Security::Open) {
        return ap.passphrase.empty() ? "" : "an open network takes no passphrase";
    }
    if (is_enterprise(ap.security)) {
        return ap.passphrase.empty() ? "" : "an enterprise network takes no passphrase";
    }
    if (ap.security == Security::Wep) {
        return ap.passphrase.size() == 5 || ap.passphrase.size() == 13
                   ? ""
                   : "a WEP key is 5 or 13 characters";
    }
    return ap.passphrase.size() >= 8 && ap.passphrase.size() <= 63
               ? ""
               : "a WPA passphrase is 8 to 63 characters";
}

bool parse_world(const std::string& text, std::vector<AccessPoint>* world, std::string* error) {
    std::vector<AccessPoint> parsed;
    size_t start = 0;
    // number counts every line in the file, blanks and comments included, so error messages point
    // at the right line.
    for (size_t number = 1; start < text.size(); ++number) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Strips a trailing carriage return so files with CRLF line ends parse the same as LF
        // files.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        AccessPoint ap;
        std::string reason;
        // The cap is checked only when one more access point line appears, so a file with exactly
        // kWorldMax access points is accepted.
        if (parsed.size() == kWorldMax) {
            reason = "more than 256 access points";
        } else if (parse_line(line, parsed.size() + 1, &ap, &reason)) {
            // Compares against every access point parsed so far, which catches a repeated explicit
            // bssid and also an explicit bssid equal to a generated one.
            for (const AccessPoint& other : parsed) {
                if (other.bssid == ap.bssid)
                    reason = "bssid " + format_bssid(ap.bssid) + " twice";
            }
        }
        if (!reason.empty()) {
            *error = "line " + std::to_string(number) + ": " + reason;
            return false;
        }
        parsed.push_back(std::move(ap));
    }
    *world = std::move(parsed);
    // *world is written only on success; on failure it keeps its old contents.
    return true;
}

bool parse_security(const std::string& name, Security* security) {
    for (const SecurityName& entry : kSecurityNames) {
        if (name == entry.name) {
            *security = entry.security;
            return true;
        }
    }
    return false;
}

const char* security_name(Security security) {
    for (const SecurityName& entry : kSecurityNames) {
        if (entry.security == security)
            return entry.name;
    }
    return "unknown";
}

// Requires exactly 17 characters: six two-digit hex bytes in either case, with colons at offsets
// 2, 5, 8, 11 and 14. For example, 02:00:00:00:00:0A gives a last byte of 10. *bssid is left
// unchanged on failure.
bool parse_bssid(const std::string& text, Bssid* bssid) {
    if (text.size() != 17)
        return false;
    Bssid parsed{};
    for (size_t i = 0; i < 6; ++i) {
        const size_t at = i * 3;
        if (i < 5 && text[at + 2] != ':')
            return false;
        unsigned value = 0;
        for (size_t j = 0; j < 2; ++j) {
            const char c = text[at + j];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        parsed[i] = static_cast<uint8_t>(value);
    }
    *bssid = parsed;
    return true;
}

std::string format_bssid(const Bssid& bssid) {
    // 18 bytes hold the 17 characters (six lowercase hex pairs and five colons) plus the
    // terminating NUL.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", bssid[0], bssid[1], bssid[2],
                  bssid[3], bssid[4], bssid[5]);
    return text;
}

// The world used before any world file is loaded: four access points covering open, WPA2, WPA3 and
// WPA2 enterprise, with bssids ending in 01 to 04.
std::vector<AccessPoint> default_world() {
    return {
        make_ap("K40-Open", 1, 1, -40, Security::Open, ""),
        make_ap("K40-Home", 2, 6, -48, Security::Wpa2, "k40-home-passphrase"),
        make_ap("K40-Office", 3, 11, -67, Security::Wpa3, "office-secret-3"),
        make_ap("K40-Corp", 4, 11, -72, Security::Wpa2Enterprise, ""),
    };
}

}  // namespace simnwp
