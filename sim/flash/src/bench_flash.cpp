// Bench request "flash_read": {"cmd":"flash_read","address":A,"length":N} answers "hex" with the
// N bytes (1 to 4096) at A in the common flash, the NVM3 area or the boot record, as they are
// now (without NWP time).
#include "bench_flash.h"

#include <cmath>
#include <vector>

#include "sim/connections/bench_requests.h"
#include "sim/flash/flash.h"

namespace simflash {
namespace {

constexpr uint32_t kMaxRead = 4096;
constexpr const char* kUsage =
    "flash_read takes \"address\" (a number) and \"length\" (1 to 4096) inside the common "
    "flash (0x0-0x4FFF), the NVM3 area (0x83F5000-0x83FEFFF) or the boot record "
    "(0x8000000-0x80003FF)";

// Reads request[key] as a whole number from 0 to max; false when the key is missing, not a number,
// fractional or out of range. Example: 4096.5 fails the floor test, and 5000 fails as a "length"
// against max 4096.
bool number(const simdev::JsonObject& request, const char* key, double max, uint32_t* out) {
    const auto field = request.find(key);
    if (field == request.end() || field->second.kind != simdev::JsonValue::Kind::Number)
        return false;
    const double value = field->second.number;
    if (value != std::floor(value) || value < 0 || value > max)
        return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

// Answers only "flash_read"; any other command returns false and is left alone. A malformed or
// unreadable request still returns true, with the usage text as its error.
bool flash_request(const std::string& command, const simdev::JsonObject& request,
                   simdev::BenchReply* reply) {
    if (command != "flash_read")
        return false;
    uint32_t address = 0;
    uint32_t length = 0;
    std::vector<uint8_t> bytes(kMaxRead);
    const uint8_t* mapped = nullptr;
    // The `length > 0` test runs only after `length` was parsed, so a request of length 0 gets the
    // usage error.
    const bool valid = number(request, "address", 0xFFFFFFFF, &address) &&
                       number(request, "length", kMaxRead, &length) && length > 0;
    // The mapped view (NVM3 area or boot record) is tried first; flash_read copies into `bytes`
    // for the common flash. If both fail, length becomes 0 and the request is answered like a
    // malformed one.
    if (valid && (mapped = flash_map(address, length)) == nullptr &&
        !flash_read(address, bytes.data(), length)) {
        length = 0;
    }
    if (!valid || length == 0) {
        reply->ok = false;
        reply->error = kUsage;
        return true;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    // Two lowercase digits per byte, high nibble first: 0xA5 becomes "a5".
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t byte = mapped != nullptr ? mapped[i] : bytes[i];
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0xF];
    }
    // A single JSON member, "hex", preceded by a comma.
    reply->fields = ",\"hex\":\"" + hex + "\"";
    return true;
}

}  // namespace

void bench_flash_register() {
    simdev::bench_socket_add_requests(flash_request);
}

}  // namespace simflash
