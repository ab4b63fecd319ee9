/*
 * Keeps a hub's subscriptions in a singly linked list guarded by one normal mutex. Subscribe,
 * unsubscribe and publish each hold that mutex through a HubLock for all of their list work.
 * Subscribe pushes onto the head, so publish walks from newest to oldest and calls each callback
 * with the message and the context stored at subscribe time. Unsubscribe unlinks under the lock
 * and deletes the node only after releasing it.
 */
#include "kiro/core/pubsub.h"

#include "kiro/core/check.h"
#include "kiro/core/kernel.h"
#include "kiro/core/mutex.h"

struct KiroPubSubSubscription {
    KiroPubSubCallback callback;
    void* callback_context;
    KiroPubSubSubscription* next;
};

struct KiroPubSub {
    KiroPubSubSubscription* items;  // newest first
    KiroMutex* mutex;
};

namespace {

// Holds a hub's mutex for one scope; failing to take or give it is fatal.
class HubLock {
public:
    explicit HubLock(KiroPubSub* pubsub) : mutex_(pubsub->mutex) {
        kiro_check(kiro_mutex_acquire(mutex_, KiroWaitForever) == KiroStatusOk);
    }
    ~HubLock() { kiro_check(kiro_mutex_release(mutex_) == KiroStatusOk); }
    HubLock(const HubLock&) = delete;
    HubLock& operator=(const HubLock&) = delete;

private:
    KiroMutex* mutex_;
};

}  // namespace

KiroPubSub* kiro_pubsub_alloc() {
    auto* pubsub = new KiroPubSub();
    pubsub->mutex = kiro_mutex_alloc(KiroMutexTypeNormal);
    return pubsub;
}

void kiro_pubsub_free(KiroPubSub* pubsub) {
    kiro_check(pubsub != nullptr);
    kiro_check(pubsub->items == nullptr);
    kiro_mutex_free(pubsub->mutex);
    delete pubsub;
}

KiroPubSubSubscription* kiro_pubsub_subscribe(KiroPubSub* pubsub, KiroPubSubCallback callback,
                                              void* callback_context) {
    kiro_check(pubsub != nullptr);
    kiro_check(callback != nullptr);
    // The node is built before the lock is taken, so allocation does not happen while the hub is
    // held.
    auto* subscription = new KiroPubSubSubscription{
        .callback = callback, .callback_context = callback_context, .next = nullptr};
    HubLock lock(pubsub);
    subscription->next = pubsub->items;
    pubsub->items = subscription;
    return subscription;
}

void kiro_pubsub_unsubscribe(KiroPubSub* pubsub, KiroPubSubSubscription* subscription) {
    kiro_assert(pubsub != nullptr);
    kiro_assert(subscription != nullptr);
    {
        HubLock lock(pubsub);
        // Walks the address of each next pointer, so unlinking the head and unlinking a middle
        // node are the same single store.
        KiroPubSubSubscription** link = &pubsub->items;
        while (*link != nullptr && *link != subscription)
            link = &(*link)->next;
        // A subscription that is not on this hub is fatal.
        kiro_check(*link != nullptr);
        *link = subscription->next;
    }
    delete subscription;
}

void kiro_pubsub_publish(KiroPubSub* pubsub, void* message) {
    kiro_check(pubsub != nullptr);
    HubLock lock(pubsub);
    for (KiroPubSubSubscription* item = pubsub->items; item != nullptr; item = item->next) {
        item->callback(message, item->callback_context);
    }
}
