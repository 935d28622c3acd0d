// Tick timers and stopwatches: expiry across the 32-bit wrap, disarming, and the tick offset.
#include <gtest/gtest.h>

#include "core.h"
#include "os/tick.h"

namespace {

struct ExpiryCase {
  const char* what;
  uint32_t start;
  uint32_t duration;
  uint32_t now;
  bool expired;
};

TEST(TickTimer, ExpiryAcrossTheWrap) {
  const ExpiryCase cases[] = {
      {"before the deadline", 1000, 500, 1400, false},
      {"on the deadline", 1000, 500, 1500, false},
      {"just after the deadline", 1000, 500, 1501, true},
      {"armed before the wrap, checked before it", 0xFFFFFF00u, 0x200, 0xFFFFFFF0u, false},
      {"armed before the wrap, after it but before the deadline", 0xFFFFFF00u, 0x200, 0x50, false},
      {"armed before the wrap, after the deadline", 0xFFFFFF00u, 0x200, 0x101, true},
      {"deadline exactly on tick 0", 0xFFFFFF00u, 0x100, 0, false},
      {"deadline on tick 0, passed", 0xFFFFFF00u, 0x100, 1, true},
      {"deadline exactly on 0xFFFFFFFF, passed by the wrap", 0xFFFFFF00u, 0xFF, 0, true},
      {"deadline exactly on 0xFFFFFFFF, checked much later", 0xFFFFFF00u, 0xFF, 0x1234, true},
      {"deadline a little below the wrap, checked after it", 0xFFFFFF00u, 0xF0, 0x10, true},
      {"the longest duration is not yet over", 0, 0xFFFFFFFEu, 0xFFFFFFFEu, false},
  };
  for (const ExpiryCase& c : cases) {
    TickTimer t{c.start, c.duration, 1};
    EXPECT_EQ(timer_expired_at(&t, c.now), c.expired) << c.what;
  }
}

TEST(TickTimer, ZeroDisarmsAndADisarmedTimerNeverExpires) {
  TickTimer t{};
  timer_start_ms(&t, 0);
  for (uint32_t now : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu}) EXPECT_FALSE(timer_expired_at(&t, now));
  timer_start_ms(&t, 10);
  EXPECT_TRUE(timer_expired_at(&t, t.start + 11));
  timer_stop(&t);
  EXPECT_FALSE(timer_expired_at(&t, t.start + 11));
  timer_start_s(&t, 0);
  EXPECT_FALSE(timer_expired_at(&t, t.start + 1000000));
}

TEST(TickTimer, SecondsAreMilliseconds) {
  TickTimer t{};
  timer_start_s(&t, 3);
  EXPECT_EQ(t.duration, 3000u);
  EXPECT_FALSE(timer_expired_at(&t, t.start + 3000));
  EXPECT_TRUE(timer_expired_at(&t, t.start + 3001));
  timer_start_s(&t, 0xFFFFFFFFu);  // beyond what 32 bits of ms hold: the longest wait, not a short one
  EXPECT_EQ(t.duration, 0xFFFFFFFFu);
}

// The live tick source, moved by its offset to just before the wrap: a timer armed there expires
// only once the counter has wrapped and passed the deadline.
TEST(TickTimer, ArmedJustBeforeTheTickWrapExpiresAfterIt) {
  const uint32_t saved = os_tick_offset();
  const uint32_t raw = os_tick_count() - saved;
  os_set_tick_offset(0xFFFFFFF0u - raw);  // now is about 0xFFFFFFF0
  TickTimer t{};
  timer_start_ms(&t, 100);
  EXPECT_FALSE(timer_expired(&t));
  os_set_tick_offset(os_tick_offset() + 50);  // wrapped, deadline still ahead
  EXPECT_LT(os_tick_count(), 0x1000u);
  EXPECT_FALSE(timer_expired(&t));
  os_set_tick_offset(os_tick_offset() + 100);  // past the deadline
  EXPECT_TRUE(timer_expired(&t));
  os_set_tick_offset(saved);
}

TEST(Stopwatch, ElapsedAcrossTheWrapAndWholeSeconds) {
  const uint32_t saved = os_tick_offset();
  const uint32_t raw = os_tick_count() - saved;
  os_set_tick_offset(0xFFFFF000u - raw);
  Stopwatch w{};
  stopwatch_start(&w);
  os_set_tick_offset(os_tick_offset() + 7500);  // the counter wraps in between
  const uint32_t seconds = stopwatch_stop(&w);
  EXPECT_LT(w.stop, w.start);
  EXPECT_GE(w.elapsed, 7500u);
  EXPECT_LT(w.elapsed, 8500u);
  EXPECT_EQ(seconds, w.elapsed / 1000u);
  os_set_tick_offset(saved);
}

}  // namespace
