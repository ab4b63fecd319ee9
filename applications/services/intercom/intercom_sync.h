#pragma once
// The link's synchronisation: the request pulse on the shared sync line and the two-step byte
// handshake that both sides run at the same time, with polled transfers (no DMA).
#include <cstdint>

#include "kiro_hal/kiro_hal_gpio.h"
#include "kiro_hal/kiro_hal_serial.h"

typedef struct {
    uint8_t leader;      // the byte exchanged
    uint32_t interval;   // milliseconds between polls
    bool repeat_leader;  // sent on every poll, or once
} IntercomSyncSequence;

constexpr size_t IntercomSyncSequenceCount = 2;
extern const IntercomSyncSequence intercom_sync_sequences[IntercomSyncSequenceCount];

// Pulls the open-drain line low for 10 microseconds, then leaves it as an input.
void intercom_sync_request(const GpioPin* gpio);
// Drops what was already arriving when the sync began, then both steps in order; true only if
// both succeed.
bool intercom_sync_serial(KiroHalSerialHandle* serial);
// Reads and drops bytes until none has come for 200 microseconds (at most 100 ms).
void intercom_sync_drain_burst(KiroHalSerialHandle* serial);
// One step: polls until the leader arrives, failing after 1000 ms.
bool intercom_sync_sequence(KiroHalSerialHandle* serial, const IntercomSyncSequence* sequence);
