#pragma once
// Watches which directions of an object notify its event-loop link: two threads above the
// test's priority each run an event loop with an edge-triggered subscription to one direction
// and record it as it happens ("I" for In, "O" for Out; In is watched at the higher priority).
#include <string>

#include "kiro/core/event_loop.h"

class LinkProbe {
public:
    LinkProbe(KiroEventLoopObject* object, const KiroEventLoopContract* contract);
    ~LinkProbe();  // unsubscribes both directions, so the object can be freed afterwards

    // The notifications since construction or the previous call, and forgets them.
    std::string take();

    struct Watcher;

private:
    std::string record_;
    Watcher* in_;
    Watcher* out_;
};

// A contract for the objects that have none (mutex, event flag), laid out as {kernel control
// structure, link, ...}: enough for edge-triggered subscriptions, which never ask for levels.
template <typename KernelStructure>
const KiroEventLoopContract* contract_for_link_behind() {
    static const KiroEventLoopContract contract = {
        .get_link =
            [](KiroEventLoopObject* object) {
                constexpr size_t align = alignof(KiroEventLoopLink);
                constexpr size_t offset = (sizeof(KernelStructure) + align - 1) / align * align;
                return reinterpret_cast<KiroEventLoopLink*>(static_cast<char*>(object) + offset);
            },
        .get_level = [](KiroEventLoopObject*, KiroEventLoopEvent) { return false; },
    };
    return &contract;
}
