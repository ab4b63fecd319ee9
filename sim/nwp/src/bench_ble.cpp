/*
 * Answers the bench socket's BLE commands: it reads fields from the JSON request, calls the
 * scriptable central of ble.h, and fills the reply. bench_ble_request picks the handler by command
 * name and returns false only for a name it does not know. Known commands return true even when
 * they fail, and a failure is reported through reply->ok and reply->error. Reply fields are JSON
 * fragments that each begin with a comma. Bytes travel as lowercase hex and addresses as
 * colon-separated text, most significant byte first. Reading values or write results empties the
 * central's lists.
 */
#include "sim/nwp/bench_ble.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "sim/nwp/ble.h"

namespace simnwp {
namespace {

using simdev::BenchReply;
using simdev::json_quote;
using simdev::JsonObject;
using simdev::JsonValue;

// Writes two lowercase digits per byte, so {0x0a, 0xff} becomes "0aff" and an empty input gives
// "".
std::string hex(const uint8_t* bytes, size_t size) {
    std::string text;
    char byte[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", bytes[i]);
        text += byte;
    }
    return text;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    return hex(bytes.data(), bytes.size());
}

// Odd lengths fail before anything is cleared. The isxdigit checks are needed because "%2x" alone
// would accept things such as a leading space or sign. For example, "0A1f" gives {0x0a, 0x1f}. On
// failure, bytes may hold a partial result.
bool from_hex(const std::string& text, std::vector<uint8_t>* bytes) {
    if (text.size() % 2 != 0)
        return false;
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(text.c_str() + i, "%2x", &value) != 1 || !std::isxdigit(text[i]) ||
            !std::isxdigit(text[i + 1])) {
            return false;
        }
        bytes->push_back(static_cast<uint8_t>(value));
    }
    return true;
}

template <size_t N>
bool fixed_hex(const JsonObject& request, const char* key, std::array<uint8_t, N>* out) {
    const auto field = request.find(key);
    std::vector<uint8_t> bytes;
    if (field == request.end() || field->second.kind != JsonValue::Kind::String ||
        !from_hex(field->second.text, &bytes) || bytes.size() != N) {
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), out->begin());
    return true;
}

// The address as people write it: most significant byte first.
std::string address_text(const BleAddress& address) {
    // 17 characters plus the terminator. Stored bytes {0x01, 0x02, 0x03, 0x04, 0x05, 0x06} print
    // as "06:05:04:03:02:01".
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", address[5], address[4],
                  address[3], address[2], address[1], address[0]);
    return text;
}

bool integer(const JsonObject& request, const char* key, long min, long max, long* out) {
    const auto field = request.find(key);
    if (field == request.end() || field->second.kind != JsonValue::Kind::Number)
        return false;
    const double value = field->second.number;
    // The range and integer checks run on the double before the cast, so 23.5 or 518 fails for
    // "mtu" and no out-of-range value reaches the long.
    if (value != std::floor(value) || value < min || value > max)
        return false;
    *out = static_cast<long>(value);
    return true;
}

// A missing key yields the fallback and counts as success, while a present key of another type
// fails. options() passes each current setting as the fallback so that unnamed settings stay
// unchanged.
bool flag(const JsonObject& request, const char* key, bool fallback, bool* out) {
    const auto field = request.find(key);
    if (field == request.end()) {
        *out = fallback;
        return true;
    }
    if (field->second.kind != JsonValue::Kind::Bool)
        return false;
    *out = field->second.boolean;
    return true;
}

// Leaves reply->fields untouched; only ok and error change.
void fail(BenchReply* reply, const std::string& error) {
    reply->ok = false;
    reply->error = error;
}

