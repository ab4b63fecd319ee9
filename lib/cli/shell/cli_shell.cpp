/*
 * Runs an interactive shell on its own thread around an event loop that owns the pipe. Each byte
 * on the pipe is read through standard input and fed to the ANSI parser. Once the bytes form a
 * key, it is offered to the shell's components in turn, and a 10 ms timer lets a lone ESC count as
 * the Esc key. cli_shell_execute_command, shared with the line editor, looks a name up in the
 * global registry and then the built-in one, and runs it either on the shell thread or in a joined
 * thread that takes over the pipe. Other threads hand notifications over a message queue and block
 * on an API lock until the shell thread has printed them.
 */
#include "cli/shell/cli_shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/api_lock.h"
#include "kiro/core/check.h"
#include "cli/shell/cli_shell_completions.h"
#include "cli/shell/cli_shell_i.h"
#include "cli/shell/cli_shell_line.h"
#include "kiro/core/log.h"
#include "kiro/core/string.h"

#ifndef CLI_SHELL_DOCS_ADDRESS
#error "CLI_SHELL_DOCS_ADDRESS (the documentation address printed by help) is a build setting"
#endif

namespace {

constexpr const char* kTag = "CliShell";
// Stack bytes of the shell thread itself; commands get their own stack size from their record.
constexpr uint32_t kShellStackSize = 4096;
// Notifications waiting for the shell thread; a fifth pending one fails the check in
// cli_shell_notification_print, which does not wait for space.
constexpr uint32_t kApiQueueLength = 4;
// A lone ESC is the Esc key when no byte follows within this time.
constexpr uint32_t kAnsiParsingTimeoutMs = 10;
// Help prints names in three 30-character columns.
constexpr size_t kHelpColumns = 3;

typedef enum : uint8_t {
    CliShellApiRequestTypeNotification = 0,
} CliShellApiRequestType;

// Passed by value through the queue; `notification` stays alive because its caller blocks on
// `api_lock` until the shell thread unlocks it.
typedef struct {
    CliShellApiRequestType type;
    KiroApiLock api_lock;
    const KiroString* notification;
} CliShellApiRequest;

// Lives on the shell thread's stack for the whole run of the command thread, which is joined
// before the function that built it returns.
typedef struct {
    const CliRegistryCommand* command;
    PipeSide* pipe;
    KiroString* args;
} CliCommandThreadData;

// Set i belongs to component i, and keys are offered to the components in index order, so this
// order has to follow CliShellComponent.
const CliShellKeyComboSet* const component_key_combo_sets[CliShellComponentCount] = {
    &cli_shell_completions_key_combo_set,
    &cli_shell_line_key_combo_set,
};

CliShellLine* shell_line(CliShell* shell) {
    return static_cast<CliShellLine*>(shell->components[CliShellComponentLine]);
}

CliShellCompletions* shell_completions(CliShell* shell) {
    return static_cast<CliShellCompletions*>(shell->components[CliShellComponentCompletions]);
}

// Builds "<label>>: ", or ">: " with no label; snprintf cuts a long label to fit the buffer.
void cli_shell_update_prompt_text(CliShell* shell) {
    snprintf(shell->prompt_text, sizeof(shell->prompt_text),
             "%s>: ", shell->prompt ? shell->prompt : "");
}

// --- Built-in commands ------------------------------------------------------------------------

void cli_command_help(PipeSide* pipe, KiroString* args, void* context) {
    (void)pipe;
    (void)args;
    auto* shell = static_cast<CliShell*>(context);
    printf("Available commands:\r\n\033[32m");
    // The count runs across both registries, so the three-column layout continues from one
    // registry into the next; a row break follows every third name.
    size_t printed = 0;
    for (CliRegistry* registry : shell->registries) {
        // Held while walking, as the registry requires.
        cli_registry_lock(registry);
        for (const auto& [name, command] : *cli_registry_get_commands(registry)) {
            printf("%-30s", name.c_str());
            if (++printed % kHelpColumns == 0)
                printf("\r\n");
        }
        cli_registry_unlock(registry);
    }
    // Resets the colour after the list.
    printf("\033[0m\r\nFind out more: %s", CLI_SHELL_DOCS_ADDRESS);
}

void cli_command_exit(PipeSide* pipe, KiroString* args, void* context) {
    (void)pipe;
    (void)args;
    auto* shell = static_cast<CliShell*>(context);
    cli_shell_line_set_about_to_exit(shell_line(shell));
    // Only stops the event loop; kiro_event_loop_run then returns in cli_shell_thread, which tears
    // the shell down.
    cli_shell_stop(shell);
}

CliRegistry* cli_shell_builtin_registry_alloc(CliShell* shell) {
    CliRegistry* registry = cli_registry_alloc();
    // On the shell thread because these commands reach into the shell itself: exit stops its event
    // loop and help walks its registries.
    const auto flags =
        static_cast<CliCommandFlag>(CliCommandFlagParallelSafe | CliCommandFlagUseShellThread);
    cli_registry_add_command(registry, "help", flags, cli_command_help, shell);
    cli_registry_add_command(registry, "?", flags, cli_command_help, shell);
    cli_registry_add_command(registry, "exit", flags, cli_command_exit, shell);
    return registry;
}

// --- Keys ---------------------------------------------------------------------------------------

bool combo_matches(CliKeyCombo a, CliKeyCombo b) {
    return a.modifiers == b.modifiers && a.key == b.key;
}

// Tries each record whose combo matches; an action returning false lets later records and finally
// the fallback see the key, and the fallback's answer decides whether the key counts as handled.
bool cli_shell_dispatch_to_component(CliShell* shell, CliShellComponent component,
                                     CliKeyCombo combo) {
    const CliShellKeyComboSet* set = component_key_combo_sets[component];
    void* target = shell->components[component];
    for (size_t i = 0; i < set->count; i++) {
        if (combo_matches(set->records[i].combo, combo) && set->records[i].action(combo, target))
            return true;
    }
    return set->fallback(combo, target);
}

void cli_shell_process_parser_result(CliShell* shell, CliAnsiParserResult parser_result) {
    // Nothing to do while an escape sequence is still incomplete or the parser did not recognise
    // the key.
    if (!parser_result.is_done || parser_result.result.key == CliKeyUnrecognized)
        return;
    // Stops at the first component that handles the key.
    for (size_t component = 0; component < CliShellComponentCount; component++) {
        if (cli_shell_dispatch_to_component(shell, static_cast<CliShellComponent>(component),
                                            parser_result.result))
            return;
    }
}

void cli_shell_ansi_parsing_timeout(void* context) {
    auto* shell = static_cast<CliShell*>(context);
    // Fires 10 ms after the last byte and lets the parser finish a pending ESC as the Esc key when
    // no sequence bytes followed.
    cli_shell_process_parser_result(shell, cli_ansi_parser_feed_timeout(shell->ansi_parser));
}

// --- The pipe -----------------------------------------------------------------------------------

void cli_shell_data_available(PipeSide* pipe, void* context) {
    (void)pipe;
    auto* shell = static_cast<CliShell*>(context);
    // Restarted on every byte, so the timeout counts from the most recent one.
    kiro_event_loop_timer_start(shell->ansi_parsing_timer, kiro_ms_to_ticks(kAnsiParsingTimeoutMs));
    // One byte is taken per call from standard input, which cli_shell_attach_pipe has routed to
    // the pipe.
    const int byte = getchar();
    kiro_check(byte != EOF, "shell input read failed");
    cli_shell_process_parser_result(
        shell, cli_ansi_parser_feed(shell->ansi_parser, static_cast<char>(byte)));
}

// Level-triggered: called on every pass while broken, so the bytes that are still in the pipe
// are handled before the shell stops.
void cli_shell_pipe_broken(PipeSide* pipe, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    if (pipe_bytes_available(pipe) == 0)
        cli_shell_stop(shell);
}

void cli_shell_attach_pipe(CliShell* shell) {
    // Routes this thread's standard input and output to the pipe; getchar and printf in the shell
    // rely on it.
    pipe_install_as_stdio(shell->pipe);
    pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
    pipe_set_callback_context(shell->pipe, shell);
    pipe_set_data_arrived_callback(shell->pipe, cli_shell_data_available, KiroEventLoopEvent{});
    pipe_set_broken_callback(shell->pipe, cli_shell_pipe_broken, KiroEventLoopEvent{});
}

void cli_shell_detach_pipe(CliShell* shell) {
    // Buffered output has to reach the pipe before standard output stops being routed to it.
    fflush(stdout);
    pipe_detach_from_event_loop(shell->pipe);
    // Unroutes the shell thread's stdio so that only the command thread uses the pipe meanwhile.
    kiro_thread_set_stdout_callback(nullptr, nullptr);
    kiro_thread_set_stdin_callback(nullptr, nullptr);
}

// --- Commands -----------------------------------------------------------------------------------

int32_t cli_command_thread(void* context) {
    auto* data = static_cast<CliCommandThreadData*>(context);
    // Commands flagged DontAttachStdio get the pipe only as the first argument.
    if (!(data->command->flags & CliCommandFlagDontAttachStdio))
        pipe_install_as_stdio(data->pipe);
    data->command->execute_callback(data->pipe, data->args, data->command->context);
    // Pushes buffered output into the pipe before the thread ends and the shell reattaches.
    fflush(stdout);
    return 0;
}

// The command owns the terminal while it runs; the shell reads nothing meanwhile, so Ctrl+C
// reaches the command as a byte.
void cli_shell_run_command_in_thread(CliShell* shell, const char* name,
                                     const CliRegistryCommand* command, KiroString* args) {
    // Detached first so the shell's event loop no longer reads the pipe.
    cli_shell_detach_pipe(shell);
    CliCommandThreadData data = {command, shell->pipe, args};
    KiroThread* thread =
        kiro_thread_alloc_ex(name, command->stack_depth, cli_command_thread, &data);
    kiro_thread_start(thread);
    // Blocks the shell thread, and with it the event loop, until the command returns.
    kiro_thread_join(thread);
    kiro_thread_free(thread);
    cli_shell_attach_pipe(shell);
}

// --- Notifications ------------------------------------------------------------------------------

void cli_shell_print_notification(CliShell* shell, const KiroString* notification) {
    // Lines are tagged with the prompt label, or "notification" when there is none.
    const char* label = shell->prompt ? shell->prompt : "notification";
    // Back to column 1, so the first line overwrites the line being typed.
    printf("\033[1G");
    const char* text = kiro_string_get_cstr(notification);
    while (*text != '\0') {
        // Example: "a\r\nb" prints "[x] a" and "[x] b"; a trailing "\r\n" adds no empty line,
        // since the loop ends at the terminator.
        const char* end = strstr(text, "\r\n");
        const size_t length = end ? static_cast<size_t>(end - text) : strlen(text);
        // \033[0K clears what remains of the overwritten input line.
        printf("\033[96m[%s]\033[0m %.*s\033[0m\033[0K\r\n", label, static_cast<int>(length), text);
        text += end ? length + 2 : length;
    }
    // Draws the input line again below the notification, then the completion list if one was open.
    cli_shell_line_redraw(shell_line(shell));
    cli_shell_completions_redraw_if_displaying(shell_completions(shell));
    fflush(stdout);
}

void cli_shell_api_request(KiroEventLoopObject* object, void* context) {
    (void)object;
    auto* shell = static_cast<CliShell*>(context);
    CliShellApiRequest request;
    // Timeout 0: the loop calls this when the queue signals a waiting request.
    kiro_check(kiro_message_queue_get(shell->api_queue, &request, 0) == KiroStatusOk);
    kiro_check(request.type == CliShellApiRequestTypeNotification);
    cli_shell_print_notification(shell, request.notification);
    // Wakes the caller waiting in cli_shell_notification_print.
    api_lock_unlock(request.api_lock);
}

// Requests that came too late to be printed still release their callers.
void cli_shell_release_pending_requests(CliShell* shell) {
    CliShellApiRequest request;
    // Timeout 0 empties the queue without blocking.
    while (kiro_message_queue_get(shell->api_queue, &request, 0) == KiroStatusOk)
        api_lock_unlock(request.api_lock);
}

// --- The shell thread ---------------------------------------------------------------------------

void cli_shell_init(CliShell* shell) {
    // Order matters: the completion list takes the registries array and the line editor, so both
    // come first; the timer and the queue subscription need the event loop; the pipe is attached
    // last, once every callback target exists.
    shell->registries[CliShellRegistryIdBuiltinCommands] = cli_shell_builtin_registry_alloc(shell);
    CliShellLine* line = cli_shell_line_alloc(shell);
    shell->components[CliShellComponentLine] = line;
    shell->components[CliShellComponentCompletions] =
        cli_shell_completions_alloc(shell->registries, shell, line);
    shell->ansi_parser = cli_ansi_parser_alloc();
    shell->event_loop = kiro_event_loop_alloc();
    shell->ansi_parsing_timer = kiro_event_loop_timer_alloc(
        shell->event_loop, cli_shell_ansi_parsing_timeout, KiroEventLoopTimerTypeOnce, shell);
    kiro_event_loop_subscribe_message_queue(shell->event_loop, shell->api_queue,
                                            KiroEventLoopEventIn, cli_shell_api_request, shell);
    cli_shell_attach_pipe(shell);
}

void cli_shell_deinit(CliShell* shell) {
    // Detached first so no pipe callback runs during teardown.
    cli_shell_detach_pipe(shell);
    // Unsubscribed before draining, so nothing is printed after this point, yet every waiting
    // caller is released.
    kiro_event_loop_unsubscribe(shell->event_loop, shell->api_queue);
    cli_shell_release_pending_requests(shell);
    kiro_event_loop_timer_free(shell->ansi_parsing_timer);
    kiro_event_loop_free(shell->event_loop);
    cli_ansi_parser_free(shell->ansi_parser);
    cli_shell_completions_free(shell_completions(shell));
    cli_shell_line_free(shell_line(shell));
    cli_registry_free(shell->registries[CliShellRegistryIdBuiltinCommands]);
    // Nulled so a later run can init again from scratch; the global registry is not freed here, as
    // it was passed in by the caller.
    shell->event_loop = nullptr;
    shell->ansi_parsing_timer = nullptr;
    shell->ansi_parser = nullptr;
    shell->components[CliShellComponentCompletions] = nullptr;
    shell->components[CliShellComponentLine] = nullptr;
    shell->registries[CliShellRegistryIdBuiltinCommands] = nullptr;
}

int32_t cli_shell_thread(void* context) {
    auto* shell = static_cast<CliShell*>(context);
    // A pipe that is not open skips the session; the pipe is still freed below if that was asked
    // for.
    if (pipe_state(shell->pipe) == PipeStateOpen) {
        cli_shell_init(shell);
        kiro_log_print_format(KiroLogLevelDebug, kTag, "Started");
        // The message of the day prints through the pipe, which init has installed as standard
        // output.
        shell->motd(shell->callback_context);
        cli_shell_print_prompt(shell);
        fflush(stdout);
        // Runs until cli_shell_stop: exit, or the pipe broken with no bytes left.
        kiro_event_loop_run(shell->event_loop);
        kiro_log_print_format(KiroLogLevelDebug, kTag, "Stopped");
        cli_shell_deinit(shell);
    }
    // Runs after deinit, so nothing in the shell touches the pipe any more.
    if (shell->free_pipe_on_exit) {
        pipe_free(shell->pipe);
        shell->pipe = nullptr;
    }
    return 0;
}

void cli_shell_check_stopped(CliShell* shell) {
    kiro_check(shell);
    // Stopped holds before the first start and again after the thread has ended.
    kiro_check(kiro_thread_get_state(shell->thread) == KiroThreadStateStopped, "shell is running");
}

}  // namespace

