// The channel-8 receive path: payloads of any length (0 to 1019 bytes, as the link delivers them)
// and contents. Only whole 284-byte frames of the host's four types act, with their first body
// byte as argument, and nothing past the payload is read. The same bytes also go through the
// manual code's hyphenation as a 27-byte field: the result is empty or a well-formed code.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kiro/core/check.h"
#include "kiro/core/log.h"
#include "matter/matter_frame.h"

void kiro_log_print_format(KiroLogLevel, const char*, const char* format, ...) {
    char line[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
}

[[noreturn]] void __kiro_crash_implementation(const char*) {
    std::abort();
}

namespace {

constexpr size_t kLinkPayloadMax = 1019;

void receive(const uint8_t* bytes, size_t size) {
    // A buffer of exactly the payload's size, so that any read past it is caught.
    std::unique_ptr<uint8_t[]> payload(new uint8_t[size == 0 ? 1 : size]);
    std::memcpy(payload.get(), bytes, size);
    MatterIntercomFrameType type = MatterIntercomFrameTypeFabricCountUpdate;
    uint8_t argument = 0;
    const bool acts = matter_frame_from_host(payload.get(), size, &type, &argument);
    const bool expected = size == MATTER_INTERCOM_FRAME_SIZE && payload[0] <= 3;
    if (acts != expected)
        std::abort();
    if (acts && (type != payload[0] || argument != payload[1]))
        std::abort();
}

bool is_well_formed_code(const char* code) {
    const size_t length = std::strlen(code);
    if (length == 0)
        return true;
    if (length != 13 && length != 26)
        return false;
    for (size_t i = 0; i < length; ++i) {
        const bool hyphen = i == 4 || i == 8 || i == 13 || i == 17 || i == 22;
        if (hyphen ? code[i] != '-' : (code[i] < '0' || code[i] > '9'))
            return false;
    }
    return true;
}

void hyphenate(const uint8_t* bytes, size_t size) {
    char field[MATTER_MANUAL_CODE_SIZE] = {};
    std::memcpy(field, bytes, size < sizeof field ? size : sizeof field);
    matter_hyphenate_manual_code(field, sizeof field);
    if (std::memchr(field, '\0', sizeof field) == nullptr || !is_well_formed_code(field))
        std::abort();
}

}  // namespace

// The input is a series of payloads, each preceded by a two-byte little-endian length (cut to
// 1019 and to what is left).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    while (size >= 2) {
        size_t length = static_cast<size_t>(data[0] | data[1] << 8) % (kLinkPayloadMax + 1);
        data += 2;
        size -= 2;
        if (length > size)
            length = size;
        receive(data, length);
        hyphenate(data, length);
        data += length;
        size -= length;
    }
    return 0;
}
