// The command line over the link, end to end inside one process: the whole firmware in virtual
// time and the host peer on channel 4.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "cli_intercom/cli_intercom.h"
#include "cli_system.h"
#include "kiro/core/kernel.h"
#include "kiro/core/log.h"
#include "kiro/core/memmgr.h"
#include "kiro/core/record.h"
#include "kiro/core/string.h"
#include "kiro/core/thread_list.h"
#include "version/version.h"

namespace {

using cli_system::CliSystem;

// The prompt as it follows each finished command, a line end then the prompt text; waiting for it
// is how the tests know a command has ended.
constexpr const char* kPrompt = "\r\n917>: ";

// Counts matches of needle, resuming one byte past the start of each, so overlapping matches
// count: "aa" occurs twice in "aaa".
size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

// Every message is one frame of a status byte and its payload; shell output comes as Data of
// 1 to 63 bytes.
void expect_well_formed_messages(const CliSystem& system) {
    for (const cli_system::HostMessage& message : system.messages()) {
        // An empty message has no status byte to decode; ASSERT_FALSE returns from this helper
        // only, so the calling test goes on to its later checks.
        ASSERT_FALSE(message.bytes.empty());
        // The status byte holds the type in its top two bits and the payload length in its low
        // six, so 0x85 is type 2 with five bytes; six bits cap a Data payload at 63.
        const uint8_t type = message.bytes[0] >> 6;
        const size_t length = message.bytes[0] & 0x3F;
        EXPECT_EQ(message.bytes.size(), length + 1);
        // Only type 2 with a payload, or type 1 with none (the single byte 0x40), may come from
        // the chip.
        EXPECT_TRUE((type == 2 && length >= 1) || (type == 1 && length == 0))
            << "status " << int(message.bytes[0]);
    }
}

TEST(CliIntercom, SpawnShowsTheWelcomeTheVersionAndThePrompt) {
    CliSystem system;
    system.spawn();
    system.expect_output(kPrompt);
    ASSERT_TRUE(system.run()) << system.report();

    // The version line is built from the running build's own fields, so the exact comparison holds
    // whatever build is tested.
    const Version* version = version_get();
    char version_line[256];
    snprintf(version_line, sizeof version_line, "Firmware version: %s %s (%s%s built on %s)\r\n",
             version->git_branch, version->version, version->git_hash,
             version->build_is_dirty ? "-dirty" : "", version->build_date);
    const std::string expected =
        std::string(
            "\033[38;2;255;130;0m\r\n\033[97mWelcome to TAVO Hub \033[93m917\033[97m "
            "Command Line Interface!\r\nRead the manual: [insert docs link here]\r\n"
            "Run `help` or `?` to list available commands\r\n\r\n\033[0m") +
        version_line + kPrompt;
    EXPECT_EQ(system.output(), expected);
    // With at most 63 bytes per Data message, more messages than length / 63 shows the banner was
    // split over several.
    EXPECT_GT(system.messages().size(), expected.size() / 63);  // it took several messages
    expect_well_formed_messages(system);
    EXPECT_NE(CliSystem::log().find("[CliIntercom] \033[0mProtocolSpawn"), std::string::npos);
}

TEST(CliIntercom, ExitSendsDisconnectAndSpawnStartsAFreshShell) {
    CliSystem system;
    system.spawn();
    system.expect_output(kPrompt);
    system.send("echo one\r");
    system.expect_output(kPrompt);
    system.send("exit\r");
    system.expect_disconnect();
    system.spawn();
    system.expect_output(kPrompt);
    // Up arrow on the new shell: if the first shell's history had survived it would recall 'echo
    // one', and the later search for 'echo two' right after the prompt would fail.
    system.send("\033[A");  // a fresh shell has no history
    system.wait_ms(50);
    system.send("echo two\r");
    system.expect_output(kPrompt);
    ASSERT_TRUE(system.run()) << system.report();

    EXPECT_EQ(system.disconnects(), 1u);
    EXPECT_EQ(count(system.output(), "Welcome to TAVO Hub"), 2u);
    // The welcome colour code right after 'exit' shows the first shell printed nothing more before
    // the second one started.
    EXPECT_NE(system.output().find("917>: exit\r\n\033[38;2;255;130;0m"), std::string::npos)
        << "nothing between exit and the next welcome";
    EXPECT_NE(system.output().find("917>: echo two\r\ntwo\r\n"), std::string::npos);
    // The Disconnect came right after the last output of the first shell.
    bool seen_disconnect = false;
    for (const auto& message : system.messages())
        seen_disconnect |= message.bytes == std::vector<uint8_t>{0x40};
    EXPECT_TRUE(seen_disconnect);
    expect_well_formed_messages(system);
}

// What is left of the command line's threads, seen from the firmware.
bool g_shell_threads_left;

// Runs on the agent thread through in_firmware; sets g_shell_threads_left if any thread named
// CliShell or log is still listed, and frees the list it allocated.
void look_for_shell_threads() {
    KiroThreadList* threads = kiro_thread_list_alloc();
    kiro_thread_enumerate(threads);
    g_shell_threads_left = false;
    for (size_t i = 0; i < kiro_thread_list_size(threads); i++) {
        const char* name = kiro_thread_list_get_at(threads, i)->name;
        g_shell_threads_left |= strcmp(name, "CliShell") == 0 || strcmp(name, "log") == 0;
    }
    kiro_thread_list_free(threads);
}

TEST(CliIntercom, HostDisconnectEndsTheRunningCommandAndTheShell) {
    CliSystem system;
    system.spawn();
    system.expect_output(kPrompt);
    system.send("log\r");
    system.expect_output("Press CTRL+C to stop...\r\n");
    // The host leaves while `log` streams; the half second after gives the shell and `log` threads
    // time to end before they are looked for.
    system.disconnect();
    system.wait_ms(500);
    system.in_firmware(look_for_shell_threads);
    system.spawn();
    system.expect_output(kPrompt);
    system.send("echo back\r");
    system.expect_output("back\r\n");
    system.expect_output(kPrompt);
    ASSERT_TRUE(system.run()) << system.report();

    EXPECT_FALSE(g_shell_threads_left);
    // disconnects() counts Disconnect messages from the chip, so zero shows the chip answered the
    // host's leaving with none.
    EXPECT_EQ(system.disconnects(), 0u) << "the host left: no Disconnect back";
    const std::string log = CliSystem::log();
    // Searching for ProtocolDisconnect only from the shell's Stopped line on requires an entry
    // after it, which checks the order of the two.
    const size_t stopped = log.find("[CliShell] \033[0mStopped");
    ASSERT_NE(stopped, std::string::npos);
    EXPECT_NE(log.find("ProtocolDisconnect", stopped), std::string::npos);
}

void advance_to_a_day_an_hour_a_minute_and_a_second() {
    // Sets the tick count to an absolute 90061500 by adding the difference from now: 86400 + 3600
    // + 60 + 1 = 90061 seconds, times 1000 ticks, plus 500; the expected 01d 01h 01m 01s implies
    // 1000 ticks a second.
    cli_system::advance_ticks(90061 * 1000 + 500 - kiro_get_tick());
}

TEST(CliIntercom, UptimeInDaysHoursMinutesSeconds) {
    CliSystem system;
    system.spawn();
    system.expect_output(kPrompt);
    system.in_firmware(advance_to_a_day_an_hour_a_minute_and_a_second);
    system.send("uptime\r");
    system.expect_output(kPrompt);
    ASSERT_TRUE(system.run()) << system.report();
    EXPECT_NE(system.output().find("uptime\r\nUptime: 01d 01h 01m 01s\r\n917>: "),
              std::string::npos)
        << system.output();
}

TEST(CliIntercom, EchoWithoutArgumentsPrintsAnEmptyLine) {
    CliSystem system;
    system.spawn();
    system.expect_output(kPrompt);
    system.send("echo\r");
    system.expect_output(kPrompt);
    ASSERT_TRUE(system.run()) << system.report();
    // echo alone prints an empty line: the echoed command and its line end, one empty line, then
    // the prompt that starts with its own line end.
    EXPECT_NE(system.output().find("917>: echo\r\n\r\n\r\n917>: "), std::string::npos);
}

TEST(CliIntercom, LogQuestionMarkListsTheLevels) {
    CliSystem system;
    system.spawn();
    system.expect_output(kPrompt);
    system.send("log ?\r");
    system.expect_output(kPrompt);
    ASSERT_TRUE(system.run()) << system.report();
    const std::string levels =
        "log ?\r\n"
        "<log> — start logging using the current level from the system settings\r\n"
        "<log error> — only critical errors and other important messages\r\n"
        "<log warn> — non-critical errors and warnings including <log error>\r\n"
        "<log info> — non-critical information including <log warn>\r\n"
        "<log default> — the default system log level (equivalent to <log info>)\r\n"
        "<log debug> — debug information including <log info> (may impact system "
        "performance)\r\n"
        "<log trace> — system traces including <log debug> (may impact system performance)\r\n"
        "\r\n917>: ";
    EXPECT_NE(system.output().find(levels), std::string::npos) << system.output();
}

// The log level as read on the agent thread after `log debug` has ended.
KiroLogLevel g_level_after;

void set_level_info() {
    kiro_log_set_level(KiroLogLevelInfo);
}
void log_probe_line() {
    kiro_log_print_format(KiroLogLevelDebug, "Probe", "debug line %d", 1);
}
void log_second_probe_line_and_read_level() {
    kiro_log_print_format(KiroLogLevelDebug, "Probe", "debug line %d", 2);
    g_level_after = kiro_log_get_level();
}

TEST(CliIntercom, LogDebugStreamsUntilCtrlCAndRestoresTheLevel) {
    CliSystem system;
    // Info is set before the shell starts, so a level left at Debug after `log debug` would differ
    // from the one read at the end.
    system.in_firmware(set_level_info);
    system.spawn();
    system.expect_output(kPrompt);
    system.send("log debug\r");
    system.expect_output("Press CTRL+C to stop...\r\n");
    system.in_firmware(log_probe_line);
    system.expect_output("debug line 1\r\n");
    // Ctrl+C ends the stream; `log` must then put the level back to what it was before.
    system.send("\003");
    system.expect_output(kPrompt);
    system.in_firmware(log_second_probe_line_and_read_level);
    system.send("echo done\r");
    system.expect_output("done\r\n");
    system.expect_output(kPrompt);
    ASSERT_TRUE(system.run()) << system.report();

    EXPECT_NE(system.output().find("log debug\r\nCurrent log level: debug\r\nUse <log ?> to list "
                                   "available log levels\r\nPress CTRL+C to stop...\r\n"),
              std::string::npos);
    EXPECT_NE(system.output().find("[D][Probe] \033[0mdebug line 1\r\n"), std::string::npos);
    // The second probe line is logged after Ctrl+C at Debug, below the restored Info, so it must
    // not appear.
    EXPECT_EQ(system.output().find("debug line 2"), std::string::npos);
    EXPECT_EQ(g_level_after, KiroLogLevelInfo);
}

TEST(CliIntercom, TopZeroPrintsOneScreen) {
    CliSystem system;
    system.spawn();
    system.expect_output(kPrompt);
    system.send("top 0\r");
    system.expect_output(kPrompt);
    ASSERT_TRUE(system.run()) << system.report();

    const std::string& output = system.output();
    EXPECT_EQ(count(output, "Threads: "), 1u);
    EXPECT_EQ(count(output, "\033[1;1H"), 0u) << "no cursor home with interval 0";
    char header[160];
    // The header is rebuilt with fixed field widths and compared exactly, so a change to any
    // column's width, order or title fails the find.
    snprintf(header, sizeof header, "%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\033[0K\r\n",
             "AppID", "Name", "State", "Prio", "Stack start", "Stack", "Stack Min", "Heap", "%CPU");
    EXPECT_NE(output.find(header), std::string::npos);
    // Each row prefix pins the app and name columns to their widths; the `top` thread itself is
    // listed as Running since it is the one printing.
    for (const char* row :
         {"cli_intercom      top                  Running       16",
          "cli_intercom      CliShell             ", "intercom          IntercomSrv          ",
          "driver            Init                 "})
        EXPECT_NE(output.find(row), std::string::npos) << row;
    // The screen ends by clearing below the cursor, then the prompt follows.
    EXPECT_NE(output.find("\033[0J\r\n917>: "), std::string::npos);
    EXPECT_NE(output.find("Heap: total 156616, free "), std::string::npos);
}

void notify_the_shell() {
    // Casts the opened record to CliIntercom to reach its shell; the string is freed once the
    // print call returns, and the record is closed last.
    auto* cli_intercom = static_cast<CliIntercom*>(kiro_record_open("cli_intercom"));
    KiroString* text = kiro_string_alloc_set_str("line one\r\nline two");
    cli_shell_notification_print(cli_intercom->cli_shell, text);
    kiro_string_free(text);
    kiro_record_close("cli_intercom");
}

TEST(CliIntercom, CompletionHistoryAndNotificationsOverTheLink) {
    CliSystem system;
    system.spawn();
    system.expect_output(kPrompt);
    // Tab after 'fr' lists the matching commands below the line, then moves the cursor back up one
    // row to column 9: six prompt characters plus 'fr', plus one.
    system.send("fr\t");
    system.expect_output("\033[0J\033[1A\033[9G");
    system.send("\033");  // closes the list
    system.wait_ms(50);
    // Two DEL bytes erase 'fr', and Tab after 'up' completes it to uptime.
    system.send("\177\177up\t");
    system.expect_output("uptime\033[0K");
    system.send("\r");
    system.expect_output(kPrompt);
    for (int i = 0; i < 3; i++) {
        system.send("echo again\r");
        system.expect_output(kPrompt);
    }
    system.send("\033[A\033[A\033[A");
    system.wait_ms(50);
    // Ctrl+C abandons the recalled line; 'ech' is then left half typed for the notification to
    // interrupt.
    system.send("\003ech");
    system.expect_output("^C\r\n917>: ech");
    system.in_firmware(notify_the_shell);
    system.send("o x\r");
    // The rest of the line, sent after the redraw, completes 'echo x' and the command runs.
    system.expect_output("\r\nx\r\n");
    ASSERT_TRUE(system.run()) << system.report();

    const std::string& output = system.output();
    char list[128];
    snprintf(list, sizeof list, "fr\n\r\033[7m%-30s\033[0m%-30s", "free", "free_blocks");
    EXPECT_NE(output.find(list), std::string::npos);
    // Three runs of one command leave one history entry: Up reaches uptime next, then stops.
    EXPECT_NE(output.find("\033[1G917>: echo again\033[0K\033[1G917>: uptime\033[0K^C"),
              std::string::npos);
    // The notification prints each line with the shell's tag, then redraws the prompt and 'ech'
    // with the cursor at column 10: six prompt characters plus three typed, plus one.
    EXPECT_NE(output.find("\033[1G\033[96m[917]\033[0m line one\033[0m\033[0K\r\n"
                          "\033[96m[917]\033[0m line two\033[0m\033[0K\r\n"
                          "\033[1G917>: ech\033[0K\033[10G"),
              std::string::npos);
    EXPECT_NE(output.find("o x\r\nx\r\n"), std::string::npos) << output;
}

// Typed text crosses the link in Data messages of at most 63 bytes and reaches the shell whole
// and in order.
TEST(CliIntercom, LongInputArrivesInOrder) {
    std::string text;
    // Builds '0,1,2,...' until it is at least 200 bytes, more than three 63-byte Data messages
    // (189 bytes) hold, so the input crosses in at least four.
    for (int i = 0; text.size() < 200; i++)
        text += std::to_string(i) + ",";
    CliSystem system;
    system.spawn();
    system.expect_output(kPrompt);
    system.send("echo " + text + "\r");
    system.expect_output("\r\n" + text + "\r\n");
    system.expect_output(kPrompt);
    ASSERT_TRUE(system.run()) << system.report();
}

// A command that reads one byte per 100 ms while the user pastes more than the pipe and the
// receive stream hold: input waits (holding up the link's reception) and none is lost; Ctrl+C
// at the end of the paste reaches the command once everything before it has been read.
TEST(CliIntercom, InputBeyondThePipeWaitsForTheReader) {
    CliSystem system;
    system.spawn();
    system.expect_output(kPrompt);
    system.send("log\r");
    system.expect_output("Press CTRL+C to stop...\r\n");
    system.send(std::string(1500, 'x') + "\003");
    system.expect_output(kPrompt);
    system.send("echo after\r");
    system.expect_output("after\r\n");
    system.expect_output(kPrompt);
    // At one byte per 100 ms the 1500 keys take about 150 simulated seconds; the limit of 400000
    // ms leaves room for that.
    ASSERT_TRUE(system.run(400000)) << system.report();
}

size_t g_heap_after_first_connection;
size_t g_heap_at_the_end;

void note_heap_after_first_connection() {
    g_heap_after_first_connection = memmgr_get_free_heap();
}
void note_heap_at_the_end() {
    g_heap_at_the_end = memmgr_get_free_heap();
}

// Frames that break the protocol are dropped: no crash, no answer, no change of state, no leak.
TEST(CliIntercom, ProtocolViolationsAreIgnored) {
    CliSystem system;
    system.spawn();
    system.expect_output(kPrompt);
    system.send("exit\r");
    system.expect_disconnect();
    system.wait_ms(100);
    // The baseline is taken after the first shell exited and settled, so the first connection's
    // own allocations are not part of the comparison.
    system.in_firmware(note_heap_after_first_connection);

    const std::vector<std::vector<uint8_t>> violations = {
        {0x40},                 // Disconnect while idle
        {0x85, 'e', 'c'},       // Data shorter than its length
        {0x82, 'x', 'y', 'z'},  // Data longer than its length
        {0x80},                 // Data without payload
        {0xC0},                 // type 3
        {0xC1, 'x'},            // type 3 with payload
        {0x01, 'x'},            // Spawn with a payload
        {0x41, 'x'},            // Disconnect with a payload
        {0x00, 'x'},            // Spawn with a stray byte
        {0x81, 'z'},            // Data while idle: nobody reads it
    };
    // Sent while no shell runs: each one must be dropped.
    for (const auto& frame : violations)
        system.send_frame(frame);
    system.wait_ms(100);
    system.spawn();
    system.expect_output(kPrompt);
    for (const auto& frame : violations) {
        // Once connected, a bare 0x40 is a valid Disconnect that would end the shell, so it is
        // left out; the Data frame 'z' becomes valid input.
        if (frame != std::vector<uint8_t>{0x40})  // well formed once connected
            system.send_frame(frame);
    }
    // A Spawn while connected must not start a second shell; the welcome count of two checks it.
    system.spawn();  // while connected: the shell stays
    system.wait_ms(100);
    // Ctrl+C first drops whatever the accepted Data frame typed, so the echo runs on a clean line.
    system.send("\003echo still here\r");
    system.expect_output("still here\r\n");
    system.expect_output(kPrompt);
    system.send("exit\r");
    system.expect_disconnect();
    system.wait_ms(100);
    system.in_firmware(note_heap_at_the_end);
    ASSERT_TRUE(system.run()) << system.report();

    EXPECT_EQ(count(system.output(), "Welcome to TAVO Hub"), 2u);
    EXPECT_EQ(system.disconnects(), 2u);
    // ProtocolSpawn is logged twice: neither the Spawn while connected nor the malformed Spawn
    // frames add one.
    EXPECT_EQ(count(CliSystem::log(), "ProtocolSpawn"), 2u);
    // Equal free heap after the same shell lifecycle shows the rejected frames and the extra
    // connection left nothing allocated.
    EXPECT_EQ(g_heap_at_the_end, g_heap_after_first_connection);
    expect_well_formed_messages(system);
}

// Random channel-4 frames and random keys: the service and the shell keep working.
TEST(CliIntercom, SurvivesRandomFramesAndKeys) {
    CliSystem system;
    // A fixed seed makes the 200 frames the same on every run.
    std::mt19937 random(4);
    system.spawn();
    system.expect_output(kPrompt);
    for (int i = 0; i < 200; i++) {
        // 1 to 70 bytes with a random status byte, so many frames don't match the length their
        // status byte declares.
        std::vector<uint8_t> frame(1 + random() % 70);
        for (uint8_t& byte : frame)
            byte = static_cast<uint8_t>(random());
        // Keep the shell alive: no Spawn, Disconnect or Ctrl+D that is well formed.
        if ((frame[0] >> 6) != 2)
            frame[0] |= 0x80;
        for (size_t k = 1; k < frame.size(); k++) {
            if (frame[k] == 4)
                frame[k] = 'x';
        }
        system.send_frame(frame);
    }
    system.wait_ms(200);
    // Ctrl+C and Escapes end whatever the random keys started, close any open completion list and
    // leave an empty line for the echo.
    system.send("\003\033\033\003");
    system.wait_ms(50);
    system.send("echo alive\r");
    system.expect_output("alive\r\n");
    system.expect_output(kPrompt);
    ASSERT_TRUE(system.run(60000)) << system.report();
    EXPECT_EQ(system.disconnects(), 0u);
    expect_well_formed_messages(system);
}

}  // namespace
