// A hook by which the engine's own tests reach into the file access layer: kept out of fileio.h, so
// that no layer of the engine can reach it. Trivially destructible, so that it outlives every engine.
#pragma once

#include <atomic>

struct FileTestHooks {
  // Called when a file to be written anew has been removed and is about to be made.
  std::atomic<void (*)(const char* name)> AfterRemoveProbe{nullptr};
};
extern FileTestHooks FileTest;
