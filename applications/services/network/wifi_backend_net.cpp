/*
 * Connects the Wi-Fi client to lwIP and to the host. The SDK's receive hook strips each packet's
 * descriptor and sends IPv6 frames into the lwIP interface and every other frame to the host on
 * the Wi-Fi data channel. lwIP's output and the host's channel-2 frames both go to the radio as
 * raw frames. wifi_net_tcpip_init must run first: it stores the Wifi object that every hook
 * reaches through wifi_net_instance, and it adds the interface. Interface changes are queued to
 * the IP thread with tcpip_callback, and the caller waits on the Wifi object's tcpip_lock until
 * the callback releases it. Client bring-up connects to the access point, then raises the
 * interface and waits for duplicate address detection.
 */
#include "network/wifi_backend_net.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kiro/core/check.h"
#include "kiro/core/log.h"
#include "kiro/core/power_on.h"
#include "lwip/ethip6.h"
#include "lwip/ip6_addr.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "platform/sl_net.h"
#include "platform/sl_si91x_host.h"
#include "platform/sl_wifi.h"

namespace {

constexpr const char* kTag = "Wifi";
constexpr uint32_t kDadTimeoutMs = 5000;
constexpr uint32_t kConnectTimeoutMs = 120000;
constexpr size_t kMacSize = 6;
constexpr size_t kDescriptorSize = sizeof(sl_wifi_system_packet_t);
// Minimum Ethernet frame without the frame check sequence.
constexpr size_t kMinFrameSize = 60;
constexpr size_t kEtherTypeOffset = 12;
constexpr uint16_t kEtherTypeIpv6 = 0x86DD;
constexpr uint16_t kInterfaceMtu = 1500;
constexpr uint8_t kInterfaceFlags =
    NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP | NETIF_FLAG_MLD6;
static_assert(kInterfaceFlags == 0x6A);

// The Wi-Fi service object, for the SDK hooks and lwIP's callbacks.
Wifi* instance = nullptr;
// The registered reset action clears the pointer, so the null check in wifi_net_tcpip_init passes
// again afterwards.
KiroPowerOnReset instance_power_on([] { instance = nullptr; });

Wifi* wifi_net_instance() {
    // Any hook or callback that runs before wifi_net_tcpip_init aborts here.
    kiro_check(instance != nullptr);
    return instance;
}

// --- Synchronous calls into the IP thread -----------------------------------------------------

void wifi_net_tcpip_unlock() {
    kiro_check(kiro_semaphore_release(wifi_net_instance()->tcpip_lock) == KiroStatusOk);
}

// Runs `callback` on the IP thread and returns when it has run; the callback ends with
// wifi_net_tcpip_unlock. One caller at a time (all run on "WifiSrv").
void wifi_net_tcpip_callback(tcpip_callback_fn callback, void* context) {
    // The callback is only queued here. The acquire then blocks until the callback's final
    // wifi_net_tcpip_unlock, so a callback that does not end with it leaves this thread waiting
    // forever.
    kiro_check(tcpip_callback(callback, context) == ERR_OK);
    kiro_check(kiro_semaphore_acquire(wifi_net_instance()->tcpip_lock, KiroWaitForever) ==
               KiroStatusOk);
}

// --- The interface ----------------------------------------------------------------------------

err_t wifi_net_tcpip_output_callback(struct netif* netif, struct pbuf* p) {
    (void)netif;
    sl_status_t status;
    // A single pbuf is sent straight from its payload, without a copy.
    if (p->next == nullptr) {
        status = sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, p->payload, p->len);
    } else {
        // A chain (a fragmented datagram, say) leaves as one frame.
        auto* frame = static_cast<uint8_t*>(malloc(p->tot_len));
        // The whole chain is gathered into one contiguous buffer because the send call takes a
        // single pointer and length.
        pbuf_copy_partial(p, frame, p->tot_len, 0);
        status = sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, frame, p->tot_len);
        free(frame);
    }
    // Any SDK failure is reported to lwIP as an interface error.
    return status == SL_STATUS_OK ? ERR_OK : ERR_IF;
}

