// Engine core: the engine-wide state, load and unload, the worker thread and its pass loop, the one
// status path, tick timers and stopwatches, allocation, and the end of blocking jobs per channel.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "ZelkEngine.h"
#include "os/runtime.h"
#include "os/sync.h"

constexpr int32_t NO_INSTANCE_NUMBER = 1000;
constexpr uint8_t MAX_CHANNEL = 32;          // channels are 1..32; per-channel tables hold 33 slots
constexpr size_t MESSAGE_BUFFER_SIZE = 400;  // every engine text: at most 399 characters and the NUL

// StopFlag values.
enum : uint32_t { STOP_RUNNING = 0, STOP_ASKED = 1, STOP_DONE = 2 };

// The engine-wide state of one loaded engine, made by engine_load and freed by engine_unload.
// Values marked "no lock" are stored by a caller's thread and read by the worker without
// LoopMutex; everything else is touched only under LoopMutex (or at load and unload).
struct EngineState {
  std::atomic<int32_t> InstanceNumber{NO_INSTANCE_NUMBER};
  std::atomic<StatusCallback> Callback{nullptr};                // no lock; null = no callbacks
  std::atomic<uint8_t> WaitMode{DL_MODE_BLOCKING};              // no lock
  std::string FlashCfiPath;                                     // set at load, read-only after
  std::atomic<const FileFunctionTable*> FileFunctions{nullptr}; // no lock; null = standard library

  FairRecursiveMutex LoopMutex;
  NamedObjectLock LoopMutexName;  // "Local\ZQYLoop_%i": the index taken across processes
  uint32_t LoopMutexIndex = 0;   // the index held; meaningful only while LoopMutexName is held
  AutoResetEvent IdleEvent;
  AutoResetEvent WorkerEnded;     // set by the worker when it leaves its loop
  std::thread WorkerThread;
  std::atomic<bool> WorkerRunning{false};  // false when the worker could not be started

  std::atomic<uint32_t> StopFlag{STOP_RUNNING};
  std::atomic<int32_t> OpenPortCount{0};   // changed by the port exports before they lock
  std::atomic<uint32_t> LowCpuFlag{0};     // no lock
  uint32_t LayersInitialised = 0;
  std::atomic<uint32_t> ActivityFlag{0};   // set by the packet and transfer layers in a pass
  std::atomic<uint8_t> AllIdleFlag{0};

  // The host's offer in the capability negotiation with the loader; bytes 2, 5, 7 and 8 follow
  // parameters (no lock).
  std::atomic<uint8_t> HostCapabilities[9]{};

  // Parameters (no lock); WaitMode, LowCpuFlag and HostCapabilities hold the others.
  std::atomic<uint32_t> BootTimeout{10000};
  std::atomic<uint32_t> AnswerTimeout{6000};
  std::atomic<uint8_t> ForcePreErase{0};
  std::atomic<uint8_t> CodedMessages{0};
  std::atomic<uint8_t> EraseMode{0};
  std::atomic<uint8_t> FileSizeCheck{1};
  std::atomic<uint8_t> ForceWholeAreaErase{0};

  // The end of jobs per channel, for blocking mode (see dl_job_begin).
  std::mutex JobGuard;
  std::condition_variable JobChanged;
  uint32_t JobStarted[MAX_CHANNEL + 1]{};  // under JobGuard
  uint32_t JobEnded[MAX_CHANNEL + 1]{};    // under JobGuard
  // Blocking exports between the start of their job and the end of reading its result (BlockedCall).
  std::atomic<uint32_t> BlockedCalls{0};

  uint32_t StopCount[MAX_CHANNEL + 1]{};  // see dl_stop_count

  std::atomic<uint64_t> PassCount{0};  // worker passes so far (tests and diagnostics)
};

// The loaded engine, or null before engine_load and after engine_unload. Set before the worker
// starts and cleared after it has ended, so the worker and the exports read it without a lock.
extern EngineState* Engine;

// Library load and unload; the shared library calls them from its constructor and destructor,
// tests may call them directly (one engine at a time per copy of the code).
void engine_load();
void engine_unload();

