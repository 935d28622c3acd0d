// Boot time-outs on the engine's tick source: the clock moves between two worker passes, at a
// state of the boot that the test chooses, so the state in which the boot meets its time-out, and
// with it the failure's text, depends on no machine's speed.
#pragma once

#include <cstdint>

#include "bootmgr.h"
#include "core.h"
#include "engine_env.h"
#include "os/tick.h"

namespace enginetest {

// Waits until `at` holds for the boot context of `channel` between two passes, then moves the
// clock on, before the worker's next pass, to `past` ms beyond the end of the boot timer (a
// negative `past` leaves that much of it). The clock never goes back. False when `at` never held
// in time.
template <typename At>
bool move_clock_when(uint8_t channel, At at, int32_t past, int wait_ms = 5000) {
  return wait_until(
      [&] {
        LoopLock lock(Engine->LoopMutex);
        const BootContext* c = boot_context(channel);
        if (!c || !c->boot_timer.armed || !at(*c)) return false;
        const int64_t elapsed = uint32_t(os_tick_count() - c->boot_timer.start);
        const int64_t step = int64_t(c->boot_timer.duration) + past - elapsed;
        if (step > 0) os_set_tick_offset(os_tick_offset() + uint32_t(step));
        return true;
      },
      wait_ms);
}

// The same, while the boot stands in `state`.
inline bool move_clock_in_boot_state(uint8_t channel, uint16_t state, int32_t past, int wait_ms = 5000) {
  return move_clock_when(channel, [state](const BootContext& c) { return c.state == state; }, past, wait_ms);
}

// Waits until the worker has run `n` passes beyond `from`, a pass count read under LoopMutex
// together with the change that those passes are to see.
inline bool wait_for_passes(uint64_t from, uint64_t n = 1, int wait_ms = 5000) {
  return wait_until([&] { return Engine->PassCount.load() >= from + n; }, wait_ms);
}

}  // namespace enginetest
