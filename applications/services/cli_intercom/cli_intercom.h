#pragma once
// The command line over the link: the host relays a terminal on intercom channel 4 and this
// service runs one shell for it, connected through a pipe.
//
// Every channel-4 message is one link frame: a status byte (bits 7..6 the type, bits 5..0 the
// payload length, 0 to 63) followed by the payload. The host sends Spawn (0x00) to start a
// shell, Data (0x80 + n) with n typed bytes, and Disconnect (0x40) when the user leaves; this
// side sends the shell's output as Data and Disconnect when the shell ended (exit or Ctrl+D).
//
// Messages that break the protocol are dropped without an answer and change nothing: a frame
// whose length is not the status byte's length plus one, Spawn or Disconnect with a payload,
// Data without one, the reserved type 3, Spawn while a shell runs (the running shell stays),
// Disconnect while no shell runs, and Data while no shell runs. The host that wants a fresh
// shell in any state sends Disconnect and then Spawn.
#include <cstddef>
#include <cstdint>

#include "cli/api_lock.h"
#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "kiro/core/event_loop.h"
#include "intercom/intercom.h"
#include "kiro/core/message_queue.h"
#include "containers/pipe.h"
#include "kiro/core/stream_buffer.h"

typedef enum : uint8_t {
    CliIntercomMessageTypeSpawn = 0,
    CliIntercomMessageTypeDisconnect = 1,
    CliIntercomMessageTypeData = 2,
    CliIntercomMessageTypeMAX = 3,
} CliIntercomMessageType;

constexpr size_t kCliIntercomPayloadMax = 63;

typedef enum : uint8_t {
    CliIntercomInternalEventTypeProtocolSpawn = 0,
    CliIntercomInternalEventTypeProtocolDisconnect = 1,
    CliIntercomInternalEventTypeApiSpawn = 2,
    CliIntercomInternalEventTypeApiJoin = 3,
} CliIntercomInternalEventType;

typedef enum : uint8_t {
    CliIntercomSpawnStatusOk = 0,
    CliIntercomSpawnStatusChannelTaken = 1,
    CliIntercomSpawnStatusTimeout = 2,
} CliIntercomSpawnStatus;

typedef struct {
    CliIntercomInternalEventType type;
    KiroApiLock api_lock;
    PipeSide* pipe;                       // API events only
    CliIntercomSpawnStatus spawn_status;  // API events only
} CliIntercomInternalEvent;

typedef struct {
    Intercom* intercom;
    CliRegistry* registry;
    KiroMessageQueue* msg_queue;
    KiroStreamBuffer* intercom_rx_stream;  // bytes typed by the user
    KiroEventLoop* event_loop;
    CliShell* cli_shell;  // the running shell, or none
    PipeSide* own_pipe;   // this service's end of the shell's pipe, or none
    KiroApiLock join_lock;
} CliIntercom;

// Service entry ("CliIntercomSrv"): builds the service and runs its event loop for ever.
int32_t cli_intercom_srv(void* arg);

// Opens the records "cli" and "intercom", takes channel 4 and publishes the record
// "cli_intercom".
CliIntercom* cli_intercom_alloc();

// `msg_type` Disconnect or Data, `length` at most 63.
uint8_t cli_intercom_construct_status(CliIntercomMessageType msg_type, size_t length);
void cli_intercom_parse_status(uint8_t status, CliIntercomMessageType* msg_type, size_t* length);

// True when the link took the whole message. `timeout` in milliseconds; 0 waits without limit.
bool cli_intercom_send_protocol(CliIntercom* cli_intercom, const uint8_t* data, size_t size,
                                uint32_t timeout);
bool cli_intercom_send_protocol_status(CliIntercom* cli_intercom, CliIntercomMessageType type,
                                       uint32_t timeout);
bool cli_intercom_send_protocol_payload(CliIntercom* cli_intercom, CliIntercomMessageType type,
                                        const uint8_t* payload, size_t payload_size,
                                        uint32_t timeout);
