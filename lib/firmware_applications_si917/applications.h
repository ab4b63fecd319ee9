#pragma once
// The application tables: which services run, which start-up hooks follow them, which CLI
// commands exist. Each table has a companion count named after it with the suffix _COUNT.
#include <cstddef>

#include "cli/cli_command.h"
#include "kiro/core/thread.h"

typedef struct {
    KiroThreadCallback app;  // thread body; a service's never returns
    const char* name;        // thread name
    const char* appid;
    size_t stack_size;  // bytes
} ZarvoInternalApplication;

typedef void (*ZarvoInternalOnStartHook)();

typedef struct {
    CliCommandExecuteCallback callback;
    const char* name;   // the command word
    size_t stack_size;  // stack of the thread that runs the command
    CliCommandFlag flags;
} ZarvoInternalCommandApplication;

typedef struct {
    const char* name;
    const char* path;
} ZarvoExternalApplication;

// Tables are reached through pointers so that a table may have no rows.
extern const ZarvoInternalApplication* const ZARVO_SERVICES;
extern const size_t ZARVO_SERVICES_COUNT;
extern const ZarvoInternalOnStartHook* const ZARVO_ON_SYSTEM_START;
extern const size_t ZARVO_ON_SYSTEM_START_COUNT;
extern const ZarvoInternalCommandApplication* const ZARVO_CLI_COMMANDS;
extern const size_t ZARVO_CLI_COMMANDS_COUNT;

extern const ZarvoInternalApplication* const ZARVO_APPS;
extern const size_t ZARVO_APPS_COUNT;
extern const ZarvoInternalApplication* const ZARVO_SYSTEM_APPS;
extern const size_t ZARVO_SYSTEM_APPS_COUNT;
extern const ZarvoInternalApplication* const ZARVO_DEBUG_APPS;
extern const size_t ZARVO_DEBUG_APPS_COUNT;
extern const ZarvoInternalApplication* const ZARVO_SETTINGS_APPS;
extern const size_t ZARVO_SETTINGS_APPS_COUNT;
extern const ZarvoExternalApplication* const ZARVO_EXTERNAL_APPS;
extern const size_t ZARVO_EXTERNAL_APPS_COUNT;
