/*
 * Implements the common shell commands and their helpers. Each command prints to the pipe as its
 * standard output and reads the pipe only to spot Ctrl+C or a broken connection. log registers a
 * handler that copies every log line into the pipe, idles until stopped, then removes it. top
 * enumerates threads into one list that it reuses for every redraw. uptime and top share the
 * tick-based uptime helper.
 */
#include "cli_commands_common/cli_commands.h"

#include <algorithm>
#include <cstdio>

#include "cli/args.h"
#include "kiro/core/kernel.h"
#include "kiro/core/log.h"
#include "kiro/core/memmgr.h"
#include "kiro/core/memmgr_heap.h"
#include "containers/pipe.h"
#include "kiro/core/string.h"
#include "kiro/core/thread_list.h"

namespace {

constexpr uint32_t kSecondsPerMinute = 60;
constexpr uint32_t kSecondsPerHour = 60 * kSecondsPerMinute;
constexpr uint32_t kSecondsPerDay = 24 * kSecondsPerHour;
// Long-running commands look for Ctrl+C or a closed terminal this often.
constexpr uint32_t kPollPeriodMs = 100;
constexpr int32_t kTopDefaultIntervalMs = 1000;
// How long a thread that logs waits, all told, for room in the pipe of `log`, and how often it
// looks. Past it the rest of the piece is dropped: every logging thread (the link's receive
// thread among them) waits behind this one, holding the log, and the pipe empties only as far
// as the link carries the shell's output, which a host may pause for up to a second and a
// resync for two.
constexpr uint32_t kLogPipeWaitMs = 3000;
constexpr uint32_t kLogPipeSliceMs = 10;

uint32_t uptime_seconds() {
    const uint32_t frequency = kiro_kernel_get_tick_frequency();
    // Gives whole seconds, truncated. A zero tick frequency yields 0 instead of a division by
    // zero.
    return frequency == 0 ? 0 : kiro_get_tick() / frequency;
}

// Waits up to `period_ms`, returning early (true) when the user pressed Ctrl+C or left.
bool wait_or_stop_requested(PipeSide* pipe, uint32_t period_ms) {
    // Checks before each slice and once more after the last. A 250 ms period sleeps 100, 100 and
    // 50 ms, with four checks in all.
    for (uint32_t waited = 0; waited < period_ms; waited += kPollPeriodMs) {
        if (cli_is_pipe_broken_or_is_etx_next_char(pipe))
            return true;
        const uint32_t slice =
            period_ms - waited < kPollPeriodMs ? period_ms - waited : kPollPeriodMs;
        kiro_delay_ms(slice);
    }
    return cli_is_pipe_broken_or_is_etx_next_char(pipe);
}

// --- log ----------------------------------------------------------------------------------------

void cli_command_log_print_levels() {
    printf("<log> — start logging using the current level from the system settings\r\n");
    printf("<log error> — only critical errors and other important messages\r\n");
    printf("<log warn> — non-critical errors and warnings including <log error>\r\n");
    printf("<log info> — non-critical information including <log warn>\r\n");
    printf("<log default> — the default system log level (equivalent to <log info>)\r\n");
    printf(
        "<log debug> — debug information including <log info> (may impact system "
        "performance)\r\n");
    printf(
        "<log trace> — system traces including <log debug> (may impact system "
        "performance)\r\n");
}

// Called by whichever thread logs, with the log mutex held. Interrupts cannot wait for room in
// the pipe, so their bytes are dropped; threads wait for it in slices, for a bounded time.
void cli_command_log_tx(const uint8_t* data, size_t size, void* context) {
    if (kiro_kernel_is_irq_or_masked())
        return;
    auto* pipe = static_cast<PipeSide*>(context);
    const uint32_t start = kiro_get_tick();
    // Stops as soon as the pipe leaves PipeStateOpen. After any send it loops straight back
    // without sleeping, so waiting starts only once the pipe is full.
    while (size > 0 && pipe_state(pipe) == PipeStateOpen) {
        const size_t room = std::min(size, pipe_spaces_available(pipe));
        if (room > 0) {
            const size_t sent = pipe_send(pipe, data, room);
            data += sent;
            size -= sent;
            continue;
        }
        // At 10 ms slices, the 3000 ms budget allows about 300 checks before the rest is dropped.
        if (kiro_get_tick() - start >= kiro_ms_to_ticks(kLogPipeWaitMs))
            return;
        kiro_delay_ms(kLogPipeSliceMs);
    }
}

// --- top ----------------------------------------------------------------------------------------

void cli_command_top_print(KiroThreadList* threads, bool home_cursor) {
    // With home_cursor the table is redrawn in place. \033[1;1H moves to the top left, each
    // \033[0K clears the rest of its line, and the final \033[0J clears whatever a longer earlier
    // listing left below.
    if (home_cursor)
        printf("\033[1;1H");
    const uint32_t uptime = uptime_seconds();
    // The ISR time is scaled by 100 to print as a percentage. An uptime of 3725 s shows as 1h2m5s.
    printf("Threads: %zu, ISR Time: %0.2f%%, Uptime: %luh%lum%lus\033[0K\r\n",
           kiro_thread_list_size(threads),
           static_cast<double>(kiro_thread_list_get_isr_time(threads)) * 100.0,
           static_cast<unsigned long>(uptime / kSecondsPerHour),
           static_cast<unsigned long>(uptime % kSecondsPerHour / kSecondsPerMinute),
           static_cast<unsigned long>(uptime % kSecondsPerMinute));
    printf("Heap: total %zu, free %zu, minimum %zu, max block %zu\033[0K\r\n\033[0K\r\n",
           memmgr_get_total_heap(), memmgr_get_free_heap(), memmgr_get_minimum_free_heap(),
           memmgr_heap_get_max_free_block());
    printf("%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\033[0K\r\n", "AppID", "Name", "State",
           "Prio", "Stack start", "Stack", "Stack Min", "Heap", "%CPU");
    for (size_t i = 0; i < kiro_thread_list_size(threads); i++) {
        const KiroThreadListItem* item = kiro_thread_list_get_at(threads, i);
        printf("%-17s %-20s %-10s %5d   0x%08lx %6lu %10lu %7zu %5.1f\033[0K\r\n", item->app_id,
               item->name, item->state, static_cast<int>(item->priority),
               static_cast<unsigned long>(item->stack_address),
               static_cast<unsigned long>(item->stack_size),
               static_cast<unsigned long>(item->stack_min_free), item->heap,
               static_cast<double>(item->cpu));
    }
    printf("\033[0J");
    // Pushes the whole frame out before the caller sleeps until the next interval.
    fflush(stdout);
}

}  // namespace

