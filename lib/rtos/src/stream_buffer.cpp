// Stream buffers: a byte ring of size + 1 bytes (one stays free to tell full from empty), one
// writer and one reader. A waiting reader is woken only once the trigger level is reached; a
// waiting writer once any byte was read.
#include <cstring>
#include <new>

#include "kernel_internal.h"
#include "stream_buffer.h"

struct StreamBufferDef_t {
    // Points at the ring's length bytes. For xStreamBufferCreate it is the tail of the same
    // allocation as this struct; for the static variant it is the caller's storage area.
    uint8_t* storage;
    // With head == tail meaning empty, at most length - 1 bytes can be stored; for example a size
    // of 4 gives length 5 and a ring that holds 4 bytes.
    size_t length;  // capacity + 1
    size_t head;    // next byte to read
    size_t tail;    // next byte to write
    // Kept between 1 and the capacity. Both create and xStreamBufferSetTriggerLevel store a
    // requested 0 as 1.
    size_t trigger_level;
    // Tasks blocked in xStreamBufferReceive. wake_first takes them one at a time.
    KernelList waiting_reader;
    KernelList waiting_writer;
    // True only for buffers made by xStreamBufferCreate. vStreamBufferDelete frees memory only in
    // that case.
    bool dynamic;
};

// The static variant placement-constructs this struct inside the caller's StaticStreamBuffer_t, so
// the opaque type must be at least as large.
static_assert(sizeof(StreamBufferDef_t) <= sizeof(StaticStreamBuffer_t),
              "StaticStreamBuffer_t too small");

namespace {

void check_buffer(StreamBufferHandle_t buffer, const char* call) {
    kernel::check(buffer != nullptr, call, "null stream buffer");
}

// When tail has wrapped behind head, the count is the part up to the end plus the part from index
// 0. Example: length 5, head 3, tail 1 gives 5 - 3 + 1 = 3 bytes, at indices 3, 4 and 0.
size_t bytes_available(StreamBufferHandle_t buffer) {
    return buffer->tail >= buffer->head ? buffer->tail - buffer->head
                                        : buffer->length - buffer->head + buffer->tail;
}

// Subtracting 1 accounts for the slot that is always left free. Example: length 5 with 3 bytes
// stored leaves 5 - 1 - 3 = 1 space.
size_t spaces_available(StreamBufferHandle_t buffer) {
    return buffer->length - 1 - bytes_available(buffer);
}

// Copies up to `size` bytes in; returns the count.
size_t write_bytes(StreamBufferHandle_t buffer, const uint8_t* data, size_t size) {
    // The count is clipped to the free space, so a short write is not an error. Asking for 6 bytes
    // with 2 free copies 2, and the caller sees this in the return value.
    const size_t count = size < spaces_available(buffer) ? size : spaces_available(buffer);
    // The first copy runs from tail to the end of storage and the rest wraps to index 0. Example:
    // length 5, tail 3, count 3 gives first = 2 (indices 3 and 4), then 1 byte at index 0. Without
    // a wrap the second memcpy copies 0 bytes.
    const size_t first =
        count < buffer->length - buffer->tail ? count : buffer->length - buffer->tail;
    std::memcpy(buffer->storage + buffer->tail, data, first);
    std::memcpy(buffer->storage, data + first, count - first);
    // The modulo keeps tail inside [0, length); after the example above, tail becomes (3 + 3) % 5
    // = 1.
    buffer->tail = (buffer->tail + count) % buffer->length;
    return count;
}

// Mirrors write_bytes on the head side. count = min(size, available), a copy in up to two pieces,
// and head advances modulo length. An empty ring yields 0.
size_t read_bytes(StreamBufferHandle_t buffer, uint8_t* data, size_t size) {
    const size_t available = bytes_available(buffer);
    const size_t count = size < available ? size : available;
    const size_t first =
        count < buffer->length - buffer->head ? count : buffer->length - buffer->head;
    std::memcpy(data, buffer->storage + buffer->head, first);
    std::memcpy(data + first, buffer->storage, count - first);
    buffer->head = (buffer->head + count) % buffer->length;
    return count;
}

// After a write: the reader runs once enough bytes have gathered.
bool wake_reader_at_trigger(StreamBufferHandle_t buffer) {
    // The short-circuit calls wake_first only once the level is reached, so a reader stays blocked
    // while fewer bytes are stored. The result is true only when wake found the woken reader
    // outranks the running task.
    return bytes_available(buffer) >= buffer->trigger_level &&
           kernel::wake_first(&buffer->waiting_reader);
}

StreamBufferHandle_t create(void* memory, uint8_t* storage, size_t size, size_t trigger_level,
                            bool dynamic) {
    // Value-initialisation leaves head and tail at 0, which is the empty state.
    auto* buffer = new (memory) StreamBufferDef_t{};
    buffer->storage = storage;
    // The requested size is the usable capacity; the extra byte is the free slot.
    buffer->length = size + 1;
    // A level of 0 is stored as 1, so any written byte reaches it.
    buffer->trigger_level = trigger_level == 0 ? 1 : trigger_level;
    buffer->waiting_reader.init();
    buffer->waiting_writer.init();
    buffer->dynamic = dynamic;
    return buffer;
}

// A trigger level above the size could never be reached, because bytes_available never exceeds the
// size.
void check_create(size_t size, size_t trigger_level, const char* call) {
    kernel::check_task_context(call);
    kernel::check(size != 0, call, "zero size");
    kernel::check(trigger_level <= size, call, "trigger level above the size");
}

}  // namespace

