// Hooks of the layers whose modules are not in the engine yet; each module takes its own out of
// this file when it arrives.
#include "core.h"
#include "channel.h"
#include "layer_hooks.h"
#include "transfer.h"

void xfer_init() {}

void xfer_poll() {}

void xfer_exit() {}

// The transfer layer's channel records: nothing to create yet.
bool xfer_open(uint8_t, char*) { return true; }
bool xfer_close(uint8_t, char*) { return true; }
void xfer_reset_channel(uint8_t) {}

// The download state machine: until it comes, a job that is handed over stays pending.
void dl_state_machine(DownloadChannel*) {}
