// The rest of the SDK's interface hooks as a firmware without the network service defines them:
// the client interface is never brought up and received frames are dropped.
#include "platform/sl_net.h"
#include "platform/sl_si91x_host.h"

sl_status_t sl_net_wifi_client_up(sl_net_interface_t, sl_net_profile_id_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_net_wifi_client_down(sl_net_interface_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t, sl_wifi_buffer_t*) {
    return SL_STATUS_OK;
}
