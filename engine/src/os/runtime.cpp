// Linux side of the runtime folder, the flock-held names, error texts and the module path.
#include "os/runtime.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes the last folder of the path when it is missing, then holds new and existing ones to the
// same checks. `error` must not be null here.
bool check_or_make_dir(const std::string& path, bool private_only, std::string* error) {
  struct stat st{};
  // lstat does not follow a symbolic link, so a link at this path fails the folder test below.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *error = "Cannot use the runtime folder " + path + ": " + std::strerror(errno);
      return false;
    }
    // EEXIST means another process made the folder in between; the second lstat then reads its
    // owner and mode.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "Cannot create the runtime folder " + path + ": " + std::strerror(errno);
      return false;
    }
    if (lstat(path.c_str(), &st) != 0) {
      *error = "Cannot use the runtime folder " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = "The runtime folder " + path + " is not a folder.";
    return false;
  }
  if (st.st_uid != geteuid()) {
    *error = "The runtime folder " + path + " belongs to another user.";
    return false;
  }
  // Mode 0755 passes with 022, which refuses only write access for others, but fails with 077,
  // which refuses them any access.
  const mode_t forbidden = private_only ? 077 : 022;
  if ((st.st_mode & forbidden) != 0) {
    *error = "The runtime folder " + path + " is open to other users.";
    return false;
  }
  return true;
}

}  // namespace

bool os_runtime_dir(std::string* dir, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  const char* own = std::getenv("ZELK_RUNTIME_DIR");
  if (own && *own) {
    if (!check_or_make_dir(own, false, error)) return false;
    *dir = own;
    return true;
  }
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg) {
    std::string path = std::string(xdg) + "/zelk";
    // An unusable folder here is not final; the /tmp folder is tried next.
    if (check_or_make_dir(path, false, error)) {
      *dir = path;
      return true;
    }
  }
  std::string path = "/tmp/zelk-" + std::to_string(geteuid());
  if (!check_or_make_dir(path, true, error)) return false;
  *dir = path;
  return true;
}

std::string os_lock_file_name(const std::string& name) {
  std::string base = name;
  const std::string local = "Local\\";
  // Only the "Local\" prefix is dropped: "Global\X" becomes "Global_X.lock".
  if (base.compare(0, local.size(), local) == 0) base.erase(0, local.size());
  for (char& c : base)
    if (c == '\\' || c == '/') c = '_';
  return base + ".lock";
}

NamedObjectLock::Result NamedObjectLock::take(const std::string& name) {
  // An object holds one name at a time, so the old one goes even if the new one cannot be taken.
  release();
  std::string dir;
  if (!os_runtime_dir(&dir, nullptr)) return Failed;
  const std::string path = dir + "/" + os_lock_file_name(name);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Failed;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // close may change errno, so it is saved first.
    const int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? AlreadyExists : Failed;
  }
  Fd = fd;
  return Taken;
}

void NamedObjectLock::release() {
  if (Fd >= 0) {
    // Closing the descriptor drops the flock; the lock file itself stays in the folder for the
    // next holder.
    close(Fd);
    Fd = -1;
  }
}

bool os_system_error_text(uint32_t code, char* buffer, size_t size) {
  // A larger code would turn negative in the cast to int.
  if (size == 0 || code > static_cast<uint32_t>(INT_MAX)) return false;
  const char* text = strerrordesc_np(static_cast<int>(code));
  if (!text) return false;
  std::snprintf(buffer, size, "%s", text);
  return true;
}

std::string os_module_path(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
  char resolved[PATH_MAX];
  // When the path cannot be resolved, the name the loader knows is returned as it is.
  if (realpath(info.dli_fname, resolved)) return resolved;
  return info.dli_fname;
}