// --- Shared with the line editor and the completion list --------------------------------------

const char* cli_shell_prompt_text(const CliShell* shell) {
    return shell->prompt_text;
}

size_t cli_shell_prompt_length(const CliShell* shell) {
    // Characters in the prompt; used to turn line positions into screen columns.
    return strlen(shell->prompt_text);
}

void cli_shell_print_prompt(const CliShell* shell) {
    // Starts on a new line.
    printf("\r\n%s", shell->prompt_text);
}

void cli_shell_stop(CliShell* shell) {
    // Only ends kiro_event_loop_run; teardown happens afterwards on the shell thread.
    kiro_event_loop_stop(shell->event_loop);
}

void cli_shell_execute_command(CliShell* shell, const KiroString* command_line) {
    // Splits at the first space: "led r 255" gives name "led" and arguments "r 255"; without a
    // space the arguments stay empty.
    KiroString* name = kiro_string_alloc_set(command_line);
    KiroString* args = kiro_string_alloc();
    const size_t space = kiro_string_search_char(name, ' ');
    if (space != SIZE_MAX) {
        kiro_string_set_n(args, name, space + 1, kiro_string_size(name) - space - 1);
        kiro_string_left(name, space);
    }

    CliRegistryCommand command;
    // The global registry is searched first, so its command shadows a built-in of the same name.
    if (!cli_registry_get_command(shell->registries[CliShellRegistryIdGlobal], name, &command) &&
        !cli_registry_get_command(shell->registries[CliShellRegistryIdBuiltinCommands], name,
                                  &command)) {
        printf("\033[31mcould not find command `%s`, try `help`\033[0m",
               kiro_string_get_cstr(name));
    } else if (command.flags & CliCommandFlagUseShellThread) {
        // Runs inline on the shell thread, with the shell's pipe still attached as standard I/O.
        command.execute_callback(shell->pipe, args, command.context);
    } else {
        // The name string also names the thread and outlives it, since the thread is joined before
        // `name` is freed.
        cli_shell_run_command_in_thread(shell, kiro_string_get_cstr(name), &command, args);
    }
    kiro_string_free(args);
    kiro_string_free(name);
}