err_t wifi_net_tcpip_netif_init_callback(struct netif* netif) {
    netif->name[0] = 'W';
    netif->name[1] = 'L';
    // Only the IPv6 output path is set; it resolves neighbours, and linkoutput then sends the
    // finished Ethernet frame.
    netif->output_ip6 = ethip6_output;
    netif->linkoutput = wifi_net_tcpip_output_callback;
    netif->mtu = kInterfaceMtu;
    // The value is 0x6A, as the static_assert confirms. NETIF_FLAG_UP is not among these flags, so
    // the interface stays administratively down until wifi_net_tcpip_bring_up.
    netif->flags = kInterfaceFlags;
    return ERR_OK;
}

// Carries the Wifi object and a copy of the MAC to the IP thread. It can live on the caller's
// stack because wifi_net_tcpip_callback returns only after the callback has run.
struct InterfaceAddition {
    Wifi* wifi;
    uint8_t mac[kMacSize];
};

void wifi_net_tcpip_add_interface(void* context) {
    auto* addition = static_cast<InterfaceAddition*>(context);
    struct netif* netif = &addition->wifi->netif;
    // netif->input becomes tcpip_input, which wifi_net_tcpip_input later calls from the SDK's
    // thread to queue frames to the IP thread.
    kiro_check(netif_add(netif, nullptr, wifi_net_tcpip_netif_init_callback, tcpip_input) !=
               nullptr);
    netif_set_default(netif);
    // The MAC is copied in while the interface is still down, so the link-local address that
    // bring-up derives from hwaddr uses the station MAC.
    netif->hwaddr_len = kMacSize;
    std::memcpy(netif->hwaddr, addition->mac, kMacSize);
    wifi_net_tcpip_unlock();
}

void wifi_net_tcpip_bring_up(void* context) {
    struct netif* netif = &static_cast<Wifi*>(context)->netif;
    netif_set_up(netif);
    netif_set_link_up(netif);
    // The 1 derives the link-local identifier from the 48-bit hwaddr. The new address starts
    // tentative and goes through duplicate address detection, whose outcome the status callback
    // watches.
    netif->ip6_autoconfig_enabled = 1;
    netif_create_ip6_linklocal_address(netif, 1);
    wifi_net_tcpip_unlock();
}

void wifi_net_tcpip_take_down(void* context) {
    struct netif* netif = &static_cast<Wifi*>(context)->netif;
    // The link goes down before the interface is taken down administratively, the reverse of the
    // bring-up order.
    netif_set_link_down(netif);
    netif_set_down(netif);
    wifi_net_tcpip_unlock();
}

// On the IP thread, whenever an address of the interface changes state.
void wifi_net_tcpip_netif_status_callback(struct netif* netif) {
    // Only address slot 0 is watched; that is the link-local address created in bring-up.
    const uint8_t state = netif_ip6_addr_state(netif, 0);
    kiro_log_print_format(KiroLogLevelDebug, kTag, "netif ipv6 addr status changed: 0x%02x", state);
    // Tentative states lack IP6_ADDR_VALID, so only the end of detection releases the semaphore. A
    // later change to another valid state releases it again, and wifi_net_tcpip_netif_up drains
    // that extra release before its next wait.
    if (state & IP6_ADDR_VALID)
        kiro_semaphore_release(wifi_net_instance()->ip6_addr_valid);
}

void wifi_net_set_status_callback(Wifi* wifi, netif_status_callback_fn callback) {
    // The core lock is taken because lwIP reads the status callback on the IP thread.
    sys_mutex_lock(&lock_tcpip_core);
    netif_set_status_callback(&wifi->netif, callback);
    sys_mutex_unlock(&lock_tcpip_core);
}

