// The event loop on the kernel, in virtual time: one callback per pass, level and edge
// triggering, Once, unsubscribing from a callback, custom events, pending calls, timers and
// stopping from an interrupt.
#include <FreeRTOS.h>
#include <task.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "kiro/core/check.h"
#include "kiro/core/event_loop.h"
#include "kiro/core/kernel.h"
#include "kiro/core/memmgr.h"
#include "firmware_run.h"
#include "scenario.h"

namespace {

// The loop's own diagnostics are logged at Debug.
SimRunResult run_in_loop_thread(std::function<void()> body) {
    return k40test::run_in_thread(std::move(body), {.log_level = KiroLogLevelDebug});
}

constexpr uint32_t kTestIrq = 5;
constexpr uint8_t kTestIrqPriority = 0x40;  // may call the kernel

// What the callbacks of one run saw, one letter per call.
std::string trace = k40test::reserved_record<std::string>(256);
// The loop of the current run, kept global so that the captureless callbacks and test bodies can
// reach it.
KiroEventLoop* loop;
// Released with the loop once it has run. Plain arrays: they outlive the test's static
// destructors, so a leak checker still finds what a halted run left behind.
std::array<KiroMessageQueue*, 8> queues;
// Slots used in queues; queues.at throws once a run tracks a ninth queue.
size_t queue_count;
std::array<KiroEventLoopTimer*, 8> timers;
size_t timer_count;

// Puts the values 1 to messages without waiting, expecting each put to succeed; queues from
// queue_with hold 4, so more than 4 unread messages fail the expectation.
void put_messages(KiroMessageQueue* queue, int messages) {
    for (int value = 1; value <= messages; value++) {
        EXPECT_EQ(kiro_message_queue_put(queue, &value, 0), KiroStatusOk);
    }
}

// A queue of up to 4 ints, holding the given number of messages and tracked so that release_loop
// frees it after the loop.
KiroMessageQueue* queue_with(int messages) {
    KiroMessageQueue* queue = kiro_message_queue_alloc(4, sizeof(int));
    put_messages(queue, messages);
    queues.at(queue_count++) = queue;
    return queue;
}

KiroEventLoopTimer* new_timer(KiroEventLoopTimerCallback callback, KiroEventLoopTimerType type,
                              const void* context) {
    // Allocates on the current loop and tracks the timer for release_loop; the context is passed
    // on as non-const because the allocator takes void*.
    KiroEventLoopTimer* timer =
        kiro_event_loop_timer_alloc(loop, callback, type, const_cast<void*>(context));
    timers.at(timer_count++) = timer;
    return timer;
}

void take_one(KiroEventLoopObject* object) {
    // Takes one message without waiting; the object must be a message queue, and an empty one
    // fails the expectation.
    int value;
    EXPECT_EQ(kiro_message_queue_get(static_cast<KiroMessageQueue*>(object), &value, 0),
              KiroStatusOk);
}

// Appends the letter given as context and consumes one message.
void trace_and_take(KiroEventLoopObject* object, void* letter) {
    trace += *static_cast<const char*>(letter);
    take_one(object);
}

void trace_letter(void* letter) {
    trace += *static_cast<const char*>(letter);
}

// Fits both the timer and the pending-call callback signature, so it can stop the loop from
// either.
void stop_loop(void*) {
    kiro_event_loop_stop(loop);
}

// Frees the tracked timers, the loop (with its remaining subscriptions), then the queues.
void release_loop() {
    // Timers go first because freeing a loop with an active timer fails its check (see
    // FreeWithActiveTimer). Queues go last because the loop's subscriptions refer to them until
    // the loop is freed.
    for (size_t i = 0; i < timer_count; i++)
        kiro_event_loop_timer_free(timers[i]);
    kiro_event_loop_free(loop);
    for (size_t i = 0; i < queue_count; i++)
        kiro_message_queue_free(queues[i]);
    timer_count = 0;
    queue_count = 0;
}

// Runs `setup` in the loop's thread, then the loop until something stops it, then `inspect`
// while everything still exists, and releases it all.
void run_loop(
    void (*setup)(), void (*inspect)() = [] {}) {
    timer_count = 0;  // an earlier run may have ended with its loop still running
    queue_count = 0;
    trace.clear();
    trace.reserve(64);
    // A fresh loop for each run; setup subscribes and starts things on it before it runs, and
    // kiro_event_loop_run returns only once something stops it.
    loop = kiro_event_loop_alloc();
    setup();
    kiro_event_loop_run(loop);
    // Runs while the loop's subscriptions and timers still exist, so it can still ask the loop
    // about them.
    inspect();
    release_loop();
}

void start_timer(const char* letter, KiroEventLoopTimerType type, uint32_t interval) {
    // A timer whose callback appends its letter to trace.
    kiro_event_loop_timer_start(new_timer(trace_letter, type, letter), interval);
}

void stop_after(uint32_t interval) {
    // A Once timer that stops the loop after interval ticks, ending a run whose sources would
    // otherwise keep it waiting.
    kiro_event_loop_timer_start(new_timer(stop_loop, KiroEventLoopTimerTypeOnce, nullptr),
                                interval);
}

TEST(EventLoop, DeliversMessagesQueuedBeforeTheSubscription) {
    ASSERT_EQ(run_in_loop_thread([] {
                  run_loop([] {
                      // The queue already holds one message when it is subscribed, yet the
                      // level-triggered item is called on the first pass.
                      kiro_event_loop_subscribe_message_queue(
                          loop, queue_with(1), KiroEventLoopEventIn,
                          [](KiroEventLoopObject* object, void*) {
                              trace_and_take(object, const_cast<char*>("Q"));
                              kiro_event_loop_stop(loop);
                          },
                          nullptr);
                  });
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(trace, "Q");
}

// A level-triggered callback that takes one message per call runs once per pass while
// messages remain; the other sources get their turn in between.
TEST(EventLoop, LevelTriggeredItemsTakeTurnsWithOtherSources) {
    ASSERT_EQ(run_in_loop_thread([] {
                  run_loop([] {
                      kiro_event_loop_subscribe_message_queue(
                          loop, queue_with(3), KiroEventLoopEventIn, trace_and_take, (void*)"A");
                      kiro_event_loop_subscribe_message_queue(
                          loop, queue_with(1), KiroEventLoopEventIn, trace_and_take, (void*)"B");
                      // With 3 messages in A and one in B, the first pass calls A, this 0-tick
                      // timer and B; the 2 messages left in A give one call on each of the next
                      // two passes, hence "ATBAA".
                      start_timer("T", KiroEventLoopTimerTypeOnce, 0);
                      stop_after(10);
                  });
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(trace, "ATBAA");
}

// Several notifications before the loop gets to an edge item give one call, and an unread
// object does not call again until it is notified again.
TEST(EventLoop, EdgeTriggeredItemIsCalledOncePerBurstOfNotifications) {
    // Static so that the captureless callbacks can reach it.
    static KiroMessageQueue* queue;
    ASSERT_EQ(run_in_loop_thread([] {
                  run_loop(
                      [] {
                          queue = queue_with(0);
                          kiro_event_loop_subscribe_message_queue(
                              loop, queue, KiroEventLoopEventIn | KiroEventLoopEventFlagEdge,
                              [](KiroEventLoopObject*, void*) { trace += 'E'; }, nullptr);
                          // Both messages arrive after the subscription and before the first pass,
                          // so they give a single E.
                          put_messages(queue, 2);
                          kiro_event_loop_timer_start(new_timer(
                                                          [](void*) {
                                                              trace += '|';
                                                              // One more message at tick 5 gives the second E; the
                                                              // callback reads nothing, so the queue ends with 3
                                                              // messages.
                                                              put_messages(queue, 1);
                                                          },
                                                          KiroEventLoopTimerTypeOnce, nullptr),
                                                      5);
                          stop_after(10);
                      },
                      [] { EXPECT_EQ(kiro_message_queue_get_count(queue), 3u); });
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(trace, "E|E");
}

TEST(EventLoop, OnceItemIsCalledOnceThenUnsubscribedAndReleased) {
    static KiroMessageQueue* queue;
    static size_t free_heap_before;
    ASSERT_EQ(run_in_loop_thread([] {
                  run_loop(
                      [] {
                          queue = queue_with(2);
                          // Taken before the subscription, so an equal figure after the run shows
                          // that the Once item's memory was given back.
                          free_heap_before = memmgr_get_free_heap();
                          kiro_event_loop_subscribe_message_queue(
                              loop, queue, KiroEventLoopEventIn | KiroEventLoopEventFlagOnce,
                              trace_and_take, (void*)"O");
                          // The stop is pended so the run ends after the first pass; a single O
                          // with two messages queued shows the item did not stay subscribed.
                          kiro_event_loop_pend_callback(loop, stop_loop, nullptr);
                      },
                      [] {
                          EXPECT_FALSE(kiro_event_loop_is_subscribed(loop, queue));
                          EXPECT_EQ(memmgr_get_free_heap(), free_heap_before);
                      });
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(trace, "O");
}

// The callback unsubscribes its object and frees it; the loop must not touch either again, and
// the object can be subscribed anew from the same callback.
TEST(EventLoop, CallbackMayUnsubscribeAndFreeItsOwnObject) {
    static KiroMessageQueue* replacement;
    ASSERT_EQ(run_in_loop_thread([] {
                  run_loop(
                      [] {
                          replacement = queue_with(1);
                          // Not tracked in queues because its own callback frees it; release_loop
                          // would otherwise free it a second time.
                          KiroMessageQueue* doomed = kiro_message_queue_alloc(4, sizeof(int));
                          put_messages(doomed, 2);
                          kiro_event_loop_subscribe_message_queue(
                              loop, doomed, KiroEventLoopEventIn,
                              [](KiroEventLoopObject* object, void*) {
                                  trace += 'U';
                                  // After the unsubscribe and the free, the loop must not read
                                  // this item again, although the doomed queue still held a
                                  // message.
                                  kiro_event_loop_unsubscribe(loop, object);
                                  kiro_message_queue_free(static_cast<KiroMessageQueue*>(object));
                                  // Subscribing replacement from inside the callback takes effect:
                                  // its one message gives the R, and the subscription still exists
                                  // when inspect runs.
                                  kiro_event_loop_subscribe_message_queue(
                                      loop, replacement, KiroEventLoopEventIn, trace_and_take,
                                      (void*)"R");
                              },
                              nullptr);
                          stop_after(5);
                      },
                      [] { EXPECT_TRUE(kiro_event_loop_is_subscribed(loop, replacement)); });
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(trace, "UR");
}

TEST(EventLoop, SemaphoreReleasedFromAnInterruptWakesTheBlockedLoop) {
    static KiroSemaphore* semaphore;
    static std::vector<uint32_t> call_ticks = k40test::reserved_record<std::vector<uint32_t>>(8);
    ASSERT_EQ(run_in_loop_thread([] {
                  run_loop([] {
                      // Counts up to 2 and starts at 0, so the loop waits until the interrupt
                      // releases it.
                      semaphore = kiro_semaphore_alloc(2, 0);
                      kiro_event_loop_subscribe_semaphore(
                          loop, semaphore, KiroEventLoopEventIn,
                          [](KiroEventLoopObject*, void*) {
                              EXPECT_EQ(kiro_semaphore_acquire(semaphore, 0), KiroStatusOk);
                              call_ticks.push_back(kiro_get_tick());
                              if (call_ticks.size() == 2)
                                  kiro_event_loop_stop(loop);
                          },
                          nullptr);
                      // The handler runs in interrupt context; kTestIrqPriority lets it call the
                      // kernel.
                      k40test::install_irq(kTestIrq, kTestIrqPriority,
                                           [] { kiro_semaphore_release(semaphore); });
                      // A task of priority 17 raises the interrupt after 5 ticks and again 3 ticks
                      // later, so the loop is called at ticks 5 and 8 and stops on the second
                      // call.
                      k40test::spawn("Irq", 17, [] {
                          for (uint32_t delay : {5u, 3u}) {
                              vTaskDelay(delay);
                              sim_nvic_set_pending(SimExceptionIrq0 + kTestIrq);
                          }
                      });
                  });
                  // Freed only after run_loop returned, when the loop that held its subscription
                  // is gone.
                  kiro_semaphore_free(semaphore);
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(call_ticks, (std::vector<uint32_t>{5, 8}));
}

// Bits set while no handler is installed wait for one: installing it later delivers them.
TEST(EventLoop, CustomEventsSetBeforeTheHandlerRunsMergeIntoOneCall) {
    static std::vector<uint32_t> deliveries = k40test::reserved_record<std::vector<uint32_t>>(64);
    ASSERT_EQ(run_in_loop_thread([] {
                  run_loop([] {
                      // Set from the loop's thread before any handler exists.
                      kiro_event_loop_set_custom_event(loop, 0x1);
                      k40test::install_irq(kTestIrq, kTestIrqPriority,
                                           [] { kiro_event_loop_set_custom_event(loop, 0x4); });
                      // Raised straight away; the handler adds 0x4 while there is still no
                      // callback to call.
                      sim_nvic_set_pending(SimExceptionIrq0 + kTestIrq);
                      kiro_event_loop_timer_start(
                          new_timer(
                              [](void*) {
                                  // Installed at tick 5; both waiting bits then come in a single
                                  // call as 0x1 | 0x4 = 0x5.
                                  kiro_event_loop_set_custom_event_callback(
                                      loop,
                                      [](uint32_t events, void*) { deliveries.push_back(events); },
                                      nullptr);
                              },
                              KiroEventLoopTimerTypeOnce, nullptr),
                          5);
                      stop_after(10);
                  });
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(deliveries, (std::vector<uint32_t>{0x5}));
}

// Pending calls run oldest first, those pended by a pending call in the same pass: the second
// message of the level-triggered queue comes only after all of them.
TEST(EventLoop, PendingCallsRunOldestFirstAndNestedOnesInTheSamePass) {
    ASSERT_EQ(run_in_loop_thread([] {
                  run_loop([] {
                      kiro_event_loop_subscribe_message_queue(
                          loop, queue_with(2), KiroEventLoopEventIn, trace_and_take, (void*)"Q");
                      kiro_event_loop_pend_callback(
                          loop,
                          [](void*) {
                              trace += 'A';
                              // C is pended while the pending calls are being run; it lands behind
                              // B, which was pended earlier.
                              kiro_event_loop_pend_callback(loop, trace_letter, (void*)"C");
                          },
                          nullptr);
                      kiro_event_loop_pend_callback(loop, trace_letter, (void*)"B");
                      stop_after(5);
                  });
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(trace, "QABCQ");
}

TEST(EventLoop, TimerRunsOnlyOnceTheLoopAppliedTheStart) {
    static KiroEventLoopTimer* timer;
    static std::vector<bool> running_seen = k40test::reserved_record<std::vector<bool>>(64);
    ASSERT_EQ(
        run_in_loop_thread([] {
            run_loop(
                [] {
                    timer = new_timer(trace_letter, KiroEventLoopTimerTypeOnce, (void*)"T");
                    kiro_event_loop_pend_callback(
                        loop,
                        [](void*) {
                            // Started from a pending call with 50 ticks, the timer does not yet
                            // read as running right after the call; the loop applies the start
                            // later.
                            kiro_event_loop_timer_start(timer, 50);
                            running_seen.push_back(kiro_event_loop_timer_is_running(timer));
                        },
                        nullptr);
                    kiro_event_loop_timer_start(
                        new_timer(
                            [](void*) {
                                // At tick 10 the start has been applied, so this reads true.
                                running_seen.push_back(kiro_event_loop_timer_is_running(timer));
                            },
                            KiroEventLoopTimerTypeOnce, nullptr),
                        10);
                    stop_after(60);
                },
                [] { running_seen.push_back(kiro_event_loop_timer_is_running(timer)); });
        }),
        SimRunResult::Stopped);
    EXPECT_EQ(running_seen, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(trace, "T");
}

// Blocked for 350 ticks, a 100-tick periodic timer fires once late and then keeps the phase
// of its first start instead of catching up on the missed periods.
TEST(EventLoop, PeriodicTimerSkipsMissedPeriodsAndKeepsItsPhase) {
    static std::vector<uint32_t> fire_ticks = k40test::reserved_record<std::vector<uint32_t>>(64);
    static uint32_t start_tick;
    ASSERT_EQ(run_in_loop_thread([] {
                  run_loop([] {
                      // Fire times are measured from this tick, the start of the 100-tick timer.
                      start_tick = kiro_get_tick();
                      kiro_event_loop_timer_start(
                          new_timer(
                              [](void*) {
                                  fire_ticks.push_back(kiro_get_tick() - start_tick);
                                  if (fire_ticks.size() == 3)
                                      kiro_event_loop_stop(loop);
                              },
                              KiroEventLoopTimerTypePeriodic, nullptr),
                          100);
                      // Blocks the loop's thread for 350 ticks in the first pass, so the fires due
                      // at 100, 200 and 300 are missed: one late fire at 350, then back on the
                      // 100-tick grid at 400 and 500.
                      kiro_event_loop_pend_callback(
                          loop, [](void*) { vTaskDelay(350); }, nullptr);
                  });
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(fire_ticks, (std::vector<uint32_t>{350, 400, 500}));
}

// Equal remaining times fire in start order; a shorter one started later goes first; a once
// timer of interval 0 fires on the next pass.
TEST(EventLoop, TimersFireByRemainingTimeThenStartOrder) {
    ASSERT_EQ(run_in_loop_thread([] {
                  run_loop([] {
                      start_timer("B", KiroEventLoopTimerTypeOnce, 10);
                      start_timer("A", KiroEventLoopTimerTypeOnce, 10);
                      start_timer("D", KiroEventLoopTimerTypeOnce, 5);
                      start_timer("C", KiroEventLoopTimerTypeOnce, 10);
                      // Z has interval 0 and fires on the next pass; D at 5 comes before the
                      // 10-tick timers, which fire in start order B, A, C.
                      start_timer("Z", KiroEventLoopTimerTypeOnce, 0);
                      stop_after(20);
                  });
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(trace, "ZDBAC");
}

TEST(EventLoop, StoppedOrRestartedTimerFollowsItsLastRequest) {
    static std::vector<uint32_t> fire_ticks = k40test::reserved_record<std::vector<uint32_t>>(64);
    ASSERT_EQ(run_in_loop_thread([] {
                  run_loop([] {
                      KiroEventLoopTimer* stopped =
                          new_timer(trace_letter, KiroEventLoopTimerTypeOnce, (void*)"S");
                      // Started and stopped before the loop runs, so S never appears.
                      kiro_event_loop_timer_start(stopped, 5);
                      kiro_event_loop_timer_stop(stopped);
                      KiroEventLoopTimer* restarted =
                          new_timer([](void*) { fire_ticks.push_back(kiro_get_tick()); },
                                    KiroEventLoopTimerTypeOnce, nullptr);
                      kiro_event_loop_timer_start(restarted, 5);
                      // The second start replaces the first, so this timer fires once, at tick 12
                      // (the run starts at tick 0), and not at 5.
                      kiro_event_loop_timer_start(restarted, 12);
                      // Allocated directly rather than through new_timer because it is freed here
                      // and release_loop must not free it again; freeing it drops its start, so no
                      // F.
                      KiroEventLoopTimer* freed = kiro_event_loop_timer_alloc(
                          loop, trace_letter, KiroEventLoopTimerTypeOnce, (void*)"F");
                      kiro_event_loop_timer_start(freed, 5);
                      kiro_event_loop_timer_free(freed);
                      stop_after(20);
                  });
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(trace, "");
    EXPECT_EQ(fire_ticks, (std::vector<uint32_t>{12}));
}

// The stop wins over everything else of the same wake.
TEST(EventLoop, StopFromAnInterruptEndsTheRunAtTheNextWake) {
    static uint32_t custom_calls;
    static uint32_t returned_at;
    ASSERT_EQ(run_in_loop_thread([] {
                  run_loop([] {
                      // Counts calls; none may happen, although the interrupt sets an event in the
                      // same wake as the stop.
                      kiro_event_loop_set_custom_event_callback(
                          loop, [](uint32_t, void*) { custom_calls++; }, nullptr);
                      // Sets a custom event and stops the loop from interrupt context, both at
                      // tick 5.
                      k40test::install_irq(kTestIrq, kTestIrqPriority, [] {
                          kiro_event_loop_set_custom_event(loop, 0x2);
                          kiro_event_loop_stop(loop);
                      });
                      k40test::spawn("Irq", 17, [] {
                          vTaskDelay(5);
                          sim_nvic_set_pending(SimExceptionIrq0 + kTestIrq);
                      });
                  });
                  // The tick at which kiro_event_loop_run returned: 5, with the custom callback
                  // never called.
                  returned_at = kiro_get_tick();
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(returned_at, 5u);
    EXPECT_EQ(custom_calls, 0u);
}

// With nothing to wait for but its own notifications, the loop blocks without a time-out, so
// the whole simulated core goes quiescent.
TEST(EventLoop, IdleLoopBlocksWithoutTimeout) {
    EXPECT_EQ(run_in_loop_thread([] {
                  run_loop([] {
                      // No timer and an empty queue mean nothing ever wakes the loop, so no task
                      // runs and the sim reports Quiescent instead of Stopped.
                      kiro_event_loop_subscribe_message_queue(
                          loop, queue_with(0), KiroEventLoopEventIn, trace_and_take, (void*)"Q");
                  });
              }),
              SimRunResult::Quiescent);
}

// The loop installs itself as its thread's signal handler: only the exit signal stops it.
TEST(EventLoop, ExitSignalStopsTheLoop) {
    static bool handled_about_to_exit;
    static bool handled_exit;
    ASSERT_EQ(run_in_loop_thread([] {
                  run_loop([] {
                      // Allocating the loop installed it as the current thread's signal callback;
                      // here it is called directly with the loop passed along, before the loop
                      // runs.
                      KiroThreadSignalCallback signal =
                          kiro_thread_get_signal_callback(kiro_thread_get_current());
                      ASSERT_NE(signal, nullptr);
                      handled_about_to_exit = signal(KiroSignalAboutToExit, nullptr, loop);
                      handled_exit = signal(KiroSignalExit, nullptr, loop);
                  });
              }),
              SimRunResult::Stopped);
    EXPECT_FALSE(handled_about_to_exit);
    EXPECT_TRUE(handled_exit);
}

TEST(EventLoop, FreeReleasesTheThreadSignalAndReportsUnprocessedEvents) {
    ASSERT_EQ(run_in_loop_thread([] {
                  KiroThread* thread = kiro_thread_get_current();
                  KiroEventLoop* instance = kiro_event_loop_alloc();
                  // Allocating the loop installs the thread's signal callback, and freeing the
                  // loop removes it again.
                  EXPECT_NE(kiro_thread_get_signal_callback(thread), nullptr);
                  KiroMessageQueue* queue = queue_with(0);
                  kiro_event_loop_subscribe_message_queue(instance, queue, KiroEventLoopEventIn,
                                                          trace_and_take, (void*)"Q");
                  // Set while no custom callback is installed and never delivered, so freeing the
                  // loop logs the events it left unprocessed.
                  kiro_event_loop_set_custom_event(instance, 0x1);
                  kiro_event_loop_free(instance);
                  EXPECT_EQ(kiro_thread_get_signal_callback(thread), nullptr);
                  kiro_message_queue_free(queue);  // the subscription went with the loop
              }),
              SimRunResult::Stopped);
    EXPECT_NE(k40test::captured_log().find("[KiroEventLoop] "), std::string::npos);
    EXPECT_NE(k40test::captured_log().find("Some events were not processed: 0x10\r\n"),
              std::string::npos);
}

// One misuse: name labels the test and its printout, misuse runs in the loop thread once a loop is
// allocated, and message is the text the failed check must leave.
struct MisuseCase {
    const char* name;
    void (*misuse)();
    const char* message;
};

// Lets gtest print a case by its name instead of by its bytes.
void PrintTo(const MisuseCase& misuse_case, std::ostream* out) {
    *out << misuse_case.name;
}

class EventLoopMisuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(EventLoopMisuse, IsFatal) {
    // Static so that the captureless lambda below can reach the case's function.
    static void (*misuse)();
    misuse = GetParam().misuse;
    // Each misuse must halt the simulated core and leave the check's text in __kiro_check_message.
    ASSERT_EQ(run_in_loop_thread([] {
                  loop = kiro_event_loop_alloc();
                  misuse();
              }),
              SimRunResult::Halted);
    EXPECT_STREQ(const_cast<const char*>(__kiro_check_message), GetParam().message);
}

// Casts the raw bits to KiroEventLoopEvent so that combinations such as KiroEventLoopEventMask can
// be passed.
void subscribe(KiroMessageQueue* queue, uint32_t event) {
    kiro_event_loop_subscribe_message_queue(loop, queue, static_cast<KiroEventLoopEvent>(event),
                                            trace_and_take, (void*)"Q");
}

// The two texts a failed check can leave: one from a kiro_check and one from a fatal error.
constexpr const char* kCheckFailed = "kiro_check failed";
constexpr const char* kFatalError = "Fatal Error";

// The last argument makes each case's name the name of its test.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventLoopMisuse,
    testing::Values(
        MisuseCase{"SubscribeTwice",
                   [] {
                       // The same queue may not be subscribed twice, not even for the other
                       // direction.
                       KiroMessageQueue* queue = queue_with(0);
                       subscribe(queue, KiroEventLoopEventIn);
                       subscribe(queue, KiroEventLoopEventOut);
                   },
                   kCheckFailed},
        MisuseCase{"SubscribeBothDirections",
                   [] { subscribe(queue_with(0), KiroEventLoopEventMask); }, kFatalError},
        MisuseCase{"UnsubscribeUnknownObject",
                   [] { kiro_event_loop_unsubscribe(loop, queue_with(0)); }, kCheckFailed},
        MisuseCase{"NotifyWithFlags",
                   [] {
                       // Notifying a link with In plus the edge flag, rather than a plain event,
                       // is fatal.
                       kiro_event_loop_link_notify(
                           kiro_message_queue_event_loop_get_link(queue_with(0)),
                           KiroEventLoopEventIn | KiroEventLoopEventFlagEdge);
                   },
                   kFatalError},
        MisuseCase{"FreeWhileRunning",
                   [] {
                       // Freeing the loop from its own pending call, while kiro_event_loop_run is
                       // still active, fails the check.
                       kiro_event_loop_pend_callback(
                           loop, [](void*) { kiro_event_loop_free(loop); }, nullptr);
                       kiro_event_loop_run(loop);
                   },
                   kCheckFailed},
        MisuseCase{"FreeWithActiveTimer",
                   [] {
                       // The stop is pended, so the loop returns after its first pass with the
                       // 10-tick timer still active; freeing the loop then fails the check.
                       start_timer("T", KiroEventLoopTimerTypeOnce, 10);
                       kiro_event_loop_pend_callback(loop, stop_loop, nullptr);
                       kiro_event_loop_run(loop);
                       kiro_event_loop_free(loop);
                   },
                   kCheckFailed},
        MisuseCase{"FreeWithWaitingItem",
                   [] {
                       // The subscribed queue still holds an unread message when the loop is
                       // freed.
                       subscribe(queue_with(1), KiroEventLoopEventIn);
                       kiro_event_loop_free(loop);
                   },
                   kCheckFailed},
        MisuseCase{"RequestAfterFree",
                   [] {
                       // Starting a timer after freeing it must fail the check.
                       KiroEventLoopTimer* timer =
                           new_timer(trace_letter, KiroEventLoopTimerTypeOnce, (void*)"T");
                       kiro_event_loop_timer_free(timer);
                       kiro_event_loop_timer_start(timer, 1);
                   },
                   kCheckFailed},
        MisuseCase{"PeriodicTimerOfZeroTicks",
                   [] {
                       // A periodic timer needs an interval of at least one tick.
                       kiro_event_loop_timer_start(
                           new_timer(trace_letter, KiroEventLoopTimerTypePeriodic, (void*)"T"), 0);
                   },
                   kCheckFailed},
        MisuseCase{"CallFromAnotherThread",
                   [] {
                       // The loop is used from the task "Foreign" rather than from the thread that
                       // allocated it; pending a call there fails the check.
                       k40test::spawn("Foreign", 17, [] {
                           kiro_event_loop_pend_callback(loop, trace_letter, (void*)"P");
                       });
                   },
                   kCheckFailed},
        MisuseCase{"AllocOutsideARuntimeThread",
                   [] { k40test::spawn("Plain", 17, [] { kiro_event_loop_alloc(); }); },
                   kCheckFailed}),
    [](const testing::TestParamInfo<MisuseCase>& info) { return info.param.name; });

}  // namespace
