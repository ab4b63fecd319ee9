#pragma once
// The Wi-Fi service ("WifiSrv"): makes the network processor a Wi-Fi station for the host. The
// host sends fixed-size requests on intercom channel 1 (initialise, scan, connect, disconnect);
// each is answered with one fixed-size response on the same channel. Scan results follow when the
// NWP has finished a scan, and link reports (state, BSSID, RSSI, channel) come unasked. Every
// change of the link state is published on the hub kept in the record "wifi".
#include <cstddef>
#include <cstdint>

typedef enum : uint8_t {
    WifiRequestTypeInit = 0,
    WifiRequestTypeScan = 1,
    WifiRequestTypeConnect = 2,
    WifiRequestTypeDisconnect = 3,
    WifiRequestTypeBackendInfo = 4,
    WifiRequestTypeMax = 5,
} WifiRequestType;

typedef enum : uint8_t {
    WifiBackendStateDisconnected = 0,
    WifiBackendStateConnected = 1,
    WifiBackendStateReconnecting = 2,
    WifiBackendStateMax = 3,
} WifiBackendState;

typedef enum : uint8_t {
    WifiStatusOk = 0,
    WifiStatusError = 1,
    WifiStatusTimeout = 2,
    WifiStatusAlreadyConnected = 3,
    WifiStatusAlreadyDisconnected = 4,
    WifiStatusScanNotPossible = 5,
    WifiStatusAccessPointNotFound = 6,
    WifiStatusAuthenticationFailed = 7,
    WifiStatusMax = 8,
} WifiStatus;

typedef enum : uint8_t {
    WifiSecurityModeOpen = 0,
    WifiSecurityModeWpa = 1,
    WifiSecurityModeWpa2 = 2,
    WifiSecurityModeWep = 3,
    WifiSecurityModeWpaWpa2Mixed = 4,
    WifiSecurityModeWpa3 = 5,
    WifiSecurityModeWpa3Transition = 6,
    WifiSecurityModeUnsupported = 7,
    WifiSecurityModeMax = 8,
} WifiSecurityMode;

// --- Channel 1, host to device: exactly 100 bytes ---------------------------------------------
constexpr size_t kWifiSsidFieldSize = 34;
constexpr size_t kWifiPassphraseFieldSize = 64;

typedef struct __attribute__((packed)) {
    char ssid[kWifiSsidFieldSize];              // NUL-terminated
    char passphrase[kWifiPassphraseFieldSize];  // NUL-terminated
    uint8_t security_mode;                      // WifiSecurityMode
} WifiCredentials;

typedef struct __attribute__((packed)) {
    WifiCredentials credentials;
} WifiConnectRequest;

typedef struct __attribute__((packed)) {
    uint8_t type;  // WifiRequestType
    union __attribute__((packed)) {
        WifiConnectRequest connect;
        uint8_t raw[99];
    };
} WifiRequest;

static_assert(sizeof(WifiCredentials) == 99);
static_assert(offsetof(WifiRequest, connect.credentials.passphrase) == 35);
static_assert(offsetof(WifiRequest, connect.credentials.security_mode) == 99);
static_assert(sizeof(WifiRequest) == 100);

// --- Channel 1, device to host: always 1016 bytes ---------------------------------------------
constexpr size_t kWifiScanResultsMax = 28;

typedef struct __attribute__((packed)) {
    char ssid[kWifiSsidFieldSize];
    uint8_t security_mode;  // WifiSecurityMode
    uint8_t rssi;           // magnitude in dBm, as the NWP reports it
} WifiScanResult;

typedef struct __attribute__((packed)) {
    WifiScanResult data[kWifiScanResultsMax];
    uint8_t count;  // entries used
} WifiScanResults;

typedef struct __attribute__((packed)) {
    uint8_t state;  // WifiBackendState
    uint8_t bssid[6];
    uint8_t reserved;
    int32_t rssi;  // dBm
    uint16_t channel;
} WifiBackendInfo;

typedef struct __attribute__((packed)) {
    uint8_t type;    // the request type answered; Scan for scan results, BackendInfo for reports
    uint8_t status;  // WifiStatus
    uint8_t reserved[2];
    union __attribute__((packed)) {
        uint8_t hw_address[6];  // Init
        WifiScanResults scan;
        WifiBackendInfo info;
        uint8_t raw[1012];
    };
} WifiResponse;

static_assert(sizeof(WifiScanResult) == 36);
static_assert(offsetof(WifiResponse, scan.count) == 1012);
static_assert(offsetof(WifiResponse, info.rssi) == 12);
static_assert(offsetof(WifiResponse, info.channel) == 16);
static_assert(sizeof(WifiResponse) == 1016);

typedef struct Wifi Wifi;

// Service entry ("WifiSrv"): wifi_alloc, then the service's event loop for ever.
int32_t wifi_srv(void* context);

// Builds the service, boots the NWP and creates the record "wifi" (also when the NWP failed to
// start). Waits for the record "network" first. On the service's own thread.
Wifi* wifi_alloc();