// The complete local name in an advertising payload, if any.
std::string local_name(const std::vector<uint8_t>& data) {
    // Walks the AD structures, each a length byte followed by that many bytes of type and data. It
    // stops at a zero length (padding) or when fewer than two bytes remain. For example, {0x05,
    // 0x09, 'K', '4', '0', 'x'} has length 5 and type 0x09 (Complete Local Name), and since 0 + 1
    // + 5 <= 6 it returns "K40x". The bounds test skips a structure cut off by the end of the
    // data, and shortened names are not returned.
    for (size_t at = 0; at + 1 < data.size() && data[at] != 0; at += data[at] + 1u) {
        const size_t length = data[at];
        if (data[at + 1] == 0x09 && at + 1 + length <= data.size())
            return std::string(data.begin() + at + 2, data.begin() + at + 1 + length);
    }
    return "";
}

void scan(BenchReply* reply) {
    const auto advert = ble_central_scan();
    if (!advert) {
        // Without an advertisement, the reply carries only this flag and none of the address or
        // data fields.
        reply->fields = ",\"advertising\":false";
        return;
    }
    char numbers[160];
    std::snprintf(numbers, sizeof numbers,
                  ",\"adv_type\":%u,\"own_addr_type\":%u,\"interval_min\":%u,\"interval_max\":%u,"
                  "\"channel_map\":%u",
                  advert->adv_type, advert->own_addr_type, advert->interval_min,
                  advert->interval_max, advert->channel_map);
    reply->fields = ",\"advertising\":true" + std::string(numbers) +
                    ",\"address\":" + json_quote(address_text(advert->address)) +
                    ",\"direct_address\":" + json_quote(address_text(advert->direct_addr)) +
                    ",\"data\":" + json_quote(hex(advert->data)) +
                    ",\"name\":" + json_quote(local_name(advert->data));
}

// Each characteristic reports its value handle under "handle" and its CCCD handle (0 if none). The
// declaration handle is left out. The closing brace of each characteristic comes from the format
// string, and "]}" closes each service.
void discover(BenchReply* reply) {
    std::string list = ",\"services\":[";
    bool first_service = true;
    for (const BleServiceInfo& service : ble_central_discover()) {
        char range[64];
        std::snprintf(range, sizeof range, ",\"start\":%u,\"end\":%u,\"characteristics\":[",
                      service.start_handle, service.end_handle);
        list +=
            std::string(first_service ? "" : ",") + "{\"uuid\":" + json_quote(service.uuid) + range;
        first_service = false;
        bool first = true;
        for (const BleCharacteristicInfo& ch : service.characteristics) {
            char fields[96];
            std::snprintf(fields, sizeof fields, ",\"properties\":%u,\"handle\":%u,\"cccd\":%u}",
                          ch.properties, ch.value_handle, ch.cccd_handle);
            list += std::string(first ? "" : ",") + "{\"uuid\":" + json_quote(ch.uuid) + fields;
            first = false;
        }
        list += "]}";
    }
    reply->fields = list + "]";
}

void values(BenchReply* reply) {
    std::string list = ",\"values\":[";
    bool first = true;
    for (const BleValueReceived& value : ble_central_take_values()) {
        char fields[96];
        // Times are whole microseconds by integer division, so 1,234,567 ns prints as 1234.
        std::snprintf(fields, sizeof fields, "{\"t_us\":%llu,\"handle\":%u,\"indication\":%s,",
                      static_cast<unsigned long long>(value.at_ns / 1000), value.handle,
                      value.indication ? "true" : "false");
        list += std::string(first ? "" : ",") + fields + "\"data\":" + json_quote(hex(value.data)) +
                "}";
        first = false;
    }
    reply->fields = list + "]";
}

void write_results(BenchReply* reply) {
    std::string list = ",\"writes\":[";
    bool first = true;
    // Taking the results empties the central's list, so the next request returns only newer
    // writes.
    for (const BleWriteResult& result : ble_central_take_write_results()) {
        char fields[96];
        std::snprintf(fields, sizeof fields, "%s{\"t_us\":%llu,\"handle\":%u,\"error\":%u}",
                      first ? "" : ",", static_cast<unsigned long long>(result.at_ns / 1000),
                      result.handle, result.error);
        list += fields;
        first = false;
    }
    reply->fields = list + "]";
}