// --- Interface ----------------------------------------------------------------------------------

CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config) {
    kiro_check(motd);
    kiro_check(pipe);
    kiro_check(registry);
    // calloc leaves the prompt null, free_pipe_on_exit false and the components null until init.
    auto* shell = static_cast<CliShell*>(calloc(1, sizeof(CliShell)));
    shell->motd = motd;
    shell->callback_context = context;
    shell->pipe = pipe;
    shell->registries[CliShellRegistryIdGlobal] = registry;
    shell->ext_config = ext_config;
    shell->api_queue = kiro_message_queue_alloc(kApiQueueLength, sizeof(CliShellApiRequest));
    // Created, not started; cli_shell_start launches it.
    shell->thread = kiro_thread_alloc_ex("CliShell", kShellStackSize, cli_shell_thread, shell);
    // Gives ">: " until a label is set.
    cli_shell_update_prompt_text(shell);
    return shell;
}

void cli_shell_set_prompt(CliShell* shell, const char* prompt) {
    cli_shell_check_stopped(shell);
    // The old label is freed and the new one copied, so the caller's string need not outlive the
    // call; null drops the label.
    free(shell->prompt);
    shell->prompt = prompt ? strdup(prompt) : nullptr;
    cli_shell_update_prompt_text(shell);
}

