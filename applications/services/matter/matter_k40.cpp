/*
 * Runs the Matter service and bridges it to the host over intercom channel 8. matter_srv builds
 * the service, sets up the stack under its lock and then runs the Matter event loop on its own
 * thread. Frames from the host arrive on the link's receive thread, and anything that touches the
 * stack is passed to the Matter thread with ScheduleWork. Stack events, On/Off attribute changes
 * and fabric removals send frames back to the host. Callbacks that get no context pointer reach
 * the service through matter_global_srv, which is set before init starts.
 */
#include "matter/matter_k40.h"

#include <cstring>

#include "pyx_commissionable_data_provider.h"
#include "pyx_device_attestation_creds_provider.h"
#include "pyx_device_info_provider.h"
#include "pyx_device_instance_info_provider.h"

#include "chip/app/clusters/accessors.h"
#include "chip/app/clusters/on_off_server.h"
#include "chip/app/util/attribute_storage.h"
#include "chip/device_layer/commissionable_data_provider.h"
#include "chip/device_layer/device_attestation_credentials_provider.h"
#include "chip/device_layer/device_info_provider.h"
#include "chip/device_layer/device_instance_info_provider.h"
#include "chip/device_layer/platform_manager.h"
#include "chip/platform/memory.h"
#include "chip/server/onboarding_codes_util.h"
#include "intercom/intercom.h"
#include "kiro/core/check.h"
#include "kiro/core/log.h"
#include "kiro/core/record.h"
#include "kiro/core/thread.h"
#include "status_lights/status_lights.h"

using chip::DeviceLayer::ChipDeviceEvent;
using chip::DeviceLayer::PlatformMgr;

namespace {

constexpr const char* kTag = "MatterSrv";
constexpr chip::EndpointId kOnOffEndpoint = 1;
constexpr chip::CommandId kOffCommand = 0;
constexpr chip::CommandId kOnCommand = 1;
constexpr chip::ClusterId kOnOffCluster = 6;
constexpr chip::AttributeId kOnOffAttribute = 0;
constexpr uint8_t kLastStartupMode = 2;  // kToggle; larger modes mean "no start-up setting"
// 900 seconds, so a commissioning window opened for the host stays open for 15 minutes.
constexpr auto kCommissioningTimeout = chip::System::Clock::Seconds32(900);
constexpr Color kIdentifyColor = {.b = 0x00, .g = 0xAA, .r = 0xFF, .a = 0xFF};

// It is assigned before MatterSrv::init, so the attribute, fabric and identify callbacks can
// already find the service during setup. It is never cleared, even if init fails.
MatterSrv* matter_global_srv = nullptr;

void matter_switch_work(intptr_t value) {
    // Runs on the Matter thread. Any nonzero host value selects the On command, and zero selects
    // Off.
    OnOffServer::Instance()->setOnOffValue(kOnOffEndpoint, value != 0 ? kOnCommand : kOffCommand,
                                           false);
}

void matter_startup_mode_work(intptr_t mode) {
    using chip::app::Clusters::OnOff::StartUpOnOffEnum;
    namespace StartUpOnOff = chip::app::Clusters::OnOff::Attributes::StartUpOnOff;
    // The host sends one byte, 0 to 255. Values 0 to 2 are stored as the enum; anything above, for
    // example 5, clears the start-up setting to null.
    if (mode >= 0 && mode <= kLastStartupMode) {
        StartUpOnOff::Set(kOnOffEndpoint, static_cast<StartUpOnOffEnum>(mode));
    } else {
        StartUpOnOff::SetNull(kOnOffEndpoint);
    }
}

void matter_open_window_work(intptr_t) {
    // Opens the basic commissioning window for kCommissioningTimeout, advertised on every
    // supported transport.
    chip::Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow(
        kCommissioningTimeout, chip::CommissioningWindowAdvertisement::kAllSupported);
}

void matter_schedule_work(chip::DeviceLayer::AsyncWorkFunct work, intptr_t arg) {
    const CHIP_ERROR error = PlatformMgr().ScheduleWork(work, arg);
    // A failure is only logged. The host frame that asked for the work then has no effect and gets
    // no reply.
    if (error != CHIP_NO_ERROR) {
        kiro_log_print_format(KiroLogLevelError, kTag, "Failed to schedule work: 0x%lx",
                              static_cast<unsigned long>(error.AsInteger()));
    }
}

void matter_send_commission_status(MatterSrv* srv, MatterCommissioningStatus status) {
    MatterIntercomFrame frame = {};
    frame.type = MatterIntercomFrameTypeCommissionStatus;
    frame.commission_status.status = status;
    matter_send_frame(srv, &frame);
}

// The PairingCodes reply. It runs on the Matter thread, which holds the stack lock: the link's
// receive thread must neither wait on the link nor take a lock held by a sender.
// Codes that cannot be produced (no setup data) leave their field empty.
void matter_pairing_codes_work(intptr_t arg) {
    auto* srv = reinterpret_cast<MatterSrv*>(arg);
    const chip::RendezvousInformationFlags on_network(chip::RendezvousInformationFlag::kOnNetwork);
    MatterIntercomFrame frame = {};
    frame.type = MatterIntercomFrameTypePairingCodes;
    char* qr_code = frame.pairing_codes.qr_code;
    char* manual_code = frame.pairing_codes.manual_code;
    chip::MutableCharSpan qr_span(qr_code, MATTER_QR_CODE_SIZE);
    // On failure the field is zeroed, so partial output from the generator never reaches the host.
    if (GetQRCode(qr_span, on_network) != CHIP_NO_ERROR)
        std::memset(qr_code, 0, MATTER_QR_CODE_SIZE);
    chip::MutableCharSpan manual_span(manual_code, MATTER_MANUAL_CODE_SIZE);
    if (GetManualPairingCode(manual_span, on_network) != CHIP_NO_ERROR)
        std::memset(manual_code, 0, MATTER_MANUAL_CODE_SIZE);
    // An empty or odd-length code is cleared to "". A 21-digit code with its hyphens fills all 27
    // bytes, including the NUL.
    matter_hyphenate_manual_code(manual_code, MATTER_MANUAL_CODE_SIZE);
    matter_send_frame(srv, &frame);
}

}  // namespace