StreamBufferHandle_t xStreamBufferCreate(size_t xBufferSizeBytes, size_t xTriggerLevelBytes) {
    check_create(xBufferSizeBytes, xTriggerLevelBytes, "xStreamBufferCreate");
    // One allocation holds the struct followed by size + 1 storage bytes, so the single vPortFree
    // in vStreamBufferDelete releases both.
    void* memory = pvPortMalloc(sizeof(StreamBufferDef_t) + xBufferSizeBytes + 1);
    if (memory == nullptr)
        return nullptr;
    // Storage starts directly after the struct in that block.
    auto* storage = static_cast<uint8_t*>(memory) + sizeof(StreamBufferDef_t);
    return create(memory, storage, xBufferSizeBytes, xTriggerLevelBytes, true);
}

StreamBufferHandle_t xStreamBufferCreateStatic(size_t xBufferSizeBytes, size_t xTriggerLevelBytes,
                                               uint8_t* pucStreamBufferStorageArea,
                                               StaticStreamBuffer_t* pxStaticStreamBuffer) {
    check_create(xBufferSizeBytes, xTriggerLevelBytes, "xStreamBufferCreateStatic");
    // Both caller buffers are required. The storage area must provide size + 1 bytes, because
    // indices run up to length - 1.
    kernel::check(pucStreamBufferStorageArea != nullptr && pxStaticStreamBuffer != nullptr,
                  "xStreamBufferCreateStatic", "null buffer");
    return create(pxStaticStreamBuffer, pucStreamBufferStorageArea, xBufferSizeBytes,
                  xTriggerLevelBytes, false);
}

void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer) {
    check_buffer(xStreamBuffer, "vStreamBufferDelete");
    kernel::check_task_context("vStreamBufferDelete");
    // For a static buffer nothing is released; its memory stays with the caller.
    if (xStreamBuffer->dynamic) {
        // Called explicitly because the object was built with placement new in raw heap memory.
        xStreamBuffer->~StreamBufferDef_t();
        vPortFree(xStreamBuffer);
    }
}

size_t xStreamBufferSend(StreamBufferHandle_t xStreamBuffer, const void* pvTxData,
                         size_t xDataLengthBytes, TickType_t xTicksToWait) {
    check_buffer(xStreamBuffer, "xStreamBufferSend");
    // A null data pointer is accepted only together with a zero length.
    kernel::check(pvTxData != nullptr || xDataLengthBytes == 0, "xStreamBufferSend", "null data");
    kernel::check_may_block("xStreamBufferSend", xTicksToWait);
    // Waits for room for the whole write (or the whole buffer, for longer ones).
    const size_t wanted =
        xDataLengthBytes < xStreamBuffer->length - 1 ? xDataLengthBytes : xStreamBuffer->length - 1;
    kernel::Wait wait(xTicksToWait, "xStreamBufferSend");
    for (;;) {
        kernel::KernelSection section;
        // The writer blocks until `wanted` bytes are free; for example, with capacity 10, a
        // 25-byte send waits for all 10 slots and then returns 10. A zero timeout or an expired
        // wait makes block_on return false, and whatever fits is written, possibly 0 bytes. After
        // each wake the loop checks the space again, because a read may have freed fewer bytes
        // than wanted.
        if (spaces_available(xStreamBuffer) >= wanted ||
            !wait.block_on(&xStreamBuffer->waiting_writer)) {
            const size_t written =
                write_bytes(xStreamBuffer, static_cast<const uint8_t*>(pvTxData), xDataLengthBytes);
            // The call yields only when the woken reader outranks the caller; a write of 0 bytes
            // never wakes anyone.
            if (written != 0 && wake_reader_at_trigger(xStreamBuffer))
                portYIELD_WITHIN_API();
            return written;
        }
    }
}

