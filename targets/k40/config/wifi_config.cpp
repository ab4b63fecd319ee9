/*
 * Defines the network processor's boot configuration declared in the header: 2.4 GHz band, world
 * regulatory domain, no MAC address override (null), and the boot option, coexistence mode,
 * feature bitmaps and pool setting passed to the driver as they stand.
 */
#include "config/wifi_config.h"

const sl_wifi_device_configuration_t wifi_config_client = {
    .boot_option = 0x31,
    .mac_address = nullptr,
    .band = SL_WIFI_BAND_MODE_2_4GHZ,
    .region_code = SL_WIFI_REGION_WORLD_DOMAIN,
    .boot_config =
        {
            .oper_mode = 0,
            .coex_mode = 13,
            .feature_bit_map = 0x37,
            .tcp_ip_feature_bit_map = 0x80000001,
            .custom_feature_bit_map = 0x81000400,
            .ext_custom_feature_bit_map = 0xA0402000,
            .bt_feature_bit_map = 0xC0000000,
            .ext_tcp_ip_feature_bit_map = 0x80000000,
            .ble_feature_bit_map = 0xE81E1A50,
            .ble_ext_feature_bit_map = 0x4A02,
            .config_feature_bit_map = 1,
        },
    .ta_pool = {1, 1, 1},
    .efuse_data_type = 0,
    .nwp_fw_image_number = 0,
};
