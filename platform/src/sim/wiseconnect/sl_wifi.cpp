// Wi-Fi station, scan, raw frames and information: each call is one NWP command, except the
// stored scan results (kept on the application core side) and raw frames (queued, not waited).
#include "platform/sl_wifi.h"

#include <cstring>

#include "register_access.h"
#include "sdk.h"

namespace {

using simnwp::Command;
using simnwp::CommandKind;
using simnwp::Response;

// True only when the client bit is set and the 5 GHz bit is clear, so an interface with both bits
// set fails every caller's check with SL_STATUS_NOT_SUPPORTED.
bool is_client(sl_wifi_interface_t interface) {
    return (interface & SL_WIFI_CLIENT_INTERFACE) != 0 && (interface & SL_WIFI_5GHZ_INTERFACE) == 0;
}

// Sends a Command that carries only its kind, with every other field left default-constructed;
// used for requests that need no arguments.
sl_status_t run(CommandKind kind, Response* response) {
    Command command;
    command.kind = kind;
    return wiseconnect::sdk_command(command, response);
}

}  // namespace

// Positional aggregate initialisation: each value lands in the struct member at the same position,
// so the order must follow the declaration of sl_wifi_scan_configuration_t.
const sl_wifi_scan_configuration_t default_wifi_scan_configuration = {
    SL_WIFI_SCAN_TYPE_ACTIVE,
    0,
    0,
    0xFFFF,
    {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
     0xFFFFFFFF},
    0,
};

sl_status_t sl_wifi_set_advanced_client_configuration(
    sl_wifi_interface_t interface, const sl_wifi_advanced_client_configuration_t* configuration) {
    // Null is checked before the interface, so a null configuration on a 5 GHz interface reports
    // SL_STATUS_NULL_POINTER rather than SL_STATUS_NOT_SUPPORTED.
    if (configuration == nullptr)
        return SL_STATUS_NULL_POINTER;
    if (!is_client(interface))
        return SL_STATUS_NOT_SUPPORTED;
    Command command;
    command.kind = CommandKind::ClientConfiguration;
    command.client = *configuration;
    Response response;
    return wiseconnect::sdk_command(command, &response);
}

sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* optional_ssid,
                               const sl_wifi_scan_configuration_t* configuration) {
    if (configuration == nullptr)
        return SL_STATUS_NULL_POINTER;
    if (!is_client(interface))
        return SL_STATUS_NOT_SUPPORTED;
    Command command;
    command.kind = CommandKind::Scan;
    if (optional_ssid != nullptr) {
        // A length equal to the size of the value array is accepted; only a larger one is
        // rejected. Without an SSID, command.ssid keeps its default.
        if (optional_ssid->length > sizeof optional_ssid->value)
            return SL_STATUS_INVALID_PARAMETER;
        command.ssid = *optional_ssid;
    }
    Response response;
    // The response is discarded and only the status is returned; results are read afterwards with
    // sl_wifi_get_stored_scan_results.
    return wiseconnect::sdk_command(command, &response);
}

sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_result_parameters_t* parameters) {
    if (parameters == nullptr || parameters->scan_results == nullptr ||
        parameters->result_count == nullptr) {
        return SL_STATUS_NULL_POINTER;
    }
    if (!is_client(interface))
        return SL_STATUS_NOT_SUPPORTED;
    // No command is sent here, so the started check that sdk_command would otherwise apply is made
    // directly; the copied count is narrowed to uint16_t for result_count.
    if (!wiseconnect::sdk_started())
        return SL_STATUS_NOT_INITIALIZED;
    *parameters->result_count = static_cast<uint16_t>(simnwp::nwp_scan_results_copy(*parameters));
    return SL_STATUS_OK;
}

void sli_wifi_flush_scan_results_database(void) {
    simnwp::nwp_scan_results_flush();
}

