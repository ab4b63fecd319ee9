#pragma once
// One measured run in a process of its own, its figures handed back through a pipe: whatever a
// run leaves in the process (a crash, threads of a host library, memory) never reaches the next.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <type_traits>

namespace k40bench {

// `run` returns the figures; Result{} (or what came before a failure) when the child failed.
template <typename Result, typename Run>
Result in_child(Run run) {
    static_assert(std::is_trivially_copyable_v<Result>, "the figures cross a pipe as bytes");
    int fds[2];
    if (pipe(fds) != 0)
        return Result{};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const Result result = run();
        (void)!write(fds[1], &result, sizeof result);
        _exit(0);
    }
    close(fds[1]);
    Result result{};
    (void)!read(fds[0], &result, sizeof result);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "run failed: status %d\n", status);
    return result;
}

}  // namespace k40bench