// --- The frame switch -------------------------------------------------------------------------

void wifi_net_intercom_input(const uint8_t* data, size_t len) {
    // Blocks until the link takes the frame; a partial send aborts.
    const size_t taken = intercom_tx(wifi_net_instance()->intercom, IntercomChannelWifiData, data,
                                     len, KiroWaitForever);
    kiro_check(taken == len);
}

// Until duplicate address detection is over, our own multicasts come back from the access point
// and would look like a duplicate address.
bool wifi_net_is_own_echo(const struct netif* netif, const uint8_t* frame) {
    // Once the address is preferred, detection is over and nothing is filtered.
    if (ip6_addr_ispreferred(netif_ip6_addr_state(netif, 0)))
        return false;
    const uint8_t* destination = frame;
    const uint8_t* source = frame + kMacSize;
    // For example, a multicast solicitation we sent that comes back carries our MAC as its source
    // and is dropped. A frame addressed to our own MAC is kept.
    return std::memcmp(source, netif->hwaddr, kMacSize) == 0 &&
           std::memcmp(destination, netif->hwaddr, kMacSize) != 0;
}

void wifi_net_tcpip_input(const uint8_t* data, size_t len) {
    struct netif* netif = &wifi_net_instance()->netif;
    if (wifi_net_is_own_echo(netif, data)) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Dropping packet");
        return;
    }
    // If no pool buffer is free, the frame is dropped without a log.
    struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<uint16_t>(len), PBUF_POOL);
    if (p == nullptr)
        return;
    kiro_check(pbuf_take(p, data, static_cast<uint16_t>(len)) == ERR_OK);
    // On success lwIP owns the pbuf. On failure it is still ours and is freed here.
    if (netif->input(p, netif) != ERR_OK)
        pbuf_free(p);
}

}  // namespace

// --- Data path --------------------------------------------------------------------------------

void wifi_net_tcpip_init(Wifi* wifi, const uint8_t mac_addr[6]) {
    // A second call without a reset in between aborts.
    kiro_check(instance == nullptr);
    kiro_check(wifi != nullptr);
    instance = wifi;
    InterfaceAddition addition{wifi, {}};
    std::memcpy(addition.mac, mac_addr, kMacSize);
    // The call returns only after the IP thread has run the callback, so `addition` stays valid
    // for it.
    wifi_net_tcpip_callback(wifi_net_tcpip_add_interface, &addition);
}

bool wifi_net_tcpip_netif_up(Wifi* instance) {
    kiro_check(instance != nullptr);
    // A release left from an earlier bring-up must not pass for this one.
    kiro_semaphore_acquire(instance->ip6_addr_valid, 0);
    wifi_net_tcpip_callback(wifi_net_tcpip_bring_up, instance);
    wifi_net_set_status_callback(instance, wifi_net_tcpip_netif_status_callback);
    // Waits up to 5000 ms for the status callback's release. The callback is removed afterwards,
    // whatever the result, so later address changes no longer signal.
    const KiroStatus status = kiro_semaphore_acquire(instance->ip6_addr_valid, kDadTimeoutMs);
    wifi_net_set_status_callback(instance, nullptr);
    if (status == KiroStatusErrorTimeout) {
        kiro_log_print_format(KiroLogLevelError, kTag, "IPv6 DAD resolution failed in %d ms",
                              static_cast<int>(kDadTimeoutMs));
        return false;
    }
    // Any acquire result other than success or timeout aborts.
    kiro_check(status == KiroStatusOk);
    kiro_log_print_format(KiroLogLevelInfo, kTag, "IPv6 link-local addr: %s",
                          ip6addr_ntoa(netif_ip6_addr(&instance->netif, 0)));
    return true;
}

void wifi_net_tcpip_netif_down(Wifi* instance) {
    kiro_check(instance != nullptr);
    wifi_net_tcpip_callback(wifi_net_tcpip_take_down, instance);
}

