#pragma once
// The Wi-Fi service object, shared by the control channel (wifi_backend) and the IP data path
// (network/wifi_backend_net). One instance, owned by the "WifiSrv" thread.
#include <cstdint>

#include "intercom/intercom.h"
#include "kiro/core/event_loop.h"
#include "kiro/core/event_loop_timer.h"
#include "kiro/core/message_queue.h"
#include "kiro/core/pubsub.h"
#include "kiro/core/semaphore.h"
#include "lwip/netif.h"

struct Wifi {
    KiroEventLoop* event_loop;
    KiroMessageQueue* event_queue;  // 3 WifiEvents
    KiroEventLoopTimer* info_timer;
    KiroPubSub* event_pubsub;  // record "wifi"
    Intercom* intercom;
    KiroSemaphore* tcpip_lock;      // max 1, initial 0: hand-off with the IP thread
    KiroSemaphore* ip6_addr_valid;  // max 1, initial 0: the link-local address became valid
    struct netif netif;             // the local IPv6 interface
    uint8_t state;                  // WifiBackendState
    bool scan_in_progress;
};
typedef struct Wifi Wifi;
