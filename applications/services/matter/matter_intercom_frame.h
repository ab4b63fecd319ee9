#pragma once
// The frames of the Matter channel (8): exactly 284 bytes in either direction, a type byte and a
// type-specific body. Every field is a single byte, so byte order does not arise; bytes a type
// does not use are zero in frames the device sends. Plain C++: the host side can include it.
#include <cstddef>
#include <cstdint>

typedef enum : uint8_t {
    MatterIntercomFrameTypeSwitchState = 0,        // both directions
    MatterIntercomFrameTypeSwitchStartupMode = 1,  // host to device
    MatterIntercomFrameTypeReset = 2,              // host to device
    MatterIntercomFrameTypeCommission = 3,         // host to device
    MatterIntercomFrameTypePairingCodes = 4,       // device to host
    MatterIntercomFrameTypeCommissionStatus = 5,   // device to host
    MatterIntercomFrameTypeFabricCountUpdate = 6,  // device to host
} MatterIntercomFrameType;

typedef enum : uint8_t {
    MatterCommissioningStatusStarted = 0,
    MatterCommissioningStatusComplete = 1,
    MatterCommissioningStatusFailed = 2,
    MatterCommissioningStatusMAX = 3,  // count, never sent
} MatterCommissioningStatus;

constexpr size_t MATTER_INTERCOM_FRAME_SIZE = 284;
constexpr size_t MATTER_QR_CODE_SIZE = 256;
constexpr size_t MATTER_MANUAL_CODE_SIZE = 27;

typedef struct {
    uint8_t value;  // 0 off, anything else on
} MatterIntercomSwitchStateFrame;

typedef struct {
    uint8_t mode;  // 0 off, 1 on, 2 toggle, larger: no start-up setting
} MatterIntercomStartupModeFrame;

typedef struct {
} MatterIntercomResetFrame;

typedef struct {
} MatterIntercomCommissionFrame;

typedef struct {
    char qr_code[MATTER_QR_CODE_SIZE];          // NUL-terminated QR-code payload text
    char manual_code[MATTER_MANUAL_CODE_SIZE];  // NUL-terminated, hyphenated
} MatterIntercomPairingCodesFrame;

typedef struct {
    uint8_t status;  // MatterCommissioningStatus
} MatterIntercomCommissionStatusFrame;

typedef struct {
    uint8_t fabric_count;
} MatterIntercomFabricCountUpdateFrame;

typedef struct __attribute__((packed)) {
    uint8_t type;  // MatterIntercomFrameType
    union {
        MatterIntercomSwitchStateFrame switch_state;
        MatterIntercomStartupModeFrame startup_mode;
        MatterIntercomResetFrame reset;
        MatterIntercomCommissionFrame commission;
        MatterIntercomPairingCodesFrame pairing_codes;
        MatterIntercomCommissionStatusFrame commission_status;
        MatterIntercomFabricCountUpdateFrame fabric_count_update;
    };
} MatterIntercomFrame;

static_assert(sizeof(MatterIntercomFrame) == MATTER_INTERCOM_FRAME_SIZE);
static_assert(offsetof(MatterIntercomFrame, pairing_codes.qr_code) == 1);
static_assert(offsetof(MatterIntercomFrame, pairing_codes.manual_code) == 257);
