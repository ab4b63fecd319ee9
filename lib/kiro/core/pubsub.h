#pragma once
// Publish/subscribe hub: a list of callbacks to which a service hands each event it emits.
// Callbacks run synchronously in the publishing thread under the hub's (non-recursive) mutex:
// keep them short, and never subscribe to, unsubscribe from or publish on the same hub from one.

typedef struct KiroPubSub KiroPubSub;

typedef void (*KiroPubSubCallback)(const void* message, void* context);

// The address of a subscription is the subscriber's handle.
typedef struct KiroPubSubSubscription KiroPubSubSubscription;

KiroPubSub* kiro_pubsub_alloc();
// The hub must have no subscriptions left.
void kiro_pubsub_free(KiroPubSub* pubsub);
KiroPubSubSubscription* kiro_pubsub_subscribe(KiroPubSub* pubsub, KiroPubSubCallback callback,
                                              void* callback_context);
void kiro_pubsub_unsubscribe(KiroPubSub* pubsub, KiroPubSubSubscription* subscription);
// Calls every subscriber with `message`, the most recent subscriber first.
void kiro_pubsub_publish(KiroPubSub* pubsub, void* message);
