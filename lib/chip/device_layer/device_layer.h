// The device layer's singletons. The platform library defines the *Impl functions (the firmware
// in its glue, a host program in k40_chip_host_platform); tests may substitute their own.
#pragma once

#include "chip/core/chip_error.h"
#include "chip/inet/udp_endpoint.h"
#include "chip/system/system_layer.h"

namespace chip::DeviceLayer {

// The system layer that runs the stack's timers.
System::Layer& SystemLayer();
void SetSystemLayerForTesting(System::Layer* layer);  // nullptr: back to SystemLayerImpl()

// UDP endpoints of the stack (operational port, mDNS).
Inet::EndPointManager& UDPEndPointManager();
void SetUDPEndPointManagerForTesting(Inet::EndPointManager* manager);

// Defined by the platform.
System::Layer& SystemLayerImpl();
Inet::EndPointManager& UDPEndPointManagerImpl();

namespace Internal {
// Seeds the stack's DRBG (Crypto::DRBG_Init) from the platform's entropy source; defined by the
// platform, called once by the generic stack initialisation.
CHIP_ERROR InitEntropy();
}  // namespace Internal

}  // namespace chip::DeviceLayer
