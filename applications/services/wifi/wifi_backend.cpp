/*
 * Runs the Wi-Fi backend on its own event loop. Host requests from the intercom, scan completions
 * and module-state reports from the driver arrive on other threads; each is turned into a
 * WifiEvent and queued, and the loop handles them one by one. Each handled request sends one
 * WifiResponse on the Wi-Fi channel, unless its handler returns SL_STATUS_IN_PROGRESS, as a
 * started scan does; its answer follows when the scan finishes. The backend state moves between
 * disconnected, connected and reconnecting, and each change is published through the record
 * "wifi". While associated, a periodic timer sends link reports.
 */
#include "wifi/wifi_backend.h"

#include <cstdlib>
#include <cstring>

#include "config/wifi_config.h"
#include "kiro/core/check.h"
#include "kiro/core/kernel.h"
#include "kiro/core/log.h"
#include "kiro/core/record.h"
#include "network/wifi_backend_net.h"
#include "platform/sl_net.h"
#include "platform/sl_wifi.h"
#include "wifi/wifi_backend_codec.h"
#include "wifi/wifi_backend_i.h"

namespace {

constexpr const char* kTag = "Wifi";
constexpr const char* kRecordName = "wifi";
// Three events wait at most. Beyond that, the driver or intercom thread that queues an event
// blocks until the loop takes one.
constexpr uint32_t kEventQueueDepth = 3;
// Link reports go out every 15 s while associated.
constexpr uint32_t kInfoPeriodMs = 15000;
// sl_net_up is tried up to 3 times with 250 ms after each failure, all inside the event loop.
// Three failures add 750 ms of pauses, and other events wait meanwhile.
constexpr uint32_t kConnectAttempts = 3;
constexpr uint32_t kConnectRetryPauseMs = 250;
// A module-state report is split into a class, taken from the high nibble of the state code, and a
// reason, taken from the low seven bits of the reason code. For example, state 0x8A gives class
// 0x80 (associated), and reason 0x83 gives reason 3.
constexpr uint8_t kStateClassMask = 0xF0;
constexpr uint8_t kReasonMask = 0x7F;
constexpr uint8_t kStateClassAssociated = 0x80;
constexpr uint8_t kStateClassNotAssociated = 0x90;

enum : uint8_t {
    kReasonBeaconLoss = 1,
    kReasonAuthenticationFailed = 2,
    kReasonAccessPointNotFound = 3,
    kReasonDeauthenticatedOnRequest = 6,
    kReasonCredentialsChanged = 8,
    kReasonNoResponse = 16,
};

const sl_wifi_advanced_client_configuration_t kAdvancedClientConfiguration = {
    .max_retry_attempts = 0xFFFFFFFF,
    .scan_interval = 5,
    .beacon_missed_count = 40,
    .first_time_retry_enable = 0,
};

// Widens a status to unsigned long to match %lX in the log formats.
unsigned long hex(sl_status_t status) {
    return static_cast<unsigned long>(status);
}

// --- State and responses ----------------------------------------------------------------------

void wifi_set_state(Wifi* wifi, WifiBackendState state) {
    // Publishes only on an actual change, so two publications in a row never carry the same state.
    if (wifi->state == state)
        return;
    wifi->state = state;
    kiro_pubsub_publish(wifi->event_pubsub, &wifi->state);
}

void wifi_send_response(Wifi* wifi, const WifiResponse& response) {
    // Waits without limit for the link and always sends the full WifiResponse.
    intercom_tx(wifi->intercom, IntercomChannelWifi, &response, sizeof response, KiroWaitForever);
}

// Builds a link report. The state is always included. BSSID, channel and RSSI are added only when
// connected and only when both driver queries succeed. It runs from the periodic timer and when
// pended after an association change.
void wifi_backend_info_callback(void* context) {
    Wifi* wifi = static_cast<Wifi*>(context);
    WifiResponse response{};
    response.type = WifiRequestTypeBackendInfo;
    response.info.state = wifi->state;
    // When not connected, no driver query is made and the status stays at its zero value.
    if (wifi->state == WifiBackendStateConnected) {
        sl_si91x_rsp_wireless_info_t info{};
        int32_t rssi = 0;
        sl_status_t status = sl_wifi_get_wireless_info(&info);
        if (status != SL_STATUS_OK) {
            kiro_log_print_format(KiroLogLevelError, kTag, "Failed to get wireless info: %lX",
                                  hex(status));
        } else {
            status = sl_wifi_get_signal_strength(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &rssi);
            if (status != SL_STATUS_OK) {
                kiro_log_print_format(KiroLogLevelError, kTag, "Failed to get RSSI: %lX",
                                      hex(status));
            } else {
                std::memcpy(response.info.bssid, info.bssid, sizeof response.info.bssid);
                response.info.channel = info.channel_number;
                response.info.rssi = rssi;
            }
        }
        // status holds the first failing query's result, or the OK of the RSSI read.
        response.status = wifi_decode_sl_status(status);
    }
    wifi_send_response(wifi, response);
}

// --- Request handlers -------------------------------------------------------------------------

typedef sl_status_t (*WifiRequestHandler)(Wifi* wifi, const WifiRequest& request,
                                          WifiResponse* response);

sl_status_t wifi_handle_init(Wifi* wifi, const WifiRequest& request, WifiResponse* response) {
    (void)wifi;
    (void)request;
    kiro_log_print_format(KiroLogLevelDebug, kTag, "Init");
    sl_mac_address_t mac{};
    // The client interface's MAC goes into hw_address. On failure, hw_address stays zero and the
    // failing status is answered.
    const sl_status_t status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac);
    if (status != SL_STATUS_OK) {
        kiro_log_print_format(KiroLogLevelError, kTag, "Failed to get MAC address: %lX",
                              hex(status));
        return status;
    }
    std::memcpy(response->hw_address, mac.octet, sizeof response->hw_address);
    return status;
}

