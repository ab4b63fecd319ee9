// CHIP_ERROR: the result type of the whole Matter stack.
//
// A 32-bit value: bits 24..31 hold the range (where the code comes from), the low bits the code.
// Stack codes live in the SDK range; host code may wrap errno values in the POSIX range.
// Codes keep the numeric values the wider Matter ecosystem uses for them, so that log lines
// read the same.
#pragma once

#include <cstdint>

namespace chip {

// Wraps one 32-bit word, and equality, success and every accessor work on that word alone, so two
// errors are equal only when range and code both match. It is a plain value that is copied freely
// and carries no message or source location.
class ChipError {
public:
    using StorageType = uint32_t;

    // Fills the top byte of the value. The underlying type is uint8_t, so GetRange can return a
    // byte that matches none of these names; RangeName in chip_error.cpp prints such values with a
    // generic label.
    enum class Range : uint8_t {
        kSDK = 0x0,
        kOS = 0x1,
        kPOSIX = 0x2,
        kLwIP = 0x3,
        kPlatform = 0x5,
    };

    // A default-built error holds 0, which is CHIP_NO_ERROR.
    constexpr ChipError() = default;
    // Explicit so that a plain integer never becomes an error by accident; the value is stored as
    // given, range byte included.
    constexpr explicit ChipError(StorageType value) : value_(value) {}
    // Code bits above the low 24 are dropped by the mask: ChipError(Range::kPlatform, 0x01000007)
    // stores 0x05000007.
    constexpr ChipError(Range range, uint32_t code)
        : value_((static_cast<StorageType>(range) << kRangeShift) | (code & kCodeMask)) {}

    constexpr StorageType AsInteger() const { return value_; }
    // Shifting out the low 24 bits leaves just the range byte: 0x0200000B gives 2, which is
    // kPOSIX.
    constexpr Range GetRange() const { return static_cast<Range>(value_ >> kRangeShift); }
    constexpr uint32_t GetCode() const { return value_ & kCodeMask; }
    // Only the all-zero word counts as success; ChipError(Range::kOS, 0) is 0x01000000 and is a
    // failure.
    constexpr bool IsSuccess() const { return value_ == 0; }

    // Inside the SDK range, bits 8..11 say which part of the stack a code belongs to.
    enum class SdkPart : uint8_t {
        kCore = 0,
        kInet = 1,
        kDevice = 2,
        kASN1 = 3,
        kBLE = 4,
        kIMGlobalStatus = 5,
        kIMClusterStatus = 6,
        kApplication = 7,
    };
    // Builds an SDK-range code with the part in bits 8..11 and the caller's byte below it:
    // Sdk(SdkPart::kDevice, 0x01) is code 0x201, whole value 0x00000201.
    static constexpr ChipError Sdk(SdkPart part, uint8_t code) {
        return ChipError(Range::kSDK, (static_cast<uint32_t>(part) << 8) | code);
    }
    // Reads bits 8..11 of the code; for 0x201 that gives 2, so only IsPart(SdkPart::kDevice) is
    // true. Codes built with CHIP_CORE_ERROR from a single byte have zero there and match kCore.
    constexpr bool IsPart(SdkPart part) const {
        return GetRange() == Range::kSDK && ((GetCode() >> 8) & 0xF) == static_cast<uint32_t>(part);
    }
    // The low byte of an SDK code (the status of an IM status error, for instance).
    constexpr uint8_t GetSdkCode() const { return static_cast<uint8_t>(value_ & 0xFF); }

    // Compares whole words, so CHIP_IM_GLOBAL_STATUS(1) (0x501) and CHIP_IM_CLUSTER_STATUS(1)
    // (0x601) differ, although GetSdkCode() returns 1 for both.
    constexpr bool operator==(const ChipError& other) const { return value_ == other.value_; }
    constexpr bool operator!=(const ChipError& other) const { return value_ != other.value_; }

