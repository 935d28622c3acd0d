// Test helpers for the engine (see engine_env.h).
#include "engine_env.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <type_traits>

namespace enginetest {

TempDir::TempDir() {
  char pattern[] = "/tmp/zelktest-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so the pattern must be a writable array
  // and holds the real path afterwards.
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  Path = pattern;
}

TempDir::~TempDir() {
  // With an error code, a failed removal is ignored instead of throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(Path, ec);
}

ScopedRuntimeDir::ScopedRuntimeDir() {
  if (const char* old = std::getenv("ZELK_RUNTIME_DIR")) {
    // Copied before the setenv below, which may invalidate the pointer getenv returned. HadOld
    // tells a variable set to empty from one not set, so the destructor restores either case.
    Old = old;
    HadOld = true;
  }
  setenv("ZELK_RUNTIME_DIR", Dir.path().c_str(), 1);
}

ScopedRuntimeDir::~ScopedRuntimeDir() {
  if (HadOld)
    setenv("ZELK_RUNTIME_DIR", Old.c_str(), 1);
  else
    unsetenv("ZELK_RUNTIME_DIR");
}

// Probes by trying to take the lock without blocking. The fresh open makes flock conflict even
// with a lock this process holds through another descriptor. A file that can't be opened counts as
// not held; a lock won by the probe goes with the close.
bool lock_file_held(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

EngineCopy::EngineCopy(const std::string& folder, const std::string& name, const std::string& library)
    : Path(folder + "/" + name) {
  std::filesystem::copy_file(library, Path, std::filesystem::copy_options::overwrite_existing);
}

EngineCopy::~EngineCopy() { unload(); }

void EngineCopy::load() {
  if (Handle) return;
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps one
  // copy's symbols from resolving another's.
  Handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!Handle) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
}

// Function pointers taken from this copy must not be called afterwards.
void EngineCopy::unload() {
  if (!Handle) return;
  dlclose(Handle);
  Handle = nullptr;
}

std::string find_exports(const EngineCopy& copy, EngineExports& e) {
  std::string missing;
  auto find = [&](auto& function, const char* name) {
    // The field's own type picks the cast. A failed lookup doesn't stop the search, so the result
    // lists every missing name, separated by spaces, and is empty when all were found.
    function = copy.symbol<std::remove_reference_t<decltype(function)>>(name);
    if (!function) missing += std::string(missing.empty() ? "" : " ") + name;
  };
  find(e.init_callback, "ZELK_DL_init_callback");
  find(e.set_parameter, "ZELK_DL_set_dll_parameter");
  find(e.open, "ZELK_DL_open_comm_port");
  find(e.close, "ZELK_DL_close_comm_port");
  find(e.at_start, "ZELK_DL_start_AT_mode");
  find(e.at_stop, "ZELK_DL_stop_AT_mode");
  find(e.at_send, "ZELK_DL_AT_send");
  find(e.control, "ZELK_DL_set_get_control_signal");
  find(e.boot, "ZELK_DL_boot_target");
  find(e.boot_bin, "ZELK_DL_boot_bin_target");
  find(e.fls, "ZELK_DL_download_fls_file");
  find(e.update, "ZELK_DL_update_static_eeprom");
  find(e.reset, "ZELK_DL_force_target_reset");
  find(e.end_of_process, "ZELK_DL_end_of_process");
  find(e.abort, "ZELK_DL_abort_process");
  return missing;
}

}  // namespace enginetest
