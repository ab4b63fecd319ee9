// The record registry: opening waits for creation; holders are counted; misuse is fatal.
#include <FreeRTOS.h>
#include <task.h>
#include <gtest/gtest.h>

#include "kiro/core/check.h"
#include "firmware_run.h"
#include "kiro/core/kernel.h"
#include "kiro/core/record.h"

namespace {

// The address of this int is the object every test registers, so each open result can be checked
// against &storage_service. Each test uses a record name that no other test creates.
int storage_service;

// The Opener task calls open before the record exists and must block until the test task creates
// it after a five-tick delay. Results are kept in static locals so the captureless lambdas can
// write them and the checks can read them after the run.
TEST(KiroRecord, OpenBeforeCreateWaitsAndEveryOpenerGetsTheSameObject) {
    static void* early_opener_got;
    static uint32_t early_opener_tick;
    static void* late_opener_got;

    ASSERT_EQ(k40test::run_in_task([] {
                  k40test::start_task("Opener", 17, [] {
                      early_opener_got = kiro_record_open("nvm");
                      // The test expects 5 here: the opener returns in the same tick the record is
                      // created, not later.
                      early_opener_tick = kiro_get_tick();
                  });
                  kiro_delay_tick(5);
                  kiro_record_create("nvm", &storage_service);
                  kiro_delay_tick(1);
                  // Once the record exists, a later open returns the same pointer that the waiting
                  // opener received.
                  late_opener_got = kiro_record_open("nvm");
              }),
              SimRunResult::Stopped);

    EXPECT_EQ(early_opener_got, &storage_service);
    EXPECT_EQ(early_opener_tick, 5u);
    EXPECT_EQ(late_opener_got, &storage_service);
}

// Two opens followed by two closes bring the holder count back to zero, and the record still opens
// afterwards. Closing down to zero does not remove it.
TEST(KiroRecord, ClosingEveryOpenKeepsTheRecordAvailable) {
    static void* reopened;
    ASSERT_EQ(k40test::run_in_task([] {
                  kiro_record_create("cli", &storage_service);
                  kiro_record_open("cli");
                  kiro_record_open("cli");
                  kiro_record_close("cli");
                  kiro_record_close("cli");
                  reopened = kiro_record_open("cli");
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(reopened, &storage_service);
}

// Names are compared by their characters, not by the pointer.
TEST(KiroRecord, NamesMatchByContent) {
    static void* opened;
    ASSERT_EQ(k40test::run_in_task([] {
                  // A writable array is a separate object from the literal passed to create, so
                  // its address differs. A match here can only come from comparing characters.
                  static char name[] = "wifi";
                  kiro_record_create("wifi", &storage_service);
                  opened = kiro_record_open(name);
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(opened, &storage_service);
}

// One misuse scenario. name becomes both the generated test name and the printed parameter.
struct MisuseCase {
    const char* name;
    void (*misuse)();
};

void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

class KiroRecordMisuse : public testing::TestWithParam<MisuseCase> {};

// The function pointer is kept in a static so the captureless task lambda can call it. Halted,
// unlike Stopped in the other tests, means the run ended in a failed check, and that check's
// message is compared next.
TEST_P(KiroRecordMisuse, IsFatal) {
    static void (*misuse)();
    misuse = GetParam().misuse;
    ASSERT_EQ(k40test::run_in_task([] { misuse(); }), SimRunResult::Halted);
    EXPECT_STREQ(const_cast<const char*>(__kiro_check_message), "kiro_check failed");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KiroRecordMisuse,
    testing::Values(MisuseCase{"CloseUnknownName", [] { kiro_record_close("input"); }},
                    MisuseCase{"CloseMoreThanOpened",
                               [] {
                                   // Create does not count as a holder, so a close with no open
                                   // before it is already one close too many.
                                   kiro_record_create("ble", &storage_service);
                                   kiro_record_close("ble");
                               }},
                    MisuseCase{"CreateTwice",
                               [] {
                                   kiro_record_create("intercom", &storage_service);
                                   kiro_record_create("intercom", &storage_service);
                               }},
                    MisuseCase{"NullName", [] { kiro_record_open(nullptr); }}),
    [](const testing::TestParamInfo<MisuseCase>& info) { return info.param.name; });

}  // namespace