void central(BenchReply* reply) {
    const BleCentralState state = ble_central_state();
    char fields[256];
    std::snprintf(fields, sizeof fields,
                  ",\"connected\":%s,\"encrypted\":%s,\"bonded\":%s,\"mtu\":%u,\"interval\":%u,"
                  "\"phy\":%u,\"data_length\":%u,\"disconnect_reason\":%u",
                  state.connected ? "true" : "false", state.encrypted ? "true" : "false",
                  ble_central_keys().bonded ? "true" : "false", state.mtu, state.interval_units,
                  state.phy, state.data_length, state.last_disconnect_reason);
    reply->fields =
        fields + std::string(",\"address\":") + json_quote(address_text(state.own_address));
}

void keys(BenchReply* reply) {
    // The identity addresses are not reported. set_keys starts from the current keys, so they keep
    // their values across ble_set_keys.
    const BleCentralKeys k = ble_central_keys();
    char ediv[32];
    std::snprintf(ediv, sizeof ediv, ",\"ediv\":%u", k.ediv);
    reply->fields = std::string(",\"bonded\":") + (k.bonded ? "true" : "false") + ediv +
                    ",\"ltk\":" + json_quote(hex(k.ltk.data(), 16)) +
                    ",\"rand\":" + json_quote(hex(k.rand.data(), 8)) +
                    ",\"peripheral_irk\":" + json_quote(hex(k.peripheral_irk.data(), 16)) +
                    ",\"irk\":" + json_quote(hex(k.own_irk.data(), 16));
}

void set_keys(const JsonObject& request, BenchReply* reply) {
    BleCentralKeys k = ble_central_keys();
    long ediv = 0;
    bool bonded = false;
    // Every key field and ediv is required, and "bonded" defaults to true when absent. A failure
    // may leave some fields of the local copy changed, but that copy is discarded, so the central
    // keeps its old keys.
    if (!flag(request, "bonded", true, &bonded) || !integer(request, "ediv", 0, 65535, &ediv) ||
        !fixed_hex(request, "ltk", &k.ltk) || !fixed_hex(request, "rand", &k.rand) ||
        !fixed_hex(request, "peripheral_irk", &k.peripheral_irk) ||
        !fixed_hex(request, "irk", &k.own_irk)) {
        return fail(reply,
                    "ble_set_keys needs \"ltk\" (32 hex digits), \"rand\" (16), \"ediv\" (0 to "
                    "65535), \"peripheral_irk\" (32), \"irk\" (32), optional \"bonded\"");
    }
    k.bonded = bonded;
    k.ediv = static_cast<uint16_t>(ediv);
    ble_central_set_keys(k);
}

// The CCCD of the characteristic whose value handle is `handle`.
uint16_t cccd_of(uint16_t handle) {
    // Runs a full discovery for each lookup. The result 0 covers both an unknown value handle and
    // a characteristic without a CCCD.
    for (const BleServiceInfo& service : ble_central_discover()) {
        for (const BleCharacteristicInfo& ch : service.characteristics) {
            if (ch.value_handle == handle)
                return ch.cccd_handle;
        }
    }
    return 0;
}

void subscribe(const JsonObject& request, BenchReply* reply) {
    long handle = 0;
    const auto mode = request.find("mode");
    const char* usage =
        "ble_subscribe needs \"handle\" (a value handle) and \"mode\": \"notify\", \"indicate\" "
        "or \"off\"";
    if (!integer(request, "handle", 1, 65535, &handle) || mode == request.end() ||
        mode->second.kind != JsonValue::Kind::String) {
        return fail(reply, usage);
    }
    // These are the standard Client Characteristic Configuration bits: 1 enables notifications, 2
    // enables indications, and "off" writes 0.
    uint8_t value = 0;
    if (mode->second.text == "notify") {
        value = 1;
    } else if (mode->second.text == "indicate") {
        value = 2;
    } else if (mode->second.text != "off") {
        return fail(reply, usage);
    }
    const uint16_t cccd = cccd_of(static_cast<uint16_t>(handle));
    if (cccd == 0)
        return fail(reply, "no characteristic with a CCCD has that value handle");
    std::string error;
    // The CCCD value goes out as two little-endian bytes through a write with response.
    if (!ble_central_write(cccd, {value, 0}, true, &error))
        fail(reply, error);
}

