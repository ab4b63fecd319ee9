// Host time per operation of the runtime's primitives and of thread switches through them, with
// the firmware on the simulated core in virtual time (the simulation's own cost is included).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "kiro/core/message_queue.h"
#include "firmware_run.h"
#include "kiro/core/semaphore.h"
#include "kiro/core/thread.h"

namespace {

struct Message {
    uint8_t bytes[16];
};

// Put then get of a 16-byte message by one thread: never blocks, nobody to wake.
void BM_MessageQueuePutGet(benchmark::State& state) {
    k40test::run_thread_test([&state] {
        KiroMessageQueue* queue = kiro_message_queue_alloc(4, sizeof(Message));
        Message message{};
        for (auto _ : state) {
            kiro_message_queue_put(queue, &message, 0);
            kiro_message_queue_get(queue, &message, 0);
        }
        kiro_message_queue_free(queue);
    });
}
BENCHMARK(BM_MessageQueuePutGet);

// One message handed to a blocked receiver and its reply: two thread switches per iteration.
void BM_MessageQueuePingPong(benchmark::State& state) {
    k40test::run_thread_test([&state] {
        KiroMessageQueue* ping = kiro_message_queue_alloc(1, sizeof(uint32_t));
        KiroMessageQueue* pong = kiro_message_queue_alloc(1, sizeof(uint32_t));
        KiroThread* echo = k40test::start_thread("Echo", [ping, pong] {
            for (uint32_t value = 0; value != UINT32_MAX;) {
                kiro_message_queue_get(ping, &value, KiroWaitForever);
                kiro_message_queue_put(pong, &value, KiroWaitForever);
            }
        });
        uint32_t value = 0;
        for (auto _ : state) {
            kiro_message_queue_put(ping, &value, KiroWaitForever);
            kiro_message_queue_get(pong, &value, KiroWaitForever);
        }
        value = UINT32_MAX;
        kiro_message_queue_put(ping, &value, KiroWaitForever);
        k40test::join_and_free(echo);
        kiro_message_queue_free(ping);
        kiro_message_queue_free(pong);
    });
}
BENCHMARK(BM_MessageQueuePingPong);

// Thread flags set for a waiting thread and answered by a semaphore: two switches.
void BM_ThreadFlagsWake(benchmark::State& state) {
    k40test::run_thread_test([&state] {
        KiroSemaphore* answered = kiro_semaphore_alloc(1, 0);
        KiroThread* waiter = k40test::start_thread("Waiter", [answered] {
            while (kiro_thread_flags_wait(0x3, KiroFlagWaitAny, KiroWaitForever) == 0x1) {
                kiro_semaphore_release(answered);
            }
        });
        const KiroThreadId waiter_id = kiro_thread_get_id(waiter);
        for (auto _ : state) {
            kiro_thread_flags_set(waiter_id, 0x1);
            kiro_semaphore_acquire(answered, KiroWaitForever);
        }
        kiro_thread_flags_set(waiter_id, 0x2);
        k40test::join_and_free(waiter);
        kiro_semaphore_free(answered);
    });
}
BENCHMARK(BM_ThreadFlagsWake);

}  // namespace

BENCHMARK_MAIN();
