#pragma once
// Record registry: services publish one object under a name; clients open it by name and wait
// until it exists. Records are never removed. Names must live for the whole run (literals).

// Creates the registry; called by kiro_init before the scheduler starts.
void kiro_record_init();
// Publishes `data` under `name` and wakes every waiting opener; a second create is fatal.
void kiro_record_create(const char* name, void* data);
// Counts one more holder and waits, without limit, until the record has been created.
void* kiro_record_open(const char* name);
// One holder less; fatal for a name that was never opened or created.
void kiro_record_close(const char* name);
