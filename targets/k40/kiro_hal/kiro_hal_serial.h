#pragma once
// The chip's three UARTs: polled bytes, DMA of whole buffers and interrupt causes as receive
// events. One owner per port; the driver takes no lock.
#include <cstddef>
#include <cstdint>

typedef enum : uint8_t {
    KiroHalSerialIdUsart0 = 0,
    KiroHalSerialIdUart1 = 1,
    KiroHalSerialIdUlpuart = 2,
    KiroHalSerialIdMax = 3,  // also: no port
} KiroHalSerialId;

typedef struct {
    KiroHalSerialId id;
    bool in_use;
} KiroHalSerialHandle;

typedef enum : uint8_t {
    KiroHalSerialDirectionNone = 0,
    KiroHalSerialDirectionTx = 1,
    KiroHalSerialDirectionRx = 2,
    KiroHalSerialDirectionTxRx = 3,
} KiroHalSerialDirection;

typedef enum : uint8_t {
    KiroHalSerialHwFlowControlNone = 0,
    KiroHalSerialHwFlowControlRtsCts = 1,
} KiroHalSerialHwFlowControl;

typedef enum : uint8_t {
    KiroHalSerialRxEventData = 1,
    KiroHalSerialRxEventIdle = 2,
    KiroHalSerialRxEventBreak = 4,
    KiroHalSerialRxEventFrameError = 8,
    KiroHalSerialRxEventNoiseError = 16,
    KiroHalSerialRxEventOverrunError = 32,
} KiroHalSerialRxEvent;

typedef enum : uint8_t {
    KiroHalSerialTxEventComplete = 1,
} KiroHalSerialTxEvent;

// Both called in interrupt context.
typedef void (*KiroHalSerialRxCallback)(KiroHalSerialHandle* handle, KiroHalSerialRxEvent event,
                                        void* context);
typedef void (*KiroHalSerialTxCallback)(KiroHalSerialHandle* handle, KiroHalSerialTxEvent event,
                                        void* context);

constexpr size_t KiroHalSerialDmaSizeMax = 1024;

// Every port unowned and without callbacks, as after the chip's reset.
void kiro_hal_serial_reset();
void kiro_hal_serial_init(KiroHalSerialHandle* handle, uint32_t baud);
void kiro_hal_serial_deinit(KiroHalSerialHandle* handle);
bool kiro_hal_serial_is_baud_rate_supported(KiroHalSerialHandle* handle, uint32_t baud);
void kiro_hal_serial_set_baud_rate(KiroHalSerialHandle* handle, uint32_t baud);
void kiro_hal_serial_set_hw_flow_control(KiroHalSerialHandle* handle,
                                         KiroHalSerialHwFlowControl flow_control);
void kiro_hal_serial_enable_fifo(KiroHalSerialHandle* handle);
void kiro_hal_serial_disable_fifo(KiroHalSerialHandle* handle);
// Transmit callback first.
void kiro_hal_serial_set_callback(KiroHalSerialHandle* handle, KiroHalSerialTxCallback tx_callback,
                                  KiroHalSerialRxCallback rx_callback, void* context);
// Polled write; `timeout` in milliseconds for the whole call (KiroWaitForever: none). Returns the
// number of bytes put into the transmit FIFO.
size_t kiro_hal_serial_tx(KiroHalSerialHandle* handle, const uint8_t* buffer, size_t size,
                          uint32_t timeout);
// True once the transmit FIFO is empty, false if `timeout` milliseconds pass first.
bool kiro_hal_serial_tx_wait_complete(KiroHalSerialHandle* handle, uint32_t timeout);
bool kiro_hal_serial_rx_available(KiroHalSerialHandle* handle);
uint8_t kiro_hal_serial_rx(KiroHalSerialHandle* handle);
void kiro_hal_serial_clear(KiroHalSerialHandle* handle, KiroHalSerialDirection dir);
// 1 to 1024 bytes; the transmit callback gets KiroHalSerialTxEventComplete when done. The buffer
// must stay untouched until then.
void kiro_hal_serial_dma_tx(KiroHalSerialHandle* handle, const uint8_t* buffer, size_t size);
// Exactly `size` bytes (1 to 1024); the receive callback gets KiroHalSerialRxEventData when all
// have arrived.
void kiro_hal_serial_dma_rx_start(KiroHalSerialHandle* handle, uint8_t* buffer, size_t size);
void kiro_hal_serial_dma_rx_stop(KiroHalSerialHandle* handle);
// Receive interrupts for every cause the port reports (data, idle, line errors). A data cause
// lasts until the FIFO is empty, so the receive callback reads the bytes it is told about.
void kiro_hal_serial_enable_rx_interrupts(KiroHalSerialHandle* handle);
void kiro_hal_serial_disable_rx_interrupts(KiroHalSerialHandle* handle);
