#pragma once
// Byte streams with one writer and one reader at a time; subscribable by an event loop.
#include <cstddef>
#include <cstdint>

#include "kiro/core/event_loop_link.h"
#include "kiro/core/kernel.h"

typedef struct KiroStreamBuffer KiroStreamBuffer;

// Holds `size` bytes; a waiting receiver wakes once `trigger_level` bytes are available.
KiroStreamBuffer* kiro_stream_buffer_alloc(size_t size, size_t trigger_level);
void kiro_stream_buffer_free(KiroStreamBuffer* instance);
// Both return the number of bytes moved; from an interrupt the timeout is ignored.
size_t kiro_stream_buffer_send(KiroStreamBuffer* instance, const void* data, size_t length,
                               uint32_t timeout);
size_t kiro_stream_buffer_receive(KiroStreamBuffer* instance, void* data, size_t length,
                                  uint32_t timeout);
size_t kiro_stream_buffer_bytes_available(KiroStreamBuffer* instance);
size_t kiro_stream_buffer_spaces_available(KiroStreamBuffer* instance);

// In: at least one byte available. Out: room for at least one byte.
extern const KiroEventLoopContract kiro_stream_buffer_event_loop_contract;
KiroEventLoopLink* kiro_stream_buffer_event_loop_get_link(KiroEventLoopObject* object);
bool kiro_stream_buffer_event_loop_get_level(KiroEventLoopObject* object, KiroEventLoopEvent event);