void options(const JsonObject& request, BenchReply* reply) {
    // Starts from the current options, so a request that names only some of them leaves the rest
    // as they were.
    BleCentralOptions o = ble_central_options();
    if (!flag(request, "confirm_indications", o.confirm_indications, &o.confirm_indications) ||
        !flag(request, "accept_requests", o.accept_requests, &o.accept_requests) ||
        !flag(request, "data_length_extension", o.data_length_extension,
              &o.data_length_extension) ||
        !flag(request, "le_2m_phy", o.le_2m_phy, &o.le_2m_phy)) {
        return fail(reply,
                    "ble_options takes booleans: \"confirm_indications\", "
                    "\"accept_requests\", \"data_length_extension\", \"le_2m_phy\"");
    }
    ble_central_set_options(o);
}

}  // namespace

// The form return fail(...), true runs fail for its effect and then returns true, marking the
// command as handled even though it failed.
bool bench_ble_request(const std::string& command, const JsonObject& request, BenchReply* reply) {
    std::string error;
    long number = 0;
    if (command == "ble_scan") {
        scan(reply);
    } else if (command == "ble_connect") {
        if (!ble_central_connect(&error))
            fail(reply, error);
    } else if (command == "ble_disconnect") {
        if (!ble_central_disconnect(&error))
            fail(reply, error);
    } else if (command == "ble_mtu") {
        // 517 is the largest ATT MTU, and 23 is the default.
        if (!integer(request, "mtu", 23, 517, &number))
            return fail(reply, "ble_mtu needs \"mtu\": 23 to 517"), true;
        if (!ble_central_exchange_mtu(static_cast<uint16_t>(number), &error))
            fail(reply, error);
    } else if (command == "ble_discover") {
        discover(reply);
    } else if (command == "ble_read") {
        if (!integer(request, "handle", 1, 65535, &number))
            return fail(reply, "ble_read needs \"handle\": 1 to 65535"), true;
        std::vector<uint8_t> value;
        uint8_t att_error = 0;
        // A false return means no connection. An ATT error from a connected read is still a
        // successful reply, with the code in "error" beside the data.
        if (!ble_central_read(static_cast<uint16_t>(number), &value, &att_error))
            return fail(reply, "not connected"), true;
        reply->fields =
            ",\"data\":" + json_quote(hex(value)) + ",\"error\":" + std::to_string(att_error);
    } else if (command == "ble_write") {
        std::vector<uint8_t> value;
        bool with_response = true;
        const auto data = request.find("data");
        if (!integer(request, "handle", 1, 65535, &number) || data == request.end() ||
            data->second.kind != JsonValue::Kind::String || !from_hex(data->second.text, &value) ||
            !flag(request, "response", true, &with_response)) {
            return fail(reply,
                        "ble_write needs \"handle\", \"data\" (hex) and optional "
                        "\"response\" (bool)"),
                   true;
        }
        if (!ble_central_write(static_cast<uint16_t>(number), value, with_response, &error))
            fail(reply, error);
    } else if (command == "ble_subscribe") {
        subscribe(request, reply);
    } else if (command == "ble_values") {
        values(reply);
    } else if (command == "ble_write_results") {
        write_results(reply);
    } else if (command == "ble_pair") {
        if (!ble_central_pair(&error))
            fail(reply, error);
    } else if (command == "ble_forget") {
        ble_central_forget();
    } else if (command == "ble_central") {
        central(reply);
    } else if (command == "ble_keys") {
        keys(reply);
    } else if (command == "ble_set_keys") {
        set_keys(request, reply);
    } else if (command == "ble_options") {
        options(request, reply);
    } else {
        return false;
    }
    return true;
}

}  // namespace simnwp
