// The SDK's network-interface hooks as a firmware without the network service defines them:
// the client interface boots the NWP; nothing else is offered.
#include "platform/sl_net.h"
#include "platform/sl_si91x_host.h"
#include "platform/sl_wifi.h"

sl_status_t sl_net_wifi_client_init(sl_net_interface_t, const void* configuration, void*,
                                    sl_net_event_handler_t) {
    return sl_wifi_init(static_cast<const sl_wifi_device_configuration_t*>(configuration), nullptr,
                        sl_wifi_default_event_handler);
}
sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t) {
    return sl_wifi_deinit();
}
sl_status_t sl_net_wifi_client_up(sl_net_interface_t, sl_net_profile_id_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_net_wifi_client_down(sl_net_interface_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t, sl_wifi_buffer_t*) {
    return SL_STATUS_OK;
}
