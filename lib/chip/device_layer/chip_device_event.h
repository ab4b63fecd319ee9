// Events of the device layer's queue. Each is a 40-byte value copied into the queue: a type and a
// union of payloads. Types from 0x8000 up are public: after the device layer has seen them they
// reach the application's handlers (PlatformManager::AddEventHandler).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "chip/core/types.h"
#include "chip/inet/ip_address.h"

#ifndef CHIP_CONFIG_LAMBDA_EVENT_SIZE
// The default leaves a LambdaBridge at 32 bytes with 8-byte pointers (an 8-byte proxy pointer plus
// 24 bytes of storage), which matches the 32-byte Raw member. An override that raises it to 32
// makes the bridge 40 bytes and the event 48, so the static_assert on the event size fails.
#define CHIP_CONFIG_LAMBDA_EVENT_SIZE 24
#endif

namespace chip::DeviceLayer {

namespace DeviceEventType {

// Bit 15 splits public from internal types, and within each half the 0x0800 offset marks the
// platform-specific block.
enum : uint16_t {
    kRange_Public = 0x8000,
    kRange_PublicPlatformSpecific = 0x8800,
    kRange_Internal = 0x0000,
    kRange_InternalPlatformSpecific = 0x0800,
};

// IsPublic and IsInternal test the same boundary, so every type is exactly one of the two.
constexpr bool IsPublic(uint16_t type) {
    return type >= kRange_Public;
}
constexpr bool IsInternal(uint16_t type) {
    return type < kRange_Public;
}
// The mask keeps bits 11 to 14 and ignores the public bit. For example, 0x8800 & 0x7800 = 0x0800
// gives true, 0x8010 gives 0 (false), and 0x1000 gives 0x1000 (false). Only 0x0800–0x0FFF and
// 0x8800–0x8FFF count.
constexpr bool IsPlatformSpecific(uint16_t type) {
    return (type & 0x7800) == 0x0800;
}

// Values are implicit and consecutive from 0x8000, so inserting an entry shifts every later one
// and breaks the values pinned below.
enum PublicEventTypes : uint16_t {
    kWiFiConnectivityChange = kRange_Public,  // 0x8000
    kThreadConnectivityChange,
    kInternetConnectivityChange,  // 0x8002
    kServiceConnectivityChange,
    kServiceProvisioningChange,
    kTimeSyncChange,
    kCHIPoBLEConnectionEstablished,
    kCHIPoBLEConnectionClosed,
    kCloseAllBleConnections,
    kWiFiDeviceAvailable,
    kOperationalNetworkStarted,
    kThreadStateChange,
    kThreadInterfaceStateChange,
    kCHIPoBLEAdvertisingChange,
    kInterfaceIpAddressChanged,  // 0x800E
    kCommissioningComplete,      // 0x800F
    kFailSafeTimerExpired,       // 0x8010
    kOperationalNetworkEnabled,
    kDnssdInitialized,
    kDnssdRestartNeeded,  // 0x8013
    kBindingsChangedViaCluster,
    kOtaStateChanged,
    kServerReady,  // 0x8016
    kChipMsgSentEvent,
    kSecureSessionEstablished,  // 0x8018
    kCommissioningSessionStarted,
    kCommissioningSessionStopped,
    kCommissioningWindowOpened,
    kCommissioningWindowClosed,
    kFabricWillBeRemoved,
    kFabricRemoved,
    kFabricCommitted,
    kFabricUpdated,
};
// Pins the types whose numbers are fixed, so that reordering the enum fails to compile instead of
// silently renumbering them.
static_assert(kInterfaceIpAddressChanged == 0x800E && kCommissioningComplete == 0x800F &&
              kFailSafeTimerExpired == 0x8010 && kDnssdRestartNeeded == 0x8013 &&
              kSecureSessionEstablished == 0x8018);

// The Range values are declared only in the enum above, so this enum follows kRange_Internal (0)
// and counts up from 1.
enum InternalEventTypes : uint16_t {
    kEventTypeNotSet = kRange_Internal,
    kNoOp,             // 1: wakes the event loop
    kCallWorkFunct,    // 2: CallWorkFunct
    kChipLambdaEvent,  // 3: LambdaEvent
    kChipSystemLayerEvent,
};

}  // namespace DeviceEventType

enum ConnectivityChange : int8_t {
    kConnectivity_NoChange = 0,
    kConnectivity_Established = 1,
    kConnectivity_Lost = -1,
};

enum class InterfaceIpChangeType : uint8_t {
    kIpV4_Assigned = 0,
    kIpV4_Lost = 1,
    kIpV6_Assigned = 2,
    kIpV6_Lost = 3,
};

using AsyncWorkFunct = void (*)(intptr_t arg);

// A small, trivially copyable callable carried inside an event.
class LambdaBridge {
public:
    // Stores a copy of the lambda's bytes together with a captureless thunk that is instantiated
    // for this Lambda type. Calling the bridge therefore needs no heap and no type information at
    // run time.
    template <typename Lambda>
    void Initialize(const Lambda& lambda) {
        // The lambda must fit the fixed Storage, which keeps the event at 40 bytes.
        static_assert(sizeof(Lambda) <= CHIP_CONFIG_LAMBDA_EVENT_SIZE,
                      "lambda too large for an event");
        // Storage is aligned only to alignof(void*), so a stricter-aligned lambda would be read
        // misaligned.
        static_assert(alignof(Lambda) <= alignof(void*), "lambda alignment too large");
        // The bytes are copied with memcpy and the whole event is copied by value through the
        // queue, which is valid only for trivially copyable captures.
        static_assert(std::is_trivially_copyable_v<Lambda>, "lambda must be trivially copyable");
        // The bytes are a trivially copyable Lambda, copied in below.
        mLambdaProxy = [](const Storage& body) {
            (*std::launder(reinterpret_cast<const Lambda*>(&body)))();
        };
        std::memcpy(&mLambdaBody, static_cast<const void*>(&lambda), sizeof(Lambda));
    }
    // Runs the stored lambda through the thunk set by Initialize, so Initialize must come first.
    void operator()() const { mLambdaProxy(mLambdaBody); }

private:
    // The alignas makes the raw bytes suitable for reinterpreting as any lambda that passes the
    // alignment check.
    struct alignas(void*) Storage {
        uint8_t bytes[CHIP_CONFIG_LAMBDA_EVENT_SIZE];
    };
    void (*mLambdaProxy)(const Storage& body) = nullptr;
    Storage mLambdaBody{};
};

// Type selects which union member is meaningful; reading any other member gives unrelated bytes.
struct ChipDeviceEvent final {
    uint16_t Type = DeviceEventType::kEventTypeNotSet;

