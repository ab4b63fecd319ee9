// The application tables of this firmware. Rows follow the start order of the device.
#include "applications.h"

#include <array>

#include "intercom.h"

namespace {

// Services in start order.
constexpr std::array services{
    ZarvoInternalApplication{intercom_srv, "IntercomSrv", "intercom", 2048},
};

// Start-up hooks in call order, run by the Init thread after the services were started.
constexpr std::array<ZarvoInternalOnStartHook, 0> on_system_start{};

// Built-in CLI commands.
constexpr std::array<ZarvoInternalCommandApplication, 0> cli_commands{};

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
