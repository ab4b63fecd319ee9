// Host stacks with guard pages, high-water painting and the stack-overflow report.
#include "host_stack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cpu_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace sim {
namespace {

// Several pages, so that a function with a large frame still lands in the guard.
constexpr std::size_t kGuardPages = 16;
constexpr unsigned char kPaint = 0xA5;
constexpr std::size_t kAltStackBytes = 64 * 1024;
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSanitizerHeadroom = 4;
#else
constexpr std::size_t kSanitizerHeadroom = 1;
#endif

struct OverflowWatch {
    HostStack* watched = nullptr;
    bool handler_installed = false;
    struct sigaction previous {};
    alignas(16) unsigned char alt_stack[kAltStackBytes];
};
OverflowWatch g_watch;

std::size_t page_bytes() {
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::size_t round_up(std::size_t bytes, std::size_t unit) {
    return (bytes + unit - 1) / unit * unit;
}

void write_text(const char* text) {
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
}

const HostStack* stack_whose_guard_holds(const void* address) {
    const auto* byte = static_cast<const std::byte*>(address);
    for (const HostStack* stack = g_watch.watched; stack != nullptr; stack = stack->next) {
        if (byte >= stack->mapping && byte < stack->lo) {
            return stack;
        }
    }
    return nullptr;
}

void on_segv(int, siginfo_t* info, void*) {
    if (const HostStack* stack = stack_whose_guard_holds(info->si_addr)) {
        write_text("sim: stack overflow in context '");
        write_text(stack->name);
        write_text("'\n");
        _exit(kSimStackOverflowExitStatus);
    }
    // Not ours: put back what was there and let the faulting access happen again under it.
    sigaction(SIGSEGV, &g_watch.previous, nullptr);
}

// The report runs on an alternate signal stack, since the faulting stack has no room left.
// Alternate stacks are per thread; a sanitizer may have set one up already.
void ensure_alternate_signal_stack() {
    stack_t current{};
    sigaltstack(nullptr, &current);
    if ((current.ss_flags & SS_DISABLE) != 0) {
        stack_t alternate{};
        alternate.ss_sp = g_watch.alt_stack;
        alternate.ss_size = kAltStackBytes;
        sigaltstack(&alternate, nullptr);
    }
}

void install_overflow_handler() {
    struct sigaction action {};
    action.sa_sigaction = on_segv;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &g_watch.previous);
    g_watch.handler_installed = true;
}

#if defined(__SANITIZE_ADDRESS__)
__attribute__((no_sanitize_address))
#endif
std::size_t
count_paint(const std::byte* lo, const std::byte* hi) {
    const std::byte* byte = lo;
    while (byte < hi && *byte == std::byte{kPaint}) {
        ++byte;
    }
    return static_cast<std::size_t>(byte - lo);
}

}  // namespace

HostStack host_stack_map(std::size_t stack_bytes, std::size_t header_bytes) {
    const std::size_t page = page_bytes();
    const std::size_t guard = kGuardPages * page;
    const std::size_t requested = round_up(stack_bytes, page);
    const std::size_t usable = requested * kSanitizerHeadroom;
    const std::size_t total = guard + usable + round_up(header_bytes, page);
    void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) {
        fatal("cannot map a host stack of %zu bytes (errno %d)", total, errno);
    }
    auto* base = static_cast<std::byte*>(mapping);
    if (mprotect(base, guard, PROT_NONE) != 0) {
        fatal("cannot protect a stack guard (errno %d)", errno);
    }
    HostStack stack{};
    stack.mapping = base;
    stack.mapping_bytes = total;
    stack.lo = base + guard;
    stack.hi = stack.lo + usable;
    stack.measured = stack.hi - requested;
    std::memset(stack.lo, kPaint, usable);
    return stack;
}

void host_stack_unmap(HostStack stack) {
#if defined(__SANITIZE_ADDRESS__)
    // Frames abandoned on this stack may have left poisoned shadow behind; the next mapping at
    // this address must start clean.
    ASAN_UNPOISON_MEMORY_REGION(stack.lo, static_cast<std::size_t>(stack.hi - stack.lo));
#endif
    munmap(stack.mapping, stack.mapping_bytes);
}

void host_stack_guard_this_thread() {
    ensure_alternate_signal_stack();
    if (!g_watch.handler_installed) {
        install_overflow_handler();
    }
}

void host_stack_watch(HostStack* stack) {
    host_stack_guard_this_thread();
    stack->previous = nullptr;
    stack->next = g_watch.watched;
    if (g_watch.watched != nullptr) {
        g_watch.watched->previous = stack;
    }
    g_watch.watched = stack;
}

void host_stack_unwatch(HostStack* stack) {
    if (stack->previous != nullptr) {
        stack->previous->next = stack->next;
    } else {
        g_watch.watched = stack->next;
    }
    if (stack->next != nullptr) {
        stack->next->previous = stack->previous;
    }
}

std::size_t host_stack_untouched_bytes(const HostStack& stack) {
    return count_paint(stack.measured, stack.hi);
}

}  // namespace sim