sl_status_t wifi_handle_scan(Wifi* wifi, const WifiRequest& request, WifiResponse* response) {
    (void)request;
    (void)response;
    kiro_log_print_format(KiroLogLevelDebug, kTag, "Scan");
    sl_wifi_scan_configuration_t configuration = default_wifi_scan_configuration;
    configuration.type = SL_WIFI_SCAN_TYPE_EXTENDED;
    const sl_status_t status =
        sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration);
    // SL_STATUS_IN_PROGRESS means the scan started. Nothing is sent now; the scan callback later
    // queues ScanFinished, and scan_in_progress lets its handler accept that event.
    if (status == SL_STATUS_IN_PROGRESS) {
        wifi->scan_in_progress = true;
        return status;
    }
    kiro_log_print_format(KiroLogLevelError, kTag, "Failed to initiate scan: %lX", hex(status));
    return status;
}

sl_status_t wifi_handle_connect(Wifi* wifi, const WifiRequest& request, WifiResponse* response) {
    (void)response;
    kiro_log_print_format(KiroLogLevelDebug, kTag, "Connect");
    const WifiCredentials& credentials = request.connect.credentials;
    sl_net_wifi_client_profile_t profile{};
    // An unknown security mode is answered with SL_STATUS_INVALID_PARAMETER before the driver is
    // touched.
    if (!wifi_build_client_profile(credentials, &profile)) {
        kiro_log_print_format(KiroLogLevelError, kTag, "Unknown security mode: %u",
                              static_cast<unsigned>(credentials.security_mode));
        return SL_STATUS_INVALID_PARAMETER;
    }
    sl_status_t status =
        sl_net_set_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0, &profile);
    if (status != SL_STATUS_OK) {
        kiro_log_print_format(KiroLogLevelError, kTag, "Failed to set Wifi profile: %lX",
                              hex(status));
        return status;
    }
    // Open networks have no passphrase, so only secured ones store one under the default client
    // credential id.
    if (credentials.security_mode != WifiSecurityModeOpen) {
        status = sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK,
                                       credentials.passphrase, wifi_passphrase_length(credentials));
        if (status != SL_STATUS_OK) {
            kiro_log_print_format(KiroLogLevelError, kTag, "Failed to set Wifi passphrase: %lX",
                                  hex(status));
            return status;
        }
    }
    // If all three tries fail, the state is left unchanged and the last status is returned.
    for (uint32_t attempt = 0; attempt < kConnectAttempts; ++attempt) {
        status = sl_net_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0);
        if (status == SL_STATUS_OK) {
            wifi_set_state(wifi, WifiBackendStateConnected);
            return status;
        }
        kiro_delay_ms(kConnectRetryPauseMs);
    }
    kiro_log_print_format(KiroLogLevelError, kTag, "Failed to bring Wifi interface UP: %lX",
                          hex(status));
    return status;
}

