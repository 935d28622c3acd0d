// Tick count from CLOCK_MONOTONIC, truncated to 32 bits, with a settable offset.
#include "os/tick.h"

#include <atomic>
#include <ctime>

namespace {
// Readings add this offset to the monotonic clock, and both wrap at 32 bits: 4294967290 ms with an
// offset of 10 reads as 4.
std::atomic<uint32_t> TickOffset{0};
}

uint32_t os_tick_count() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms) + TickOffset.load(std::memory_order_relaxed);
}

void os_set_tick_offset(uint32_t offset) { TickOffset.store(offset, std::memory_order_relaxed); }

uint32_t os_tick_offset() { return TickOffset.load(std::memory_order_relaxed); }

void os_sleep_ms(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
  // An interrupted nanosleep leaves the remaining time in ts, so the next round sleeps only the
  // rest.
  while (nanosleep(&ts, &ts) != 0) {
  }
}
