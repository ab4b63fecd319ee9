/*
 * Bridges a command shell to the host over the intercom link's CLI channel. Each frame is a status
 * byte, holding the message type and payload length, followed by the payload. The link's receive
 * callback runs on the link thread: spawn and disconnect requests go into a message queue and
 * typed data into a stream buffer, and this service's event loop serves both. On that loop a spawn
 * creates a pipe and a shell, and stream bytes move into the pipe. Pipe output goes back out as
 * data frames. A disconnect, or the shell's exit, breaks the pipe, joins the shell and frees it.
 */
#include "cli_intercom/cli_intercom.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kiro/core/check.h"
#include "cli_k40/cli_main_shell.h"
#include "kiro/core/log.h"
#include "kiro/core/record.h"

namespace {

constexpr const char* kTag = "CliIntercom";
constexpr uint32_t kEventQueueLength = 4;
constexpr size_t kRxStreamSize = 252;
constexpr size_t kRxStreamTriggerLevel = 1;
constexpr size_t kPipeCapacity = 1024;
constexpr size_t kPipeTriggerLevel = 1;
// Input moved into the pipe per wake-up.
constexpr size_t kInputChunkMax = 126;
constexpr uint32_t kDisconnectTimeoutMs = 100;
constexpr const char* kPrompt = "917";
// A status byte keeps the message type in its top two bits and a payload length of 0 to 63 in the
// low six.
constexpr unsigned kTypeShift = 6;
constexpr uint8_t kLengthMask = 0x3F;

// --- Link side (runs on "IntercomRxSrv") -------------------------------------------------------

void cli_intercom_queue_protocol_event(CliIntercom* cli_intercom,
                                       CliIntercomInternalEventType type) {
    const CliIntercomInternalEvent event = {type, nullptr, nullptr, CliIntercomSpawnStatusOk};
    // Without waiting: with four requests pending a fifth one is dropped.
    kiro_message_queue_put(cli_intercom->msg_queue, &event, 0);
}

void cli_intercom_intercom_rx_callback(const uint8_t* data, size_t size, void* context) {
    auto* cli_intercom = static_cast<CliIntercom*>(context);
    // Empty frames are ignored. So is any frame whose size is not the status length plus one: a
    // status length of 5 needs exactly 6 bytes.
    if (size == 0)
        return;
    CliIntercomMessageType type;
    size_t length;
    cli_intercom_parse_status(data[0], &type, &length);
    if (size != length + 1)
        return;

    switch (type) {
        case CliIntercomMessageTypeSpawn:
        case CliIntercomMessageTypeDisconnect:
            // Spawn and disconnect are acted on only when they carry no payload. They are handed
            // to the event loop thread, because this callback runs on the link's thread.
            if (length == 0) {
                cli_intercom_queue_protocol_event(
                    cli_intercom, type == CliIntercomMessageTypeSpawn
                                      ? CliIntercomInternalEventTypeProtocolSpawn
                                      : CliIntercomInternalEventTypeProtocolDisconnect);
            }
            return;
        case CliIntercomMessageTypeData:
            // Waits for room: a user typing faster than the shell reads holds up the link.
            for (size_t sent = 0; sent < length;) {
                // kiro_stream_buffer_send may take only part of the bytes, so the loop resends the
                // rest until the whole payload is in the stream.
                sent += kiro_stream_buffer_send(cli_intercom->intercom_rx_stream, data + 1 + sent,
                                                length - sent, KiroWaitForever);
            }
            return;
        case CliIntercomMessageTypeMAX:
            return;
    }
}

// --- Shell output to the host -------------------------------------------------------------------

void cli_intercom_data_from_pipe(PipeSide* pipe, void* context) {
    auto* cli_intercom = static_cast<CliIntercom*>(context);
    // Sends one frame of at most kCliIntercomPayloadMax bytes per call. Whatever remains stays in
    // the pipe for the next data-arrived callback, or for the drain loop in
    // cli_intercom_pipe_broken.
    const size_t size = std::min(pipe_bytes_available(pipe), kCliIntercomPayloadMax);
    if (size == 0)
        return;
    uint8_t payload[kCliIntercomPayloadMax];
    pipe_receive(pipe, payload, size);
    cli_intercom_send_protocol_payload(cli_intercom, CliIntercomMessageTypeData, payload, size, 0);
}

// --- User input to the shell --------------------------------------------------------------------

void cli_intercom_intercom_rx_handler(KiroEventLoopObject* object, void* context);

void cli_intercom_resume_input(CliIntercom* cli_intercom) {
    if (!kiro_event_loop_is_subscribed(cli_intercom->event_loop,
                                       cli_intercom->intercom_rx_stream)) {
        kiro_event_loop_subscribe_stream_buffer(
            cli_intercom->event_loop, cli_intercom->intercom_rx_stream, KiroEventLoopEventIn,
            cli_intercom_intercom_rx_handler, cli_intercom);
    }
}

void cli_intercom_input_room(PipeSide* pipe, void* context) {
    // The space-freed callback is cleared first, so it fires only once per pause. Input then flows
    // again through cli_intercom_intercom_rx_handler.
    pipe_set_space_freed_callback(pipe, nullptr, KiroEventLoopEvent{});
    cli_intercom_resume_input(static_cast<CliIntercom*>(context));
}

// A full pipe pauses input until the shell has read some, instead of polling it.
void cli_intercom_pause_input(CliIntercom* cli_intercom) {
    // While unsubscribed, typed bytes collect in the stream buffer. Once its 252 bytes are full,
    // the link thread blocks in cli_intercom_intercom_rx_callback.
    kiro_event_loop_unsubscribe(cli_intercom->event_loop, cli_intercom->intercom_rx_stream);
    pipe_set_space_freed_callback(cli_intercom->own_pipe, cli_intercom_input_room,
                                  KiroEventLoopEvent{});
}

void cli_intercom_intercom_rx_handler(KiroEventLoopObject* object, void* context) {
    (void)object;
    auto* cli_intercom = static_cast<CliIntercom*>(context);
    uint8_t chunk[kInputChunkMax];
    const size_t available = kiro_stream_buffer_bytes_available(cli_intercom->intercom_rx_stream);
    if (!cli_intercom->own_pipe) {
        // Typed while no shell runs: nobody to read it.
        kiro_stream_buffer_receive(cli_intercom->intercom_rx_stream, chunk,
                                   std::min(available, kInputChunkMax), 0);
        return;
    }
    const size_t room = pipe_spaces_available(cli_intercom->own_pipe);
    if (room == 0) {
        cli_intercom_pause_input(cli_intercom);
        return;
    }
    // Takes the smallest of bytes waiting, pipe room and 126: with 200 bytes waiting and 50 free,
    // 50 bytes move now.
    const size_t size = std::min({available, room, kInputChunkMax});
    const size_t received =
        kiro_stream_buffer_receive(cli_intercom->intercom_rx_stream, chunk, size, 0);
    pipe_send(cli_intercom->own_pipe, chunk, received);
}

// --- Connection ---------------------------------------------------------------------------------

// Breaks the shell's pipe (a running command and then the shell see it and end) and waits for
// the shell.
void cli_intercom_end_connection(CliIntercom* cli_intercom) {
    // Resubscribes input first, so a pause left over from this session does not carry into the
    // next one.
    cli_intercom_resume_input(cli_intercom);
    pipe_detach_from_event_loop(cli_intercom->own_pipe);
    // Freeing Alice's side breaks the pipe for the shell, which holds Bob's side. own_pipe is
    // cleared so the input handler drops input until the next spawn.
    pipe_free(cli_intercom->own_pipe);
    cli_intercom->own_pipe = nullptr;
    if (cli_intercom->join_lock) {
        api_lock_unlock(cli_intercom->join_lock);
        cli_intercom->join_lock = nullptr;
    }
    // The join comes after the pipe is freed, because the shell ends only once it sees its pipe
    // broken.
    cli_shell_join(cli_intercom->cli_shell);
    cli_shell_free(cli_intercom->cli_shell);
    cli_intercom->cli_shell = nullptr;
}

// The shell ended and freed its end: pass on what it printed last, then tell the host.
void cli_intercom_pipe_broken(PipeSide* pipe, void* context) {
    auto* cli_intercom = static_cast<CliIntercom*>(context);
    // Drains everything left, one frame per call, before the disconnect status, so the host
    // receives the shell's last output first.
    while (pipe_bytes_available(pipe) > 0)
        cli_intercom_data_from_pipe(pipe, cli_intercom);
    cli_intercom_send_protocol_status(cli_intercom, CliIntercomMessageTypeDisconnect,
                                      kDisconnectTimeoutMs);
    cli_intercom_end_connection(cli_intercom);
}

void cli_intercom_do_protocol_spawn(CliIntercom* cli_intercom) {
    if (cli_intercom->cli_shell)
        return;  // the running shell stays
    kiro_log_print_format(KiroLogLevelDebug, kTag, "ProtocolSpawn");

    // Alice's side stays with this loop. Bob's side goes to the shell, which frees it when it
    // exits.
    const PipeSideBundle bundle = pipe_alloc(kPipeCapacity, kPipeTriggerLevel);
    cli_intercom->own_pipe = bundle.alices_side;
    pipe_attach_to_event_loop(bundle.alices_side, cli_intercom->event_loop);
    pipe_set_callback_context(bundle.alices_side, cli_intercom);
    pipe_set_data_arrived_callback(bundle.alices_side, cli_intercom_data_from_pipe,
                                   KiroEventLoopEvent{});
    pipe_set_broken_callback(bundle.alices_side, cli_intercom_pipe_broken,
                             KiroEventLoopEventFlagEdge);

    CliShell* shell =
        cli_shell_alloc(cli_main_motd, nullptr, bundle.bobs_side, cli_intercom->registry, nullptr);
    cli_shell_free_pipe_on_exit(shell);
    cli_shell_set_prompt(shell, kPrompt);
    // Set before the shell starts, so a spawn that arrives while the shell runs is ignored by the
    // check above.
    cli_intercom->cli_shell = shell;
    cli_shell_start(shell);
}

void cli_intercom_do_protocol_disconnect(CliIntercom* cli_intercom) {
    if (!cli_intercom->cli_shell)
        return;  // nothing to end
    // Logged once the pipe is gone: until then a thread streaming the log into a full pipe may
    // hold the log while it waits for this thread to make room.
    cli_intercom_end_connection(cli_intercom);
    kiro_log_print_format(KiroLogLevelDebug, kTag, "ProtocolDisconnect");
}

void cli_intercom_msg_handler(KiroEventLoopObject* object, void* context) {
    (void)object;
    auto* cli_intercom = static_cast<CliIntercom*>(context);
    CliIntercomInternalEvent event;
    // Each call takes exactly one event without waiting and checks that the read succeeded.
    kiro_check(kiro_message_queue_get(cli_intercom->msg_queue, &event, 0) == KiroStatusOk);
    switch (event.type) {
        case CliIntercomInternalEventTypeProtocolSpawn:
            cli_intercom_do_protocol_spawn(cli_intercom);
            break;
        case CliIntercomInternalEventTypeProtocolDisconnect:
            cli_intercom_do_protocol_disconnect(cli_intercom);
            break;
        // This code queues only protocol events; the API event types end in a crash.
        case CliIntercomInternalEventTypeApiSpawn:
        case CliIntercomInternalEventTypeApiJoin:
            kiro_crash("Fatal Error");
    }
}

}  // namespace

