/*
 * Defines the constant table of GATT service descriptors. Each descriptor points at its own array
 * of characteristic descriptors. uuid16 and uuid128 build Char_UUID_t values at compile time. The
 * uuid size written beside each UUID, 2 or 16, tells which of the two members holds it. Each
 * service's char_count must match the length of its array, and each service's index must match its
 * position in service_config.
 */
#include "ble/service/ble_service_config.h"

namespace {

// Starts from a value-initialised object, so no stray bytes remain beside the 16-bit member.
constexpr Char_UUID_t uuid16(uint16_t value) {
    Char_UUID_t uuid{};
    uuid.Char_UUID_16 = value;
    return uuid;
}

// From the text form's 16 bytes, most significant first.
constexpr Char_UUID_t uuid128(const uint8_t (&bytes)[16]) {
    // Naming Char_UUID_128 in the initialiser makes it the member in use before its elements are
    // written one by one in a constant expression. The bytes keep the order given and are not
    // reversed.
    Char_UUID_t uuid{.Char_UUID_128 = {}};
    for (int i = 0; i < 16; ++i)
        uuid.Char_UUID_128[i] = bytes[i];
    return uuid;
}

constexpr uint8_t kRead = BleCharPropertyRead;
constexpr uint8_t kWrite = BleCharPropertyWrite;
constexpr uint8_t kNotify = BleCharPropertyNotify;
constexpr uint8_t kIndicate = BleCharPropertyIndicate;

// In every array, the first field counts up from 0 in array order, and char_count in
// service_config must equal the array's length. Indexes in service data are checked only against
// char_count.
const BleCharacteristicDescriptor device_info_chars[] = {
    {0, uuid16(0x2A25), 2, kRead, 0, 0, "Serial Number"},
    {1, uuid16(0x2A27), 2, kRead, 0, 0, "Hardware Revision"},
    {2, uuid16(0x2A26), 2, kRead, 0, 0, "Software Revision"},
};

const BleCharacteristicDescriptor battery_chars[] = {
    {0, uuid16(0x2A19), 2, kRead | kNotify, 1, 0, "Battery Level"},
    {1, uuid16(0x2BED), 2, kRead | kNotify, 3, 0, "Battery Status"},
};

const BleCharacteristicDescriptor nordic_uart_chars[] = {
    {0,
     uuid128({0x6e, 0x40, 0x00, 0x02, 0xb5, 0xa3, 0xf3, 0x93, 0xe0, 0xa9, 0xe5, 0x0e, 0x24, 0xdc,
              0xca, 0x9e}),
     16, kWrite, 237, 0, "Uart Rx"},
    {1,
     uuid128({0x6e, 0x40, 0x00, 0x03, 0xb5, 0xa3, 0xf3, 0x93, 0xe0, 0xa9, 0xe5, 0x0e, 0x24, 0xdc,
              0xca, 0x9e}),
     16, kRead | kIndicate, 237, 0, "Uart Tx"},
};

const BleCharacteristicDescriptor hm10_uart_chars[] = {
    {0,
     uuid128({0x00, 0x00, 0xff, 0xe2, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5f, 0x9b,
              0x34, 0xfb}),
     16, kRead | kWrite, 100, 0, "HM10 Rx"},
    {1,
     uuid128({0x00, 0x00, 0xff, 0xe1, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5f, 0x9b,
              0x34, 0xfb}),
     16, kRead | kNotify, 100, 0, "HM10 Tx"},
};

const BleCharacteristicDescriptor device_events_chars[] = {
    {0,
     uuid128({0xaf, 0x56, 0x9d, 0x01, 0x71, 0x6a, 0x45, 0x2d, 0xbe, 0x64, 0x66, 0xe4, 0x65, 0x76,
              0x6c, 0x29}),
     16, kRead | kIndicate, 4, 0, "Event Flags"},
};

}  // namespace

// The entries are listed in BleServiceIndex order, so service_config[i].index equals i. Only the
// battery service is marked BleServiceInitMethodLocal.
const BleServiceDescriptor service_config[BleServiceIndexCount] = {
    {uuid16(0x180A), 2, BleServiceIndexDeviceInfo, 3, BleServiceInitMethodRemote, device_info_chars,
     "Device Information"},
    {uuid16(0x180F), 2, BleServiceIndexBattery, 2, BleServiceInitMethodLocal, battery_chars,
     "Battery Service"},
    {uuid128({0x6e, 0x40, 0x00, 0x01, 0xb5, 0xa3, 0xf3, 0x93, 0xe0, 0xa9, 0xe5, 0x0e, 0x24, 0xdc,
              0xca, 0x9e}),
     16, BleServiceIndexNordicUart, 2, BleServiceInitMethodRemote, nordic_uart_chars,
     "Nordic UART"},
    {uuid128({0x00, 0x00, 0xff, 0xe0, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5f, 0x9b,
              0x34, 0xfb}),
     16, BleServiceIndexHm10Uart, 2, BleServiceInitMethodRemote, hm10_uart_chars, "HM10 UART"},
    {uuid128({0xaf, 0x56, 0x9d, 0x00, 0x71, 0x6a, 0x45, 0x2d, 0xbe, 0x64, 0x66, 0xe4, 0x65, 0x76,
              0x6c, 0x29}),
     16, BleServiceIndexDeviceEvents, 1, BleServiceInitMethodRemote, device_events_chars,
     "Device Events"},
};