// ---- The status path -------------------------------------------------------------------------
// Sends one status to the caller's callback, when there is one. The text is valid only during the
// call. Every progress, information, AT-data and completion text of the engine leaves through it.
void status_report(uint8_t channel, StatusCode code, const char* text);
// As status_report; false when the channel's job was stopped during the callback.
bool dl_report(uint8_t channel, StatusCode code, const char* text);
// A status callback may abort or close a channel (LoopMutex is re-entrant for its owner). The count
// of the times the channel's job was stopped from outside (an abort, a close, or a reset or end of
// process that replaced it): a layer that reports a status takes it first and, when it changed,
// returns without touching its record, which may be idle, gone, or a new one.
uint32_t dl_stop_count(uint8_t channel);
void dl_note_stop(uint8_t channel);
// The callback after loading: does nothing.
void dl_status_nop(uint8_t channel, StatusCode code, const char* text);

// ---- Waking the worker -----------------------------------------------------------------------
// Clears AllIdleFlag, then sets IdleEvent, so that the worker runs at least one more pass.
void dl_wake_worker();

// ---- The end of a job in blocking mode, per channel ------------------------------------------
// A blocking export waits for the end of its own channel's job. Each job handed to the state
// machine takes a ticket (dl_job_begin, called by the export under LoopMutex once the set-up has
// started the job); the state machine reports the job's end with dl_signal_done(channel); an
// abort, a close, or a reset or end of process that replaces the job calls dl_job_replaced, which
// ends the old waiter (it returns DL_ERROR with the channel's result text).
uint32_t dl_job_begin(uint8_t channel);
void dl_signal_done(uint8_t channel);
void dl_job_replaced(uint8_t channel);
enum class JobWait { Ended, Replaced, EngineStopped };
// Waits (outside LoopMutex) until the job of `ticket` on `channel` has ended or was replaced.
JobWait dl_wait_job_end(uint8_t channel, uint32_t ticket);
// Held by a blocking export from the start of its job (taken under LoopMutex) until it has read the
// job's result: unload, which ends such waits, frees nothing while one is still held.
class BlockedCall {
public:
  BlockedCall() = default;
  ~BlockedCall() {
    if (E) E->BlockedCalls.fetch_sub(1);  // the last touch of the engine
  }
  BlockedCall(const BlockedCall&) = delete;
  BlockedCall& operator=(const BlockedCall&) = delete;
  void hold(EngineState* e) {
    E = e;
    e->BlockedCalls.fetch_add(1);
  }

private:
  EngineState* E = nullptr;
};

// ---- Texts -----------------------------------------------------------------------------------
// The engine's one 400-byte message buffer, shared by os_error_text and the message formatter;
// used under LoopMutex only.
char* dl_message_buffer();
// The system's text for error code `code` (an errno; only its low 16 bits count), or "Unknown OS
// API error code: %d", written into the message buffer, which it returns.
const char* os_error_text(uint32_t code);

// ---- Allocation ------------------------------------------------------------------------------
void* dl_alloc(size_t size);  // null when memory is short
void dl_free(void* block);    // null is ignored

// ---- Tick timers and stopwatches -------------------------------------------------------------
// A time-out. It expires when armed and (now - start) mod 2^32 > duration, so every deadline is
// met across the tick counter's wrap-around; a timer armed with 0 is disarmed.
struct TickTimer {
  uint32_t start;     // tick when armed
  uint32_t duration;  // ms
  uint32_t armed;     // 0 = not armed
};

struct Stopwatch {
  uint32_t start;    // tick at start
  uint32_t stop;     // tick at stop
  uint32_t elapsed;  // ms, (stop - start) mod 2^32
};

void timer_start_s(TickTimer* timer, uint32_t seconds);
void timer_start_ms(TickTimer* timer, uint32_t milliseconds);
bool timer_expired(const TickTimer* timer);
bool timer_expired_at(const TickTimer* timer, uint32_t now);
// The tick count now, for judging several timers by one reading.
uint32_t dl_tick_now();
void timer_stop(TickTimer* timer);
void stopwatch_start(Stopwatch* watch);
uint32_t stopwatch_stop(Stopwatch* watch);  // returns whole seconds