// Runs the event loop on this thread. Every handler above runs here except the link's receive
// callback.
int32_t cli_intercom_srv(void* arg) {
    (void)arg;
    CliIntercom* cli_intercom = cli_intercom_alloc();
    kiro_event_loop_run(cli_intercom->event_loop);
    return 0;
}

CliIntercom* cli_intercom_alloc() {
    // calloc zeroes every field, so own_pipe, cli_shell and join_lock start null; spawn,
    // disconnect and the input handler rely on this.
    auto* cli_intercom = static_cast<CliIntercom*>(calloc(1, sizeof(CliIntercom)));
    cli_intercom->registry = static_cast<CliRegistry*>(kiro_record_open("cli"));
    cli_intercom->intercom = static_cast<Intercom*>(kiro_record_open("intercom"));

    cli_intercom->event_loop = kiro_event_loop_alloc();
    cli_intercom->msg_queue =
        kiro_message_queue_alloc(kEventQueueLength, sizeof(CliIntercomInternalEvent));
    kiro_event_loop_subscribe_message_queue(cli_intercom->event_loop, cli_intercom->msg_queue,
                                            KiroEventLoopEventIn, cli_intercom_msg_handler,
                                            cli_intercom);
    // Input frames land in a 252-byte stream that wakes the loop as soon as one byte is present.
    cli_intercom->intercom_rx_stream =
        kiro_stream_buffer_alloc(kRxStreamSize, kRxStreamTriggerLevel);
    cli_intercom_resume_input(cli_intercom);
    // Last: frames may arrive as soon as the callback is in place.
    intercom_set_rx_callback(cli_intercom->intercom, IntercomChannelCli,
                             cli_intercom_intercom_rx_callback, cli_intercom);

    kiro_record_create("cli_intercom", cli_intercom);
    return cli_intercom;
}

