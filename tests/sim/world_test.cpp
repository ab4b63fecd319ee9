/*
 * Tests the world event queue. Events run in time order and then in scheduling order, cancel
 * reports whether an event was still ahead, an event scheduled in the past waits for the next
 * yield point, and order survives 1000 events with cancellations. Event callbacks run outside
 * firmware and note their name with the clock in microseconds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "sim_test_support.h"

using namespace sim_test;

namespace {

void note_event(void* name) {
    EXPECT_FALSE(sim_cpu_in_firmware());
    note(std::string(static_cast<const char*>(name)) + " at " +
         std::to_string(sim_clock_now_ns() / 1000) + " us");
}

// The zero-delay event is scheduled from inside an event. It runs after the events already queued
// for the same time, so "chained" follows "e".
void chain_event(void* name) {
    note_event(name);
    sim_world_schedule_in(0, note_event, const_cast<char*>("chained"));
}

TEST(SimWorld, EventsRunInTimeThenSchedulingOrder) {
    trace().clear();
    const SimEventId cancelled = sim_world_schedule_at(ms(3), note_event, const_cast<char*>("x"));
    const SimRunResult result = run([&] {
        EXPECT_TRUE(sim_world_cancel(cancelled));
        sim_world_schedule_at(ms(5), note_event, const_cast<char*>("a"));
        sim_world_schedule_at(ms(2), note_event, const_cast<char*>("b"));
        sim_world_schedule_at(ms(5), note_event, const_cast<char*>("c"));
        // 2 ms from time 0 equals b's and e's time, so d runs between them in scheduling order.
        sim_world_schedule_in(ms(2), chain_event, const_cast<char*>("d"));
        sim_world_schedule_at(ms(2), note_event, const_cast<char*>("e"));
        idle_forever();
    });
    EXPECT_EQ(result, SimRunResult::Quiescent);
    const std::vector<std::string> expected = {"b at 2000 us", "d at 2000 us",
                                               "e at 2000 us", "chained at 2000 us",
                                               "a at 5000 us", "c at 5000 us"};
    EXPECT_EQ(trace(), expected);
    EXPECT_FALSE(sim_world_cancel(cancelled));
}

TEST(SimWorld, CancelReportsWhetherTheEventWasStillAhead) {
    trace().clear();
    run([] {
        // Due at 1 µs. The 2 µs spin runs it only when the spin ends, hence "ran at 2 us".
        const SimEventId ran = sim_world_schedule_in(1'000, note_event, const_cast<char*>("ran"));
        const SimEventId ahead =
            sim_world_schedule_in(5'000, note_event, const_cast<char*>("never"));
        sim_cpu_spin(2'000);
        EXPECT_FALSE(sim_world_cancel(ran));
        EXPECT_TRUE(sim_world_cancel(ahead));
        EXPECT_FALSE(sim_world_cancel(ahead));
        // An id of 0 is reported as not cancelled.
        EXPECT_FALSE(sim_world_cancel(0));
        sim_cpu_spin(10'000);
    });
    EXPECT_EQ(trace(), std::vector<std::string>{"ran at 2 us"});
}

TEST(SimWorld, PastEventRunsAtTheNextYieldPointNotBefore) {
    trace().clear();
    run([] {
        sim_cpu_spin(ms(1));
        // Time 0 is already past at 1 ms. Scheduling does not run it; the next yield point does,
        // at the current time.
        sim_world_schedule_at(0, note_event, const_cast<char*>("late"));
        EXPECT_TRUE(trace().empty());
        sim_cpu_yield_point();
        EXPECT_EQ(trace(), std::vector<std::string>{"late at 1000 us"});
    });
}

TEST(SimWorld, ManyEventsKeepTheirOrderThroughCancellations) {
    std::vector<int> order;
    run([&] {
        std::vector<SimEventId> ids;
        for (int i = 0; i < 1000; ++i) {
            // Times repeat, so both the time and the scheduling order decide.
            ids.push_back(sim_world_schedule_at(
                static_cast<uint64_t>((i * 7919) % 101) * 1000,
                [](void* value) { note(std::to_string(reinterpret_cast<intptr_t>(value))); },
                reinterpret_cast<void*>(static_cast<intptr_t>(i))));
        }
        // Cancels indices 0, 3, …, 999, which is 334 events.
        for (int i = 0; i < 1000; i += 3) {
            EXPECT_TRUE(sim_world_cancel(ids[static_cast<std::size_t>(i)]));
        }
        trace().clear();
        // One millisecond passes every event, the latest being at 100 µs.
        sim_cpu_spin(ms(1));
    });
    std::vector<std::pair<int, int>> expected;  // (time, index)
    for (int i = 0; i < 1000; ++i) {
        if (i % 3 != 0) {
            expected.emplace_back((i * 7919) % 101, i);
        }
    }
    // Pairs sort by time, then by index. Index grows with scheduling order, so this matches the
    // queue's rule.
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> expected_names;
    for (const auto& [time, index] : expected) {
        expected_names.push_back(std::to_string(index));
    }
    EXPECT_EQ(trace(), expected_names);
}

}  // namespace
