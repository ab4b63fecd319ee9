// The SDK's access-point interface hooks of a firmware that is only ever a station.
#include "platform/sl_net.h"

sl_status_t sl_net_wifi_ap_init(sl_net_interface_t, const void*, void*, sl_net_event_handler_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t, sl_net_profile_id_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