    // A short, stable text: the code's name for the stack's own codes, otherwise the range and
    // number ("POSIX:0x0000000b"). The unnamed form is written into one shared buffer, so copy
    // it before the next call from another thread.
    const char* Format() const;

private:
    // The range occupies bits 24..31 and the code bits 0..23; kRangeShift and kCodeMask must stay
    // complementary, or range and code would overlap.
    static constexpr unsigned kRangeShift = 24;
    static constexpr StorageType kCodeMask = 0x00FFFFFF;
    // The whole error; zero means success and is the default.
    StorageType value_ = 0;
};

// Takes a full 32-bit code, so values above 0xFF reach the part bits: SdkError(0x201) equals
// CHIP_DEVICE_ERROR(0x01).
constexpr ChipError SdkError(uint32_t code) {
    return ChipError(ChipError::Range::kSDK, code);
}

}  // namespace chip

using CHIP_ERROR = chip::ChipError;

// Every code passed to it below is a single byte, so their part bits stay zero, which is kCore.
#define CHIP_CORE_ERROR(code) (::chip::SdkError(code))
// Device codes land in part 2: CHIP_DEVICE_ERROR(0x03) is 0x00000203.
#define CHIP_DEVICE_ERROR(code) \
    (::chip::ChipError::Sdk(::chip::ChipError::SdkPart::kDevice, (code)))
// An interaction-model status (global or cluster-specific) carried as an error.
#define CHIP_IM_GLOBAL_STATUS(status) \
    (::chip::ChipError::Sdk(::chip::ChipError::SdkPart::kIMGlobalStatus, (status)))
// Like the global-status form, it keeps the status in the low byte, where GetSdkCode() returns it
// unchanged; only the part differs.
#define CHIP_IM_CLUSTER_STATUS(status) \
    (::chip::ChipError::Sdk(::chip::ChipError::SdkPart::kIMClusterStatus, (status)))
// Application part 7: CHIP_APPLICATION_ERROR(0x10) is 0x00000710.
#define CHIP_APPLICATION_ERROR(code) \
    (::chip::ChipError::Sdk(::chip::ChipError::SdkPart::kApplication, (code)))
// OS and POSIX codes keep their number in the low 24 bits; CHIP_ERROR_POSIX(2) is 0x02000002.
#define CHIP_ERROR_OS(code) (::chip::ChipError(::chip::ChipError::Range::kOS, (code)))
#define CHIP_ERROR_POSIX(code) (::chip::ChipError(::chip::ChipError::Range::kPOSIX, (code)))

