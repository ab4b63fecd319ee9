#pragma once
// Channel 5 frames, both directions, little-endian: a 12-byte header and up to 500 data bytes.
#include <cstddef>
#include <cstdint>

typedef enum : uint8_t {
    BleIntercomFrameSourceUnknown = 0,
    BleIntercomFrameSourceSystem = 1,
    BleIntercomFrameSourceService = 2,
} BleIntercomFrameSource;

typedef enum : uint8_t {
    BleIntercomFrameTypeUnknown = 0,
    BleIntercomFrameTypeRequest = 1,
    BleIntercomFrameTypeResponse = 2,
} BleIntercomFrameType;

typedef uint8_t BleCommandCode;

typedef struct __attribute__((packed)) {
    uint8_t source;      // BleIntercomFrameSource
    uint8_t frame_type;  // BleIntercomFrameType
    BleCommandCode command;
    uint8_t reserved0;
    uint16_t service_index;
    bool result;
    uint8_t reserved1;
    uint32_t data_size;
} BleIntercomFrameHeader;
static_assert(sizeof(BleIntercomFrameHeader) == 12);

constexpr size_t BleIntercomFrameDataMax = 500;
// A frame from the host is shorter than this, header included.
constexpr size_t BleIntercomFrameFromHostLimit = 500;

typedef struct __attribute__((packed)) {
    BleIntercomFrameHeader header;
    uint8_t data[BleIntercomFrameDataMax];
} BleIntercomFrameGeneric;

constexpr size_t BleRemoteAddressSize = 18;  // "AA:BB:CC:DD:EE:FF" and a NUL

typedef struct __attribute__((packed)) {
    uint8_t state;    // BleServiceState
    uint8_t pairing;  // BlePairingState
    char remote_device_address[BleRemoteAddressSize];
} BleStatus;
static_assert(sizeof(BleStatus) == 20);
