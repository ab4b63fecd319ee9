// The virtual wire in virtual time: what the chip sends within an `advance` window has left on
// the wire when the bench gets the reply, whole, every time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "sim_process.h"

namespace {

using namespace std::chrono_literals;

size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

// Waits in real time only (the clock stays where the bench left it) for `lines` copies of
// `line` in the watch's output.
bool printed_without_advancing(k40test::HostProcess& watch, const std::string& line, size_t lines) {
    for (int i = 0; i < 200; i++) {
        if (count(watch.output(), line) >= lines)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return count(watch.output(), line) >= lines;
}

TEST(InputBenchTiming, PressAndReleaseFramesLeaveWithinTheAdvanceWindow) {
    k40test::SimProcess sim;
    ASSERT_TRUE(sim.start(K40_SIM));
    k40test::HostProcess watch;
    ASSERT_TRUE(watch.start(K40_HOST, sim.link_address(), {"input", "watch"}));
    // Until the link is in sync and the input service reports (the host tool answers the
    // handshake in real time, so the clock moves in small steps meanwhile).
    for (int step = 0; step < 100 && count(watch.output(), "button back release\n") == 0; ++step) {
        sim.request(R"({"cmd":"press","name":"back","ms":30})");
        for (int ms = 0; ms < 100; ms += 10)
            sim.advance(10);
    }
    ASSERT_GE(count(watch.output(), "button back release\n"), 1u) << watch.output();

    constexpr size_t kRepeats = 50;
    for (size_t i = 1; i <= kRepeats; i++) {
        sim.request(R"({"cmd":"press","name":"ok","ms":30})");
        sim.advance(100);
        ASSERT_TRUE(printed_without_advancing(watch, "button ok release\n", i))
            << "press " << i << ": both frames were not on the wire at the advance reply\n"
            << watch.output();
        EXPECT_EQ(count(watch.output(), "button ok press\n"), i);
    }
    EXPECT_EQ(watch.terminate(), 0);
    EXPECT_EQ(sim.stop(), 0);
}

}  // namespace