sl_status_t wifi_handle_disconnect(Wifi* wifi, const WifiRequest& request, WifiResponse* response) {
    (void)request;
    (void)response;
    kiro_log_print_format(KiroLogLevelDebug, kTag, "Disconnect");
    const sl_status_t status = sl_net_down(SL_NET_WIFI_CLIENT_1_INTERFACE);
    // Only a successful bring-down moves the state to disconnected. On failure, the state stays as
    // it was.
    if (status == SL_STATUS_OK) {
        wifi_set_state(wifi, WifiBackendStateDisconnected);
    } else {
        kiro_log_print_format(KiroLogLevelError, kTag, "Failed to bring Wifi interface DOWN: %lX",
                              hex(status));
    }
    return status;
}

// Indexed by WifiRequestType; link reports are only sent, never asked for.
constexpr WifiRequestHandler wifi_request_handlers[WifiRequestTypeMax] = {
    wifi_handle_init, wifi_handle_scan, wifi_handle_connect, wifi_handle_disconnect, nullptr,
};

// --- Events -----------------------------------------------------------------------------------

void wifi_request_received_event_handler(Wifi* wifi, const WifiRequest& request) {
    // Only types accepted by wifi_request_is_handled reach the handler table; others are logged
    // and get no answer.
    if (!wifi_request_is_handled(request.type)) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Dropped request of type %u",
                              static_cast<unsigned>(request.type));
        return;
    }
    WifiResponse response{};
    const sl_status_t result = wifi_request_handlers[request.type](wifi, request, &response);
    // A started scan is answered later by wifi_scan_finished_event_handler, so nothing is sent
    // here.
    if (result == SL_STATUS_IN_PROGRESS)
        return;
    // The response echoes the request type and carries the driver status mapped to a WifiStatus.
    response.type = request.type;
    response.status = wifi_decode_sl_status(result);
    wifi_send_response(wifi, response);
}

void wifi_copy_scan_results(WifiResponse* response) {
    // The driver writes into a zeroed heap array of kWifiScanResultsMax entries; the same number
    // is the array length it is given.
    auto* results = static_cast<sl_wifi_extended_scan_result_t*>(
        std::calloc(kWifiScanResultsMax, sizeof(sl_wifi_extended_scan_result_t)));
    uint16_t count = 0;
    sl_wifi_extended_scan_result_parameters_t parameters{};
    parameters.scan_results = results;
    parameters.array_length = kWifiScanResultsMax;
    parameters.result_count = &count;
    const sl_status_t status =
        sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &parameters);
    response->status = wifi_decode_sl_status(status);
    // On failure no entries are copied. A reported count above kWifiScanResultsMax is cut down to
    // it, so the loop stays inside the results array.
    if (status != SL_STATUS_OK) {
        count = 0;
    } else if (count > kWifiScanResultsMax) {
        count = kWifiScanResultsMax;
    }
    for (uint16_t i = 0; i < count; ++i) {
        WifiScanResult& entry = response->scan.data[i];
        const sl_wifi_extended_scan_result_t& found = results[i];
        // The SSID field is cleared, then filled up to the first zero byte or the field size,
        // whichever comes first. A name without a terminator is therefore still bounded.
        std::memset(entry.ssid, 0, sizeof entry.ssid);
        std::memcpy(entry.ssid, found.ssid,
                    strnlen(reinterpret_cast<const char*>(found.ssid), sizeof found.ssid));
        entry.security_mode = wifi_decode_security_mode(found.security_mode);
        entry.rssi = found.rssi;
    }
    response->scan.count = static_cast<uint8_t>(count);
    // The driver's stored results are flushed after every read, successful or not.
    sli_wifi_flush_scan_results_database();
    std::free(results);
}

