// Hooks by which the engine's own tests steer the core: kept out of core.h, so that no layer of the
// engine can reach them. Trivially destructible, so that they outlive every engine.
#pragma once

#include <atomic>
#include <cstdint>

struct CoreTestHooks {
  std::atomic<void (*)()> PassProbe{nullptr};        // called in every pass after the poll hooks
  std::atomic<void (*)()> LayersExitProbe{nullptr};  // called before the layer exits at unload
  std::atomic<bool> FailWorkerStart{false};          // the next load behaves as if no thread started
  std::atomic<uint32_t> UnloadWaitMs{5000};          // how long unload waits for the worker
};
extern CoreTestHooks CoreTest;
