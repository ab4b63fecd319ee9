// Timer building blocks of the system layers: pool, sorted list, ExtendTimerTo.
#include <gtest/gtest.h>

#include <vector>

#include "chip/system/manual_system_layer.h"
#include "chip/system/timer_list.h"

namespace {

using chip::System::ManualSystemLayer;
using chip::System::TimerList;
using chip::System::TimerPool;
using chip::System::Clock::Timeout;
using chip::System::Clock::Timestamp;

// Recorder collects the int half of each context pair in the order the timers fire, so a test can
// check firing order. Fire must only be given a context that points to a std::pair<Recorder*,
// int>.
struct Recorder {
    std::vector<int> fired;
    static void Fire(chip::System::Layer*, void* context) {
        auto* entry = static_cast<std::pair<Recorder*, int>*>(context);
        entry->first->fired.push_back(entry->second);
    }
};

// Timers a, b and c are added with deadlines 20, 10 and 20. The expected firing order 2, 1, 3
// means the earliest deadline goes first, and the two timers due at 20 keep the order in which
// they were added.
TEST(SystemTimerList, KeepsDeadlineOrderAndStartOrderForTies) {
    ManualSystemLayer layer;
    Recorder recorder;
    std::pair<Recorder*, int> a{&recorder, 1}, b{&recorder, 2}, c{&recorder, 3};
    TimerPool<TimerList::Node, 4> pool;
    TimerList list;
    list.Add(pool.Create(layer, Timestamp(20), Recorder::Fire, &a));
    list.Add(pool.Create(layer, Timestamp(10), Recorder::Fire, &b));
    list.Add(pool.Create(layer, Timestamp(20), Recorder::Fire, &c));

    // The earliest deadline is exactly 10. PopIfEarlier(10) must return null, so the comparison is
    // strict.
    EXPECT_EQ(list.PopIfEarlier(Timestamp(10)), nullptr) << "a deadline equal to t is not earlier";
    // Every deadline (10, 20, 20) is below 21, so all three nodes move into `due` and the original
    // list is left empty.
    TimerList due = list.ExtractEarlier(Timestamp(21));
    EXPECT_TRUE(list.Empty());
    while (TimerList::Node* node = due.PopEarliest()) {
        // Invoke runs the node's callback. The Allocated() check after the loop shows that Invoke
        // also returns each node to the pool.
        pool.Invoke(node);
    }
    EXPECT_EQ(recorder.fired, (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(pool.Allocated(), 0u);
}

// Remaining time is the deadline minus the given now. For a, that is 100 - 40 = 60. For b, the
// deadline 50 is already past at 60, and the result is clamped to 0 instead of going negative.
TEST(SystemTimerList, RemoveByPairAndRemainingTime) {
    ManualSystemLayer layer;
    Recorder recorder;
    std::pair<Recorder*, int> a{&recorder, 1}, b{&recorder, 2};
    TimerPool<TimerList::Node, 4> pool;
    TimerList list;
    list.Add(pool.Create(layer, Timestamp(100), Recorder::Fire, &a));
    list.Add(pool.Create(layer, Timestamp(50), Recorder::Fire, &b));
    EXPECT_EQ(list.GetRemainingTime(Recorder::Fire, &a, Timestamp(40)), Timeout(60));
    EXPECT_EQ(list.GetRemainingTime(Recorder::Fire, &b, Timestamp(60)), Timeout(0));
    // Remove unlinks the matching node and hands it back without freeing it, so the test releases
    // it to the pool itself. A second Remove for the same pair finds nothing and returns null.
    TimerList::Node* removed = list.Remove(Recorder::Fire, &b);
    ASSERT_NE(removed, nullptr);
    pool.Release(removed);
    EXPECT_EQ(list.Remove(Recorder::Fire, &b), nullptr);
    EXPECT_EQ(list.Earliest()->AwakenTime(), Timestamp(100));
    // For a pair that is no longer in the list, the remaining time is 0, whatever now is.
    EXPECT_EQ(list.GetRemainingTime(Recorder::Fire, &b, Timestamp(0)), Timeout(0));
}

// The node goes back to the pool before the callback runs, so a callback can start a timer even
// when the pool was full.
TEST(SystemTimerPool, ExhaustsAtCapacityAndInvokeFreesTheNodeFirst) {
    ManualSystemLayer layer;
    TimerPool<TimerList::Node, 2> pool;
    struct Context {
        TimerPool<TimerList::Node, 2>* pool;
        ManualSystemLayer* layer;
        TimerList::Node* restarted = nullptr;
    } context{&pool, &layer};
    // The callback creates a new timer from inside Invoke. With a capacity of 2 and both slots
    // taken, this can only succeed if Invoke freed `first` before calling it.
    auto restart = [](chip::System::Layer*, void* raw) {
        auto* ctx = static_cast<Context*>(raw);
        ctx->restarted = ctx->pool->Create(*ctx->layer, Timestamp(5), nullptr, nullptr);
    };
    TimerList::Node* first = pool.Create(layer, Timestamp(1), restart, &context);
    ASSERT_NE(pool.Create(layer, Timestamp(2), restart, nullptr), nullptr);
    EXPECT_TRUE(pool.Exhausted());
    EXPECT_EQ(pool.Create(layer, Timestamp(3), restart, nullptr), nullptr);
    pool.Invoke(first);
    EXPECT_NE(context.restarted, nullptr);
    // The count is 2: the timer still held from the second Create, plus the restarted one that
    // reused the first slot.
    EXPECT_EQ(pool.Allocated(), 2u);
}

// Starting the same callback and context again replaces the first timer instead of adding one.
// Nothing fires at 20 ms, and the timer fires once the 30 ms from the second start have passed.
TEST(SystemLayer, StartingTheSamePairTwiceKeepsOnlyTheSecondDeadline) {
    ManualSystemLayer layer;
    Recorder recorder;
    std::pair<Recorder*, int> a{&recorder, 1};
    ASSERT_EQ(layer.StartTimer(Timeout(10), Recorder::Fire, &a), CHIP_NO_ERROR);
    ASSERT_EQ(layer.StartTimer(Timeout(30), Recorder::Fire, &a), CHIP_NO_ERROR);
    EXPECT_EQ(layer.PendingTimerCount(), 1u);
    layer.AdvanceBy(Timeout(20));
    EXPECT_TRUE(recorder.fired.empty());
    layer.AdvanceBy(Timeout(10));
    EXPECT_EQ(recorder.fired, (std::vector<int>{1}));
}

// A zero timeout is rejected. With 100 remaining, extending to 50 leaves 100 unchanged, while
// extending to 200 raises it to 200.
TEST(SystemLayer, ExtendTimerToOnlyLengthens) {
    ManualSystemLayer layer;
    Recorder recorder;
    std::pair<Recorder*, int> a{&recorder, 1};
    EXPECT_EQ(layer.ExtendTimerTo(Timeout(0), Recorder::Fire, &a), CHIP_ERROR_INVALID_ARGUMENT);
    ASSERT_EQ(layer.StartTimer(Timeout(100), Recorder::Fire, &a), CHIP_NO_ERROR);
    ASSERT_EQ(layer.ExtendTimerTo(Timeout(50), Recorder::Fire, &a), CHIP_NO_ERROR);
    EXPECT_EQ(layer.GetRemainingTime(Recorder::Fire, &a), Timeout(100));
    ASSERT_EQ(layer.ExtendTimerTo(Timeout(200), Recorder::Fire, &a), CHIP_NO_ERROR);
    EXPECT_EQ(layer.GetRemainingTime(Recorder::Fire, &a), Timeout(200));
    // A timer that is not pending has nothing left, so ExtendTimerTo starts it.
    layer.CancelTimer(Recorder::Fire, &a);
    ASSERT_EQ(layer.ExtendTimerTo(Timeout(7), Recorder::Fire, &a), CHIP_NO_ERROR);
    // Advancing by exactly the 7 ms is enough for the restarted timer to fire.
    layer.AdvanceBy(Timeout(7));
    EXPECT_EQ(recorder.fired, (std::vector<int>{1}));
}

// Each of the kMaxTimers distinct context pointers takes its own slot. The vector holds one extra
// element, so back() is a pair never used before, and that start is refused with
// CHIP_ERROR_NO_MEMORY.
TEST(SystemLayer, FullPoolRefusesWithNoMemory) {
    ManualSystemLayer layer;
    std::vector<int> contexts(ManualSystemLayer::kMaxTimers + 1);
    for (size_t i = 0; i < ManualSystemLayer::kMaxTimers; ++i) {
        ASSERT_EQ(layer.StartTimer(Timeout(1), Recorder::Fire, &contexts[i]), CHIP_NO_ERROR);
    }
    EXPECT_EQ(layer.StartTimer(Timeout(1), Recorder::Fire, &contexts.back()), CHIP_ERROR_NO_MEMORY);
}

}  // namespace
