// Engine core: library load and unload, the worker thread and its pass loop, the status path, texts
// of system errors, allocation, tick timers and stopwatches, and the end of blocking jobs.
#include "core.h"
#include "core_test_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>

#include "debugchan.h"
#include "layer_hooks.h"
#include "os/serial_device.h"
#include "os/tick.h"

EngineState* Engine = nullptr;
CoreTestHooks CoreTest;

namespace {

char MessageBuffer[MESSAGE_BUFFER_SIZE];

// An engine whose worker did not end at unload: kept (and reachable) rather than freed under it.
EngineState* AbandonedEngine = nullptr;

constexpr uint8_t DEFAULT_HOST_CAPABILITIES[9] = {1, 8, 1, 0, 0, 1, 0, 1, 0};
constexpr uint32_t PASSES_PER_YIELD_CHECK = 1000;
constexpr uint32_t MAX_LOOP_MUTEX_INDEX = 4096;

void worker_main(EngineState* e) {
  bool sleeping = true;
  uint32_t passes_left = PASSES_PER_YIELD_CHECK;
  for (;;) {
    if (sleeping && e->StopFlag.load() == STOP_RUNNING) {
      e->IdleEvent.wait();
      e->AllIdleFlag = 0;
    }
    {
      LoopLock lock(e->LoopMutex);
      e->ActivityFlag = 0;
      // One readiness query over every open port; the layers' port calls in this pass act on it.
      os_serial_pass_begin();
      link_poll();
      boot_poll();
      pkt_poll();
      xfer_poll();
      dl_poll();
      os_serial_pass_end();
      e->PassCount.fetch_add(1);
      if (auto probe = CoreTest.PassProbe.load()) probe();

      if (passes_left != 0) {
        --passes_left;
      } else if (e->ActivityFlag.load() != 0) {
        passes_left = 1;  // look again two passes later
      } else {
        passes_left = PASSES_PER_YIELD_CHECK;
        // The yield ends early when a port has input or can write on.
        if (e->LowCpuFlag.load() != 0 || e->OpenPortCount.load() <= 1) os_serial_wait_any(1);
      }

      sleeping = false;
      if (e->AllIdleFlag.load() != 0) {
        e->IdleEvent.reset();  // a pending wake-up is dropped: the next export sets it again
        sleeping = true;
      }
    }
    // StopFlag is set before the wake-up of unload, so a wake-up dropped above is never the last.
    if (e->StopFlag.load() != STOP_RUNNING) break;
  }
  e->StopFlag = STOP_DONE;
  e->WorkerEnded.set();
}

// Runs the layer exits (the worker has ended) and frees the engine.
void exit_layers_and_free(EngineState* e) {
  if (e->LayersInitialised) {
    if (auto probe = CoreTest.LayersExitProbe.load()) probe();
    link_exit();
    boot_exit();
    pkt_exit();
    xfer_exit();
    dl_list_exit();
    e->LayersInitialised = 0;
  }
  dbg_attach(0);  // only now: the worker has been joined
  Engine = nullptr;
  delete e;
}

std::string folder_of(const std::string& path) {
  const size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

void engine_load() {
  if (Engine) {
    // Only an abandoned engine whose worker has ended since may be replaced; now its layers can
    // be exited safely.
    if (Engine != AbandonedEngine || Engine->StopFlag.load() != STOP_DONE || Engine->BlockedCalls.load() != 0)
      return;
    if (Engine->WorkerThread.joinable()) Engine->WorkerThread.join();
    AbandonedEngine = nullptr;
    exit_layers_and_free(Engine);
  }
  EngineState* e = new (std::nothrow) EngineState;
  if (!e) return;
  Engine = e;

  // The instance number comes from the machine-wide slot when there is one; the engine loads
  // without it otherwise. Slots and instance locks live in the runtime folder: without a safe one
  // the engine takes no instance at all, rather than one that another process may take too.
  std::string runtime_dir, refusal;
  const bool have_runtime_dir = os_runtime_dir(&runtime_dir, &refusal);
  if (have_runtime_dir) dbg_attach(1);

  // The library's folder, for FlashCfi.ini.
  e->FlashCfiPath = folder_of(os_module_path(reinterpret_cast<const void*>(&engine_load))) + "/FlashCfi.ini";

  e->WaitMode = DL_MODE_BLOCKING;
  e->Callback = &dl_status_nop;

  // The first loop-mutex index that no other engine on the machine holds; it names the engine when
  // the debug channel gave it no instance number.
  for (uint32_t index = 0; have_runtime_dir && index < MAX_LOOP_MUTEX_INDEX; ++index) {
    const NamedObjectLock::Result taken = e->LoopMutexName.take("Local\\ZQYLoop_" + std::to_string(index));
    if (taken == NamedObjectLock::AlreadyExists) continue;
    if (taken == NamedObjectLock::Taken) e->LoopMutexIndex = index;
    break;
  }
  if (e->InstanceNumber.load() == NO_INSTANCE_NUMBER && e->LoopMutexName.held())
    e->InstanceNumber = static_cast<int32_t>(e->LoopMutexIndex);
  // The host has no other way to learn why its engine has no instance.
  if (!have_runtime_dir)
    std::fprintf(stderr, "ZelkEngine: %s This engine takes no instance number, instance lock or debug socket.\n",
                 refusal.c_str());
  else if (e->InstanceNumber.load() == NO_INSTANCE_NUMBER)
    std::fprintf(stderr, "ZelkEngine: No instance lock could be taken in the runtime folder %s. This engine "
                 "takes no instance number.\n", runtime_dir.c_str());

  e->StopFlag = STOP_RUNNING;

  comm_init();
  boot_init();
  dl_list_init();
  xfer_init();
  pkt_init();
  link_init();
  e->LayersInitialised = 1;

  for (size_t i = 0; i < 9; ++i) e->HostCapabilities[i] = DEFAULT_HOST_CAPABILITIES[i];

  if (!CoreTest.FailWorkerStart.exchange(false)) {
    try {
      e->WorkerThread = std::thread(worker_main, e);
      e->WorkerRunning = true;
    } catch (const std::system_error&) {
      e->WorkerRunning = false;
    }
  }
  e->OpenPortCount = 0;
}

void engine_unload() {
  EngineState* e = Engine;
  if (!e || e == AbandonedEngine) return;

  const bool running = e->WorkerRunning.load();
  const bool on_worker = running && std::this_thread::get_id() == e->WorkerThread.get_id();

  uint32_t expected = STOP_RUNNING;
  e->StopFlag.compare_exchange_strong(expected, STOP_ASKED);
  dl_wake_worker();
  {
    // Blocking exports still waiting give up.
    std::lock_guard<std::mutex> g(e->JobGuard);
  }
  e->JobChanged.notify_all();

  bool ended = !running;
  if (running && !on_worker) {
    ended = e->StopFlag.load() == STOP_DONE || e->WorkerEnded.wait_for(CoreTest.UnloadWaitMs.load());
    if (ended) e->WorkerThread.join();
  }
  // A blocking export woken above still touches the engine on its way out (at exit() its thread
  // lives on): let it leave first.
  for (uint32_t waited = 0; ended && e->BlockedCalls.load() != 0; ++waited) {
    if (waited >= CoreTest.UnloadWaitMs.load()) ended = false;
    else os_sleep_ms(1);
  }
  if (!ended) {
    // The worker may still be inside a pass (a callback that does not return, or unload called
    // from the worker itself), or a blocking export has not left: exiting the layers would free
    // what they use, so everything stays.
    AbandonedEngine = e;
    return;
  }

  exit_layers_and_free(e);
}

void status_report(uint8_t channel, StatusCode code, const char* text) {
  EngineState* e = Engine;
  if (!e) return;
  StatusCallback callback = e->Callback.load();
  if (!callback) return;
  // The callback may call the exports, which format into the message buffer or free the record the
  // text lives in: it is handed a copy that stays valid until it returns.
  const std::string copy = text ? text : "";
  callback(channel, code, copy.c_str());
}

bool dl_report(uint8_t channel, StatusCode code, const char* text) {
  const uint32_t stops = dl_stop_count(channel);
  status_report(channel, code, text);
  return dl_stop_count(channel) == stops;
}

uint32_t dl_stop_count(uint8_t channel) {
  EngineState* e = Engine;
  return e && channel <= MAX_CHANNEL ? e->StopCount[channel] : 0;
}

void dl_note_stop(uint8_t channel) {
  EngineState* e = Engine;
  if (e && channel <= MAX_CHANNEL) ++e->StopCount[channel];
}

void dl_status_nop(uint8_t, StatusCode, const char*) {}

void dl_wake_worker() {
  EngineState* e = Engine;
  if (!e) return;
  e->AllIdleFlag = 0;
  e->IdleEvent.set();
}

uint32_t dl_job_begin(uint8_t channel) {
  EngineState* e = Engine;
  if (!e || channel > MAX_CHANNEL) return 0;
  uint32_t ticket;
  {
    std::lock_guard<std::mutex> g(e->JobGuard);
    ticket = ++e->JobStarted[channel];
  }
  e->JobChanged.notify_all();
  return ticket;
}

void dl_signal_done(uint8_t channel) {
  EngineState* e = Engine;
  if (!e || channel > MAX_CHANNEL) return;
  {
    std::lock_guard<std::mutex> g(e->JobGuard);
    e->JobEnded[channel] = e->JobStarted[channel];
  }
  e->JobChanged.notify_all();
}

void dl_job_replaced(uint8_t channel) {
  EngineState* e = Engine;
  if (!e || channel > MAX_CHANNEL) return;
  {
    std::lock_guard<std::mutex> g(e->JobGuard);
    ++e->JobStarted[channel];
  }
  e->JobChanged.notify_all();
}

JobWait dl_wait_job_end(uint8_t channel, uint32_t ticket) {
  EngineState* e = Engine;
  if (!e || channel > MAX_CHANNEL) return JobWait::EngineStopped;
  std::unique_lock<std::mutex> g(e->JobGuard);
  for (;;) {
    if (e->JobEnded[channel] == ticket) return JobWait::Ended;
    if (e->JobStarted[channel] != ticket) return JobWait::Replaced;
    if (e->StopFlag.load() != STOP_RUNNING) return JobWait::EngineStopped;
    e->JobChanged.wait(g);
  }
}

char* dl_message_buffer() { return MessageBuffer; }

const char* os_error_text(uint32_t code) {
  const uint32_t code16 = code & 0xFFFFu;
  if (!os_system_error_text(code16, MessageBuffer, sizeof MessageBuffer))
    std::snprintf(MessageBuffer, sizeof MessageBuffer, "Unknown OS API error code: %d", static_cast<int>(code16));
  return MessageBuffer;
}

void* dl_alloc(size_t size) { return std::malloc(size); }

void dl_free(void* block) { std::free(block); }

void timer_start_ms(TickTimer* timer, uint32_t milliseconds) {
  timer->start = os_tick_count();
  timer->duration = milliseconds;
  timer->armed = milliseconds != 0 ? 1 : 0;
}

void timer_start_s(TickTimer* timer, uint32_t seconds) {
  const uint64_t ms = static_cast<uint64_t>(seconds) * 1000u;
  timer_start_ms(timer, ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ms));
}

bool timer_expired_at(const TickTimer* timer, uint32_t now) {
  return timer->armed != 0 && static_cast<uint32_t>(now - timer->start) > timer->duration;
}

// A timer that is not armed never expires: the clock is read only for one that is.
bool timer_expired(const TickTimer* timer) { return timer->armed != 0 && timer_expired_at(timer, os_tick_count()); }

uint32_t dl_tick_now() { return os_tick_count(); }

void timer_stop(TickTimer* timer) { timer->armed = 0; }

void stopwatch_start(Stopwatch* watch) { watch->start = os_tick_count(); }

uint32_t stopwatch_stop(Stopwatch* watch) {
  watch->stop = os_tick_count();
  watch->elapsed = watch->stop - watch->start;
  return watch->elapsed / 1000u;
}
