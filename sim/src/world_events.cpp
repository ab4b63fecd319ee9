// Timed events of the device models: a binary heap over a fixed pool, ordered by time and then
// by scheduling order. The pool is static so that scheduling never allocates (firmware context
// may schedule, and its allocations would land in the firmware heap).
#include <cstddef>

#include "cpu_internal.h"

namespace sim {
namespace {

// Keeps the device models' timed events in a min-heap of slot indices over the static slot pool,
// ordered by time and, for equal times, by scheduling order. events_schedule takes a slot from the
// free stack or the unused tail, stamps a new generation and sequence, and sifts it up.
// events_run_due pops the head while it is due and runs its callback, and sim_world_cancel removes
// a queued event from anywhere in the heap. Every heap move goes through place, which keeps
// slots[heap[i]].heap_index equal to i, so removal by id needs no search. More than kEventCapacity
// pending events is fatal.
constexpr uint32_t kEventCapacity = 8192;
constexpr int32_t kNotQueued = -1;

struct Event {
    uint64_t at_ns;
    // Tie-breaker taken from next_sequence, so two events at the same time run in the order they
    // were scheduled.
    uint64_t sequence;
    SimEventCallback callback;
    void* context;
    uint32_t generation;  // makes ids of freed slots stale
    // Position of the slot in heap, or kNotQueued once the event has run or been cancelled; cancel
    // relies on this to reject a second cancel.
    int32_t heap_index;
};

struct EventQueue {
    Event slots[kEventCapacity];
    uint32_t heap[kEventCapacity];
    uint32_t heap_size;
    // Stack of released slots; allocate_slot pops the most recently freed one first.
    uint32_t free_slots[kEventCapacity];
    uint32_t free_count;
    // Slots handed out at least once since the last reset; only indices below this can hold an
    // event.
    uint32_t slots_used;
    uint64_t next_sequence;
};
EventQueue g_queue;

bool earlier(uint32_t a, uint32_t b) {
    const Event& ea = g_queue.slots[a];
    const Event& eb = g_queue.slots[b];
    // Example: A at 100 ns with sequence 4 and B at 100 ns with sequence 2 have equal times, so B
    // is earlier.
    return ea.at_ns != eb.at_ns ? ea.at_ns < eb.at_ns : ea.sequence < eb.sequence;
}

void place(uint32_t heap_index, uint32_t slot) {
    g_queue.heap[heap_index] = slot;
    g_queue.slots[slot].heap_index = static_cast<int32_t>(heap_index);
}

// Carries the slot up as a hole instead of swapping: each later parent moves down one level, and
// the slot is written once where it stops.
void sift_up(uint32_t index) {
    const uint32_t slot = g_queue.heap[index];
    while (index > 0) {
        const uint32_t parent = (index - 1) / 2;
        if (!earlier(slot, g_queue.heap[parent])) {
            break;
        }
        place(index, g_queue.heap[parent]);
        index = parent;
    }
    place(index, slot);
}

// Moves the slot toward the earlier of its two children until neither child is earlier; the second
// child is compared only when it exists.
void sift_down(uint32_t index) {
    const uint32_t slot = g_queue.heap[index];
    for (;;) {
        uint32_t child = 2 * index + 1;
        if (child >= g_queue.heap_size) {
            break;
        }
        if (child + 1 < g_queue.heap_size &&
            earlier(g_queue.heap[child + 1], g_queue.heap[child])) {
            ++child;
        }
        if (!earlier(g_queue.heap[child], slot)) {
            break;
        }
        place(index, g_queue.heap[child]);
        index = child;
    }
    place(index, slot);
}

// Frees the slot, then fills its heap position with the last entry. That entry may belong above or
// below the hole, so it is sifted down and then sifted up from wherever it ended. If the removed
// entry was itself last, nothing needs filling.
void remove_from_heap(uint32_t slot) {
    const uint32_t index = static_cast<uint32_t>(g_queue.slots[slot].heap_index);
    g_queue.slots[slot].heap_index = kNotQueued;
    g_queue.free_slots[g_queue.free_count++] = slot;
    const uint32_t last = g_queue.heap[--g_queue.heap_size];
    if (index == g_queue.heap_size) {
        return;
    }
    place(index, last);
    sift_down(index);
    sift_up(static_cast<uint32_t>(g_queue.slots[last].heap_index));
}

// Reuses a freed slot before touching a never-used one; fatal once all kEventCapacity slots are
// pending.
uint32_t allocate_slot() {
    if (g_queue.free_count > 0) {
        return g_queue.free_slots[--g_queue.free_count];
    }
    if (g_queue.slots_used == kEventCapacity) {
        fatal("more than %u world events pending", kEventCapacity);
    }
    return g_queue.slots_used++;
}

// Example: slot 5 with generation 3 gives the id 0x0000000300000005.
SimEventId id_of(uint32_t slot) {
    return (static_cast<uint64_t>(g_queue.slots[slot].generation) << 32) | slot;
}

}  // namespace

uint64_t events_next_due_ns() {
    return g_queue.heap_size == 0 ? kNever : g_queue.slots[g_queue.heap[0]].at_ns;
}

void events_run_due() {
    // The head is re-read on each pass, so events that callbacks schedule at or before the current
    // time also run in this call.
    while (g_queue.heap_size > 0 && g_queue.slots[g_queue.heap[0]].at_ns <= g_hot.now_ns) {
        const uint32_t slot = g_queue.heap[0];
        // Copied before removal: the slot is freed first, and the callback may schedule into that
        // same slot and overwrite it.
        const Event event = g_queue.slots[slot];
        remove_from_heap(slot);
        {
            WorldTurn turn;
            event.callback(event.context);
        }
        cpu_check_stop();
    }
}

std::size_t events_pending_count() {
    return g_queue.heap_size;
}

void events_reset() {
    // Generations survive so that ids from an earlier run never match a new event.
    g_queue.heap_size = 0;
    g_queue.free_count = 0;
    // Clearing slots_used and free_count drops all slots; they are handed out again from 0 and
    // keep their old generations.
    g_queue.slots_used = 0;
    g_queue.next_sequence = 0;
}

SimEventId events_schedule(uint64_t at_ns, SimEventCallback callback, void* context) {
    if (callback == nullptr) {
        fatal("world event without a callback");
    }
    const uint32_t slot = allocate_slot();
    Event& event = g_queue.slots[slot];
    event.at_ns = at_ns;
    event.sequence = g_queue.next_sequence++;
    event.callback = callback;
    event.context = context;
    // Bumped on every use, wrapping from UINT32_MAX to 1, so a scheduled event's generation is
    // never 0 and no valid id is 0.
    event.generation = event.generation == UINT32_MAX ? 1 : event.generation + 1;
    // Appended at the end of the heap and sifted up into place.
    const uint32_t index = g_queue.heap_size++;
    place(index, slot);
    sift_up(index);
    cpu_update_attention();
    return id_of(slot);
}

}  // namespace sim

