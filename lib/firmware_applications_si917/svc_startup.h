#pragma once
// The service launcher: starts every service of the service table, then runs the start-up hooks.
#include <cstddef>

#include "firmware_applications_si917/applications.h"

void zarvo_init_services();

// The launcher's steps over the given tables; zarvo_init_services passes the firmware's own.
void zarvo_start_services(const ZarvoInternalApplication* services, size_t services_count,
                          const ZarvoInternalOnStartHook* hooks, size_t hooks_count);
