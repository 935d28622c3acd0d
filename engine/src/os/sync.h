// In-process locks and events of the engine: the fair recursive lock and auto-reset events.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// A recursive mutex that is also fair: threads get it in the order they asked for it, so a thread
// that releases and retakes it in a loop (the worker, once per pass) cannot starve a waiting caller.
class FairRecursiveMutex {
public:
  void lock();
  void unlock();
  // True when the calling thread holds the lock.
  bool held_by_me() const;

private:
  std::mutex Guard;
  std::condition_variable Turn;
  // A ticket is drawn without Guard, so a thread's place in the queue never depends on winning
  // the (unfair) Guard mutex against the releasing thread.
  std::atomic<uint64_t> NextTicket{0};
  std::atomic<uint64_t> NowServing{0};
  std::atomic<std::thread::id> Owner{};
  uint32_t Depth = 0;  // touched only by the owner
};

// Takes a FairRecursiveMutex for a scope.
class LoopLock {
public:
  explicit LoopLock(FairRecursiveMutex& m) : Mutex(m) { Mutex.lock(); }
  ~LoopLock() { Mutex.unlock(); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

private:
  FairRecursiveMutex& Mutex;
};

// An auto-reset event: one set() releases one wait; a set with no waiter stays pending until the
// next wait or reset().
class AutoResetEvent {
public:
  void set();
  void reset();
  void wait();
  // Waits at most `ms` milliseconds; true when the event was set.
  bool wait_for(uint32_t ms);

private:
  std::mutex Guard;
  std::condition_variable Changed;
  bool Signalled = false;
};
