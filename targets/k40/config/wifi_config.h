#pragma once
// The NWP's device configuration: how the network processor boots (Wi-Fi station with BLE
// coexistence, raw-frame mode, 2.4 GHz, world regulatory domain). The BLE side starts with it too.
#include "platform/sl_wifi.h"

extern const sl_wifi_device_configuration_t wifi_config_client;