void wifi_scan_finished_event_handler(Wifi* wifi, sl_status_t status) {
    // A ScanFinished event with no scan started by wifi_handle_scan is logged and dropped. The
    // flag is cleared before answering.
    if (!wifi->scan_in_progress) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "BUG: Unexpected scan response from NWP");
        return;
    }
    wifi->scan_in_progress = false;
    WifiResponse response{};
    response.type = WifiRequestTypeScan;
    response.status = wifi_decode_sl_status(status);
    // Results are read only after a successful scan. A failed scan is answered with its status and
    // a zero count, since the response starts zeroed.
    if (response.status != WifiStatusOk) {
        kiro_log_print_format(KiroLogLevelError, kTag, "Scan finished with error: 0x%lX",
                              hex(status));
    } else {
        wifi_copy_scan_results(&response);
    }
    wifi_send_response(wifi, response);
}

// An association while reconnecting ends the reconnect. The TCP/IP interface is brought up again,
// and the state becomes connected, or disconnected if that step fails.
void wifi_handle_associated(Wifi* wifi) {
    switch (wifi->state) {
        case WifiBackendStateReconnecting:
            wifi_set_state(wifi, wifi_net_tcpip_netif_up(wifi) ? WifiBackendStateConnected
                                                               : WifiBackendStateDisconnected);
            break;
        case WifiBackendStateDisconnected:
            kiro_log_print_format(KiroLogLevelWarn, kTag, "Association while disconnected");
            break;
        default:
            break;
    }
    // Every association restarts the 15 s report timer and pends one report at once on the loop.
    kiro_event_loop_timer_start(wifi->info_timer, kInfoPeriodMs);
    kiro_event_loop_pend_callback(wifi->event_loop, wifi_backend_info_callback, wifi);
}

void wifi_handle_not_associated(Wifi* wifi, uint8_t reason) {
    // Beacon loss or no response while connected moves the state to reconnecting and takes the
    // TCP/IP interface down. In other states, it is only logged.
    switch (reason) {
        case kReasonBeaconLoss:
        case kReasonNoResponse:
            if (wifi->state == WifiBackendStateConnected) {
                wifi_set_state(wifi, WifiBackendStateReconnecting);
                wifi_net_tcpip_netif_down(wifi);
            }
            kiro_log_print_format(KiroLogLevelDebug, kTag, "No response from AP, current state: %d",
                                  static_cast<int>(wifi->state));
            break;
        // An authentication failure or credential change during a reconnect ends it as
        // disconnected. In any other state it is only traced.
        case kReasonAuthenticationFailed:
        case kReasonCredentialsChanged:
            if (wifi->state == WifiBackendStateReconnecting) {
                kiro_log_print_format(KiroLogLevelWarn, kTag,
                                      "AP credentials were changed, disconnecting");
                wifi_set_state(wifi, WifiBackendStateDisconnected);
            } else {
                kiro_log_print_format(KiroLogLevelTrace, kTag, "Authentication error");
            }
            break;
        case kReasonAccessPointNotFound:
            if (wifi->state == WifiBackendStateReconnecting)
                wifi_set_state(wifi, WifiBackendStateDisconnected);
            kiro_log_print_format(KiroLogLevelDebug, kTag, "AP not found, current state: %d",
                                  static_cast<int>(wifi->state));
            break;
        case kReasonDeauthenticatedOnRequest:
            if (wifi->state != WifiBackendStateDisconnected)
                kiro_log_print_format(KiroLogLevelWarn, kTag,
                                      "Deassociation by user request while disconnected");
            break;
        default:
            kiro_log_print_format(KiroLogLevelError, kTag,
                                  "BUG: Unhandled reason code 0x%hhX, please report", reason);
            break;
    }
    // Every not-associated report stops the periodic reports and pends one report, so the host
    // sees the new state.
    kiro_event_loop_timer_stop(wifi->info_timer);
    kiro_event_loop_pend_callback(wifi->event_loop, wifi_backend_info_callback, wifi);
}