size_t xStreamBufferSendFromISR(StreamBufferHandle_t xStreamBuffer, const void* pvTxData,
                                size_t xDataLengthBytes, BaseType_t* pxHigherPriorityTaskWoken) {
    check_buffer(xStreamBuffer, "xStreamBufferSendFromISR");
    kernel::check(pvTxData != nullptr || xDataLengthBytes == 0, "xStreamBufferSendFromISR",
                  "null data");
    kernel::check_interrupt_priority("xStreamBufferSendFromISR");
    // An interrupt never waits. It writes whatever fits now, which may be nothing.
    kernel::KernelSection section;
    const size_t written =
        write_bytes(xStreamBuffer, static_cast<const uint8_t*>(pvTxData), xDataLengthBytes);
    // The flag is only ever set to pdTRUE here, never cleared, so the caller must initialise it.
    if (written != 0 && wake_reader_at_trigger(xStreamBuffer) &&
        pxHigherPriorityTaskWoken != nullptr) {
        *pxHigherPriorityTaskWoken = pdTRUE;
    }
    return written;
}

size_t xStreamBufferReceive(StreamBufferHandle_t xStreamBuffer, void* pvRxData,
                            size_t xBufferLengthBytes, TickType_t xTicksToWait) {
    check_buffer(xStreamBuffer, "xStreamBufferReceive");
    kernel::check(pvRxData != nullptr || xBufferLengthBytes == 0, "xStreamBufferReceive",
                  "null buffer");
    kernel::check_may_block("xStreamBufferReceive", xTicksToWait);
    kernel::Wait wait(xTicksToWait, "xStreamBufferReceive");
    for (;;) {
        kernel::KernelSection section;
        // Any stored byte ends the wait, even below the trigger level. The trigger only governs
        // when a writer wakes a blocked reader.
        if (bytes_available(xStreamBuffer) != 0) {
            const size_t read =
                read_bytes(xStreamBuffer, static_cast<uint8_t*>(pvRxData), xBufferLengthBytes);
            // Freeing any space wakes one writer. That writer checks again for enough room before
            // it writes.
            if (read != 0 && kernel::wake_first(&xStreamBuffer->waiting_writer)) {
                portYIELD_WITHIN_API();
            }
            return read;
        }
        // On a zero timeout or an expired wait the result is 0 bytes.
        if (!wait.block_on(&xStreamBuffer->waiting_reader))
            return 0;
    }
}

size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t xStreamBuffer, void* pvRxData,
                                   size_t xBufferLengthBytes,
                                   BaseType_t* pxHigherPriorityTaskWoken) {
    check_buffer(xStreamBuffer, "xStreamBufferReceiveFromISR");
    kernel::check(pvRxData != nullptr || xBufferLengthBytes == 0, "xStreamBufferReceiveFromISR",
                  "null buffer");
    kernel::check_interrupt_priority("xStreamBufferReceiveFromISR");
    kernel::KernelSection section;
    // On an empty buffer read_bytes returns 0, and no writer is woken.
    const size_t read =
        read_bytes(xStreamBuffer, static_cast<uint8_t*>(pvRxData), xBufferLengthBytes);
    if (read != 0 && kernel::wake_first(&xStreamBuffer->waiting_writer) &&
        pxHigherPriorityTaskWoken != nullptr) {
        *pxHigherPriorityTaskWoken = pdTRUE;
    }
    return read;
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer) {
    check_buffer(xStreamBuffer, "xStreamBufferBytesAvailable");
    return bytes_available(xStreamBuffer);
}

size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer) {
    check_buffer(xStreamBuffer, "xStreamBufferSpacesAvailable");
    return spaces_available(xStreamBuffer);
}

BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t xStreamBuffer) {
    check_buffer(xStreamBuffer, "xStreamBufferIsEmpty");
    return bytes_available(xStreamBuffer) == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferIsFull(StreamBufferHandle_t xStreamBuffer) {
    check_buffer(xStreamBuffer, "xStreamBufferIsFull");
    return spaces_available(xStreamBuffer) == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer) {
    check_buffer(xStreamBuffer, "xStreamBufferReset");
    kernel::check_task_context("xStreamBufferReset");
    kernel::KernelSection section;
    // While any task waits on either side, the reset is refused and the contents are left
    // unchanged.
    if (!xStreamBuffer->waiting_reader.empty() || !xStreamBuffer->waiting_writer.empty()) {
        return pdFAIL;
    }
    // head == tail is the empty state. Old bytes stay in storage but can no longer be read.
    xStreamBuffer->head = 0;
    xStreamBuffer->tail = 0;
    return pdPASS;
}

BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t xStreamBuffer, size_t xTriggerLevel) {
    check_buffer(xStreamBuffer, "xStreamBufferSetTriggerLevel");
    // A level above the capacity (length - 1) fails and leaves the old level in place.
    if (xTriggerLevel > xStreamBuffer->length - 1)
        return pdFAIL;
    kernel::KernelSection section;
    // The new level is first checked on the next write.
    xStreamBuffer->trigger_level = xTriggerLevel == 0 ? 1 : xTriggerLevel;
    return pdPASS;
}
