#include "datafile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// mkdir -p with mode 0700 for the folders it makes.
bool make_folders(const std::string& path) {
  // Starts at 1 so that the empty part before a leading slash is not tried: "/a/b" makes "/a",
  // then "/a/b".
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // mkdir gives EEXIST for a plain file too, so the end of the path must still prove to be a
  // folder.
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string os_data_dir() {
  std::string dir;
  if (const char* own = std::getenv("ZELK_DATA_DIR"); own && *own) {
    dir = own;
  } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    dir = std::string(xdg) + "/zelk";
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    dir = std::string(home) + "/.local/share/zelk";
  } else {
    return {};
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return make_folders(dir) ? dir : std::string();
}

bool os_write_file_durably(const std::string& path, const uint8_t* data, size_t size) {
  const std::string temporary = path + ".part";
  // A new file of our own: whatever is in its place (a crash's leftover, a planted link) is removed,
  // and a link put there after the removal makes the open fail rather than be followed.
  if (unlink(temporary.c_str()) != 0 && errno != ENOENT) return false;
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += size_t(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

bool os_remove_file(const std::string& path) { return unlink(path.c_str()) == 0; }

std::string os_local_time_stamp() {
  timeval now {};
  gettimeofday(&now, nullptr);
  tm local {};
  localtime_r(&now.tv_sec, &local);
  char text[96];
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d-%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, int(now.tv_usec / 1000));
  return text;
}
