// Kernel costs measured in host time: task-to-task round trips, uncontended object operations,
// interrupt-to-task wake-up and one simulated millisecond of an idle system. Each benchmark runs
// its loop inside a task of a scenario on the virtual clock.
#include <benchmark/benchmark.h>

#include "FreeRTOS.h"
#include "queue.h"
#include "scenario.h"
#include "semphr.h"
#include "task.h"

namespace {

using k40test::end_scenario;
using k40test::run_scenario;
using k40test::spawn;

constexpr uint32_t kIrq = 3;

// Runs `loop` in a task at priority 1 after `setup` made the other tasks.
template <typename Setup, typename Loop>
void in_scenario(benchmark::State& state, Setup setup, Loop loop) {
    run_scenario([&] {
        setup();
        spawn("bench", 1, [&] {
            loop();
            end_scenario();
        });
    });
    (void)state;
}

void BM_NotifyRoundTrip(benchmark::State& state) {
    TaskHandle_t echo = nullptr;
    TaskHandle_t caller = nullptr;
    in_scenario(
        state,
        [&] {
            echo = spawn("echo", 2, [&] {
                for (;;) {
                    ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
                    xTaskNotifyGive(caller);
                }
            });
        },
        [&] {
            caller = xTaskGetCurrentTaskHandle();
            for (auto _ : state) {
                xTaskNotifyGive(echo);
                ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
            }
        });
}
BENCHMARK(BM_NotifyRoundTrip);

void BM_QueueRoundTrip(benchmark::State& state) {
    QueueHandle_t requests = nullptr;
    QueueHandle_t replies = nullptr;
    in_scenario(
        state,
        [&] {
            requests = xQueueCreate(1, sizeof(uint32_t));
            replies = xQueueCreate(1, sizeof(uint32_t));
            spawn("echo", 2, [&] {
                for (;;) {
                    uint32_t value;
                    xQueueReceive(requests, &value, portMAX_DELAY);
                    xQueueSend(replies, &value, portMAX_DELAY);
                }
            });
        },
        [&] {
            uint32_t value = 0;
            for (auto _ : state) {
                xQueueSend(requests, &value, portMAX_DELAY);
                xQueueReceive(replies, &value, portMAX_DELAY);
            }
        });
    vQueueDelete(requests);
    vQueueDelete(replies);
}
BENCHMARK(BM_QueueRoundTrip);

void BM_MutexTakeGive(benchmark::State& state) {
    SemaphoreHandle_t mutex = xSemaphoreCreateMutex();
    in_scenario(
        state, [] {},
        [&] {
            for (auto _ : state) {
                xSemaphoreTake(mutex, portMAX_DELAY);
                xSemaphoreGive(mutex);
            }
        });
    vSemaphoreDelete(mutex);
}
BENCHMARK(BM_MutexTakeGive);

void BM_QueueSendReceive(benchmark::State& state) {
    QueueHandle_t queue = xQueueCreate(4, sizeof(uint32_t));
    in_scenario(
        state, [] {},
        [&] {
            uint32_t value = 7;
            for (auto _ : state) {
                xQueueSend(queue, &value, 0);
                xQueueReceive(queue, &value, 0);
            }
            benchmark::DoNotOptimize(value);
        });
    vQueueDelete(queue);
}
BENCHMARK(BM_QueueSendReceive);

void BM_SemaphoreGiveTake(benchmark::State& state) {
    SemaphoreHandle_t semaphore = xSemaphoreCreateBinary();
    in_scenario(
        state, [] {},
        [&] {
            for (auto _ : state) {
                xSemaphoreGive(semaphore);
                xSemaphoreTake(semaphore, 0);
            }
        });
    vSemaphoreDelete(semaphore);
}
BENCHMARK(BM_SemaphoreGiveTake);

TaskHandle_t g_handler_task;

// An interrupt wakes a higher-priority task, which runs and waits again before the interrupted
// task continues: interrupt entry, notification, two switches.
void BM_InterruptToTaskWake(benchmark::State& state) {
    in_scenario(
        state,
        [] {
            k40test::install_irq(kIrq, 0x20, [] {
                BaseType_t woken = pdFALSE;
                vTaskNotifyGiveFromISR(g_handler_task, &woken);
                portYIELD_FROM_ISR(woken);
            });
            g_handler_task = spawn("handler", 2, [] {
                for (;;)
                    ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
            });
        },
        [&] {
            for (auto _ : state)
                sim_nvic_set_pending(SimExceptionIrq0 + kIrq);
        });
}
BENCHMARK(BM_InterruptToTaskWake);

// A task sleeps through a simulated second in one delay: 1000 ticks with the idle task waiting
// for each; reported per simulated millisecond.
void BM_IdleSimulatedMillisecond(benchmark::State& state) {
    constexpr TickType_t kTicks = 1000;
    in_scenario(
        state, [] {},
        [&] {
            for (auto _ : state)
                vTaskDelay(kTicks);
        });
    state.counters["per_sim_ms"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kTicks),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IdleSimulatedMillisecond)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
