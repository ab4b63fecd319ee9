#pragma once
// The intercom: the one link to the host MCU. Sixteen logical channels share a UART with RTS/CTS
// flow control in fixed 1024-byte frames, each checked by a CRC-16; an open-drain sync line lets
// either side ask for a resynchronisation.
//
// A service finds the link through the record "intercom", registers one receive callback for its
// channel during its start and sends with intercom_tx. Receive callbacks run on "IntercomRxSrv"
// with a pointer into the single receive buffer that is valid until they return: copy what you
// keep, return quickly, never wait on the link from a callback. The whole rule, which every
// channel keeps, is in docs/intercom_receive_callbacks.md.
#include <cstddef>
#include <cstdint>

#include "kiro/core/pubsub.h"

typedef enum : uint8_t {
    IntercomChannelInput = 0,
    IntercomChannelWifi = 1,
    IntercomChannelWifiData = 2,
    IntercomChannelStatusLights = 3,
    IntercomChannelCli = 4,
    IntercomChannelBle = 5,
    IntercomChannelCryptoBackup = 6,
    IntercomChannelTlsCrypto = 7,
    IntercomChannelMatter = 8,
    IntercomChannelDebug = 15,  // reserved; no service registers it
    IntercomChannelMax = 16,    // number of channel slots
} IntercomChannel;

constexpr size_t IntercomFrameSize = 1024;
constexpr size_t IntercomFrameDataSize = 1019;

// A frame as it travels on the wire, little-endian, without gaps. Bytes of `data` past
// `data_size` are filler: not covered by `check`, ignored by the receiver.
typedef struct __attribute__((packed)) {
    uint8_t channel;
    uint16_t data_size;
    uint8_t data[IntercomFrameDataSize];
    uint16_t check;
} IntercomFrame;

static_assert(sizeof(IntercomFrame) == IntercomFrameSize);

typedef enum : uint8_t {
    IntercomErrorSync = 0,      // a sync requested by the other side failed
    IntercomErrorFraming = 1,   // a received frame failed validation
    IntercomErrorTransmit = 2,  // a frame was not sent within the transmit time-out
} IntercomError;

typedef enum : uint8_t {
    IntercomEventTypeError = 0,
    IntercomEventTypeSyncStateChanged = 1,
} IntercomEventType;

// Published on the link's hub, by pointer; valid only during the subscriber's call.
typedef struct {
    IntercomEventType type;
    union {
        const char* message;  // IntercomEventTypeError
        bool is_in_sync;      // IntercomEventTypeSyncStateChanged
    };
} IntercomEvent;

// Called on "IntercomRxSrv" with the payload of a valid frame of the channel.
typedef void (*IntercomRxCallback)(const uint8_t* data, size_t size, void* context);

typedef struct {
    IntercomRxCallback rx_callback;  // may be null: frames of the channel are dropped
    void* callback_context;
} IntercomChannelData;

typedef struct Intercom Intercom;

// Service entry ("IntercomSrv"): builds the link and runs its event loop for ever.
int32_t intercom_srv(void* arg);

// Starts the link, publishes the record "intercom", then blocks until the first successful
// sync with the host (retried every 500 ms).
Intercom* intercom_alloc();

// Sends `data_size` bytes on `channel` as frames of at most 1019 payload bytes. `timeout` in
// milliseconds (KiroWaitForever: no limit) bounds the whole call. Returns the payload bytes
// handed to the link: `data_size`, or less when the time-out ran out first. The buffer may be
// reused on return. Any thread; not from interrupts.
size_t intercom_tx(Intercom* instance, IntercomChannel channel, const void* data, size_t data_size,
                   uint32_t timeout);

// Replaces the channel's callback; null unregisters. `channel` must be at most 15.
void intercom_set_rx_callback(Intercom* instance, IntercomChannel channel,
                              IntercomRxCallback callback, void* context);

// The hub of IntercomEvents; subscribers run in the publishing thread and must not block.
KiroPubSub* intercom_get_pubsub(Intercom* instance);
bool intercom_is_in_sync(Intercom* instance);

// With handling disabled, link errors are only logged and the link carries on.
void intercom_error_handling_enable(Intercom* instance);
void intercom_error_handling_disable(Intercom* instance);

// The CRC-16 of the first data_size + 3 bytes (polynomial 0x0007, initial 0, MSB first).
uint16_t intercom_frame_get_checksum(const IntercomFrame* frame);
// data_size at most 1019 and a matching check. The channel is not looked at.
bool intercom_frame_is_valid(const IntercomFrame* frame);
