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

// Follows links to the path of the file itself (which need not exist yet).
bool ResolveLinks(std::string path, std::string& resolved, std::string& error) {
  // The bound ends a cycle: with a naming b and b naming a, the walk runs out after 40 hops and
  // reports ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    // lstat looks at the link itself, not at what it names. A path that cannot be examined also
    // ends the walk with success, so a file that is not there yet can be created.
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      resolved = path;
      return true;
    }
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the count n.
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n < 0) {
      error = Reason("Cannot read the link", path, errno);
      return false;
    }
    std::string target(buf, static_cast<size_t>(n));
    // A relative target counts from the link's own folder: /etc/a.ini naming conf/a.ini becomes
    // /etc/conf/a.ini.
    path = (!target.empty() && target[0] == '/') ? target : FolderOf(path) + "/" + target;
  }
  error = Reason("Cannot follow the link", path, ELOOP);
  return false;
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
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errnoOut) *errnoOut = errno;
    error = Reason("Cannot open", path, errno);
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
      // A read that fails half way hands out no partial contents.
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

bool ReplaceFileContents(const std::string& path, const std::string& contents, std::string& error) {
  std::string target;
  if (!ResolveLinks(path, target, error)) return false;

  struct stat st;
  bool exists = stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    error = "Cannot write " + target + ": it is not a file";
    return false;
  }
  // rename needs write permission on the folder, not on the file, so without this test a read-only
  // file would be replaced.
  if (exists && access(target.c_str(), W_OK) != 0) {
    error = Reason("Cannot write", target, errno);
    return false;
  }

  std::string folder = FolderOf(target);
  std::string name = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
  // The same folder means the same file system in ordinary use, and rename cannot cross from one
  // to another.
  std::string temp = folder + "/." + name + ".XXXXXX";
  // mkstemp fills in the X's in temp itself, so the later rename and unlink use the real name.
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    error = Reason("Cannot create a file in", folder, errno);
    return false;
  }
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    // The mask can only be read by setting one, so it is put back at once. A mask of 022 gives a
    // new file 0644.
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (exists && (st.st_uid != geteuid() || st.st_gid != getegid())) {
    // Keeps the owner when we may; a file we may write but not give away is still written.
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
    }
  }
  // The mode is set after the owner, since a change of owner can clear the set-user and set-group
  // bits. fsync comes before the rename so that the name does not point at data still unwritten.
  bool ok = WriteAll(fd, contents) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  // Saved before close can change it; a later step sets it again only when all before it went
  // well.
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
  // Syncing the folder makes the rename itself last through a crash. A failure here is ignored, as
  // the new file is already in place.
  int dirfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd >= 0) {
    fsync(dirfd);
    close(dirfd);
  }
  return true;
}
