#pragma once
// The Wi-Fi data path: the local IPv6 interface on lwIP, the frame switch between it and the host
// (every non-IPv6 frame goes to the host unchanged on channel 2, and every channel-2 frame from the
// host goes to the radio unchanged), and the SDK's network-interface hooks for the Wi-Fi client
// (sl_net_wifi_client_*, sl_net_wifi_ap_*) and its data-frame receive hook
// (sl_si91x_host_process_data_frame), all declared in platform/.
#include <cstddef>
#include <cstdint>

#include "wifi/wifi_backend_i.h"

// Once, on "WifiSrv" after the NWP is up: keeps `wifi` for the SDK hooks and adds the interface
// (administratively down) with the station MAC `mac_addr` on the IP thread.
void wifi_net_tcpip_init(Wifi* wifi, const uint8_t mac_addr[6]);

// Brings the interface up and waits at most 5000 ms for a valid link-local address. False when
// duplicate address detection did not finish in time; the interface is then left up.
bool wifi_net_tcpip_netif_up(Wifi* instance);

// Takes the interface down (link, then administratively).
void wifi_net_tcpip_netif_down(Wifi* instance);

// Channel-2 receive callback (context: the Wifi object): the frame goes to the radio unchanged.
void wifi_net_intercom_rx_callback(const uint8_t* data, size_t data_size, void* context);
