// A crash report reaches the log port's line whatever the system was doing when it went down.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kiro/core/check.h"
#include "hal_run.h"
#include "kiro/core/kernel.h"
#include "kiro_hal/kiro_hal_serial_control.h"
#include "kiro/core/log.h"
#include "sim/devices/uart.h"
#include "kiro/core/thread.h"

namespace {

using simdev::UartPort;

constexpr const char* kReportEnd = "System halted. Connect debugger for more info\r\n\033[0m\r\n";

// Before the start-up has chosen a log port, the boot's lines are kept back; a crash sends them
// and then its report on the ULP UART at 230400 baud, unless an owner holds that port.
struct EarlyCrashCase {
    const char* name;
    SimRunResult (*run)();
    const char* context;
    bool on_port;
};

void log_then_crash() {
    kiro_log_print_format(KiroLogLevelInfo, "Probe", "kept back");
    kiro_crash("early crash");
}

const EarlyCrashCase kEarlyCrashCases[] = {
    {"InMainBeforeTheScheduler", [] { return k40test::run_early(log_then_crash); }, "[main] ",
     true},
    {"InAThreadAfterHardwareStartUp", [] { return k40test::run_started(log_then_crash); },
     "[Test] ", true},
    {"WithTheUlpUartOwned",
     [] {
         return k40test::run_started([] {
             kiro_hal_serial_control_acquire(KiroHalSerialIdUlpuart);
             log_then_crash();
         });
     },
     "[Test] ", false},
};

class HalCrashLogBeforeTheLogPort : public testing::TestWithParam<EarlyCrashCase> {};

TEST_P(HalCrashLogBeforeTheLogPort, SendsTheKeptLinesThenTheReport) {
    const EarlyCrashCase& c = GetParam();
    ASSERT_EQ(c.run(), SimRunResult::Halted);
    const std::string report = std::string("[CRASH]") + c.context + "early crash";
    ASSERT_NE(k40test::captured_log().find(report), std::string::npos) << k40test::captured_log();
    const std::string port = k40test::log_port_output();
    if (!c.on_port) {
        EXPECT_EQ(port, "");
        return;
    }
    const size_t kept = port.find("[Probe] \033[0mkept back\r\n");
    const size_t crash = port.find(report);
    EXPECT_EQ(port.rfind("0 \033[0;32m[I][KiroHalOs] \033[0mInit OK\r\n", 0), 0u) << port;
    EXPECT_NE(kept, std::string::npos) << port;
    EXPECT_NE(crash, std::string::npos) << port;
    EXPECT_LT(kept, crash) << port;
    EXPECT_TRUE(port.ends_with(kReportEnd)) << port;
    EXPECT_NEAR(simdev::uart_baud(UartPort::Ulp), 230400.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Crash, HalCrashLogBeforeTheLogPort, testing::ValuesIn(kEarlyCrashCases),
                         [](const testing::TestParamInfo<EarlyCrashCase>& info) {
                             return std::string(info.param.name);
                         });

// A higher-priority thread crashes while the test thread is half-way through a long write on the
// log port: the test thread holds the log mutex and sits in the polled write for good. The report
// still goes out through the polled write with interrupts off, and the bytes the UART holds when
// the core halts still reach the line.
TEST(HalCrashLog, ACrashWhileAnotherThreadIsMidLineReachesThePort) {
    constexpr size_t kLineLength = 200;  // about 8.7 ms at 230400 baud
    ASSERT_EQ(k40test::run_started(
                  [] {
                      KiroThread* crasher = kiro_thread_alloc_ex(
                          "Crasher", 1024,
                          [](void*) -> int32_t {
                              kiro_delay_ms(2);
                              kiro_crash("mid-line crash");
                          },
                          nullptr);
                      kiro_thread_set_priority(crasher, KiroThreadPriorityHigh);
                      kiro_thread_start(crasher);
                      static char line[kLineLength + 1];
                      std::memset(line, '=', kLineLength);
                      kiro_log_puts(line);
                  },
                  true),
              SimRunResult::Halted);
    const std::string port = k40test::log_port_output();
    const size_t line = port.find('=');
    const size_t crash = port.find("=\r\n\033[0;31m[CRASH][Crasher] mid-line crash\r\n\tr0 : ");
    ASSERT_NE(line, std::string::npos) << port;
    ASSERT_NE(crash, std::string::npos) << port;
    EXPECT_LT(crash - line, kLineLength - 1) << port;
    EXPECT_NE(port.find("\r\n\t heap watermark: "), std::string::npos) << port;
    EXPECT_TRUE(port.ends_with(kReportEnd)) << port;
}

}  // namespace
