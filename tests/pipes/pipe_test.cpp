// Pipes: both ends, breaking, blocking slices, standard I/O and event-loop callbacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "firmware_run.h"
#include "kiro/core/event_loop.h"
#include "kiro/core/kernel.h"
#include "kiro/core/memmgr.h"
#include "containers/pipe.h"
#include "kiro/core/thread.h"

namespace {

// Sizes the string to the bytes already buffered, then trims it to what pipe_receive actually
// returned, so it asks only for data that is there instead of waiting for more.
std::string receive_available(PipeSide* side) {
    std::string text(pipe_bytes_available(side), '\0');
    text.resize(pipe_receive(side, text.data(), text.size()));
    return text;
}

TEST(Pipe, CarriesBothDirectionsWithTheirOwnSettings) {
    k40test::run_printing_thread_test([] {
        // With {8, 1} for Alice and {4, 1} for Bob, Alice can send 4 bytes before Bob reads and
        // Bob can send 8, as the checks below show.
        PipeSideBundle pipe = pipe_alloc_ex({8, 1}, {4, 1});
        EXPECT_EQ(pipe_role(pipe.alices_side), PipeRoleAlice);
        EXPECT_EQ(pipe_role(pipe.bobs_side), PipeRoleBob);
        EXPECT_EQ(pipe_state(pipe.alices_side), PipeStateOpen);
        // Alice to Bob takes Bob's capacity, Bob to Alice Alice's.
        EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 4u);
        EXPECT_EQ(pipe_spaces_available(pipe.bobs_side), 8u);

        // Each direction has its own buffer, so both sends complete before either side receives
        // anything.
        EXPECT_EQ(pipe_send(pipe.alices_side, "ping", 4), 4u);
        EXPECT_EQ(pipe_send(pipe.bobs_side, "pong!", 5), 5u);
        EXPECT_EQ(receive_available(pipe.bobs_side), "ping");
        EXPECT_EQ(receive_available(pipe.alices_side), "pong!");
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    });
}

// A send larger than the buffer and a receive larger than what is there both complete as the
// other side moves bytes.
TEST(Pipe, BlockingTransfersWaitForTheOtherSide) {
    k40test::run_printing_thread_test([] {
        // A 100-byte send through a 16-byte buffer cannot finish at once; it proceeds only as the
        // reader drains, while the reader's single 100-byte receive waits until all of it has
        // arrived.
        PipeSideBundle pipe = pipe_alloc(16, 1);
        const std::string text(100, 'x');
        KiroThread* reader = k40test::start_thread(
            "Reader",
            [&] {
                std::string got(text.size(), '\0');
                EXPECT_EQ(pipe_receive(pipe.bobs_side, got.data(), got.size()), text.size());
                EXPECT_EQ(got, text);
            },
            k40test::kPrintingThreadStackSize);
        EXPECT_EQ(pipe_send(pipe.alices_side, text.data(), text.size()), text.size());
        // Joined before freeing because the reader thread still uses Bob's end until it returns.
        k40test::join_and_free(reader);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    });
}

TEST(Pipe, FreeingOneEndBreaksThePipeForTheOther) {
    k40test::run_printing_thread_test([] {
        PipeSideBundle pipe = pipe_alloc(8, 1);
        pipe_send(pipe.alices_side, "bye", 3);
        pipe_free(pipe.alices_side);
        // Freeing one end marks the other broken at once, before anything is received.
        EXPECT_EQ(pipe_state(pipe.bobs_side), PipeStateBroken);

        // What was sent before is still there; then a receive returns short after one slice.
        char got[8] = {};
        uint32_t start = kiro_get_tick();
        // Only 3 bytes are there for an 8-byte request; the receive waits one state-check period,
        // 100 ticks by default as the tick difference shows, then returns what it has.
        EXPECT_EQ(pipe_receive(pipe.bobs_side, got, sizeof got), 3u);
        EXPECT_STREQ(got, "bye");
        EXPECT_EQ(kiro_get_tick() - start, 100u);

        // A send into the full buffer of a broken pipe gives up after one slice as well.
        EXPECT_EQ(pipe_send(pipe.bobs_side, "12345678", 8), 8u);
        start = kiro_get_tick();
        EXPECT_EQ(pipe_send(pipe.bobs_side, "0123456789", 10), 0u);
        EXPECT_EQ(kiro_get_tick() - start, 100u);

        // Shortening the check period to 7 ticks makes the next empty receive give up after 7
        // ticks instead of 100.
        pipe_set_state_check_period(pipe.bobs_side, 7);
        start = kiro_get_tick();
        EXPECT_EQ(pipe_receive(pipe.bobs_side, got, 1), 0u);
        EXPECT_EQ(kiro_get_tick() - start, 7u);
        pipe_free(pipe.bobs_side);
    });
}

