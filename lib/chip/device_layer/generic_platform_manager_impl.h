// What every platform manager shares: event handlers, work scheduling over the platform's queue,
// event dispatch, and the stack-wide initialisation. A platform derives
//
//     class PlatformManagerImpl : public PlatformManager,
//                                 public Internal::GenericPlatformManagerImpl<PlatformManagerImpl>
//
// (directly or through its own generic layer) and supplies _PostEvent, _PostBackgroundEvent,
// _RunEventLoop, _StartEventLoopTask, _StopEventLoopTask, _LockChipStack, _TryLockChipStack,
// _UnlockChipStack, _IsChipStackLockedByCurrentThread and _StartChipTimer.
#pragma once

#include <array>
#include <cstdint>

#include "chip/core/chip_error.h"
#include "chip/device_layer/chip_device_event.h"
#include "chip/device_layer/configuration_manager.h"
#include "chip/device_layer/connectivity_manager.h"
#include "chip/device_layer/device_layer.h"
#include "chip/device_layer/platform_manager.h"
#include "chip/support/logging.h"

#ifndef CHIP_DEVICE_CONFIG_MAX_EVENT_HANDLERS
#define CHIP_DEVICE_CONFIG_MAX_EVENT_HANDLERS 8
#endif

namespace chip::DeviceLayer::Internal {

template <class ImplClass>
class GenericPlatformManagerImpl {
public:
    static constexpr size_t kMaxEventHandlers = CHIP_DEVICE_CONFIG_MAX_EVENT_HANDLERS;

    // Entropy, system layer, configuration manager, connectivity manager, in that order.
    CHIP_ERROR _InitChipStack() {
        ReturnErrorOnFailure(InitEntropy());
        CHIP_ERROR err = SystemLayer().Init();
        if (err != CHIP_NO_ERROR) {
            ChipLogError(DeviceLayer, "SystemLayer initialization failed: %s", err.Format());
            return err;
        }
        err = ConfigurationMgr().Init();
        if (err != CHIP_NO_ERROR) {
            ChipLogError(DeviceLayer, "Configuration Manager initialization failed: %s",
                         err.Format());
            return err;
        }
        err = ConnectivityMgr().Init();
        if (err != CHIP_NO_ERROR) {
            ChipLogError(DeviceLayer, "Connectivity Manager initialization failed: %s",
                         err.Format());
        }
        return err;
    }

    void _Shutdown() { SystemLayer().Shutdown(); }

    // CHIP_ERROR_NO_MEMORY when the table is full; adding a registered pair again is a no-op.
    CHIP_ERROR _AddEventHandler(EventHandlerFunct handler, intptr_t arg) {
        VerifyOrReturnError(handler != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
        Handler* free_slot = nullptr;
        for (Handler& entry : mHandlers) {
            if (entry.funct == handler && entry.arg == arg) {
                return CHIP_NO_ERROR;
            }
            if (entry.funct == nullptr && free_slot == nullptr) {
                free_slot = &entry;
            }
        }
        VerifyOrReturnError(free_slot != nullptr, CHIP_ERROR_NO_MEMORY);
        *free_slot = Handler{handler, arg};
        return CHIP_NO_ERROR;
    }

    void _RemoveEventHandler(EventHandlerFunct handler, intptr_t arg) {
        for (Handler& entry : mHandlers) {
            if (entry.funct == handler && entry.arg == arg) {
                entry = Handler{};
            }
        }
    }

    void _HandleServerStarting() {}
    void _HandleServerShuttingDown() {}

    CHIP_ERROR _ScheduleWork(AsyncWorkFunct workFunct, intptr_t arg) {
        VerifyOrReturnError(workFunct != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
        ChipDeviceEvent event;
        event.Type = DeviceEventType::kCallWorkFunct;
        event.CallWorkFunct.WorkFunct = workFunct;
        event.CallWorkFunct.Arg = arg;
        return Impl()->_PostEvent(&event);
    }

    CHIP_ERROR _ScheduleBackgroundWork(AsyncWorkFunct workFunct, intptr_t arg) {
        VerifyOrReturnError(workFunct != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
        ChipDeviceEvent event;
        event.Type = DeviceEventType::kCallWorkFunct;
        event.CallWorkFunct.WorkFunct = workFunct;
        event.CallWorkFunct.Arg = arg;
        return Impl()->_PostBackgroundEvent(&event);
    }

    CHIP_ERROR _PostBackgroundEvent(const ChipDeviceEvent* event) {
        return Impl()->_PostEvent(event);
    }

    // Internal events are executed here; others go to the device layer (connectivity) and,
    // when public, to the application's handlers in registration order.
    void _DispatchEvent(const ChipDeviceEvent* event) {
        switch (event->Type) {
            case DeviceEventType::kNoOp:
                break;
            case DeviceEventType::kCallWorkFunct:
                event->CallWorkFunct.WorkFunct(event->CallWorkFunct.Arg);
                break;
            case DeviceEventType::kChipLambdaEvent:
                event->LambdaEvent();
                break;
            default:
                ConnectivityMgr().OnPlatformEvent(event);
                if (event->IsPublic()) {
                    DispatchEventToApplication(event);
                }
                break;
        }
    }

protected:
    void DispatchEventToApplication(const ChipDeviceEvent* event) {
        // A copy, so that a handler may add or remove handlers while the event is delivered.
        const std::array<Handler, kMaxEventHandlers> handlers = mHandlers;
        for (const Handler& entry : handlers) {
            if (entry.funct != nullptr) {
                entry.funct(event, entry.arg);
            }
        }
    }

private:
    struct Handler {
        EventHandlerFunct funct = nullptr;
        intptr_t arg = 0;
    };

    ImplClass* Impl() { return static_cast<ImplClass*>(this); }

    std::array<Handler, kMaxEventHandlers> mHandlers{};
};

}  // namespace chip::DeviceLayer::Internal