using namespace sim;

SimEventId sim_world_schedule_at(uint64_t at_ns, SimEventCallback callback, void* context) {
    return events_schedule(at_ns, callback, context);
}

// Between runs the clock shows where the last run ended; what is scheduled then belongs to the
// next run, whose clock starts at zero.
SimEventId sim_world_schedule_in(uint64_t delay_ns, SimEventCallback callback, void* context) {
    const uint64_t base = cpu_running() ? sim_clock_now_ns() : 0;
    return events_schedule(base + delay_ns, callback, context);
}

bool sim_world_cancel(SimEventId id) {
    // The low 32 bits are the slot and the high 32 bits the generation, as built by id_of.
    const uint64_t slot = id & 0xFFFF'FFFFu;
    const uint32_t generation = static_cast<uint32_t>(id >> 32);
    // Slots at or above slots_used have not been handed out since the last reset.
    if (id == 0 || slot >= g_queue.slots_used) {
        return false;
    }
    const Event& event = g_queue.slots[slot];
    // A generation mismatch means the slot has been reused; kNotQueued means the event already ran
    // or was cancelled. Either way nothing is removed.
    if (event.generation != generation || event.heap_index == kNotQueued) {
        return false;
    }
    remove_from_heap(static_cast<uint32_t>(slot));
    cpu_update_attention();
    return true;
}
