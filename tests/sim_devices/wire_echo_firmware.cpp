// A firmware image for the virtual wire's end-to-end test: USART0 at the link rate with RTS/CTS
// echoes every byte it receives, and each pulse the host puts on the sync line is answered with
// one pulse of the chip's own. Runs in real time; SIGTERM ends it.
#include <cstdio>

#include "kiro/kiro.h"
#include "kiro_hal/kiro_hal.h"
#include "kiro_hal/kiro_hal_resources.h"
#include "kiro_hal/kiro_hal_serial.h"
#include "kiro_hal/kiro_hal_serial_control.h"
#include "kiro/core/thread.h"
#include "simulator/launcher.h"

namespace {

constexpr uint32_t kHostPulse = 1;
KiroThreadId echo_thread;
volatile bool pulsing;

void on_sync_fall(void*) {
    if (!pulsing) {
        kiro_thread_flags_set(echo_thread, kHostPulse);
    }
}

void answer_pulse() {
    pulsing = true;
    kiro_hal_gpio_write_open_drain(&gpio_u5_irq, false);
    kiro_delay_ms(1);
    kiro_hal_gpio_write_open_drain(&gpio_u5_irq, true);
    kiro_delay_ms(1);
    pulsing = false;
}

int32_t echo(void*) {
    kiro_hal_init();
    kiro_hal_serial_control_set_logging_config(KiroHalSerialIdUlpuart, 230400);
    echo_thread = kiro_thread_get_current_id();
    KiroHalSerialHandle* port = kiro_hal_serial_control_acquire(KiroHalSerialIdUsart0);
    kiro_hal_serial_init(port, 11'250'000);
    kiro_hal_serial_set_hw_flow_control(port, KiroHalSerialHwFlowControlRtsCts);
    kiro_hal_gpio_init(&gpio_u5_irq, GpioModeOutputOpenDrain, GpioPullUp, GpioSpeedLow);
    kiro_hal_gpio_write_open_drain(&gpio_u5_irq, true);
    kiro_hal_gpio_add_int_callback(&gpio_u5_irq, GpioConditionFall, on_sync_fall, nullptr);
    for (;;) {
        if (kiro_thread_flags_wait(kHostPulse, KiroFlagWaitAny, 1) == kHostPulse) {
            answer_pulse();
        }
        while (kiro_hal_serial_rx_available(port)) {
            const uint8_t byte = kiro_hal_serial_rx(port);
            kiro_hal_serial_tx(port, &byte, 1, KiroWaitForever);
        }
    }
}

void boot(void*) {
    kiro_init();
    kiro_hal_init_early();
    kiro_thread_start(kiro_thread_alloc_ex("Echo", 2048, echo, nullptr));
    kiro_run();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: wire_echo_firmware unix:PATH|tcp:127.0.0.1:PORT\n");
        return 2;
    }
    SimLaunchOptions options;
    options.connections.link = argv[1];
    SimRunResult result;
    std::string error;
    if (!sim_launch(options, boot, nullptr, &result, &error)) {
        std::fprintf(stderr, "wire_echo_firmware: %s\n", error.c_str());
        return 2;
    }
    return result == SimRunResult::Stopped ? 0 : 1;
}
