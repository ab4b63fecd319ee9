#pragma once
// The network service: starts the local IP stack (lwIP) from a start-up hook and announces it
// with the record "network" (no data; its existence means the stack runs).

typedef struct Network Network;

// Start-up hook, on the Init thread: starts lwIP's thread and waits until it runs.
void network_on_system_start();

// Called by a thread, with the opened "network" record, before and after it uses the IP stack.
// Nothing to do on this target.
void network_init_current_thread(Network* network);
void network_deinit_current_thread(Network* network);
