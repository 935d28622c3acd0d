// The line rate of a terminal through the termios2 call, which takes any rate. Kept in a file of its
// own because <asm/termbits.h> clashes with <termios.h>; used by serial_device.cpp only.
#pragma once

#include <cstdint>

// Both return 0 or the errno of the failure.
uint32_t os_serial_apply_rate(int fd, uint32_t rate);
uint32_t os_serial_read_rate(int fd, uint32_t* rate);