void cli_shell_free_pipe_on_exit(CliShell* shell) {
    cli_shell_check_stopped(shell);
    shell->free_pipe_on_exit = true;
}

void cli_shell_start(CliShell* shell) {
    cli_shell_check_stopped(shell);
    kiro_thread_start(shell->thread);
}

void cli_shell_join(CliShell* shell) {
    kiro_check(shell);
    kiro_thread_join(shell->thread);
}

void cli_shell_free(CliShell* shell) {
    cli_shell_check_stopped(shell);
    // Neither the pipe nor the global registry is freed here; the pipe is freed only on the shell
    // thread, when free_pipe_on_exit was set.
    kiro_thread_free(shell->thread);
    kiro_message_queue_free(shell->api_queue);
    free(shell->prompt);
    free(shell);
}

void cli_shell_notification_print(CliShell* shell, const KiroString* string) {
    kiro_check(shell);
    kiro_check(string);
    CliShellApiRequest request = {CliShellApiRequestTypeNotification, api_lock_alloc_locked(),
                                  string};
    // Timeout 0: a full queue fails the check instead of waiting.
    kiro_check(kiro_message_queue_put(shell->api_queue, &request, 0) == KiroStatusOk,
               "shell notification queue is full");
    // Blocks until the shell thread has printed the string, or released the request while
    // stopping; called from the shell thread itself it would never return.
    api_lock_wait_unlock_and_free(request.api_lock);
}

const char* cli_shell_get_prompt(CliShell* shell) {
    kiro_check(shell);
    // The label as set, not the full prompt text.
    return shell->prompt;
}
