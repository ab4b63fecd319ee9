/*
 * Turns a ChipError into short log text. Success maps to a fixed name, and SDK-range values are
 * looked up by their 24-bit code in a linear table of macro names. Anything else, including SDK
 * codes with no row in the table, is printed as a range label plus the full 32-bit value. That
 * text goes into one function-local static buffer, so each unnamed call overwrites the text of the
 * one before.
 */
#include "chip/core/chip_error.h"

#include <cstdio>

namespace chip {
namespace {

// One row of the name table: a code as GetCode() returns it, and the text Format returns for that
// code.
struct NamedCode {
    uint32_t code;
    const char* name;
};

// Searched front to back, so row order does not matter. A code added to chip_error.h prints by
// name only once it has a row here. Matching uses the whole 24-bit code, so a device-part value
// such as 0x201 never matches the 0x01 row.
constexpr NamedCode kSdkCodes[] = {
    {0x01, "CHIP_ERROR_SENDING_BLOCKED"},
    {0x02, "CHIP_ERROR_CONNECTION_ABORTED"},
    {0x03, "CHIP_ERROR_INCORRECT_STATE"},
    {0x04, "CHIP_ERROR_MESSAGE_TOO_LONG"},
    {0x05, "CHIP_ERROR_UNSUPPORTED_EXCHANGE_VERSION"},
    {0x06, "CHIP_ERROR_TOO_MANY_UNSOLICITED_MESSAGE_HANDLERS"},
    {0x07, "CHIP_ERROR_NO_UNSOLICITED_MESSAGE_HANDLER"},
    {0x08, "CHIP_ERROR_NO_CONNECTION_HANDLER"},
    {0x09, "CHIP_ERROR_TOO_MANY_PEER_NODES"},
    {0x0a, "CHIP_ERROR_SENTINEL"},
    {0x0b, "CHIP_ERROR_NO_MEMORY"},
    {0x0c, "CHIP_ERROR_NO_MESSAGE_HANDLER"},
    {0x0d, "CHIP_ERROR_MESSAGE_INCOMPLETE"},
    {0x0e, "CHIP_ERROR_DATA_NOT_ALIGNED"},
    {0x0f, "CHIP_ERROR_UNKNOWN_KEY_TYPE"},
    {0x10, "CHIP_ERROR_KEY_NOT_FOUND"},
    {0x11, "CHIP_ERROR_WRONG_ENCRYPTION_TYPE"},
    {0x13, "CHIP_ERROR_INTEGRITY_CHECK_FAILED"},
    {0x14, "CHIP_ERROR_INVALID_SIGNATURE"},
    {0x17, "CHIP_ERROR_UNSUPPORTED_SIGNATURE_TYPE"},
    {0x18, "CHIP_ERROR_INVALID_MESSAGE_LENGTH"},
    {0x19, "CHIP_ERROR_BUFFER_TOO_SMALL"},
    {0x1a, "CHIP_ERROR_DUPLICATE_KEY_ID"},
    {0x1b, "CHIP_ERROR_WRONG_KEY_TYPE"},
    {0x1c, "CHIP_ERROR_WELL_UNINITIALIZED"},
    {0x1d, "CHIP_ERROR_WELL_EMPTY"},
    {0x1e, "CHIP_ERROR_INVALID_STRING_LENGTH"},
    {0x1f, "CHIP_ERROR_INVALID_LIST_LENGTH"},
    {0x21, "CHIP_ERROR_END_OF_TLV"},
    {0x22, "CHIP_ERROR_TLV_UNDERRUN"},
    {0x23, "CHIP_ERROR_INVALID_TLV_ELEMENT"},
    {0x24, "CHIP_ERROR_INVALID_TLV_TAG"},
    {0x25, "CHIP_ERROR_UNKNOWN_IMPLICIT_TLV_TAG"},
    {0x26, "CHIP_ERROR_WRONG_TLV_TYPE"},
    {0x27, "CHIP_ERROR_TLV_CONTAINER_OPEN"},
    {0x2a, "CHIP_ERROR_INVALID_MESSAGE_TYPE"},
    {0x2b, "CHIP_ERROR_UNEXPECTED_TLV_ELEMENT"},
    {0x2d, "CHIP_ERROR_NOT_IMPLEMENTED"},
    {0x2e, "CHIP_ERROR_INVALID_ADDRESS"},
    {0x2f, "CHIP_ERROR_INVALID_ARGUMENT"},
    {0x30, "CHIP_ERROR_INVALID_PATH_LIST"},
    {0x31, "CHIP_ERROR_INVALID_DATA_LIST"},
    {0x32, "CHIP_ERROR_TIMEOUT"},
    {0x33, "CHIP_ERROR_INVALID_DEVICE_DESCRIPTOR"},
    {0x38, "CHIP_ERROR_INVALID_PASE_PARAMETER"},
    {0x3e, "CHIP_ERROR_INVALID_USE_OF_SESSION_KEY"},
    {0x3f, "CHIP_ERROR_CONNECTION_CLOSED_UNEXPECTEDLY"},
    {0x40, "CHIP_ERROR_MISSING_TLV_ELEMENT"},
    {0x46, "CHIP_ERROR_UNSUPPORTED_ENCRYPTION_TYPE"},
    {0x4d, "CHIP_ERROR_INVALID_KEY_ID"},
    {0x4e, "CHIP_ERROR_INVALID_TIME"},
    {0x53, "CHIP_ERROR_UNSUPPORTED_MESSAGE_VERSION"},
    {0x67, "CHIP_ERROR_INVALID_PUBLIC_KEY"},
    {0x6a, "CHIP_ERROR_DUPLICATE_MESSAGE_RECEIVED"},
    {0x6b, "CHIP_ERROR_INVALID_INTEGER_VALUE"},
    {0x6e, "CHIP_ERROR_MESSAGE_COUNTER_EXHAUSTED"},
    {0x74, "CHIP_ERROR_END_OF_INPUT"},
    {0x75, "CHIP_ERROR_RETRANSMIT_TABLE_FULL"},
    {0x76, "CHIP_ERROR_INVALID_ACK_MESSAGE_COUNTER"},
    {0x77, "CHIP_ERROR_SEND_THROTTLED"},
    {0x81, "CHIP_ERROR_INVALID_UTF8"},
    {0x82, "CHIP_ERROR_NOT_FOUND"},
    {0x8a, "CHIP_ERROR_NO_SHARED_TRUSTED_ROOT"},
    {0xc1, "CHIP_ERROR_ENDPOINT_POOL_FULL"},
    {0xc2, "CHIP_ERROR_INBOUND_MESSAGE_TOO_BIG"},
    {0xc3, "CHIP_ERROR_OUTBOUND_MESSAGE_TOO_BIG"},
    {0xc4, "CHIP_ERROR_DUPLICATE_MESSAGE_HANDLER"},
    {0xac, "CHIP_ERROR_INTERNAL"},
    {0xd0, "CHIP_ERROR_CANCELLED"},
    {0xdb, "CHIP_ERROR_BUSY"},
};

// Label for the unnamed form; a range byte that none of the cases names (4, for example) falls
// through to the generic label below.
const char* RangeName(ChipError::Range range) {
    switch (range) {
        case ChipError::Range::kSDK:
            return "SDK";
        case ChipError::Range::kOS:
            return "OS";
        case ChipError::Range::kPOSIX:
            return "POSIX";
        case ChipError::Range::kLwIP:
            return "LwIP";
        case ChipError::Range::kPlatform:
            return "Platform";
    }
    return "Range";
}

}  // namespace

const char* ChipError::Format() const {
    // Checked first because the zero value is SDK range with code 0, which has no table row and
    // would otherwise print as "SDK:0x00000000".
    if (IsSuccess()) {
        return "CHIP_NO_ERROR";
    }
    if (GetRange() == Range::kSDK) {
        for (const NamedCode& entry : kSdkCodes) {
            if (entry.code == GetCode()) {
                return entry.name;
            }
        }
    }
    // 32 bytes leave room for the longest form: "Platform" (8), ":0x" (3) and eight hex digits
    // make 19 characters plus the terminator.
    static char unnamed[32];
    // The whole value_ is printed, range byte included: CHIP_ERROR_POSIX(11) stores 0x0200000B and
    // yields "POSIX:0x0200000b".
    std::snprintf(unnamed, sizeof(unnamed), "%s:0x%08x", RangeName(GetRange()),
                  static_cast<unsigned>(value_));
    return unnamed;
}

}  // namespace chip