// A blocked receiver wakes up when the other end goes away, whichever thread frees it.
TEST(Pipe, BlockedReceiverEndsWhenTheOtherEndIsFreed) {
    k40test::run_printing_thread_test([] {
        PipeSideBundle pipe = pipe_alloc(8, 1);
        // The reader blocks on an empty pipe; it can only return once the main thread frees
        // Alice's end 250 ms later, and it then frees Bob's end itself.
        KiroThread* reader = k40test::start_thread(
            "Reader",
            [&] {
                char byte;
                EXPECT_EQ(pipe_receive(pipe.bobs_side, &byte, 1), 0u);
                pipe_free(pipe.bobs_side);
            },
            k40test::kPrintingThreadStackSize);
        kiro_delay_ms(250);
        pipe_free(pipe.alices_side);
        // Joining after the free proves the blocked receive woke up and returned 0 rather than
        // hanging.
        k40test::join_and_free(reader);
    });
}

// The firmware heap's figures show it; with the sanitizers (which own malloc) the leak checker
// does.
TEST(Pipe, FreeingBothEndsReleasesEverything) {
    k40test::run_printing_thread_test([] {
        // Taken inside the test thread so the same figure can be compared after both ends are
        // freed.
        const size_t free_before = memmgr_get_free_heap();
        PipeSideBundle pipe = pipe_alloc(1024, 1);
        pipe_send(pipe.alices_side, "left over", 9);
#if !defined(K40_SANITIZE)
        // The heap must drop by more than twice the 1024-byte capacity, that is, room for both
        // directions is taken up front.
        EXPECT_LT(memmgr_get_free_heap(), free_before - 2048);
#endif
        // Freed in the opposite order to the other tests and with unread data still buffered; the
        // heap must still come back to exactly its starting figure.
        pipe_free(pipe.bobs_side);
        pipe_free(pipe.alices_side);
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
    });
}

// Standard input through a pipe waits for its count whatever time-out the reader gives.
TEST(Pipe, InstalledAsStandardInputAndOutput) {
    k40test::run_printing_thread_test([] {
        PipeSideBundle pipe = pipe_alloc(64, 1);
        KiroThread* user = k40test::start_thread(
            "User",
            [&] {
                // From here printf in this thread writes into the pipe and kiro_thread_stdin_read
                // reads from it.
                pipe_install_as_stdio(pipe.bobs_side);
                printf("hello %d\n", 42);
                char line[4] = {};
                // A time-out of 0 still waits for all 3 bytes, which arrive as "a" and "bc" in two
                // sends 10 ms apart.
                EXPECT_EQ(kiro_thread_stdin_read(line, 3, 0), 3u);
                EXPECT_STREQ(line, "abc");
                printf("partial");
            },
            k40test::kPrintingThreadStackSize);
        // Gives the user thread time to print; the full line "hello 42\n" is readable now, while
        // "partial" without a newline only appears once the thread ends.
        kiro_delay_ms(10);
        EXPECT_EQ(receive_available(pipe.alices_side), "hello 42\n");
        pipe_send(pipe.alices_side, "a", 1);
        kiro_delay_ms(10);
        pipe_send(pipe.alices_side, "bc", 2);
        k40test::join_and_free(user);  // the ending thread flushes its last partial line
        EXPECT_EQ(receive_available(pipe.alices_side), "partial");
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    });
}

// Shared with the callbacks through the callback context: received collects data, the counters
// record calls, and loop lets a callback stop the loop it runs on.
struct LoopProbe {
    KiroEventLoop* loop = nullptr;
    std::string received;
    int broken_calls = 0;
    int space_calls = 0;
};