    union {
        LambdaBridge LambdaEvent;
        struct {
            AsyncWorkFunct WorkFunct;
            intptr_t Arg;
        } CallWorkFunct;
        struct {
            ConnectivityChange Result;
        } WiFiConnectivityChange;
        struct {
            ConnectivityChange IPv4;
            ConnectivityChange IPv6;
            Inet::IPAddress ipAddress;
        } InternetConnectivityChange;
        struct {
            InterfaceIpChangeType Type;
        } InterfaceIpAddressChanged;
        struct {
            uint64_t nodeId;
            FabricIndex fabricIndex;
        } CommissioningComplete;
        struct {
            FabricIndex fabricIndex;
            bool addNocCommandHasBeenInvoked;
            bool updateNocCommandHasBeenInvoked;
        } FailSafeTimerExpired;
        struct {
            uint64_t PeerNodeId;
            uint8_t FabricIndex;
            uint8_t SecureSessionType;  // 1 PASE, 2 CASE
            uint8_t TransportType;
            uint16_t LocalSessionId;
        } SecureSessionEstablished;
        struct {
            FabricIndex fabricIndex;
        } FabricChanged;
        // Raw is as large as the largest member (the 32-byte LambdaBridge), so zeroing it clears
        // the whole union.
        uint8_t Raw[32];
    };

    // Zero-initialises the payload through Raw so that a new event carries no stale bytes.
    ChipDeviceEvent() : Raw{} {}
    bool IsPublic() const { return DeviceEventType::IsPublic(Type); }
    bool IsInternal() const { return DeviceEventType::IsInternal(Type); }
};

// With 8-byte alignment this is the 2-byte Type padded to 8 plus the 32-byte union.
static_assert(sizeof(ChipDeviceEvent) == 40, "events are 40 bytes in the event queue");
// The queue stores events by copying their bytes, so every payload member must stay trivially
// copyable.
static_assert(std::is_trivially_copyable_v<ChipDeviceEvent>);

}  // namespace chip::DeviceLayer