// Both records are opened at construction, before init uses m_intercom. The identify object on
// endpoint 1 drives the status lights through the blinking callbacks.
MatterSrv::MatterSrv()
    : m_intercom(static_cast<Intercom*>(kiro_record_open("intercom"))),
      m_status_lights(static_cast<StatusLights*>(kiro_record_open("status_lights"))),
      m_identify(kOnOffEndpoint, matter_start_blinking, matter_stop_blinking,
                 chip::app::Clusters::Identify::IdentifyTypeEnum::kVisibleIndicator, nullptr,
                 chip::app::Clusters::Identify::EffectIdentifierEnum::kBlink,
                 chip::app::Clusters::Identify::EffectVariantEnum::kDefault) {}

CHIP_ERROR MatterSrv::init() {
    // Memory and stack initialisation run before the lock is taken. The lock must not be taken
    // before the stack exists.
    ReturnErrorOnFailure(chip::Platform::MemoryInit(nullptr, 0));
    ReturnErrorOnFailure(PlatformMgr().InitChipStack());
    PlatformMgr().LockChipStack();
    // The lambda gathers every early return from ReturnErrorOnFailure into `error`, so
    // UnlockChipStack still runs on every failure path.
    const CHIP_ERROR error = [this]() -> CHIP_ERROR {
        // The providers are installed before server.Init, which reads identity and commissioning
        // data through them.
        chip::DeviceLayer::SetDeviceInfoProvider(chip::DeviceLayer::PYX::GetDeviceInfoProvider());
        chip::DeviceLayer::SetDeviceInstanceInfoProvider(
            chip::DeviceLayer::PYX::GetDeviceInstanceInfoProvider());
        chip::DeviceLayer::SetCommissionableDataProvider(
            chip::DeviceLayer::PYX::GetCommissionableDataProvider());
        chip::Credentials::SetDeviceAttestationCredentialsProvider(
            chip::Credentials::PYX::GetDeviceAttestationCredentialsProvider());
        ReturnErrorOnFailure(m_server_init_params.InitializeStaticResourcesBeforeServerInit());
        chip::Server& server = chip::Server::GetInstance();
        ReturnErrorOnFailure(server.Init(m_server_init_params));
        // The server's persistent storage exists only after server.Init, so the storage delegate
        // is attached afterwards.
        chip::DeviceLayer::GetDeviceInfoProvider()->SetStorageDelegate(
            &server.GetPersistentStorage());
        ReturnErrorOnFailure(
            PlatformMgr().AddEventHandler(matter_device_event, reinterpret_cast<intptr_t>(this)));
        ReturnErrorOnFailure(server.GetFabricTable().AddFabricDelegate(&m_fabric_delegate));
        // The receive callback is registered only after the event handler and the fabric delegate,
        // so no host frame is handled against a half-built server.
        intercom_set_rx_callback(m_intercom, IntercomChannelMatter, matter_handle_frame, this);
        // The host learns the switch state and fabric count once at start-up. Later changes are
        // pushed by the callbacks below.
        matter_send_current_state(this);
        matter_send_fabric_count_update(this);
        return CHIP_NO_ERROR;
    }();
    PlatformMgr().UnlockChipStack();
    return error;
}

