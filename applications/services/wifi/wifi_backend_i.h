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
#include "platform/sl_status.h"
#include "wifi/wifi_backend.h"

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

// What reaches the service's event queue from the link and from the SDK's callbacks.
typedef enum : uint8_t {
    WifiEventTypeRequestReceived = 0,
    WifiEventTypeScanFinished = 1,
    WifiEventTypeModuleStats = 2,
    WifiEventTypeMax = 3,
} WifiEventType;

typedef struct {
    WifiRequest request;
} WifiRequestReceivedEvent;

typedef struct {
    sl_status_t status;
} WifiScanFinishedEvent;

typedef struct {
    uint8_t state_code;
    uint8_t reason_code;
} WifiModuleStatsEvent;

typedef struct {
    WifiEventType type;
    union {
        WifiRequestReceivedEvent request_received;
        WifiScanFinishedEvent scan_finished;
        WifiModuleStatsEvent module_stats;
    };
} WifiEvent;
