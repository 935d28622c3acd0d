// The runtime folder, names made unique across processes, and small system queries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The engine's runtime folder: $ZELK_RUNTIME_DIR when set, else $XDG_RUNTIME_DIR/zelk, else
// /tmp/zelk-<uid>. It is created with mode 0700 when missing; an existing one must be a folder (not a
// link) owned by this user that no one else may write into (nor, for the /tmp fallback, read), and
// $XDG_RUNTIME_DIR itself must pass the same test. False with the reason in `error` when no usable
// folder exists.
bool os_runtime_dir(std::string* dir, std::string* error);

// A name held by at most one object on the machine at a time: an flock on the lock file
// <runtime folder>/<name>.lock. The lock goes when its holder closes it or its process dies.
class NamedObjectLock {
public:
  enum Result { Taken, AlreadyExists, Failed };
  NamedObjectLock() = default;
  ~NamedObjectLock() { release(); }
  NamedObjectLock(const NamedObjectLock&) = delete;
  NamedObjectLock& operator=(const NamedObjectLock&) = delete;

  // `name` may carry a namespace prefix such as "Local\"; folder separators become '_'.
  Result take(const std::string& name);
  void release();
  bool held() const { return Fd >= 0; }

private:
  int Fd = -1;
};

// The file name of a lock for `name` (without its folder): "Local\ZQYLoop_3" -> "ZQYLoop_3.lock".
std::string os_lock_file_name(const std::string& name);

// The system's text for error number `code`; false (and `buffer` untouched) when it has none.
bool os_system_error_text(uint32_t code, char* buffer, size_t size);

// The path of the loaded file (library or program) that holds `address`, or "" when unknown.
std::string os_module_path(const void* address);
