/*
 * Tests the real-time clock mode and host descriptor polling. A WFI sleeps until a pipe becomes
 * readable, SysTick follows the host clock, and a stop from another thread ends an unbounded idle
 * sleep. In virtual mode, waiting on a descriptor leaves the clock standing still. Descriptor
 * callbacks run outside firmware, consume the byte and pend IRQ 9, which is what wakes the
 * firmware's WFI.
 */
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "sim_test_support.h"

using namespace sim_test;

namespace {

// Real-time runs are kept to a few milliseconds; only lower bounds on elapsed time are checked.

int g_pipe[2];

// Called by the world when the pipe is readable. Reading the one byte drains it so it does not
// fire again, and the IRQ 9 pend wakes the waiting firmware.
void on_readable(int fd, uint32_t events, void*) {
    EXPECT_FALSE(sim_cpu_in_firmware());
    EXPECT_TRUE(events & EPOLLIN);
    char byte = 0;
    ASSERT_EQ(read(fd, &byte, 1), 1);
    note(std::string("fd ") + byte);
    sim_nvic_set_pending(SimExceptionIrq0 + 9);
}

TEST(SimRealTime, WfiSleepsUntilAHostDescriptorIsReady) {
    trace().clear();
    ASSERT_EQ(pipe(g_pipe), 0);
    sim_clock_set_mode(SimClockMode::Real);
    std::thread writer;
    run([&] {
        EXPECT_EQ(sim_clock_mode(), SimClockMode::Real);
        sim_nvic_set_handler(SimExceptionIrq0 + 9, [] { note("irq"); });
        sim_nvic_enable_irq(9);
        sim_world_poll_add(g_pipe[0], EPOLLIN, on_readable, nullptr);
        // The writer is started inside the boot body so its 2 ms sleep overlaps the WFI. It is
        // joined only after the run returns.
        writer = std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_EQ(write(g_pipe[1], "k", 1), 1);
        });
        sim_cpu_wait_for_interrupt();
        EXPECT_GE(sim_clock_now_ns(), ms(2));
        // The descriptor is unregistered before the run ends, ahead of the pipe being closed after
        // the run.
        sim_world_poll_remove(g_pipe[0]);
    });
    writer.join();
    EXPECT_EQ(trace(), (std::vector<std::string>{"fd k", "irq"}));
    EXPECT_EQ(sim_clock_mode(), SimClockMode::Virtual);  // each run starts virtual unless set
    close(g_pipe[0]);
    close(g_pipe[1]);
}

TEST(SimHostDescriptors, VirtualTimeWaitsForThemWhenOnlyIdleTicksLieAhead) {
    trace().clear();
    ASSERT_EQ(pipe(g_pipe), 0);
    std::thread writer;
    const SimRunResult result = run([&] {
        sim_nvic_set_handler(SimExceptionIrq0 + 9, [] { note("irq"); });
        sim_nvic_enable_irq(9);
        sim_nvic_set_handler(SimExceptionSysTick, [] {});
        // With no deadline probe the ticks count for nothing, so the descriptor is all that lies
        // ahead. The simulator waits on it instead of advancing virtual time.
        sim_systick_start(ms(1));  // no deadline probe: the ticks change nothing
        sim_world_poll_add(g_pipe[0], EPOLLIN, on_readable, nullptr);
        writer = std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(write(g_pipe[1], "v", 1), 1);
        });
        sim_cpu_wait_for_interrupt();
        EXPECT_EQ(sim_clock_now_ns(), 0u);  // the clock stood still while waiting
    });
    writer.join();
    EXPECT_EQ(result, SimRunResult::Returned);
    EXPECT_EQ(trace(), (std::vector<std::string>{"fd v", "irq"}));
    close(g_pipe[0]);
    close(g_pipe[1]);
}

TEST(SimRealTime, SysTickFollowsTheHostClock) {
    sim_clock_set_mode(SimClockMode::Real);
    // The handler is a captureless lambda converted to a function pointer, so the counter must be
    // static rather than captured.
    static int ticks;
    ticks = 0;
    run([] {
        sim_nvic_set_handler(SimExceptionSysTick, [] { ++ticks; });
        sim_systick_start(ms(1));
        while (ticks < 3) {
            sim_cpu_wait_for_interrupt();
        }
        EXPECT_GE(sim_clock_now_ns(), ms(3));
    });
    EXPECT_EQ(ticks, 3);
}

TEST(SimRealTime, StopFromAnotherThreadEndsAnIdleSleep) {
    sim_clock_set_mode(SimClockMode::Real);
    std::thread stopper;
    const SimRunResult result = run([&] {
        // sim_cpu_stop is called from a host thread while the core sleeps. The run ends Stopped
        // with code 5.
        stopper = std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sim_cpu_stop(5);
        });
        idle_forever();  // no event, no descriptor: sleeps without limit
    });
    stopper.join();
    EXPECT_EQ(result, SimRunResult::Stopped);
    EXPECT_EQ(sim_cpu_stop_code(), 5);
}

}  // namespace