void wifi_net_intercom_rx_callback(const uint8_t* data, size_t data_size, void* context) {
    (void)context;
    // One link frame holds at most 1019 bytes, so the length always fits.
    (void)sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, data,
                                      static_cast<uint16_t>(data_size));
}

// --- SDK hooks --------------------------------------------------------------------------------

sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface,
                                             sl_wifi_buffer_t* buffer) {
    (void)interface;
    // This call is made only for its check: a frame arriving before wifi_net_tcpip_init aborts.
    wifi_net_instance();
    uint16_t available = 0;
    const auto* start =
        static_cast<const uint8_t*>(sl_si91x_host_get_buffer_data(buffer, 0, &available));
    // A buffer shorter than the descriptor is ignored. This check also keeps `available -
    // kDescriptorSize` below from underflowing.
    if (start == nullptr || available < kDescriptorSize)
        return SL_STATUS_OK;
    sl_wifi_system_packet_t descriptor;
    std::memcpy(&descriptor, start, kDescriptorSize);
    // Short frames are read as 60 bytes. For example, a descriptor length of 42 becomes 60, so the
    // check below requires 60 bytes after the descriptor.
    const size_t length = std::max<size_t>(descriptor.length, kMinFrameSize);
    // A frame whose (padded) length exceeds the bytes after the descriptor is dropped, so the
    // reads below stay inside the buffer.
    if (length > available - kDescriptorSize) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Dropping frame of %u bytes in %u",
                              static_cast<unsigned>(length),
                              static_cast<unsigned>(available - kDescriptorSize));
        return SL_STATUS_OK;
    }
    const uint8_t* frame = start + kDescriptorSize;
    // Bytes 12 and 13, just after the two MAC addresses, hold the EtherType in big-endian order.
    const uint16_t ether_type =
        static_cast<uint16_t>(frame[kEtherTypeOffset] << 8 | frame[kEtherTypeOffset + 1]);
    if (ether_type == kEtherTypeIpv6) {
        wifi_net_tcpip_input(frame, length);
    } else {
        // All other traffic, IPv4 and ARP included, goes to the host unchanged.
        wifi_net_intercom_input(frame, length);
    }
    return SL_STATUS_OK;
}

sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const void* configuration,
                                    void* context, sl_net_event_handler_t event_handler) {
    (void)interface;
    (void)context;
    (void)event_handler;
    // The caller's context and event handler are dropped, and the SDK's default event handler is
    // used instead.
    return sl_wifi_init(static_cast<const sl_wifi_device_configuration_t*>(configuration), nullptr,
                        sl_wifi_default_event_handler);
}

sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t interface) {
    (void)interface;
    return sl_wifi_deinit();
}

sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    (void)interface;
    sl_net_wifi_client_profile_t profile{};
    sl_status_t status = sl_net_get_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, profile_id, &profile);
    if (status != SL_STATUS_OK)
        return status;
    // Waits up to 120000 ms for the association.
    status = sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &profile.config, kConnectTimeoutMs);
    if (status != SL_STATUS_OK)
        return status;
    // If the link connects but detection does not finish in time, a timeout is reported even
    // though the interface stays up.
    return wifi_net_tcpip_netif_up(wifi_net_instance()) ? SL_STATUS_OK : SL_STATUS_TIMEOUT;
}

sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface) {
    (void)interface;
    // The IP interface goes down before the radio disconnects.
    wifi_net_tcpip_netif_down(wifi_net_instance());
    return sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE);
}

// This firmware has no access-point mode.
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t interface, const void* configuration,
                                void* context, sl_net_event_handler_t event_handler) {
    (void)interface;
    (void)configuration;
    (void)context;
    (void)event_handler;
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t interface) {
    (void)interface;
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    (void)interface;
    (void)profile_id;
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_down(sl_net_interface_t interface) {
    (void)interface;
    return SL_STATUS_NOT_SUPPORTED;
}
