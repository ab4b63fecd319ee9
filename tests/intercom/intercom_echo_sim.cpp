// The firmware with a test echo on channel 15, as a program on the simulated chip in real time,
// for the end-to-end test with k40-host over the virtual wire's Unix socket:
//
//   intercom_echo_sim unix:PATH LOG_FILE RUN_MS
//
// Every frame received on channel 15 is logged ("echo: N bytes") and sent back; while the link
// is in sync a "beacon N" frame leaves every 100 ms. SIGTERM ends the run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "intercom/intercom.h"
#include "kiro/kiro.h"
#include "kiro_hal/kiro_hal.h"
#include "kiro_hal/kiro_hal_serial_control.h"
#include "kiro/core/log.h"
#include "kiro/core/message_queue.h"
#include "kiro/core/record.h"
#include "firmware_applications_si917/svc_startup.h"
#include "kiro/core/thread.h"
#include "simulator/launcher.h"

namespace {

constexpr IntercomChannel kEchoChannel = IntercomChannelDebug;
constexpr uint32_t kBeaconMs = 100;
constexpr size_t kEchoMax = 64;

struct EchoItem {
    uint16_t size;
    uint8_t data[kEchoMax];
};

KiroMessageQueue* echo_queue;

void on_echo_frame(const uint8_t* data, size_t size, void*) {
    EchoItem item = {};
    item.size = static_cast<uint16_t>(size < kEchoMax ? size : kEchoMax);
    std::memcpy(item.data, data, item.size);
    kiro_message_queue_put(echo_queue, &item, 0);
}

int32_t echo_thread(void*) {
    Intercom* intercom = static_cast<Intercom*>(kiro_record_open("intercom"));
    intercom_set_rx_callback(intercom, kEchoChannel, on_echo_frame, nullptr);
    uint32_t beacon = 0;
    for (;;) {
        EchoItem item;
        if (kiro_message_queue_get(echo_queue, &item, kBeaconMs) == KiroStatusOk) {
            kiro_log_print_format(KiroLogLevelInfo, "Echo", "echo: %u bytes", item.size);
            intercom_tx(intercom, kEchoChannel, item.data, item.size > 0 ? item.size : 1,
                        KiroWaitForever);
        } else if (intercom_is_in_sync(intercom)) {
            char text[24];
            const int size = std::snprintf(text, sizeof text, "beacon %lu",
                                           static_cast<unsigned long>(++beacon));
            intercom_tx(intercom, kEchoChannel, text, static_cast<size_t>(size), 50);
        }
    }
}

int32_t init_task(void*) {
    kiro_hal_init();
    kiro_hal_serial_control_set_logging_config(KiroHalSerialIdUlpuart, 230400);
    // The echo thread waits for the intercom record, so it listens before the start-up hooks run
    // (they take simulated flash time) and a host that syncs early loses no frame.
    echo_queue = kiro_message_queue_alloc(4, sizeof(EchoItem));
    kiro_thread_start(kiro_thread_alloc_ex("Echo", 2048, echo_thread, nullptr));
    zarvo_init_services();
    kiro_background();
}

void boot(void*) {
    kiro_init();
    kiro_log_set_level(KiroLogLevelDebug);
    kiro_hal_init_early();
    kiro_thread_start(kiro_thread_alloc_ex("Init", 2048, init_task, nullptr));
    kiro_run();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: intercom_echo_sim unix:PATH LOG_FILE RUN_MS\n");
        return 2;
    }
    SimLaunchOptions options;
    options.run_ms = std::strtoll(argv[3], nullptr, 10);
    options.connections.link = argv[1];
    options.connections.log_path = argv[2];
    SimRunResult result;
    std::string error;
    if (!sim_launch(options, boot, nullptr, &result, &error)) {
        std::fprintf(stderr, "intercom_echo_sim: %s\n", error.c_str());
        return 2;
    }
    return result == SimRunResult::Stopped ? 0 : 1;
}