// clang-format off
#define CHIP_NO_ERROR                                  (::chip::ChipError(0u))
// Each core code equals CHIP_CORE_ERROR of its byte. Format finds a name only for codes that have
// a row in kSdkCodes in chip_error.cpp, so a new code needs a row there too. Values must also
// differ from one another, because operator== compares the raw word.
#define CHIP_ERROR_SENDING_BLOCKED                     CHIP_CORE_ERROR(0x01)
#define CHIP_ERROR_CONNECTION_ABORTED                  CHIP_CORE_ERROR(0x02)
#define CHIP_ERROR_INCORRECT_STATE                     CHIP_CORE_ERROR(0x03)
#define CHIP_ERROR_MESSAGE_TOO_LONG                    CHIP_CORE_ERROR(0x04)
#define CHIP_ERROR_UNSUPPORTED_EXCHANGE_VERSION        CHIP_CORE_ERROR(0x05)
#define CHIP_ERROR_TOO_MANY_UNSOLICITED_MESSAGE_HANDLERS CHIP_CORE_ERROR(0x06)
#define CHIP_ERROR_NO_UNSOLICITED_MESSAGE_HANDLER      CHIP_CORE_ERROR(0x07)
#define CHIP_ERROR_NO_CONNECTION_HANDLER               CHIP_CORE_ERROR(0x08)
#define CHIP_ERROR_TOO_MANY_PEER_NODES                 CHIP_CORE_ERROR(0x09)
#define CHIP_ERROR_SENTINEL                            CHIP_CORE_ERROR(0x0a)
#define CHIP_ERROR_NO_MEMORY                           CHIP_CORE_ERROR(0x0b)
#define CHIP_ERROR_NO_MESSAGE_HANDLER                  CHIP_CORE_ERROR(0x0c)
#define CHIP_ERROR_MESSAGE_INCOMPLETE                  CHIP_CORE_ERROR(0x0d)
#define CHIP_ERROR_DATA_NOT_ALIGNED                    CHIP_CORE_ERROR(0x0e)
#define CHIP_ERROR_UNKNOWN_KEY_TYPE                    CHIP_CORE_ERROR(0x0f)
#define CHIP_ERROR_KEY_NOT_FOUND                       CHIP_CORE_ERROR(0x10)
#define CHIP_ERROR_WRONG_ENCRYPTION_TYPE               CHIP_CORE_ERROR(0x11)
#define CHIP_ERROR_INTEGRITY_CHECK_FAILED              CHIP_CORE_ERROR(0x13)
#define CHIP_ERROR_INVALID_SIGNATURE                   CHIP_CORE_ERROR(0x14)
#define CHIP_ERROR_UNSUPPORTED_SIGNATURE_TYPE          CHIP_CORE_ERROR(0x17)
#define CHIP_ERROR_INVALID_MESSAGE_LENGTH              CHIP_CORE_ERROR(0x18)
#define CHIP_ERROR_BUFFER_TOO_SMALL                    CHIP_CORE_ERROR(0x19)
#define CHIP_ERROR_DUPLICATE_KEY_ID                    CHIP_CORE_ERROR(0x1a)
#define CHIP_ERROR_WRONG_KEY_TYPE                      CHIP_CORE_ERROR(0x1b)
#define CHIP_ERROR_WELL_UNINITIALIZED                  CHIP_CORE_ERROR(0x1c)
#define CHIP_ERROR_WELL_EMPTY                          CHIP_CORE_ERROR(0x1d)
#define CHIP_ERROR_INVALID_STRING_LENGTH               CHIP_CORE_ERROR(0x1e)
#define CHIP_ERROR_INVALID_LIST_LENGTH                 CHIP_CORE_ERROR(0x1f)
#define CHIP_ERROR_END_OF_TLV                          CHIP_CORE_ERROR(0x21)
#define CHIP_ERROR_TLV_UNDERRUN                        CHIP_CORE_ERROR(0x22)
#define CHIP_ERROR_INVALID_TLV_ELEMENT                 CHIP_CORE_ERROR(0x23)
#define CHIP_ERROR_INVALID_TLV_TAG                     CHIP_CORE_ERROR(0x24)
#define CHIP_ERROR_UNKNOWN_IMPLICIT_TLV_TAG            CHIP_CORE_ERROR(0x25)
#define CHIP_ERROR_WRONG_TLV_TYPE                      CHIP_CORE_ERROR(0x26)
#define CHIP_ERROR_TLV_CONTAINER_OPEN                  CHIP_CORE_ERROR(0x27)
#define CHIP_ERROR_INVALID_MESSAGE_TYPE                CHIP_CORE_ERROR(0x2a)
#define CHIP_ERROR_UNEXPECTED_TLV_ELEMENT              CHIP_CORE_ERROR(0x2b)
#define CHIP_ERROR_NOT_IMPLEMENTED                     CHIP_CORE_ERROR(0x2d)
#define CHIP_ERROR_INVALID_ADDRESS                     CHIP_CORE_ERROR(0x2e)
#define CHIP_ERROR_INVALID_ARGUMENT                    CHIP_CORE_ERROR(0x2f)
#define CHIP_ERROR_INVALID_PATH_LIST                   CHIP_CORE_ERROR(0x30)
#define CHIP_ERROR_INVALID_DATA_LIST                   CHIP_CORE_ERROR(0x31)
#define CHIP_ERROR_TIMEOUT                             CHIP_CORE_ERROR(0x32)
#define CHIP_ERROR_INVALID_DEVICE_DESCRIPTOR           CHIP_CORE_ERROR(0x33)
#define CHIP_ERROR_INVALID_PASE_PARAMETER              CHIP_CORE_ERROR(0x38)
#define CHIP_ERROR_INVALID_USE_OF_SESSION_KEY          CHIP_CORE_ERROR(0x3e)
#define CHIP_ERROR_CONNECTION_CLOSED_UNEXPECTEDLY      CHIP_CORE_ERROR(0x3f)
#define CHIP_ERROR_MISSING_TLV_ELEMENT                 CHIP_CORE_ERROR(0x40)
#define CHIP_ERROR_UNSUPPORTED_ENCRYPTION_TYPE         CHIP_CORE_ERROR(0x46)
#define CHIP_ERROR_INVALID_KEY_ID                      CHIP_CORE_ERROR(0x4d)
#define CHIP_ERROR_INVALID_TIME                        CHIP_CORE_ERROR(0x4e)
#define CHIP_ERROR_UNSUPPORTED_MESSAGE_VERSION         CHIP_CORE_ERROR(0x53)
#define CHIP_ERROR_INVALID_PUBLIC_KEY                  CHIP_CORE_ERROR(0x67)
#define CHIP_ERROR_DUPLICATE_MESSAGE_RECEIVED          CHIP_CORE_ERROR(0x6a)
#define CHIP_ERROR_MESSAGE_COUNTER_EXHAUSTED           CHIP_CORE_ERROR(0x6e)
#define CHIP_ERROR_END_OF_INPUT                        CHIP_CORE_ERROR(0x74)
#define CHIP_ERROR_RETRANSMIT_TABLE_FULL               CHIP_CORE_ERROR(0x75)
#define CHIP_ERROR_INVALID_ACK_MESSAGE_COUNTER         CHIP_CORE_ERROR(0x76)
#define CHIP_ERROR_SEND_THROTTLED                      CHIP_CORE_ERROR(0x77)
#define CHIP_ERROR_INVALID_UTF8                        CHIP_CORE_ERROR(0x81)
#define CHIP_ERROR_NOT_FOUND                           CHIP_CORE_ERROR(0x82)
#define CHIP_ERROR_NO_SHARED_TRUSTED_ROOT              CHIP_CORE_ERROR(0x8a)
// Certificates, CASE and fabrics.
#define CHIP_ERROR_INVALID_CASE_PARAMETER              CHIP_CORE_ERROR(0x3a)
// This code and every one after it through CHIP_ERROR_UNEXPECTED_EVENT has no row in kSdkCodes, so
// Format prints it in the unnamed form; CHIP_ERROR_CERT_EXPIRED, for example, prints as
// "SDK:0x0000004c".
#define CHIP_ERROR_UNSUPPORTED_CERT_FORMAT             CHIP_CORE_ERROR(0x43)
#define CHIP_ERROR_CERT_NOT_FOUND                      CHIP_CORE_ERROR(0x44)
#define CHIP_ERROR_CERT_USAGE_NOT_ALLOWED              CHIP_CORE_ERROR(0x4b)
#define CHIP_ERROR_CERT_EXPIRED                        CHIP_CORE_ERROR(0x4c)
#define CHIP_ERROR_CERT_NOT_VALID_YET                  CHIP_CORE_ERROR(0x4f)
#define CHIP_ERROR_CERT_NOT_TRUSTED                    CHIP_CORE_ERROR(0x50)
#define CHIP_ERROR_CERT_PATH_LEN_CONSTRAINT_EXCEEDED   CHIP_CORE_ERROR(0x51)
#define CHIP_ERROR_CERT_PATH_TOO_LONG                  CHIP_CORE_ERROR(0x52)
#define CHIP_ERROR_WRONG_CERT_DN                       CHIP_CORE_ERROR(0x54)
#define CHIP_ERROR_FABRIC_EXISTS                       CHIP_CORE_ERROR(0x8b)
#define CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE            CHIP_CORE_ERROR(0x6c)
#define CHIP_ERROR_UNSOLICITED_MSG_NO_ORIGINATOR       CHIP_CORE_ERROR(0x7a)
#define CHIP_ERROR_INVALID_FABRIC_INDEX                CHIP_CORE_ERROR(0x7b)
#define CHIP_ERROR_TOO_MANY_CONNECTIONS                CHIP_CORE_ERROR(0x7c)
#define CHIP_ERROR_SHUT_DOWN                           CHIP_CORE_ERROR(0x7d)
#define CHIP_ERROR_UPTIME_NOT_AVAILABLE                CHIP_CORE_ERROR(0x86)
#define CHIP_ERROR_INVALID_INTEGER_VALUE               CHIP_CORE_ERROR(0x8f)
#define CHIP_ERROR_PERSISTED_STORAGE_FAILED            CHIP_CORE_ERROR(0x9f)
#define CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND   CHIP_CORE_ERROR(0xa0)
#define CHIP_ERROR_IM_FABRIC_DELETED                   CHIP_CORE_ERROR(0xa1)
#define CHIP_ERROR_IN_PROGRESS                         CHIP_CORE_ERROR(0xa5)
#define CHIP_ERROR_ACCESS_DENIED                       CHIP_CORE_ERROR(0xa6)
#define CHIP_ERROR_UNKNOWN_RESOURCE_ID                 CHIP_CORE_ERROR(0xa7)
#define CHIP_ERROR_VERSION_MISMATCH                    CHIP_CORE_ERROR(0xa8)
#define CHIP_ERROR_OPEN_FAILED                         CHIP_CORE_ERROR(0xad)
#define CHIP_ERROR_READ_FAILED                         CHIP_CORE_ERROR(0xae)
#define CHIP_ERROR_WRITE_FAILED                        CHIP_CORE_ERROR(0xaf)
#define CHIP_ERROR_DECODE_FAILED                       CHIP_CORE_ERROR(0xb0)
#define CHIP_ERROR_REAL_TIME_NOT_SYNCED                CHIP_CORE_ERROR(0xbf)
#define CHIP_ERROR_UNEXPECTED_EVENT                    CHIP_CORE_ERROR(0xc0)
// The seven codes from here to the end of the group do have rows in kSdkCodes and print by name.
#define CHIP_ERROR_ENDPOINT_POOL_FULL                  CHIP_CORE_ERROR(0xc1)
#define CHIP_ERROR_INBOUND_MESSAGE_TOO_BIG             CHIP_CORE_ERROR(0xc2)
#define CHIP_ERROR_OUTBOUND_MESSAGE_TOO_BIG            CHIP_CORE_ERROR(0xc3)
#define CHIP_ERROR_DUPLICATE_MESSAGE_HANDLER           CHIP_CORE_ERROR(0xc4)
#define CHIP_ERROR_INTERNAL                            CHIP_CORE_ERROR(0xac)
#define CHIP_ERROR_CANCELLED                           CHIP_CORE_ERROR(0xd0)
#define CHIP_ERROR_BUSY                                CHIP_CORE_ERROR(0xdb)

