/*
 * Starts each row of a service table as a service thread, in table order and with a debug log line
 * per row, and only after every row is started runs the start-up hooks in array order.
 * zarvo_init_services is the entry that feeds the firmware's own tables to zarvo_start_services,
 * so a hook can rely on every service thread having been started.
 */
#include "firmware_applications_si917/svc_startup.h"

#include "kiro/core/log.h"
#include "kiro/core/thread.h"

namespace {

constexpr const char* kTag = "SvcStartup";

void start_service(const ZarvoInternalApplication& service) {
    kiro_log_print_format(KiroLogLevelDebug, kTag, "Starting service %s", service.name);
    // The thread gets no argument (nullptr), so a service body must not expect a context pointer.
    KiroThread* thread =
        kiro_thread_alloc_service(service.name, service.stack_size, service.app, nullptr);
    // The appid is attached before kiro_thread_start, while the thread is still allocated but not
    // yet started.
    kiro_thread_set_appid(thread, service.appid);
    kiro_thread_start(thread);
}

}  // namespace

void zarvo_start_services(const ZarvoInternalApplication* services, size_t services_count,
                          const ZarvoInternalOnStartHook* hooks, size_t hooks_count) {
    kiro_log_print_format(KiroLogLevelInfo, kTag, "Starting %d services", (int)services_count);
    for (size_t i = 0; i < services_count; i++) {
        start_service(services[i]);
    }
    kiro_log_print_format(KiroLogLevelInfo, kTag, "Running %d startup hooks", (int)hooks_count);
    // Hooks run on the calling thread, one after another; a hook that blocks delays every hook
    // after it.
    for (size_t i = 0; i < hooks_count; i++) {
        hooks[i]();
    }
}

void zarvo_init_services() {
    zarvo_start_services(ZARVO_SERVICES, ZARVO_SERVICES_COUNT, ZARVO_ON_SYSTEM_START,
                         ZARVO_ON_SYSTEM_START_COUNT);
}
