/*
 * Starts lwIP's thread and blocks on a semaphore until the init-done callback releases it. Only
 * then does it create the empty "network" record, so any thread that opens that record finds the
 * IP stack already running.
 */
#include "network/network.h"

#include "kiro/core/check.h"
#include "kiro/core/record.h"
#include "kiro/core/semaphore.h"
#include "lwip/tcpip.h"

namespace {

// Runs on "LwipWorker" once the stack is ready.
void network_tcpip_init_done_callback(void* context) {
    kiro_check(kiro_semaphore_release(static_cast<KiroSemaphore*>(context)) == KiroStatusOk);
}

}  // namespace

void network_on_system_start() {
    KiroSemaphore* ready = kiro_semaphore_alloc(1, 0);
    tcpip_init(network_tcpip_init_done_callback, ready);
    kiro_check(kiro_semaphore_acquire(ready, KiroWaitForever) == KiroStatusOk);
    // The semaphore is freed only after the acquire has returned, which is after the callback has
    // finished releasing it.
    kiro_semaphore_free(ready);
    kiro_record_create("network", nullptr);
}

void network_init_current_thread(Network* network) {
    (void)network;
}

void network_deinit_current_thread(Network* network) {
    (void)network;
}