uint8_t cli_intercom_construct_status(CliIntercomMessageType msg_type, size_t length) {
    // Only Disconnect and Data statuses can be built; a Spawn status fails this check. A Data
    // status for 5 bytes holds the Data type value in bits 6 and 7 and 5 in bits 0 to 5.
    kiro_check(msg_type == CliIntercomMessageTypeDisconnect ||
               msg_type == CliIntercomMessageTypeData);
    kiro_check(length <= kCliIntercomPayloadMax);
    return static_cast<uint8_t>(msg_type << kTypeShift | length);
}

void cli_intercom_parse_status(uint8_t status, CliIntercomMessageType* msg_type, size_t* length) {
    kiro_check(msg_type);
    kiro_check(length);
    *msg_type = static_cast<CliIntercomMessageType>(status >> kTypeShift);
    *length = status & kLengthMask;
}

bool cli_intercom_send_protocol(CliIntercom* cli_intercom, const uint8_t* data, size_t size,
                                uint32_t timeout) {
    kiro_check(cli_intercom);
    // A timeout of 0 means wait forever. The send succeeds only if intercom_tx takes every byte.
    const uint32_t limit = timeout == 0 ? KiroWaitForever : timeout;
    return intercom_tx(cli_intercom->intercom, IntercomChannelCli, data, size, limit) == size;
}

bool cli_intercom_send_protocol_status(CliIntercom* cli_intercom, CliIntercomMessageType type,
                                       uint32_t timeout) {
    const uint8_t status = cli_intercom_construct_status(type, 0);
    return cli_intercom_send_protocol(cli_intercom, &status, 1, timeout);
}

bool cli_intercom_send_protocol_payload(CliIntercom* cli_intercom, CliIntercomMessageType type,
                                        const uint8_t* payload, size_t payload_size,
                                        uint32_t timeout) {
    kiro_check(payload);
    uint8_t message[1 + kCliIntercomPayloadMax];
    // The length check in cli_intercom_construct_status runs before memcpy, so payload_size fits
    // the buffer.
    message[0] = cli_intercom_construct_status(type, payload_size);
    memcpy(message + 1, payload, payload_size);
    return cli_intercom_send_protocol(cli_intercom, message, payload_size + 1, timeout);
}
