// Test helpers for the engine: temporary folders, a private runtime folder, lock-file probes, and
// copies of the built library loaded side by side with dlopen.
#pragma once

#include <dlfcn.h>

#include <string>

#include "ZelkEngine.h"

namespace enginetest {

// A temporary folder, removed with its contents when the object goes.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return Path; }
  std::string file(const std::string& name) const { return Path + "/" + name; }

private:
  std::string Path;
};

// Points ZELK_RUNTIME_DIR at a fresh temporary folder for the object's lifetime.
class ScopedRuntimeDir {
public:
  ScopedRuntimeDir();
  ~ScopedRuntimeDir();
  const std::string& path() const { return Dir.path(); }
  std::string file(const std::string& name) const { return Dir.file(name); }

private:
  TempDir Dir;
  std::string Old;
  bool HadOld = false;
};

// True when another open file description holds an flock on `path`.
bool lock_file_held(const std::string& path);

// Writes `bytes` to `path`.
void write_file(const std::string& path, const std::string& bytes);

// The built libZelkEngine.so (its path is compiled into each engine test).
inline std::string built_library() {
#ifdef ZELK_ENGINE_LIBRARY
  return ZELK_ENGINE_LIBRARY;
#else
  return {};
#endif
}

// A private copy of libZelkEngine.so, loaded with dlopen (RTLD_LOCAL): each copy is a separate
// engine with its own state, as a second process's engine would be.
class EngineCopy {
public:
  explicit EngineCopy(const std::string& folder, const std::string& name = "libZelkEngine_copy.so",
                      const std::string& library = built_library());
  ~EngineCopy();
  EngineCopy(const EngineCopy&) = delete;
  EngineCopy& operator=(const EngineCopy&) = delete;
  void load();
  void unload();
  bool loaded() const { return Handle != nullptr; }
  template <typename F>
  F symbol(const char* name) const {
    return reinterpret_cast<F>(dlsym(Handle, name));
  }
  const std::string& path() const { return Path; }

private:
  std::string Path;
  void* Handle = nullptr;
};

// The job and channel exports of a loaded EngineCopy, looked up by name.
struct EngineExports {
  decltype(&ZELK_DL_init_callback) init_callback = nullptr;
  decltype(&ZELK_DL_set_dll_parameter) set_parameter = nullptr;
  decltype(&ZELK_DL_open_comm_port) open = nullptr;
  decltype(&ZELK_DL_close_comm_port) close = nullptr;
  decltype(&ZELK_DL_start_AT_mode) at_start = nullptr;
  decltype(&ZELK_DL_stop_AT_mode) at_stop = nullptr;
  decltype(&ZELK_DL_AT_send) at_send = nullptr;
  decltype(&ZELK_DL_set_get_control_signal) control = nullptr;
  decltype(&ZELK_DL_boot_target) boot = nullptr;
  decltype(&ZELK_DL_boot_bin_target) boot_bin = nullptr;
  decltype(&ZELK_DL_download_fls_file) fls = nullptr;
  decltype(&ZELK_DL_update_static_eeprom) update = nullptr;
  decltype(&ZELK_DL_force_target_reset) reset = nullptr;
  decltype(&ZELK_DL_end_of_process) end_of_process = nullptr;
  decltype(&ZELK_DL_abort_process) abort = nullptr;
};
// Fills `exports` from the copy; the names of those not found (empty when all were).
std::string find_exports(const EngineCopy& copy, EngineExports& exports);

// Polls `done` every millisecond for at most `ms` milliseconds.
template <typename Pred>
bool wait_until(Pred done, int ms = 5000);

}  // namespace enginetest

#include <chrono>
#include <thread>

template <typename Pred>
bool enginetest::wait_until(Pred done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
