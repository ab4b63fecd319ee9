/*
 * Exercises the per-thread stdout and stdin redirection. Stdout writes are held until a newline;
 * everything up to the last newline goes to the route as one call, and the rest waits for a flush,
 * a route change, an empty write or the thread ending. With no route, lines go to the log handlers
 * instead. For stdin, bytes pushed back are read first, and the route is then asked for the rest.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiro/core/log.h"
#include "firmware_run.h"
#include "kiro/core/thread.h"

namespace {

// A route that keeps every write it receives as one entry.
void record_write(const char* data, size_t size, void* context) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(data, size);
}

TEST(KiroThreadStdout, LinesReachTheRouteWholeAndPartialLinesWait) {
    k40test::run_thread_test([] {
        std::vector<std::string> writes;
        kiro_thread_set_stdout_callback(record_write, &writes);

        kiro_thread_stdout_write("ab", 2);
        // A partial line is held back; the newline releases it together with the buffered "ab" in
        // one call.
        EXPECT_TRUE(writes.empty());
        kiro_thread_stdout_write("c\n", 2);
        EXPECT_EQ(writes, std::vector<std::string>{"abc\n"});

        writes.clear();
        kiro_thread_stdout_write("x\ny", 3);
        // Only the text up to the last newline is forwarded; "y" waits and leaves with "z" on the
        // flush.
        EXPECT_EQ(writes, std::vector<std::string>{"x\n"});
        kiro_thread_stdout_write("z", 1);
        kiro_thread_stdout_flush();
        EXPECT_EQ(writes, (std::vector<std::string>{"x\n", "yz"}));

        writes.clear();
        for (char c : std::string("hi\n"))
            kiro_thread_stdout_write(&c, 1);  // as printf does
        kiro_thread_stdout_write("one\ntwo\n", 8);
        // Single-byte writes build up one line, and a write ending in a newline goes out whole,
        // even with two lines in it.
        EXPECT_EQ(writes, (std::vector<std::string>{"hi\n", "one\ntwo\n"}));
    });
}

TEST(KiroThreadStdout, ChangingTheRouteFlushesThroughTheOldOne) {
    k40test::run_thread_test([] {
        std::vector<std::string> old_route, new_route;
        kiro_thread_set_stdout_callback(record_write, &old_route);
        kiro_thread_stdout_write("pending", 7);
        kiro_thread_set_stdout_callback(record_write, &new_route);
        // Changing the route flushes what is pending through the old route, so none of it reaches
        // the new one.
        EXPECT_EQ(old_route, std::vector<std::string>{"pending"});
        EXPECT_TRUE(new_route.empty());

        kiro_thread_stdout_write("more", 4);
        EXPECT_EQ(kiro_thread_stdout_write(nullptr, 0), 0u);  // an empty write flushes
        EXPECT_EQ(new_route, std::vector<std::string>{"more"});
    });
}

void record_log(const uint8_t* data, size_t size, void* context) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
}

TEST(KiroThreadStdout, WithoutRouteLinesGoToTheLog) {
    k40test::run_thread_test([] {
        std::string log;
        const KiroLogHandler handler = {record_log, &log};
        kiro_log_add_handler(handler);
        kiro_thread_stdout_write("x", 1);
        // With no route set, the log sees nothing until the newline completes the line.
        EXPECT_EQ(log, "");
        kiro_thread_stdout_write("\n", 1);
        EXPECT_EQ(log, "x\n");
        // The handler is removed before `log`, which it writes into, goes out of scope.
        kiro_log_remove_handler(handler);
    });
}

int32_t write_without_newline(void* context) {
    kiro_thread_set_stdout_callback(record_write, context);
    kiro_thread_stdout_write("last words", 10);
    return 0;
}

TEST(KiroThreadStdout, PartialLineIsWrittenWhenTheThreadEnds) {
    k40test::run_thread_test([] {
        std::vector<std::string> writes;
        KiroThread* thread = kiro_thread_alloc_ex("Writer", 2048, write_without_newline, &writes);
        kiro_thread_start(thread);
        kiro_thread_join(thread);
        // The pending partial line is delivered when the writer thread ends, before the join
        // returns.
        EXPECT_EQ(writes, std::vector<std::string>{"last words"});
        kiro_thread_free(thread);
    });
}

struct StdinRoute {
    std::vector<size_t> requested;
};

// Records each size the stdin route is asked for, and fills the whole request with 'r'.
size_t fill_with_r(char* buffer, size_t size, uint32_t, void* context) {
    static_cast<StdinRoute*>(context)->requested.push_back(size);
    for (size_t i = 0; i < size; i++)
        buffer[i] = 'r';
    return size;
}

TEST(KiroThreadStdin, PushedBackBytesAreReadFirst) {
    k40test::run_thread_test([] {
        StdinRoute route;
        kiro_thread_set_stdin_callback(fill_with_r, &route);
        kiro_thread_stdin_unread("c", 1);
        kiro_thread_stdin_unread("ab", 2);  // pushed in front of "c"

        char buffer[8] = {};
        EXPECT_EQ(kiro_thread_stdin_read(buffer, 2, KiroWaitForever), 2u);
        EXPECT_EQ(std::string(buffer, 2), "ab");
        // The pushed-back bytes alone satisfy the read, but the route is still called once, with
        // size 0.
        EXPECT_EQ(route.requested, std::vector<size_t>{0});  // asked, for nothing

        EXPECT_EQ(kiro_thread_stdin_read(buffer, 4, 0), 4u);
        EXPECT_EQ(std::string(buffer, 4), "crrr");
        // "c" comes from the pushback, and the route is asked for the other 3 bytes.
        EXPECT_EQ(route.requested, (std::vector<size_t>{0, 3}));

        kiro_thread_set_stdin_callback(nullptr, nullptr);
        // With no route and nothing pushed back, a read returns 0.
        EXPECT_EQ(kiro_thread_stdin_read(buffer, 4, 0), 0u);
    });
}

}  // namespace
