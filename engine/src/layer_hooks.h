// The operations by which the engine core drives the layers: init at load, one poll per worker pass,
// exit at unload. Each layer's module defines its own; the core calls them in this order.
#pragma once

#include <cstdint>

// Load, in this order (HostCapabilities are set after them).
uint8_t comm_init();  // 255
void boot_init();
void dl_list_init();
void xfer_init();
void pkt_init();
void link_init();

// Each worker pass, in this order, under LoopMutex.
void link_poll();
void boot_poll();
void pkt_poll();
void xfer_poll();
void dl_poll();

// Unload, in this order, after the worker has ended.
void link_exit();
void boot_exit();
void pkt_exit();
void xfer_exit();
void dl_list_exit();