void wifi_module_stats_event_handler(Wifi* wifi, const WifiModuleStatsEvent& event) {
    const uint8_t state_class = event.state_code & kStateClassMask;
    const uint8_t reason = event.reason_code & kReasonMask;
    if (state_class == kStateClassAssociated) {
        wifi_handle_associated(wifi);
    } else if (state_class == kStateClassNotAssociated) {
        wifi_handle_not_associated(wifi, reason);
    } else {
        kiro_log_print_format(KiroLogLevelTrace, kTag, "Module state: 0x%hhX, reason: 0x%hhX",
                              state_class, reason);
    }
}

void wifi_event_queue_callback(KiroEventLoopObject* object, void* context) {
    (void)object;
    Wifi* wifi = static_cast<Wifi*>(context);
    WifiEvent event;
    // Drains every queued event in one callback, in arrival order. An unknown event type stops the
    // device.
    while (kiro_message_queue_get(wifi->event_queue, &event, 0) == KiroStatusOk) {
        switch (event.type) {
            case WifiEventTypeRequestReceived:
                wifi_request_received_event_handler(wifi, event.request_received.request);
                break;
            case WifiEventTypeScanFinished:
                wifi_scan_finished_event_handler(wifi, event.scan_finished.status);
                break;
            case WifiEventTypeModuleStats:
                wifi_module_stats_event_handler(wifi, event.module_stats);
                break;
            default:
                kiro_crash("Unknown Wi-Fi event");
        }
    }
}

void wifi_queue_event(Wifi* wifi, const WifiEvent& event) {
    // Waits without limit when all three places are full, so the calling thread stalls until the
    // loop catches up.
    kiro_check(kiro_message_queue_put(wifi->event_queue, &event, KiroWaitForever) == KiroStatusOk);
}

// --- Callbacks from other threads: they only queue --------------------------------------------

void wifi_intercom_rx_callback(const uint8_t* data, size_t size, void* context) {
    WifiEvent event{};
    event.type = WifiEventTypeRequestReceived;
    // A payload refused by wifi_request_from_payload is logged and never queued.
    if (!wifi_request_from_payload(data, size, &event.request_received.request)) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Dropped request of %u bytes",
                              static_cast<unsigned>(size));
        return;
    }
    wifi_queue_event(static_cast<Wifi*>(context), event);
}

bool wifi_is_failure(sl_wifi_event_t event) {
    return event >= SL_WIFI_EVENT_FAIL_INDICATION;
}

sl_status_t wifi_scan_callback(sl_wifi_event_t event, void* result, uint32_t length,
                               void* context) {
    const bool failed = wifi_is_failure(event);
    // The fail indication is masked off before comparing, so both a successful and a failed
    // scan-result event queue ScanFinished. Other events only return 1 on failure and 0 otherwise.
    if ((event & ~SL_WIFI_EVENT_FAIL_INDICATION) != SL_WIFI_SCAN_RESULT_EVENT)
        return failed ? 1 : 0;
    WifiEvent queued{};
    queued.type = WifiEventTypeScanFinished;
    queued.scan_finished.status = SL_STATUS_OK;
    if (failed) {
        // The failure's status leads the event data; without it the scan failed all the same.
        queued.scan_finished.status = SL_STATUS_FAIL;
        if (result != nullptr && length >= sizeof(sl_status_t))
            std::memcpy(&queued.scan_finished.status, result, sizeof(sl_status_t));
    }
    wifi_queue_event(static_cast<Wifi*>(context), queued);
    return failed ? 1 : 0;
}

