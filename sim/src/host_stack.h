#pragma once
// Host stacks of task contexts: mmap'ed with PROT_NONE guard pages below, painted so that the
// deepest use can be measured, and watched so that running into the guard names the context.
#include <cstddef>

namespace sim {

struct HostStack {
    std::byte* mapping;  // guard pages, then the stack, then the owner's header
    std::size_t mapping_bytes;
    std::byte* lo;        // lowest usable byte
    std::byte* hi;        // one past the highest; the owner's header starts here
    std::byte* measured;  // lowest byte of the stack the owner asked for (see host_stack_map)
    const char* name;
    HostStack* previous;
    HostStack* next;
};

// Maps a stack of at least stack_bytes with header_bytes of the owner's above it (at `hi`).
// Under AddressSanitizer, whose frames are several times larger, the stack gets headroom
// below the requested size; use is still measured against the requested size.
HostStack host_stack_map(std::size_t stack_bytes, std::size_t header_bytes);
void host_stack_unmap(HostStack stack);
// Makes an overflow of a watched stack reportable on the calling thread (the one that runs the
// core); done on every watch and at the start of every run.
void host_stack_guard_this_thread();
// Registers a stack (which must stay at this address) for the overflow report.
void host_stack_watch(HostStack* stack);
void host_stack_unwatch(HostStack* stack);
std::size_t host_stack_untouched_bytes(const HostStack& stack);

}  // namespace sim
