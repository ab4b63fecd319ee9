// The application tables of this firmware. Rows follow the start order of the device.
#include "firmware_applications_si917/applications.h"

#include <array>

#include "ble/ble.h"
#include "cli_commands_common/cli_commands.h"
#include "cli_intercom/cli_intercom.h"
#include "cli_k40/cli_commands.h"
#include "crypto/crypto.h"
#include "crypto_backup/crypto_backup_server.h"
#include "input/input.h"
#include "intercom/intercom.h"
#include "matter/matter_k40.h"
#include "network/network.h"
#include "nvm/nvm.h"
#include "startup_dfu_hook/startup_dfu_hook_k40.h"
#include "status_lights/status_lights.h"
#include "tls_crypto/tls_crypto_server.h"
#include "wifi/wifi_backend.h"

namespace {

// Services in start order.
constexpr std::array services{
    ZarvoInternalApplication{cli_intercom_srv, "CliIntercomSrv", "cli_intercom", 2048},
    ZarvoInternalApplication{intercom_srv, "IntercomSrv", "intercom", 2048},
    ZarvoInternalApplication{input_srv, "InputSrv", "input", 1024},
    ZarvoInternalApplication{tls_crypto_server_init, "tls_crypto_server", "tls_crypto_server",
                             1024},
    ZarvoInternalApplication{wifi_srv, "WifiSrv", "wifi", 4096},
    ZarvoInternalApplication{status_lights_srv, "StatusLightsSrv", "status_lights", 1024},
    ZarvoInternalApplication{ble_srv, "BleSrv", "ble", 4096},
    ZarvoInternalApplication{matter_srv, "MatterSrv", "matter", 8192},
};

// Start-up hooks in call order, run by the Init thread after the services were started.
constexpr std::array<ZarvoInternalOnStartHook, 5> on_system_start{
    cli_on_system_start,               // the shell on the link
    startup_dfu_hook_on_system_start,  // the firmware-update indication when Start is held
    network_on_system_start,           // the IP stack
    crypto_backup_server_init,         // key-area backup on channel 6
    nvm_on_system_start,               // the NVM store
};

// Built-in CLI commands, registered in this order. Each runs in a thread of its own.
constexpr std::array cli_commands{
    ZarvoInternalCommandApplication{cli_command_top, "top", 2048, CliCommandFlagDefault},
    ZarvoInternalCommandApplication{cli_command_free_blocks, "free_blocks", 2048,
                                    CliCommandFlagDefault},
    ZarvoInternalCommandApplication{crypto_command, "crypto", 4096, CliCommandFlagDefault},
    ZarvoInternalCommandApplication{cli_command_uptime, "uptime", 2048, CliCommandFlagDefault},
    ZarvoInternalCommandApplication{cli_command_echo, "echo", 2048, CliCommandFlagDefault},
    ZarvoInternalCommandApplication{cli_command_log, "log", 2048, CliCommandFlagDefault},
    ZarvoInternalCommandApplication{cli_command_free, "free", 2048, CliCommandFlagDefault},
};

constexpr std::array<ZarvoInternalApplication, 0> no_applications{};
constexpr std::array<ZarvoExternalApplication, 0> no_external_applications{};

}  // namespace

const ZarvoInternalApplication* const ZARVO_SERVICES = services.data();
const size_t ZARVO_SERVICES_COUNT = services.size();
const ZarvoInternalOnStartHook* const ZARVO_ON_SYSTEM_START = on_system_start.data();
const size_t ZARVO_ON_SYSTEM_START_COUNT = on_system_start.size();
const ZarvoInternalCommandApplication* const ZARVO_CLI_COMMANDS = cli_commands.data();
const size_t ZARVO_CLI_COMMANDS_COUNT = cli_commands.size();

const ZarvoInternalApplication* const ZARVO_APPS = no_applications.data();
const size_t ZARVO_APPS_COUNT = 0;
const ZarvoInternalApplication* const ZARVO_SYSTEM_APPS = no_applications.data();
const size_t ZARVO_SYSTEM_APPS_COUNT = 0;
const ZarvoInternalApplication* const ZARVO_DEBUG_APPS = no_applications.data();
const size_t ZARVO_DEBUG_APPS_COUNT = 0;
const ZarvoInternalApplication* const ZARVO_SETTINGS_APPS = no_applications.data();
const size_t ZARVO_SETTINGS_APPS_COUNT = 0;
const ZarvoExternalApplication* const ZARVO_EXTERNAL_APPS = no_external_applications.data();
const size_t ZARVO_EXTERNAL_APPS_COUNT = 0;