sl_status_t wifi_stats_callback(sl_wifi_event_t event, void* data, uint32_t length, void* context) {
    if (wifi_is_failure(event))
        return 1;
    // Only a module-state event carrying enough data is used. It is copied into a local before its
    // fields are read.
    if (event != SL_WIFI_STATS_MODULE_STATE_EVENT || data == nullptr ||
        length < sizeof(sl_wifi_module_state_stats_response_t))
        return 0;
    sl_wifi_module_state_stats_response_t stats;
    std::memcpy(&stats, data, sizeof stats);
    WifiEvent queued{};
    queued.type = WifiEventTypeModuleStats;
    queued.module_stats.state_code = stats.state_code;
    queued.module_stats.reason_code = stats.reason_code;
    wifi_queue_event(static_cast<Wifi*>(context), queued);
    return 0;
}

// --- Start ------------------------------------------------------------------------------------

sl_status_t wifi_init_driver(Wifi* wifi) {
    // Each step runs only after the previous one returned OK, and the first failing status is
    // returned. TCP/IP is set up last, with the client MAC.
    sl_status_t status =
        sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &wifi_config_client, nullptr, nullptr);
    if (status != SL_STATUS_OK)
        return status;
    status = sl_wifi_set_advanced_client_configuration(SL_WIFI_CLIENT_2_4GHZ_INTERFACE,
                                                       &kAdvancedClientConfiguration);
    if (status != SL_STATUS_OK)
        return status;
    status = sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, wifi_scan_callback, wifi);
    if (status != SL_STATUS_OK)
        return status;
    status = sl_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, wifi_stats_callback, wifi);
    if (status != SL_STATUS_OK)
        return status;
    sl_mac_address_t mac{};
    status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &mac);
    if (status != SL_STATUS_OK)
        return status;
    wifi_net_tcpip_init(wifi, mac.octet);
    return SL_STATUS_OK;
}

}  // namespace

Wifi* wifi_alloc() {
    Wifi* wifi = new Wifi();
    wifi->state = WifiBackendStateDisconnected;
    wifi->event_loop = kiro_event_loop_alloc();
    wifi->event_queue = kiro_message_queue_alloc(kEventQueueDepth, sizeof(WifiEvent));
    wifi->event_pubsub = kiro_pubsub_alloc();
    wifi->info_timer = kiro_event_loop_timer_alloc(wifi->event_loop, wifi_backend_info_callback,
                                                   KiroEventLoopTimerTypePeriodic, wifi);
    wifi->intercom = static_cast<Intercom*>(kiro_record_open("intercom"));
    wifi->tcpip_lock = kiro_semaphore_alloc(1, 0);
    wifi->ip6_addr_valid = kiro_semaphore_alloc(1, 0);

    kiro_record_open("network");

    // The queue is subscribed and both channels are registered before the driver starts, so early
    // driver and host events already find the queue. They wait there until the loop runs.
    kiro_event_loop_subscribe_message_queue(wifi->event_loop, wifi->event_queue,
                                            KiroEventLoopEventIn, wifi_event_queue_callback, wifi);
    intercom_set_rx_callback(wifi->intercom, IntercomChannelWifi, wifi_intercom_rx_callback, wifi);
    intercom_set_rx_callback(wifi->intercom, IntercomChannelWifiData, wifi_net_intercom_rx_callback,
                             wifi);

    const sl_status_t status = wifi_init_driver(wifi);
    // A failed driver start is only logged. The record is still published, and requests still
    // reach their handlers.
    if (status != SL_STATUS_OK)
        kiro_log_print_format(KiroLogLevelError, kTag, "Failed to initialise Wifi: %lX",
                              hex(status));
    kiro_record_create(kRecordName, wifi->event_pubsub);
    return wifi;
}

int32_t wifi_srv(void* context) {
    (void)context;
    Wifi* wifi = wifi_alloc();
    // The event loop is not expected to return. If it does, the device crashes.
    kiro_event_loop_run(wifi->event_loop);
    kiro_crash("Wifi event loop returned");
}