TEST(Pipe, EventLoopCallbacks) {
    k40test::run_printing_thread_test([] {
        // The 4 here is the trigger level referred to below: three bytes stay under it, the fourth
        // reaches it.
        PipeSideBundle pipe = pipe_alloc(8, 4);
        LoopProbe probe;
        probe.loop = kiro_event_loop_alloc();
        PipeSide* bob = pipe.bobs_side;
        // Attaching must come before setting any callback; doing it the other way round is fatal
        // with "not attached".
        pipe_attach_to_event_loop(bob, probe.loop);
        pipe_set_callback_context(bob, &probe);
        pipe_set_data_arrived_callback(
            bob,
            [](PipeSide* side, void* context) {
                static_cast<LoopProbe*>(context)->received += receive_available(side);
            },
            KiroEventLoopEvent{});
        pipe_set_broken_callback(
            bob,
            [](PipeSide* side, void* context) {
                auto* probe = static_cast<LoopProbe*>(context);
                probe->broken_calls++;
                probe->received += receive_available(side);
                pipe_detach_from_event_loop(side);
                kiro_event_loop_stop(probe->loop);
            },
            KiroEventLoopEventFlagEdge);

        KiroThread* alice = k40test::start_thread(
            "Alice",
            [&] {
                // The sleeps separate the sends so the 3-byte send, the one that reaches 4 bytes,
                // and the final "xy" followed by the free arrive as distinct events.
                pipe_send(pipe.alices_side, "abc", 3);  // below the trigger level
                kiro_delay_ms(20);
                pipe_send(pipe.alices_side, "d", 1);
                kiro_delay_ms(20);
                pipe_send(pipe.alices_side, "xy", 2);
                pipe_free(pipe.alices_side);
            },
            k40test::kPrintingThreadStackSize);
        // Runs on this thread until the broken callback stops the loop.
        kiro_event_loop_run(probe.loop);
        k40test::join_and_free(alice);

        // However the bytes were split between data and broken callbacks, all six must arrive once
        // and in order.
        EXPECT_EQ(probe.received, "abcdxy");
        EXPECT_EQ(probe.broken_calls, 1);

        // Room to write: called while the outgoing buffer has space, dropped with a null callback.
        pipe_attach_to_event_loop(bob, probe.loop);
        pipe_set_callback_context(bob, &probe);
        pipe_set_space_freed_callback(
            bob,
            [](PipeSide* side, void* context) {
                auto* probe = static_cast<LoopProbe*>(context);
                probe->space_calls++;
                // Bob's outgoing buffer stays empty, so the callback would keep firing; clearing
                // it with a null callback and stopping the loop keeps the count at 1.
                pipe_set_space_freed_callback(side, nullptr, KiroEventLoopEvent{});
                kiro_event_loop_stop(probe->loop);
            },
            KiroEventLoopEvent{});
        kiro_event_loop_run(probe.loop);
        EXPECT_EQ(probe.space_calls, 1);
        // Detached before the free, which is fatal otherwise as MisuseIsFatal shows.
        pipe_detach_from_event_loop(bob);
        pipe_free(bob);
        kiro_event_loop_free(probe.loop);
    });
}

// Each block must crash with a message containing the given text: freeing a side still attached,
// setting a callback before attaching, passing a direction flag to a data callback, and attaching
// twice.
TEST(Pipe, MisuseIsFatal) {
    EXPECT_KIRO_CRASH(k40test::run_printing_thread_test([] {
                          PipeSideBundle pipe = pipe_alloc(8, 1);
                          pipe_attach_to_event_loop(pipe.alices_side, kiro_event_loop_alloc());
                          pipe_free(pipe.alices_side);
                      }),
                      "still attached");
    EXPECT_KIRO_CRASH(k40test::run_printing_thread_test([] {
                          PipeSideBundle pipe = pipe_alloc(8, 1);
                          pipe_set_data_arrived_callback(
                              pipe.alices_side, [](PipeSide*, void*) {}, KiroEventLoopEvent{});
                      }),
                      "not attached");
    EXPECT_KIRO_CRASH(k40test::run_printing_thread_test([] {
                          PipeSideBundle pipe = pipe_alloc(8, 1);
                          pipe_attach_to_event_loop(pipe.alices_side, kiro_event_loop_alloc());
                          pipe_set_data_arrived_callback(
                              pipe.alices_side, [](PipeSide*, void*) {}, KiroEventLoopEventIn);
                      }),
                      "no direction");
    EXPECT_KIRO_CRASH(k40test::run_printing_thread_test([] {
                          PipeSideBundle pipe = pipe_alloc(8, 1);
                          KiroEventLoop* loop = kiro_event_loop_alloc();
                          pipe_attach_to_event_loop(pipe.alices_side, loop);
                          pipe_attach_to_event_loop(pipe.alices_side, loop);
                      }),
                      "already attached");
}

}  // namespace
