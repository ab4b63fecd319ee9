/*
 * Implements LinkProbe with two watchers, one per direction. Each Watcher is heap-allocated and
 * handed to its own thread. That thread creates an event loop, subscribes edge-triggered to its
 * direction, and runs the loop until stopped; it then unsubscribes and frees the loop. Every
 * notification appends the watcher's letter to the probe's shared record string, which take()
 * hands out and empties.
 */
#include "link_probe.h"

#include "kiro/core/thread.h"

struct LinkProbe::Watcher {
    KiroEventLoopObject* object;
    const KiroEventLoopContract* contract;
    KiroEventLoopEvent event;
    char letter;
    std::string* record;
    // Written by the watcher thread in watch() and read by stop_watcher() to stop the loop.
    KiroEventLoop* loop;
    KiroThread* thread;
};

namespace {

void record_event(KiroEventLoopObject*, void* context) {
    auto* watcher = static_cast<LinkProbe::Watcher*>(context);
    watcher->record->push_back(watcher->letter);
}

int32_t watch(void* context) {
    auto* watcher = static_cast<LinkProbe::Watcher*>(context);
    watcher->loop = kiro_event_loop_alloc();
    // The edge flag is what lets probes use contracts whose level query always returns false.
    kiro_event_loop_object_subscribe(watcher->loop, watcher->object, watcher->contract,
                                     watcher->event | KiroEventLoopEventFlagEdge, record_event,
                                     watcher);
    kiro_event_loop_run(watcher->loop);
    // Unsubscribing after the loop returns leaves the object with no subscription from this
    // watcher once its thread has been joined.
    kiro_event_loop_unsubscribe(watcher->loop, watcher->object);
    kiro_event_loop_free(watcher->loop);
    return 0;
}

LinkProbe::Watcher* start_watcher(KiroEventLoopObject* object,
                                  const KiroEventLoopContract* contract, KiroEventLoopEvent event,
                                  char letter, KiroThreadPriority priority, std::string* record) {
    auto* watcher =
        new LinkProbe::Watcher{object, contract, event, letter, record, nullptr, nullptr};
    watcher->thread = kiro_thread_alloc_ex(event == KiroEventLoopEventIn ? "WatchIn" : "WatchOut",
                                           4096, watch, watcher);
    kiro_thread_set_priority(watcher->thread, priority);
    kiro_thread_start(watcher->thread);  // runs at once, up to its loop's first wait
    return watcher;
}

// Stopping relies on watcher->loop already being set by the watcher thread. The join waits for the
// unsubscribe and the loop free before the Watcher is deleted.
void stop_watcher(LinkProbe::Watcher* watcher) {
    kiro_event_loop_stop(watcher->loop);
    kiro_thread_join(watcher->thread);
    kiro_thread_free(watcher->thread);
    delete watcher;
}

}  // namespace

LinkProbe::LinkProbe(KiroEventLoopObject* object, const KiroEventLoopContract* contract)
    : in_(start_watcher(object, contract, KiroEventLoopEventIn, 'I',
                        static_cast<KiroThreadPriority>(21), &record_)),
      out_(start_watcher(object, contract, KiroEventLoopEventOut, 'O',
                         static_cast<KiroThreadPriority>(20), &record_)) {}

LinkProbe::~LinkProbe() {
    stop_watcher(in_);
    stop_watcher(out_);
}

// The swap hands out the collected letters and leaves record_ empty in one step.
std::string LinkProbe::take() {
    std::string events;
    events.swap(record_);
    return events;
}