// The unnamed uint32_t argument is not used.
sl_status_t sl_wifi_connect(sl_wifi_interface_t interface,
                            const sl_wifi_client_configuration_t* configuration, uint32_t) {
    if (configuration == nullptr)
        return SL_STATUS_NULL_POINTER;
    if (!is_client(interface))
        return SL_STATUS_NOT_SUPPORTED;
    // The security check relies on the enum's order: any value numerically above
    // SL_WIFI_WPA3_TRANSITION_ENTERPRISE is refused before any command is built.
    if (configuration->ssid.length > sizeof configuration->ssid.value ||
        configuration->security > SL_WIFI_WPA3_TRANSITION_ENTERPRISE) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    Command command;
    command.kind = CommandKind::Connect;
    command.ssid = configuration->ssid;
    command.security = configuration->security;
    // Open networks skip the credential lookup; for every other mode credential_id must resolve
    // into the passphrase buffer, or no command is sent.
    if (configuration->security != SL_WIFI_OPEN &&
        !wiseconnect::sdk_credential(configuration->credential_id, command.passphrase,
                                     &command.passphrase_length)) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    Response response;
    const sl_status_t status = wiseconnect::sdk_command(command, &response);
    // The passphrase copy is wiped from the local command once the command returns, whatever its
    // status.
    std::memset(command.passphrase, 0, sizeof command.passphrase);
    return status;
}

sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface) {
    if (!is_client(interface))
        return SL_STATUS_NOT_SUPPORTED;
    Response response;
    return run(CommandKind::Disconnect, &response);
}

sl_status_t sl_wifi_get_wireless_info(sl_si91x_rsp_wireless_info_t* info) {
    if (info == nullptr)
        return SL_STATUS_NULL_POINTER;
    Response response;
    const sl_status_t status = run(CommandKind::WirelessInfo, &response);
    // The caller's struct is written only on success; on failure it is left untouched. The same
    // pattern applies to the getters below.
    if (status == SL_STATUS_OK)
        *info = response.info;
    return status;
}

sl_status_t sl_wifi_get_signal_strength(sl_wifi_interface_t interface, int32_t* rssi) {
    if (rssi == nullptr)
        return SL_STATUS_NULL_POINTER;
    if (!is_client(interface))
        return SL_STATUS_NOT_SUPPORTED;
    Response response;
    const sl_status_t status = run(CommandKind::SignalStrength, &response);
    if (status == SL_STATUS_OK)
        *rssi = response.rssi;
    return status;
}

sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac) {
    if (mac == nullptr)
        return SL_STATUS_NULL_POINTER;
    if (!is_client(interface))
        return SL_STATUS_NOT_SUPPORTED;
    Response response;
    const sl_status_t status = run(CommandKind::MacAddress, &response);
    if (status == SL_STATUS_OK)
        *mac = response.mac;
    return status;
}

sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version) {
    if (version == nullptr)
        return SL_STATUS_NULL_POINTER;
    Response response;
    const sl_status_t status = run(CommandKind::FirmwareVersion, &response);
    if (status == SL_STATUS_OK)
        *version = response.version;
    return status;
}

// Raw frames are queued with nwp_frame_send and its status returned; data_length is not checked
// here, and register_write is called before the frame is handed over.
sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data,
                                        uint16_t data_length) {
    if (data == nullptr)
        return SL_STATUS_NULL_POINTER;
    if (!is_client(interface))
        return SL_STATUS_NOT_SUPPORTED;
    if (!wiseconnect::sdk_started())
        return SL_STATUS_NOT_INITIALIZED;
    platform::register_write();
    return simnwp::nwp_frame_send(data, data_length);
}

// The status is returned as int32_t. On success, six octets of response.mac are copied, so resp
// must hold at least six bytes.
int32_t rsi_bt_get_local_device_address(uint8_t* resp) {
    if (resp == nullptr)
        return static_cast<int32_t>(SL_STATUS_NULL_POINTER);
    Response response;
    const sl_status_t status = run(CommandKind::BleAddress, &response);
    if (status == SL_STATUS_OK)
        std::memcpy(resp, response.mac.octet, 6);
    return static_cast<int32_t>(status);
}
