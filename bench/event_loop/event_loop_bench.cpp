// Host time of the event loop's wake paths on the simulated core, in virtual time. Every
// benchmark is one simulated run, so its iteration count is fixed.
//
//   QueueItemWakeToCallback: a lower-priority thread puts a message; the blocked loop wakes,
//     its callback takes the message, the loop blocks again and the producer resumes.
//   TimerWakeToCallback: a 1-tick periodic timer; one iteration is one simulated tick with the
//     loop woken by its time-out. TickDelayBaseline is the same tick with a plain kernel delay.
//   IdleLoopUntilQuiescent: start the runtime, block an idle loop; "quiescent" is 1 when the
//     simulated core found nothing to wait for, i.e. the loop blocks without a time-out.
#include <FreeRTOS.h>
#include <benchmark/benchmark.h>
#include <task.h>

#include "kiro/core/event_loop.h"
#include "firmware_run.h"
#include "scenario.h"

namespace {

constexpr uint8_t kProducerPriority = 15;  // below the loop's thread

benchmark::State* bench_state;
KiroEventLoop* loop;

void take_message(KiroEventLoopObject* object, void*) {
    uint32_t message;
    kiro_message_queue_get(static_cast<KiroMessageQueue*>(object), &message, 0);
}

void QueueItemWakeToCallback(benchmark::State& state) {
    bench_state = &state;
    const SimRunResult result = k40test::run_in_thread([] {
        loop = kiro_event_loop_alloc();
        KiroMessageQueue* queue = kiro_message_queue_alloc(1, sizeof(uint32_t));
        kiro_event_loop_subscribe_message_queue(loop, queue, KiroEventLoopEventIn, take_message,
                                                nullptr);
        k40test::spawn("Producer", kProducerPriority, [queue] {
            uint32_t message = 0;
            while (bench_state->KeepRunning()) {
                kiro_message_queue_put(queue, &message, KiroWaitForever);
            }
            kiro_event_loop_stop(loop);
        });
        kiro_event_loop_run(loop);
        kiro_event_loop_unsubscribe(loop, queue);
        kiro_message_queue_free(queue);
        kiro_event_loop_free(loop);
    });
    if (result != SimRunResult::Stopped)
        state.SkipWithError("simulated run failed");
}
BENCHMARK(QueueItemWakeToCallback)->Iterations(200000);

void TimerWakeToCallback(benchmark::State& state) {
    bench_state = &state;
    const SimRunResult result = k40test::run_in_thread([] {
        loop = kiro_event_loop_alloc();
        KiroEventLoopTimer* timer = kiro_event_loop_timer_alloc(
            loop,
            [](void*) {
                if (!bench_state->KeepRunning())
                    kiro_event_loop_stop(loop);
            },
            KiroEventLoopTimerTypePeriodic, nullptr);
        kiro_event_loop_timer_start(timer, 1);
        kiro_event_loop_run(loop);
        kiro_event_loop_timer_free(timer);
        kiro_event_loop_free(loop);
    });
    if (result != SimRunResult::Stopped)
        state.SkipWithError("simulated run failed");
}
BENCHMARK(TimerWakeToCallback)->Iterations(50000);

void TickDelayBaseline(benchmark::State& state) {
    bench_state = &state;
    const SimRunResult result = k40test::run_in_thread([] {
        while (bench_state->KeepRunning())
            vTaskDelay(1);
    });
    if (result != SimRunResult::Stopped)
        state.SkipWithError("simulated run failed");
}
BENCHMARK(TickDelayBaseline)->Iterations(50000);

void IdleLoopUntilQuiescent(benchmark::State& state) {
    SimRunResult result = SimRunResult::Stopped;
    for (auto _ : state) {
        result = k40test::run_in_thread([] {
            loop = kiro_event_loop_alloc();
            kiro_event_loop_subscribe_message_queue(loop,
                                                    kiro_message_queue_alloc(1, sizeof(uint32_t)),
                                                    KiroEventLoopEventIn, take_message, nullptr);
            kiro_event_loop_run(loop);
        });
    }
    state.counters["quiescent"] = result == SimRunResult::Quiescent ? 1 : 0;
}
BENCHMARK(IdleLoopUntilQuiescent)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
