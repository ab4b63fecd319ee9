// Publish/subscribe hubs: newest subscriber first, changes wait for a running publish, misuse
// is fatal.
#include <FreeRTOS.h>
#include <task.h>
#include <gtest/gtest.h>

#include <string>

#include "kiro/core/check.h"
#include "kiro/core/kernel.h"
#include "kiro/core/pubsub.h"
#include "firmware_run.h"
#include "scenario.h"

namespace {

// "<subscriber letter><message>" per call.
std::string calls = k40test::reserved_record<std::string>(64);
// Global so that the capture-less lambdas given to run_in_thread and to the misuse cases can reach
// it; each test allocates a fresh hub into it before use.
KiroPubSub* hub;

// Appends the first character of the subscriber's context string, then the one-character message,
// so context "B" with message '1' adds "B1".
void record_call(const void* message, void* context) {
    calls += *static_cast<const char*>(context);
    calls += *static_cast<const char*>(message);
}

// Subscribing A, B, C and publishing '1' gives C1B1A1; after B is unsubscribed, publishing '2'
// reaches only C and A, giving C2A2.
TEST(PubSub, PublishCallsTheNewestSubscriberFirst) {
    // calls is shared by every test in the file, so each one starts by clearing it.
    calls.clear();
    ASSERT_EQ(k40test::run_in_thread([] {
                  hub = kiro_pubsub_alloc();
                  kiro_pubsub_subscribe(hub, record_call, (void*)"A");
                  KiroPubSubSubscription* b = kiro_pubsub_subscribe(hub, record_call, (void*)"B");
                  kiro_pubsub_subscribe(hub, record_call, (void*)"C");
                  char message = '1';
                  kiro_pubsub_publish(hub, &message);
                  kiro_pubsub_unsubscribe(hub, b);
                  message = '2';
                  kiro_pubsub_publish(hub, &message);
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(calls, "C1B1A1C2A2");
}

// A subscriber arriving from another thread during a publish waits for it to end and is not
// called by it.
TEST(PubSub, SubscribingWaitsForARunningPublish) {
    // Static because the lambda of the Late thread captures nothing.
    static uint32_t subscribed_at;
    calls.clear();
    ASSERT_EQ(k40test::run_in_thread([] {
                  hub = kiro_pubsub_alloc();
                  // S records the message and then delays 10 ticks inside its callback, which
                  // keeps the publish of '1' running from tick 0 to tick 10.
                  kiro_pubsub_subscribe(
                      hub,
                      [](const void* message, void* context) {
                          record_call(message, context);
                          vTaskDelay(10);
                      },
                      (void*)"S");
                  // Late wakes at tick 5 while S is still delaying; its subscribe waits until that
                  // publish returns at tick 10, so L misses '1'. It is the newest subscriber when
                  // '2' is published, so it is called before S.
                  k40test::spawn("Late", 17, [] {
                      vTaskDelay(5);
                      kiro_pubsub_subscribe(hub, record_call, (void*)"L");
                      subscribed_at = kiro_get_tick();
                  });
                  char message = '1';
                  kiro_pubsub_publish(hub, &message);
                  message = '2';
                  kiro_pubsub_publish(hub, &message);
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(subscribed_at, 10u);
    EXPECT_EQ(calls, "S1L2S2");
}

// name is both the test-name suffix and what PrintTo shows; message must match
// __kiro_check_message after the halt.
struct MisuseCase {
    const char* name;
    void (*misuse)();
    const char* message;
};

// Lets googletest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const MisuseCase& misuse_case, std::ostream* out) {
    *out << misuse_case.name;
}

class PubSubMisuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(PubSubMisuse, IsFatal) {
    // Static because the run_in_thread lambda captures nothing; it holds the misuse function of
    // the current case.
    static void (*misuse)();
    misuse = GetParam().misuse;
    // Each case gets a fresh hub; the run must end Halted, not Stopped.
    ASSERT_EQ(k40test::run_in_thread([] {
                  hub = kiro_pubsub_alloc();
                  misuse();
              }),
              SimRunResult::Halted);
    // The const_cast only changes qualifiers, so EXPECT_STREQ accepts the global.
    EXPECT_STREQ(const_cast<const char*>(__kiro_check_message), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PubSubMisuse,
    testing::Values(MisuseCase{"UnsubscribeTwice",
                               [] {
                                   KiroPubSubSubscription* subscription =
                                       kiro_pubsub_subscribe(hub, record_call, (void*)"A");
                                   kiro_pubsub_unsubscribe(hub, subscription);
                                   // The second unsubscribe of a subscription that is already
                                   // removed must halt.
                                   kiro_pubsub_unsubscribe(hub, subscription);
                               },
                               "kiro_check failed"},
                    MisuseCase{"UnsubscribeFromAnotherHub",
                               [] {
                                   KiroPubSubSubscription* subscription =
                                       kiro_pubsub_subscribe(hub, record_call, (void*)"A");
                                   // Static, so the second hub is allocated only on the first call
                                   // of this lambda.
                                   static KiroPubSub* other_hub = kiro_pubsub_alloc();
                                   kiro_pubsub_unsubscribe(other_hub, subscription);
                               },
                               "kiro_check failed"},
                    MisuseCase{"UnsubscribeNull", [] { kiro_pubsub_unsubscribe(hub, nullptr); },
                               "kiro_assert failed"},
                    MisuseCase{"SubscribeWithoutCallback",
                               [] { kiro_pubsub_subscribe(hub, nullptr, nullptr); },
                               "kiro_check failed"},
                    MisuseCase{"PublishOnNullHub", [] { kiro_pubsub_publish(nullptr, nullptr); },
                               "kiro_check failed"},
                    MisuseCase{"FreeWithSubscribers",
                               [] {
                                   kiro_pubsub_subscribe(hub, record_call, (void*)"A");
                                   // The hub still holds subscriber A when it is freed, which must
                                   // halt.
                                   kiro_pubsub_free(hub);
                               },
                               "kiro_check failed"}),
    [](const testing::TestParamInfo<MisuseCase>& info) { return info.param.name; });

}  // namespace
