// Replacing a file whole through a temporary file and rename(2).
#include "os/ReplaceFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Callers pass errno in as err instead of having it read here, since a close or unlink in between
// may already have changed it.
std::string Reason(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

// The folder can be joined with "/" and a name: "a.ini" gives ".", "/a.ini" gives "/" and
// "/etc/app/a.ini" gives "/etc/app". The root has its own case because the cut at slash 0 would
// leave an empty string.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Whether no user but this one and root can put another entry in the folder's place of a name: the
// folder belongs to one of them and is not writable by its group or others, unless it is sticky
// (then only an entry's owner may rename or remove it).
bool FolderKeptFromOthers(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != geteuid() && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// A link is followed only when it belongs to this user or to root and its folder is kept from others
// (the kernel's rule for protected links, and stricter). Otherwise another user may have planted it,
// or may swap it, to have this program write a file of their choosing with this program's rights.
bool LinkMayBeFollowed(const std::string& link, const struct stat& st) {
  return (st.st_uid == geteuid() || st.st_uid == 0) && FolderKeptFromOthers(FolderOf(link));
}

}  // namespace

bool ResolveTrustedLinks(std::string path, std::string& resolved, std::string& error) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      resolved = path;
      return true;
    }
    if (!LinkMayBeFollowed(path, st)) {
      error = "Cannot write " + path + ": it is a link that another user could have made or changed";
      return false;
    }
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n < 0) {
      error = Reason("Cannot read the link", path, errno);
      return false;
    }
    std::string target(buf, static_cast<size_t>(n));
    path = (!target.empty() && target[0] == '/') ? target : FolderOf(path) + "/" + target;
  }
  error = Reason("Cannot follow the link", path, ELOOP);
  return false;
}

namespace {

// Opens path with flags (O_NONBLOCK and O_CLOEXEC added), but only a regular file: a FIFO or a
// device put in a file's place is neither waited on nor used. -1 with the errno (EINVAL for
// anything but a regular file) in error.
int OpenRegularFile(const std::string& path, int flags, int& error) {
  int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = EINVAL;
    return -1;
  }
  return fd;
}

// A write may take only part of the data, so the loop goes on from done until all is out. On
// failure errno is left for the caller.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& contents, std::string& error, int* errnoOut) {
  contents.clear();
  int openError = 0;
  int fd = OpenRegularFile(path, O_RDONLY, openError);
  if (fd < 0) {
    if (errnoOut) *errnoOut = openError;
    error = openError == EINVAL ? "Cannot read " + path + ": it is not a file"
                                : Reason("Cannot open", path, openError);
    return false;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (errnoOut) *errnoOut = errno;
      error = Reason("Cannot read", path, errno);
      close(fd);
      contents.clear();
      return false;
    }
    if (n == 0) break;
    contents.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (errnoOut) *errnoOut = 0;
  return true;
}

bool ReadFileHead(const std::string& path, size_t max, std::string& head, uint64_t& size) {
  head.clear();
  size = 0;
  int openError = 0;
  int fd = OpenRegularFile(path, O_RDONLY, openError);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) == 0) size = static_cast<uint64_t>(st.st_size);
  head.resize(max);
  size_t got = 0;
  while (got < max) {
    ssize_t n = read(fd, head.data() + got, max - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  head.resize(got);
  close(fd);
  return true;
}

bool ReplaceFileContents(const std::string& path, const std::string& contents, std::string& error) {
  std::string target;
  if (!ResolveTrustedLinks(path, target, error)) return false;

  struct stat st;
  bool exists = stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    error = "Cannot write " + target + ": it is not a file";
    return false;
  }
  if (exists && access(target.c_str(), W_OK) != 0) {
    error = Reason("Cannot write", target, errno);
    return false;
  }

  std::string folder = FolderOf(target);
  std::string name = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
  std::string temp = folder + "/." + name + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    error = Reason("Cannot create a file in", folder, errno);
    return false;
  }
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (exists && (st.st_uid != geteuid() || st.st_gid != getegid())) {
    // Keeps the owner when we may; a file we may write but not give away is still written.
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
    }
  }
  bool ok = WriteAll(fd, contents) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    error = Reason("Cannot write", target, err);
    return false;
  }
  int dirfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd >= 0) {
    fsync(dirfd);
    close(dirfd);
  }
  return true;
}

bool AppendToFile(const std::string& path, const std::string& contents, std::string& error) {
  std::string target;
  if (!ResolveTrustedLinks(path, target, error)) return false;
  // Without following a link put there since, and without waiting on a FIFO put there instead.
  int openError = 0;
  int fd = OpenRegularFile(target, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, openError);
  if (fd < 0) {
    error = openError == EINVAL ? "Cannot write " + target + ": it is not a file"
                                : Reason("Cannot open", target, openError);
    return false;
  }
  bool ok = WriteAll(fd, contents);
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    error = Reason("Cannot write", target, err);
    return false;
  }
  return true;
}