// Configuration store (device part of the SDK range).
#define CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND             CHIP_DEVICE_ERROR(0x01)
// The device-part codes here (0x201 to 0x204) never match a kSdkCodes row, because the lookup
// compares the full 24-bit code; CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND prints as "SDK:0x00000201".
#define CHIP_DEVICE_ERROR_NOT_SERVICE_PROVISIONED      CHIP_DEVICE_ERROR(0x02)
#define CHIP_DEVICE_ERROR_SOFTWARE_UPDATE_ABORTED      CHIP_DEVICE_ERROR(0x03)
#define CHIP_DEVICE_ERROR_SOFTWARE_UPDATE_IGNORED      CHIP_DEVICE_ERROR(0x04)
// clang-format on

// Early returns that keep error paths short.
#define ReturnErrorOnFailure(expr)              \
    do {                                        \
        const ::chip::ChipError __err = (expr); \
        if (!__err.IsSuccess())                 \
            return __err;                       \
    } while (false)

// Evaluates expr once and returns from a void function on any failure, dropping the error. The
// do/while(false) wrapper, used by every macro here, makes each use a single statement that stays
// correct inside an unbraced if/else.
#define ReturnOnFailure(expr)    \
    do {                         \
        if (!(expr).IsSuccess()) \
            return;              \
    } while (false)

// cond is evaluated once, and err only when cond is false, so building the error costs nothing on
// the success path.
#define VerifyOrReturnError(cond, err) \
    do {                               \
        if (!(cond))                   \
            return (err);              \
    } while (false)

// The form of VerifyOrReturnError for functions whose return type is not CHIP_ERROR.
#define VerifyOrReturnValue(cond, value) \
    do {                                 \
        if (!(cond))                     \
            return (value);              \
    } while (false)

// For void functions; the caller is not told that the condition failed.
#define VerifyOrReturn(cond) \
    do {                     \
        if (!(cond))         \
            return;          \
    } while (false)
