// Resyncs the host asks for while receive callbacks wait for their services: the shell's input
// stream full behind a slow command, a log line waiting for room in the pipe of `log`, the
// host holding the chip's transmitter within the second it may. The resync completes, and the
// shell, the log and another channel are served afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_system.h"
#include "k40host/link.h"

namespace {

using cli_system::CliSystem;

constexpr const char* kPrompt = "\r\n917>: ";
constexpr uint8_t kStatusLightsChannel = 3;
constexpr char kCtrlC = '\003';

size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

// `lead` keys that a running command reads one at a time, Ctrl+C, then echo commands up to
// `size` bytes; returns the number of the last echo.
std::string paste(size_t lead, size_t size, int* last_echo) {
    std::string text(lead, 'a');
    text += kCtrlC;
    for (int n = 0;; n++) {
        const std::string line = "echo p" + std::to_string(n) + "\r";
        if (text.size() + line.size() > size)
            break;
        text += line;
        *last_echo = n;
    }
    return text;
}

// A status-lights command of the wrong length: the channel's callback logs it and drops it.
void send_bad_lights_command(k40host::Link& link, size_t size) {
    link.send(kStatusLightsChannel, std::vector<uint8_t>(size, 0));
}

void wait_for_resync(CliSystem& system, uint64_t syncs) {
    system.wait_until([&system, syncs] {
        return system.link().in_sync() && system.link().stats().syncs_succeeded >= syncs;
    });
}

// After the resync: a command answers, `log` streams what a channel-3 callback logs, Ctrl+C
// gives the prompt back.
void expect_link_serves(CliSystem& system) {
    system.send("echo after-resync\r");
    system.expect_output("after-resync\r\n");
    system.expect_output(kPrompt);
    system.send("log\r");
    system.expect_output("Press CTRL+C to stop...\r\n");
    system.on_host([](k40host::Link& link) { send_bad_lights_command(link, 5); });
    system.expect_output("Dropped host command (5 bytes)");
    system.expect_output("\r\n");
    system.send(std::string(1, kCtrlC));
    system.expect_output(kPrompt);
}

void expect_no_link_error() {
    const std::string log = CliSystem::log();
    EXPECT_EQ(log.find("sync failed"), std::string::npos);
    EXPECT_EQ(log.find("Other side has died"), std::string::npos);
    EXPECT_EQ(log.find("Corrupted frame received"), std::string::npos);
}

// `top 200` runs; a 2000-byte paste fills the shell's input and then the channel-4 stream,
// whose callback waits for room; "CliIntercomSrv" waits for the transmit permit with top's
// output; the host resyncs, giving up its frame held on the line.
TEST(CliIntercomLockup, ResyncWhileTheShellInputCallbackWaitsBehindTop) {
    CliSystem system;
    int last_echo = 0;
    const std::string text = paste(200, 2000, &last_echo);
    system.spawn();
    system.expect_output(kPrompt);
    system.send("top 200\r");
    system.expect_output("Threads: ");
    system.send(text);
    system.wait_ms(300);
    system.on_host([](k40host::Link& link) { link.resync_now(); });
    wait_for_resync(system, 2);
    // top's screens keep coming: the shell's output flows again.
    system.expect_output("Threads: ");
    // Ctrl+C ends top once it has read that far; the echoes after the given-up frame arrive.
    system.expect_output(kPrompt);
    system.expect_output("p" + std::to_string(last_echo) + "\r\n");
    system.expect_output(kPrompt);
    expect_link_serves(system);
    ASSERT_TRUE(system.run(90000)) << system.report();
    expect_no_link_error();
}

// The same with a hold of the chip's transmitter under a second and a 400-byte paste: the
// stream fills because "CliIntercomSrv" waits for the held frame.
TEST(CliIntercomLockup, ResyncDuringAHoldWhileTheShellInputCallbackWaits) {
    CliSystem system;
    int last_echo = 0;
    const std::string text = paste(20, 400, &last_echo);
    system.spawn();
    system.expect_output(kPrompt);
    system.send("top 200\r");
    system.expect_output("Threads: ");
    system.on_host([](k40host::Link& link) { link.hold(true); });
    system.send(text);
    system.wait_ms(200);
    system.on_host([](k40host::Link& link) { link.resync_now(); });
    system.wait_ms(400);
    system.on_host([](k40host::Link& link) { link.hold(false); });
    wait_for_resync(system, 2);
    system.expect_output(kPrompt);
    system.expect_output("p" + std::to_string(last_echo) + "\r\n");
    system.expect_output(kPrompt);
    expect_link_serves(system);
    ASSERT_TRUE(system.run(30000)) << system.report();
    expect_no_link_error();
}

// `log` runs; the host holds the chip's transmitter and sends 25 status-lights commands of the
// wrong length; the pipe of `log` fills, so the receive thread waits with the log held; then
// the host resyncs. The log goes on where it stopped, no line cut short.
TEST(CliIntercomLockup, ResyncWhileTheReceiveThreadWaitsForTheLog) {
    CliSystem system;
    system.spawn();
    system.expect_output(kPrompt);
    system.send("log\r");
    system.expect_output("Press CTRL+C to stop...\r\n");
    system.on_host([](k40host::Link& link) {
        link.hold(true);
        for (int i = 0; i < 25; i++)
            send_bad_lights_command(link, 3);
    });
    system.wait_ms(300);
    system.on_host([](k40host::Link& link) { link.resync_now(); });
    system.wait_ms(300);
    system.on_host([](k40host::Link& link) { link.hold(false); });
    wait_for_resync(system, 2);
    system.wait_ms(500);
    system.send(std::string(1, kCtrlC));
    system.expect_output(kPrompt);
    expect_link_serves(system);
    ASSERT_TRUE(system.run(30000)) << system.report();
    expect_no_link_error();

    // Every command the chip took was logged whole; at most the one the host gave up is missing.
    const std::string& output = system.output();
    const size_t lines = count(output, "Dropped host command (3 bytes)");
    EXPECT_GE(lines, 24u);
    EXPECT_LE(lines, 25u);
    for (size_t at = output.find("Dropped host command (3 bytes)"); at != std::string::npos;
         at = output.find("Dropped host command (3 bytes)", at + 1)) {
        const size_t end = output.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(output.substr(at, end - at).find('\033'), std::string::npos)
            << "a line runs on into the next: " << output.substr(at, end - at);
    }
}

}  // namespace