int32_t matter_srv(void*) {
    MatterSrv* srv = new MatterSrv();
    matter_global_srv = srv;
    const CHIP_ERROR error = srv->init();
    if (error != CHIP_NO_ERROR) {
        kiro_log_print_format(KiroLogLevelError, kTag, "Failed to start: 0x%lx",
                              static_cast<unsigned long>(error.AsInteger()));
        // On failure the thread suspends itself and the service object is left allocated. The host
        // never receives the start-up frames.
        kiro_thread_suspend(kiro_thread_get_current_id());
        return 0;
    }
    // This blocks. All scheduled work and the device event handler run on this thread.
    PlatformMgr().RunEventLoop();
    return 0;
}

// Runs on the link's receive thread. Only the type and one argument byte are kept, passed by value
// into the scheduled work, so nothing points into the receive buffer after this returns.
void matter_handle_frame(const uint8_t* data, size_t data_size, void* context) {
    kiro_check(data != nullptr);
    kiro_check(context != nullptr);
    auto* srv = static_cast<MatterSrv*>(context);
    MatterIntercomFrameType type;
    uint8_t argument = 0;
    if (!matter_frame_from_host(data, data_size, &type, &argument))
        return;
    switch (type) {
        case MatterIntercomFrameTypeSwitchState:
            kiro_log_print_format(KiroLogLevelDebug, kTag, "SwitchState frame");
            matter_schedule_work(matter_switch_work, argument);
            break;
        case MatterIntercomFrameTypeSwitchStartupMode:
            kiro_log_print_format(KiroLogLevelDebug, kTag, "SwitchStartupMode frame");
            matter_schedule_work(matter_startup_mode_work, argument);
            break;
        case MatterIntercomFrameTypeReset:
            kiro_log_print_format(KiroLogLevelDebug, kTag, "Reset frame");
            chip::Server::ScheduleFactoryReset();
            break;
        case MatterIntercomFrameTypeCommission:
            kiro_log_print_format(KiroLogLevelDebug, kTag, "Commission frame");
            matter_schedule_work(matter_open_window_work, 0);
            // Both items are queued: the window opening, then the pairing-codes reply with the
            // service as its argument.
            matter_schedule_work(matter_pairing_codes_work, reinterpret_cast<intptr_t>(srv));
            break;
        default:
            break;
    }
}

void matter_send_frame(MatterSrv* srv, const MatterIntercomFrame* frame) {
    kiro_check(frame != nullptr);
    // Always sends the full 284 bytes and waits without limit. A short count fails the fatal
    // check.
    const size_t sent = intercom_tx(srv->m_intercom, IntercomChannelMatter, frame,
                                    MATTER_INTERCOM_FRAME_SIZE, KiroWaitForever);
    kiro_check(sent == MATTER_INTERCOM_FRAME_SIZE, "Failed to send Matter frame");
}