void cli_command_echo(PipeSide* pipe, KiroString* args, void* context) {
    (void)pipe;
    (void)context;
    printf("%s\r\n", kiro_string_get_cstr(args));
}

void cli_command_uptime(PipeSide* pipe, KiroString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    const uint32_t uptime = uptime_seconds();
    // Days are not capped: 90061 s prints as 01d 01h 01m 01s.
    printf("Uptime: %02lud %02luh %02lum %02lus",
           static_cast<unsigned long>(uptime / kSecondsPerDay),
           static_cast<unsigned long>(uptime % kSecondsPerDay / kSecondsPerHour),
           static_cast<unsigned long>(uptime % kSecondsPerHour / kSecondsPerMinute),
           static_cast<unsigned long>(uptime % kSecondsPerMinute));
}

void cli_command_free(PipeSide* pipe, KiroString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
    printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
    printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
    printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
    printf("Pool free: %zu\r\n", memmgr_pool_get_free());
    printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

void cli_command_free_blocks(PipeSide* pipe, KiroString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    memmgr_heap_printf_free_blocks();
}

void cli_command_log(PipeSide* pipe, KiroString* args, void* context) {
    (void)context;
    // Saved before any change so it can be put back when streaming ends.
    const KiroLogLevel previous_level = kiro_log_get_level();
    bool level_changed = false;
    if (!kiro_string_empty(args)) {
        KiroLogLevel level;
        // Any argument the parser rejects prints the level list and returns, with the level
        // untouched and no handler added.
        if (!kiro_log_level_from_string(kiro_string_get_cstr(args), &level)) {
            cli_command_log_print_levels();
            return;
        }
        kiro_log_set_level(level);
        level_changed = true;
    }

    const char* level_name = "unknown";
    kiro_log_level_to_string(kiro_log_get_level(), &level_name);
    printf("Current log level: %s\r\n", level_name);

    // The handler carries this command's pipe as context, so cli_command_log_tx copies lines from
    // every logging thread into this terminal until the handler is removed.
    const KiroLogHandler handler = {cli_command_log_tx, pipe};
    kiro_log_add_handler(handler);
    printf("Use <log ?> to list available log levels\r\n");
    printf("Press CTRL+C to stop...\r\n");
    fflush(stdout);

    // Polls every 100 ms; only Ctrl+C or a broken pipe ends streaming.
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe))
        kiro_delay_ms(kPollPeriodMs);

    // Must be removed before returning, since the handler points at this command's pipe. The level
    // is restored only if this call changed it, so a plain <log> leaves the setting alone.
    kiro_log_remove_handler(handler);
    if (level_changed)
        kiro_log_set_level(previous_level);
}

void cli_command_top(PipeSide* pipe, KiroString* args, void* context) {
    (void)context;
    int32_t interval_ms = kTopDefaultIntervalMs;
    // A missing or unreadable number leaves the 1000 ms default.
    if (!args_read_int_and_trim(args, &interval_ms))
        interval_ms = kTopDefaultIntervalMs;

    KiroThreadList* threads = kiro_thread_list_alloc();
    // An interval of 0 or below draws one table and returns; with 0 the cursor is not homed, so it
    // prints like ordinary output. A positive interval redraws in place until Ctrl+C or the pipe
    // breaks.
    do {
        kiro_thread_enumerate(threads);
        cli_command_top_print(threads, interval_ms != 0);
    } while (interval_ms > 0 && !wait_or_stop_requested(pipe, static_cast<uint32_t>(interval_ms)));
    kiro_thread_list_free(threads);
}
