// The SDK's client-interface hooks that bring the NWP up and down, as every station firmware
// defines them: sl_net_init boots the NWP with the given configuration.
#include "platform/sl_net.h"
#include "platform/sl_wifi.h"

sl_status_t sl_net_wifi_client_init(sl_net_interface_t, const void* configuration, void*,
                                    sl_net_event_handler_t) {
    return sl_wifi_init(static_cast<const sl_wifi_device_configuration_t*>(configuration), nullptr,
                        sl_wifi_default_event_handler);
}
sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t) {
    return sl_wifi_deinit();
}
