#include "fuzz_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "intercom/intercom.h"
#include "kiro/core/log.h"
#include "kiro/core/semaphore.h"
#include "lwip/memp.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "network/wifi_backend_net.h"
#include "platform/sl_net.h"
#include "platform/sl_si91x_host.h"
#include "platform/sl_wifi.h"

namespace {

// Stays set until the next set_mailbox_full call, so each fuzz input sets it before sending its
// frame.
bool mailbox_full;
volatile uint8_t sink;

// Adds up every byte into a volatile, so the reads cannot be optimised away. The sum wraps, for
// example 200 + 100 stores 44.
void touch(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    sink = sum;
}

}  // namespace

namespace fuzz_support {

Wifi& data_path() {
    // The lambda runs once per process as a static local. Both pools are initialised before
    // wifi_net_tcpip_init adds the interface.
    static Wifi* wifi = [] {
        mem_init();
        memp_init();
        static Wifi object;
        static const uint8_t mac[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
        wifi_net_tcpip_init(&object, mac);
        return &object;
    }();
    return *wifi;
}

void set_mailbox_full(bool full) {
    mailbox_full = full;
}

}  // namespace fuzz_support

// --- The runtime ------------------------------------------------------------------------------

[[noreturn]] void __kiro_crash_implementation(const char* message) {
    // A pointer below 16 is printed as "(code)" rather than dereferenced as text.
    std::fprintf(stderr, "kiro crash: %s\n",
                 reinterpret_cast<uintptr_t>(message) < 16 ? "(code)" : message);
    std::abort();
}

void kiro_log_print_format(KiroLogLevel, const char*, const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    // The line is formatted and then dropped, so every format argument is still read.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
}

KiroStatus kiro_semaphore_acquire(KiroSemaphore*, uint32_t) {
    return KiroStatusOk;
}
KiroStatus kiro_semaphore_release(KiroSemaphore*) {
    return KiroStatusOk;
}

// --- The link and the NWP -----------------------------------------------------------------------

size_t intercom_tx(Intercom*, IntercomChannel channel, const void* data, size_t data_size,
                   uint32_t) {
    // Any channel other than Wi-Fi data aborts, so the fuzzer reports it as a crash.
    if (channel != IntercomChannelWifiData)
        std::abort();
    touch(data, data_size);
    return data_size;
}

sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t, const void* data,
                                        uint16_t data_length) {
    touch(data, data_length);
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t*, const sl_wifi_device_context_t*,
                         sl_wifi_event_handler_t) {
    return SL_STATUS_OK;
}
sl_status_t sl_wifi_deinit(void) {
    return SL_STATUS_OK;
}
sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t, sl_wifi_buffer_t*) {
    return SL_STATUS_OK;
}
sl_status_t sl_net_get_profile(sl_net_interface_t, sl_net_profile_id_t, sl_net_profile_t*) {
    return SL_STATUS_OK;
}
sl_status_t sl_wifi_connect(sl_wifi_interface_t, const sl_wifi_client_configuration_t*, uint32_t) {
    return SL_STATUS_OK;
}
sl_status_t sl_wifi_disconnect(sl_wifi_interface_t) {
    return SL_STATUS_OK;
}

// --- lwIP's IP thread and interface calls: run at once, in the caller ------------------------

extern "C" {

sys_mutex_t lock_tcpip_core;

sys_prot_t sys_arch_protect(void) {
    return 1;
}
void sys_arch_unprotect(sys_prot_t) {}
void sys_mutex_lock(sys_mutex_t*) {}
void sys_mutex_unlock(sys_mutex_t*) {}

void lwip_glue_log(const char*, ...) {}
void lwip_glue_assert(const char* message, const char*, int) {
    std::fprintf(stderr, "lwIP assertion: %s\n", message);
    std::abort();
}
unsigned int lwip_glue_rand(void) {
    // A constant value keeps runs repeatable.
    return 4;
}

err_t tcpip_callback(tcpip_callback_fn function, void* ctx) {
    // Runs the callback at once in the caller's context instead of queuing it for another thread.
    function(ctx);
    return ERR_OK;
}

// The IP thread's mailbox: the frame is consumed (read whole) or refused.
err_t tcpip_input(struct pbuf* p, struct netif*) {
    // A refused pbuf is returned without being freed, so the caller still owns it.
    if (mailbox_full)
        return ERR_MEM;
    for (struct pbuf* q = p; q != nullptr; q = q->next)
        touch(q->payload, q->len);
    pbuf_free(p);
    return ERR_OK;
}

struct netif* netif_add(struct netif* netif, void* state, netif_init_fn init,
                        netif_input_fn input) {
    netif->state = state;
    netif->input = input;
    // When init fails, this returns null, as the real netif_add does.
    return init(netif) == ERR_OK ? netif : nullptr;
}
void netif_set_default(struct netif*) {}
void netif_set_up(struct netif*) {}
void netif_set_down(struct netif*) {}
void netif_set_link_up(struct netif*) {}
void netif_set_link_down(struct netif*) {}
void netif_set_status_callback(struct netif*, netif_status_callback_fn) {}
void netif_create_ip6_linklocal_address(struct netif*, u8_t) {}
err_t ethip6_output(struct netif*, struct pbuf*, const ip6_addr_t*) {
    return ERR_OK;
}
char* ip6addr_ntoa(const ip6_addr_t*) {
    return const_cast<char*>("::");
}

}  // extern "C"
