// Hooks of the layers whose modules are not in the engine yet; each module takes its own out of
// this file when it arrives.
#include "core.h"
#include "layer_hooks.h"

void boot_init() {}
void dl_list_init() {}
void xfer_init() {}

void boot_poll() {}
void xfer_poll() {}
// With no channel records every pass is idle.
void dl_poll() { Engine->AllIdleFlag = 1; }

void boot_exit() {}
void xfer_exit() {}
void dl_list_exit() {}
