/*
 * Tests the manually clocked system layer. Timers started through the Layer interface fire only
 * when the test advances the clock, in expiry order, and each callback sees the clock set to its
 * own deadline. Starting a timer again with the same callback and context replaces it, and
 * cancelling removes it. A callback may start new timers while it runs, and the table has a fixed
 * capacity of kMaxTimers.
 */
#include "chip/system/manual_system_layer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using chip::System::Layer;
using chip::System::ManualSystemLayer;
using chip::System::Clock::Timeout;
using chip::System::Clock::Timestamp;

// Collects (name, time) pairs in firing order, so a test can compare the whole sequence in one
// assertion.
struct Recorder {
    std::vector<std::pair<std::string, uint64_t>> fired;
};

struct NamedTimer {
    Recorder* recorder;
    std::string name;
    // Used as the timer callback with the NamedTimer itself as context; it reads the clock inside
    // the callback, so the recorded time is the moment the layer treats as expiry, not the target
    // of AdvanceBy.
    static void Fire(Layer* layer, void* context) {
        auto* self = static_cast<NamedTimer*>(context);
        self->recorder->fired.emplace_back(self->name, layer->GetMonotonicTimestamp().count());
    }
};

TEST(ManualSystemLayer, FiresInExpiryOrderAtTheirOwnTime) {
    ManualSystemLayer layer;
    Recorder recorder;
    NamedTimer a{&recorder, "a"}, b{&recorder, "b"}, c{&recorder, "c"};
    ASSERT_EQ(layer.StartTimer(Timeout(300), NamedTimer::Fire, &a), CHIP_NO_ERROR);
    ASSERT_EQ(layer.StartTimer(Timeout(100), NamedTimer::Fire, &b), CHIP_NO_ERROR);
    // b and c share the deadline 100; the expected b-then-c order means equal deadlines fire in
    // the order they were started.
    ASSERT_EQ(layer.StartTimer(Timeout(100), NamedTimer::Fire, &c), CHIP_NO_ERROR);
    // 99 ms is one short of the earliest deadline, so nothing may fire yet.
    layer.AdvanceBy(Timeout(99));
    EXPECT_TRUE(recorder.fired.empty());
    // The clock goes from 99 to 1099 in one step, yet each timer reports its own deadline (100,
    // 100, 300) and the clock finishes at 1099.
    layer.AdvanceBy(Timeout(1000));
    const std::vector<std::pair<std::string, uint64_t>> expected{
        {"b", 100}, {"c", 100}, {"a", 300}};
    EXPECT_EQ(recorder.fired, expected);
    EXPECT_EQ(layer.GetMonotonicTimestamp(), Timestamp(1099));
}

TEST(ManualSystemLayer, RestartMovesAndCancelRemoves) {
    ManualSystemLayer layer;
    Recorder recorder;
    NamedTimer a{&recorder, "a"}, b{&recorder, "b"};
    ASSERT_EQ(layer.StartTimer(Timeout(100), NamedTimer::Fire, &a), CHIP_NO_ERROR);
    // Same callback and context as the line before: the 100 ms timer is replaced, not duplicated,
    // so only two timers are pending and a fires once, at 500.
    ASSERT_EQ(layer.StartTimer(Timeout(500), NamedTimer::Fire, &a), CHIP_NO_ERROR);
    ASSERT_EQ(layer.StartTimer(Timeout(50), NamedTimer::Fire, &b), CHIP_NO_ERROR);
    EXPECT_EQ(layer.PendingTimerCount(), 2u);
    // b is cancelled before its 50 ms deadline, so it never appears in fired.
    layer.CancelTimer(NamedTimer::Fire, &b);
    EXPECT_FALSE(layer.IsTimerActive(NamedTimer::Fire, &b));
    layer.AdvanceBy(Timeout(1000));
    const std::vector<std::pair<std::string, uint64_t>> expected{{"a", 500}};
    EXPECT_EQ(recorder.fired, expected);
}

// Fires remaining times in total; each call records the time and starts another 10 ms timer while
// the decremented count is still above zero.
struct Rearming {
    int remaining = 3;
    std::vector<uint64_t> times;
    static void Fire(Layer* layer, void* context) {
        auto* self = static_cast<Rearming*>(context);
        self->times.push_back(layer->GetMonotonicTimestamp().count());
        if (--self->remaining > 0) {
            EXPECT_EQ(layer->StartTimer(Timeout(10), Fire, context), CHIP_NO_ERROR);
        }
    }
};

TEST(ManualSystemLayer, CallbackMayRearmItselfAndFullTableIsReported) {
    ManualSystemLayer layer;
    Rearming rearming;
    // The scheduled work runs at time 0 and re-arms at 10 and 20; the third call brings remaining
    // to 0 and stops, so nothing is left pending and the clock ends at 100.
    ASSERT_EQ(layer.ScheduleWork(Rearming::Fire, &rearming), CHIP_NO_ERROR);
    layer.AdvanceBy(Timeout(100));
    EXPECT_EQ(rearming.times, (std::vector<uint64_t>{0, 10, 20}));

    // Each context is distinct, so every call adds a new timer rather than replacing one; with
    // kMaxTimers + 1 of them only the last finds the table full and gets CHIP_ERROR_NO_MEMORY.
    int contexts[chip::System::ManualSystemLayer::kMaxTimers + 1];
    for (int& context : contexts) {
        const CHIP_ERROR err = layer.StartTimer(Timeout(1), Rearming::Fire, &context);
        EXPECT_EQ(err, &context == &contexts[std::size(contexts) - 1] ? CHIP_ERROR_NO_MEMORY
                                                                      : CHIP_NO_ERROR);
    }
}

}  // namespace
