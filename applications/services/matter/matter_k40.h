#pragma once
// The Matter service ("MatterSrv"): makes the device a Matter on/off plug on the Wi-Fi network and
// lets the host drive it on intercom channel 8 (switch state, start-up behaviour, commissioning
// and its pairing codes, factory reset). The service thread initialises the Matter stack, then
// runs its event loop for the whole uptime.
#include <cstddef>
#include <cstdint>

#include "chip/app/clusters/identify_server.h"
#include "chip/app/concrete_paths.h"
#include "chip/credentials/fabric_table.h"
#include "chip/device_layer/chip_device_event.h"
#include "chip/server/server.h"
#include "matter/matter_frame.h"

typedef struct Intercom Intercom;
typedef struct StatusLights StatusLights;

// Reports fabric removals to the host (fabric count) and re-advertises.
class PyxFabricTableDelegate : public chip::FabricTable::Delegate {
public:
    void OnFabricRemoved(const chip::FabricTable& fabricTable,
                         chip::FabricIndex fabricIndex) override;
};

class MatterSrv {
public:
    MatterSrv();
    CHIP_ERROR init();

    Intercom* m_intercom;
    StatusLights* m_status_lights;
    chip::CommonCaseDeviceServerInitParams m_server_init_params;
    PyxFabricTableDelegate m_fabric_delegate;
    Identify m_identify;
};

// Service entry (the service table's "MatterSrv", stack 8192).
int32_t matter_srv(void* arg);

// Channel 8 receive callback (runs on the intercom receive thread); `context` is the MatterSrv.
void matter_handle_frame(const uint8_t* data, size_t data_size, void* context);

void matter_send_frame(MatterSrv* srv, const MatterIntercomFrame* frame);
void matter_send_state_update(MatterSrv* srv, bool state);
void matter_send_fabric_count_update(MatterSrv* srv);
void matter_send_current_state(MatterSrv* srv);

// Platform event handler (Matter thread); `arg` is the MatterSrv.
void matter_device_event(const chip::DeviceLayer::ChipDeviceEvent* event, intptr_t arg);

// Asks the stack to re-advertise its DNS-SD services.
void matter_restart_dnssd();

void matter_start_blinking(Identify* identify);
void matter_stop_blinking(Identify* identify);
