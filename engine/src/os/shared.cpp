// Linux side of the shared block (a mapped file with flocks) and the datagram sockets.
#include "os/shared.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "os/runtime.h"

namespace {

// Engines meet here through files in the runtime folder: a mapped file holds the shared memory,
// and socket files carry messages. SharedBlock::attach takes the access lock, clears or joins the
// block, maps it and releases the lock; later changes to the data belong between lock_access and
// unlock_access. DatagramSocket::open serves both bind and connect. Failed system calls become
// text through why, which reads errno and so has to run before any cleanup call.
std::string why(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool fill_address(const std::string& path, sockaddr_un* addr, std::string* error) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // The terminating null must fit too: with 108 bytes in sun_path, 107 characters pass and 108 are
  // refused.
  if (path.size() >= sizeof addr->sun_path) {
    *error = "The socket path " + path + " is too long for a socket address (at most " +
             std::to_string(sizeof addr->sun_path - 1) + " characters).";
    return false;
  }
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

bool SharedBlock::attach(const std::string& name, const std::string& access_name, size_t size,
                         std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  detach();
  std::string dir;
  if (!os_runtime_dir(&dir, error)) return false;
  const std::string access_path = dir + "/" + os_lock_file_name(access_name);
  AccessFd = open(access_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (AccessFd < 0) {
    *error = why("Cannot open the lock", access_path);
    return false;
  }
  if (!lock_access()) {
    *error = why("Cannot take the lock", access_path);
    detach();
    return false;
  }
  const std::string path = dir + "/" + name;
  bool ok = false;
  Fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (Fd < 0) {
    *error = why("Cannot open the shared block", path);
  } else {
    // Alone when no other holder has a shared lock on it: then it starts cleared.
    const bool alone = flock(Fd, LOCK_EX | LOCK_NB) == 0;
    // Cutting the file to zero and growing it again below makes the block read as zeros. The
    // access lock keeps out other attaches with the same access name until the shared lock is
    // held.
    if (alone && ftruncate(Fd, 0) != 0) {
      *error = why("Cannot clear the shared block", path);
    } else if (flock(Fd, LOCK_SH) != 0) {
      *error = why("Cannot lock the shared block", path);
    } else {
      struct stat st{};
      // The file only grows: joining an 8192-byte block with a size of 4096 leaves it alone and
      // maps its first half.
      if (fstat(Fd, &st) != 0 || (static_cast<size_t>(st.st_size) < size && ftruncate(Fd, static_cast<off_t>(size)) != 0)) {
        *error = why("Cannot size the shared block", path);
      } else {
        void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
        if (map == MAP_FAILED) {
          *error = why("Cannot map the shared block", path);
        } else {
          Data = static_cast<uint8_t*>(map);
          Size = size;
          ok = true;
        }
      }
    }
  }
  unlock_access();
  if (!ok) detach();
  return ok;
}

// Closing Fd also drops the shared flock that marks this holder as live. The file stays, and the
// reset members make a second call do nothing.
void SharedBlock::detach() {
  if (Data) munmap(Data, Size);
  Data = nullptr;
  Size = 0;
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
  if (AccessFd >= 0) ::close(AccessFd);
  AccessFd = -1;
}

// The flock belongs to the open descriptor and is not counted: a second call on the same object
// succeeds at once, and one unlock_access releases it.
bool SharedBlock::lock_access() {
  if (AccessFd < 0) return false;
  while (flock(AccessFd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void SharedBlock::unlock_access() {
  if (AccessFd >= 0) flock(AccessFd, LOCK_UN);
}

bool os_mailslot_path(const std::string& mailslot_name, std::string* path, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  std::string dir;
  if (!os_runtime_dir(&dir, error)) return false;
  std::string base = mailslot_name;
  const size_t cut = base.find_last_of("\\/");
  if (cut != std::string::npos) base.erase(0, cut + 1);
  *path = dir + "/" + base;
  return true;
}

bool DatagramSocket::open(const std::string& path, bool bound, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  close();
  sockaddr_un addr;
  if (!fill_address(path, &addr, error)) return false;
  Fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (Fd < 0) {
    *error = why("Cannot make a socket for", path);
    return false;
  }
  const sockaddr* a = reinterpret_cast<const sockaddr*>(&addr);
  if (bound) {
    struct stat st{};
    // Only a socket is removed; another kind of file at the path stays and makes the bind fail.
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());  // a stale one
    if (::bind(Fd, a, sizeof addr) != 0) {
      *error = why("Cannot bind the socket", path);
      close();
      return false;
    }
    // Set only after a successful bind, so close() does not unlink the path after a failed bind or
    // on a connected client.
    BoundPath = path;
  } else if (::connect(Fd, a, sizeof addr) != 0) {
    *error = why("Cannot reach the socket", path);
    close();
    return false;
  }
  return true;
}

void DatagramSocket::close() {
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
  if (!BoundPath.empty()) unlink(BoundPath.c_str());
  BoundPath.clear();
}

long DatagramSocket::receive(void* buffer, size_t size) {
  if (Fd < 0) return -1;
  for (;;) {
    // MSG_TRUNC returns the real length: a 300-byte message read into 256 bytes gives 300, and the
    // last 44 bytes are lost.
    const ssize_t n = recv(Fd, buffer, size, MSG_DONTWAIT | MSG_TRUNC);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

bool DatagramSocket::send(const void* data, size_t size) {
  if (Fd < 0) return false;
  for (;;) {
    const ssize_t n = ::send(Fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n) == size;
    if (errno != EINTR) return false;
  }
}