void matter_send_state_update(MatterSrv* srv, bool state) {
    MatterIntercomFrame frame = {};
    frame.type = MatterIntercomFrameTypeSwitchState;
    // The state is normalised to 0 or 1 on the wire.
    frame.switch_state.value = state ? 1 : 0;
    matter_send_frame(srv, &frame);
}

void matter_send_fabric_count_update(MatterSrv* srv) {
    MatterIntercomFrame frame = {};
    frame.type = MatterIntercomFrameTypeFabricCountUpdate;
    frame.fabric_count_update.fabric_count =
        chip::Server::GetInstance().GetFabricTable().FabricCount();
    matter_send_frame(srv, &frame);
}

void matter_send_current_state(MatterSrv* srv) {
    // If the attribute cannot be read, no state frame is sent.
    bool value = false;
    if (OnOffServer::Instance()->getOnOffValue(kOnOffEndpoint, &value) ==
        OnOffServer::Status::Success) {
        matter_send_state_update(srv, value);
    }
}

void matter_device_event(const ChipDeviceEvent* event, intptr_t arg) {
    // `arg` is the service pointer registered in init.
    auto* srv = reinterpret_cast<MatterSrv*>(arg);
    switch (matter_event_reaction(*event)) {
        case MatterEventReaction::CommissioningStarted:
            kiro_log_print_format(KiroLogLevelDebug, kTag, "PASE established");
            matter_send_commission_status(srv, MatterCommissioningStatusStarted);
            break;
        case MatterEventReaction::CommissioningFailed:
            kiro_log_print_format(KiroLogLevelDebug, kTag, "Fail-safe expired");
            matter_send_commission_status(srv, MatterCommissioningStatusFailed);
            break;
        case MatterEventReaction::CommissioningComplete:
            kiro_log_print_format(KiroLogLevelDebug, kTag, "Commissioning complete");
            // On completion, DNS-SD is restarted, then the host gets the Complete status followed
            // by the new fabric count.
            matter_restart_dnssd();
            matter_send_commission_status(srv, MatterCommissioningStatusComplete);
            matter_send_fabric_count_update(srv);
            break;
        case MatterEventReaction::None:
            break;
    }
}

void matter_restart_dnssd() {
    ChipDeviceEvent event;
    event.Type = chip::DeviceLayer::DeviceEventType::kDnssdRestartNeeded;
    // Requests a DNS-SD restart by posting kDnssdRestartNeeded to the platform's event queue.
    PlatformMgr().PostEventOrDie(&event);
}

void MatterPostAttributeChangeCallback(const chip::app::ConcreteAttributePath& attributePath,
                                       uint8_t, uint16_t size, uint8_t* value) {
    // Only cluster 6, attribute 0 is forwarded, on any endpoint. The first value byte decides on
    // or off, and an empty value is ignored.
    if (attributePath.mClusterId == kOnOffCluster &&
        attributePath.mAttributeId == kOnOffAttribute && value != nullptr && size > 0) {
        matter_send_state_update(matter_global_srv, value[0] != 0);
    }
}

void PyxFabricTableDelegate::OnFabricRemoved(const chip::FabricTable&, chip::FabricIndex) {
    // After a fabric is removed, DNS-SD is restarted and the host receives the reduced fabric
    // count.
    matter_restart_dnssd();
    matter_send_fabric_count_update(matter_global_srv);
}

void matter_start_blinking(Identify* identify) {
    kiro_check(identify != nullptr);
    // The identify pointer is only checked. The lights are reached through the global service.
    status_lights_run_preset(matter_global_srv->m_status_lights, StatusLightsPresetBlink,
                             kIdentifyColor);
}

void matter_stop_blinking(Identify* identify) {
    kiro_check(identify != nullptr);
    // Stopping runs the Off preset. The colour is passed only because the call requires one.
    status_lights_run_preset(matter_global_srv->m_status_lights, StatusLightsPresetOff,
                             kIdentifyColor);
}
