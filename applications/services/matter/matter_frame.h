#pragma once
// The service's handling of channel 8 that needs no running stack: which host frames act, the
// manual code's hyphens, and what a platform event means for the host.
#include <cstddef>
#include <cstdint>

#include "chip/device_layer/chip_device_event.h"
#include "matter/matter_intercom_frame.h"

// A frame from the host that the service acts on: exactly MATTER_INTERCOM_FRAME_SIZE bytes of type
// SwitchState, SwitchStartupMode, Reset or Commission. `argument` is the body's first byte (the
// switch value or the start-up mode). False, with a log line, for anything else.
bool matter_frame_from_host(const void* data, size_t data_size, MatterIntercomFrameType* type,
                            uint8_t* argument);

// Inserts hyphens into a manual pairing code so its digits fall into groups of 4, 3, 4, 3, ...:
// 11 digits become DDDD-DDD-DDDD, 21 digits DDDD-DDD-DDDD-DDD-DDDD-DDD. `buf_size` must be at
// least MATTER_MANUAL_CODE_SIZE (fatal check). A buffer that does not hold an 11- or 21-digit code
// is cleared to "", so the host never sees a malformed code.
void matter_hyphenate_manual_code(char* buffer, size_t buf_size);

// What a platform event means for the host's view of commissioning.
enum class MatterEventReaction : uint8_t {
    None,                   // not reported
    CommissioningStarted,   // a PASE session was established (CASE is not commissioning)
    CommissioningFailed,    // the fail-safe expired
    CommissioningComplete,  // commissioning completed
};
MatterEventReaction matter_event_reaction(const chip::DeviceLayer::ChipDeviceEvent& event);
