// The engine's millisecond tick count: 32 bits, wrapping like the system tick count it stands in for.
#pragma once

#include <cstdint>

// Milliseconds since an arbitrary start, modulo 2^32, plus the test offset.
uint32_t os_tick_count();

// Shifts every later tick reading by `offset` ms (tests use it to put the wrap-around within reach).
void os_set_tick_offset(uint32_t offset);
uint32_t os_tick_offset();

// Sleeps the calling thread for about `ms` milliseconds.
void os_sleep_ms(uint32_t ms);
