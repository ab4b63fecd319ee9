#include "intercom/intercom_sync.h"

#include "kiro/core/check.h"
#include "kiro/core/kernel.h"

namespace {

constexpr uint32_t kSyncPulseUs = 10;
constexpr uint32_t kSyncStepTimeoutMs = 1000;
constexpr uint32_t kSyncByteTimeoutMs = 1000;
// Before the handshake, what the other side had on the line when the sync began (the rest of a
// frame held up by our flow control) is read and dropped: such a burst may hold the leaders by
// chance. It has ended once nothing has come for kBurstGapUs (about 220 byte times at
// 11 250 000 baud); the handshake's own bytes come at most one every millisecond.
constexpr uint32_t kBurstPollUs = 10;
constexpr uint32_t kBurstGapUs = 200;
constexpr uint32_t kBurstDrainMaxMs = 100;

}  // namespace

const IntercomSyncSequence intercom_sync_sequences[IntercomSyncSequenceCount] = {
    {0x55, 5, true},
    {0xAA, 1, false},
};

void intercom_sync_request(const GpioPin* gpio) {
    kiro_check(gpio != nullptr);
    kiro_hal_gpio_init(gpio, GpioModeOutputOpenDrain, GpioPullNo, GpioSpeedLow);
    kiro_hal_gpio_write_open_drain(gpio, false);
    kiro_delay_us(kSyncPulseUs);
    kiro_hal_gpio_write_open_drain(gpio, true);
    kiro_hal_gpio_init(gpio, GpioModeInput, GpioPullNo, GpioSpeedLow);
}

bool intercom_sync_sequence(KiroHalSerialHandle* serial, const IntercomSyncSequence* sequence) {
    kiro_check(serial != nullptr);
    kiro_check(sequence != nullptr);
    const uint32_t start = kiro_get_tick();
    const uint32_t step_ticks = kiro_ms_to_ticks(kSyncStepTimeoutMs);
    bool send = true;
    for (;;) {
        if (kiro_get_tick() - start >= step_ticks) {
            return false;
        }
        if (send) {
            if (kiro_hal_serial_tx(serial, &sequence->leader, 1, kSyncByteTimeoutMs) != 1) {
                return false;
            }
            if (!kiro_hal_serial_tx_wait_complete(serial, kSyncByteTimeoutMs)) {
                return false;
            }
            send = sequence->repeat_leader;
        }
        // Whatever the other side sent before its leader is read and dropped, all of it at each
        // poll: a frame it had on the line when it asked for the sync (held up by our flow
        // control while a receive callback ran) must not outlast the step's second.
        while (kiro_hal_serial_rx_available(serial) && kiro_get_tick() - start < step_ticks) {
            if (kiro_hal_serial_rx(serial) == sequence->leader) {
                return true;
            }
        }
        kiro_delay_ms(sequence->interval);
    }
}

void intercom_sync_drain_burst(KiroHalSerialHandle* serial) {
    const uint32_t start = kiro_get_tick();
    uint32_t quiet_us = 0;
    while (quiet_us < kBurstGapUs && kiro_get_tick() - start < kiro_ms_to_ticks(kBurstDrainMaxMs)) {
        if (kiro_hal_serial_rx_available(serial)) {
            kiro_hal_serial_rx(serial);
            quiet_us = 0;
            continue;
        }
        kiro_delay_us(kBurstPollUs);
        quiet_us += kBurstPollUs;
    }
}

bool intercom_sync_serial(KiroHalSerialHandle* serial) {
    intercom_sync_drain_burst(serial);
    for (const IntercomSyncSequence& sequence : intercom_sync_sequences) {
        if (!intercom_sync_sequence(serial, &sequence)) {
            return false;
        }
    }
    return true;
}
