// The fair recursive lock (a ticket lock with an owner and a depth) and the auto-reset event.
#include "os/sync.h"

#include <chrono>

// Threads queue for the lock by ticket, and events hand one signal to one wait. The owner
// re-enters by raising Depth; another thread draws a ticket and sleeps until NowServing reaches
// it. Each lock() needs its own unlock() on the same thread, and the outermost one passes the turn
// on.
void FairRecursiveMutex::lock() {
  const std::thread::id me = std::this_thread::get_id();
  if (Owner.load(std::memory_order_acquire) == me) {
    ++Depth;
    return;
  }
  const uint64_t ticket = NextTicket.fetch_add(1);
  if (NowServing.load() != ticket) {
    std::unique_lock<std::mutex> g(Guard);
    Turn.wait(g, [&] { return NowServing.load() == ticket; });
  }
  Owner.store(me, std::memory_order_release);
  Depth = 1;
}

void FairRecursiveMutex::unlock() {
  if (--Depth != 0) return;
  {
    // Advancing under Guard keeps a waiter from missing the wake-up between its check and its
    // sleep. Everyone is then woken, since all tickets share one condition.
    std::lock_guard<std::mutex> g(Guard);
    Owner.store(std::thread::id{}, std::memory_order_release);
    NowServing.fetch_add(1);
  }
  Turn.notify_all();
}

bool FairRecursiveMutex::held_by_me() const {
  return Owner.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void AutoResetEvent::set() {
  {
    std::lock_guard<std::mutex> g(Guard);
    Signalled = true;
  }
  Changed.notify_one();
}

void AutoResetEvent::reset() {
  std::lock_guard<std::mutex> g(Guard);
  Signalled = false;
}

void AutoResetEvent::wait() {
  std::unique_lock<std::mutex> g(Guard);
  Changed.wait(g, [&] { return Signalled; });
  Signalled = false;
}

bool AutoResetEvent::wait_for(uint32_t ms) {
  std::unique_lock<std::mutex> g(Guard);
  if (!Changed.wait_for(g, std::chrono::milliseconds(ms), [&] { return Signalled; })) return false;
  Signalled = false;
  return true;
}
