// The standard I/O functions: firmware threads reach their own standard output and input and
// the firmware's formatter; host code keeps the C library.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "firmware_run.h"
#include "kiro/kiro.h"
#include "kiro/core/thread.h"

namespace {

// Runs body in a KiroThread "Printer" and waits until it has been reaped.
void run_in_kiro_thread(int32_t (*body)(void*)) {
    static int32_t (*thread_body)(void*);
    thread_body = body;
    ASSERT_EQ(k40test::run_in_task([] {
                  k40test::start_task("Reaper", 16, [] { kiro_background(); });
                  KiroThread* thread = kiro_thread_alloc_ex("Printer", 2048, thread_body, nullptr);
                  kiro_thread_start(thread);
                  kiro_thread_join(thread);
                  kiro_thread_free(thread);
              }),
              SimRunResult::Stopped);
}

std::string written;
void record_write(const char* data, size_t size, void*) {
    written.append(data, size);
}

TEST(PrintWrappers, OutputGoesThroughTheThreadsRouteLineByLine) {
    static int printf_results[2], puts_result, putchar_result, putc_result;
    static int flush_stdout_result, flush_other_result;
    static std::string written_before_flush;
    run_in_kiro_thread([](void*) -> int32_t {
        kiro_thread_set_stdout_callback(record_write, nullptr);
        printf_results[0] = printf("a=%d", 5);
        printf_results[1] = printf("%s\n", "x");
        puts_result = puts("hi");
        putchar_result = putchar('c');
        putc_result = putc('d', stderr);  // the stream does not matter
        flush_other_result = fflush(stderr);
        written_before_flush = written;
        flush_stdout_result = fflush(stdout);
        return 0;
    });
    EXPECT_EQ(written_before_flush, "a=5x\nhi\n");
    EXPECT_EQ(written, "a=5x\nhi\ncd");
    EXPECT_EQ(printf_results[0], 3);
    EXPECT_EQ(printf_results[1], 2);
    EXPECT_EQ(puts_result, 3);
    EXPECT_EQ(putchar_result, 'c');
    EXPECT_EQ(putc_result, 'd');
    EXPECT_EQ(flush_other_result, 0);
    EXPECT_EQ(flush_stdout_result, 0);
}

// Without a route the thread's output reaches the log sinks, a whole line at a time.
TEST(PrintWrappers, WithoutARouteALineReachesTheLogOnlyWhenComplete) {
    static size_t log_bytes_after_partial_line;
    run_in_kiro_thread([](void*) -> int32_t {
        printf("x");
        log_bytes_after_partial_line = k40test::captured_log_size();
        printf("y\n");
        return 0;
    });
    EXPECT_EQ(log_bytes_after_partial_line, 0u);
    EXPECT_EQ(k40test::captured_log(), "xy\n");
}

std::string input = "qrs\xff";
size_t input_read, read_calls;
size_t read_script(char* buffer, size_t size, uint32_t timeout, void*) {
    read_calls++;
    EXPECT_EQ(timeout, KiroWaitForever);
    const size_t n = std::min(size, input.size() - input_read);
    std::memcpy(buffer, input.data() + input_read, n);
    input_read += n;
    return n;
}

TEST(PrintWrappers, InputReadsOneByteFromTheThreadsRoute) {
    static int results[6];
    static size_t calls_before_other_stream, calls_after_other_stream;
    run_in_kiro_thread([](void*) -> int32_t {
        kiro_thread_set_stdin_callback(read_script, nullptr);
        results[0] = fgetc(stdin);
        results[1] = getchar();
        results[2] = getc(stdin);
        calls_before_other_stream = read_calls;
        results[3] = fgetc(stderr);
        calls_after_other_stream = read_calls;
        results[4] = fgetc(stdin);  // 0xff is a byte, not the end
        results[5] = fgetc(stdin);  // nothing left: end of input
        return 0;
    });
    EXPECT_EQ(results[0], 'q');
    EXPECT_EQ(results[1], 'r');
    EXPECT_EQ(results[2], 's');
    EXPECT_EQ(results[3], EOF);
    EXPECT_EQ(calls_after_other_stream, calls_before_other_stream);
    EXPECT_EQ(results[4], 0xff);
    EXPECT_EQ(results[5], EOF);
}

// "%m" is a C-library extension the firmware's formatter does not know: it is copied as written.
TEST(PrintWrappers, BoundedFormattingUsesTheFirmwareFormatterOnlyInFirmware) {
    static char firmware_text[16], firmware_cut[4];
    static int firmware_cut_length;
    static volatile int five_digits = 12345;  // unknown to the compiler's format checks
    ASSERT_EQ(k40test::run_before_scheduler([] {
                  snprintf(firmware_text, sizeof(firmware_text), "%m|%d", 7);
                  firmware_cut_length =
                      snprintf(firmware_cut, sizeof(firmware_cut), "%d", five_digits);
              }),
              SimRunResult::Returned);
    EXPECT_STREQ(firmware_text, "%m|7");
    EXPECT_STREQ(firmware_cut, "123");
    EXPECT_EQ(firmware_cut_length, 5);

    char host_text[64];
    errno = 0;
    snprintf(host_text, sizeof(host_text), "%m|%d", 7);
    EXPECT_STREQ(host_text, (std::string(std::strerror(0)) + "|7").c_str());
}

TEST(PrintWrappers, HostOutputStaysOnTheHostsStandardOutput) {
    testing::internal::CaptureStdout();
    printf("host %d\n", 1);
    puts("line");
    putchar('a');
    putc('b', stdout);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "host 1\nline\nab");
}

}  // namespace
