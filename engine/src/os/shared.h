// Machine-wide objects shared between engines: a small named memory block guarded by a named lock,
// and datagram sockets standing in for mailslots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A named block of shared memory: the file <runtime folder>/<name>, mapped. Every engine that has
// it attached holds a shared flock on it; the one that attaches while no one else does clears it,
// so what crashed holders left in it goes with the last live one. Read-modify-writes are guarded
// by the access lock <runtime folder>/<access name>.lock (an flock, freed when its holder dies).
class SharedBlock {
public:
  SharedBlock() = default;
  ~SharedBlock() { detach(); }
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;

  // False with a reason in `error` when the block cannot be made or mapped.
  bool attach(const std::string& name, const std::string& access_name, size_t size, std::string* error);
  void detach();
  bool attached() const { return Data != nullptr; }
  uint8_t* data() { return Data; }

  // Waits for the access lock without time-out; false when it cannot be taken at all.
  bool lock_access();
  void unlock_access();

private:
  int Fd = -1;
  int AccessFd = -1;
  uint8_t* Data = nullptr;
  size_t Size = 0;
};

// The socket path of a mailslot name: "\\.\mailslot\ZelkEngine3" -> <runtime folder>/ZelkEngine3.
// False with a reason when there is no runtime folder.
bool os_mailslot_path(const std::string& mailslot_name, std::string* path, std::string* error);

// A Unix datagram socket: bound at a path to receive (a mailslot's server side), or connected to
// one to send (its client side). Message boundaries are kept; nothing ever blocks.
class DatagramSocket {
public:
  DatagramSocket() = default;
  ~DatagramSocket() { close(); }
  DatagramSocket(const DatagramSocket&) = delete;
  DatagramSocket& operator=(const DatagramSocket&) = delete;

  // Binds at `path`, removing a stale socket file there first. False with a reason (a path too
  // long for a socket address included).
  bool bind(const std::string& path, std::string* error) { return open(path, true, error); }
  // Connects to the socket bound at `path`; false when there is none.
  bool connect(const std::string& path, std::string* error) { return open(path, false, error); }
  void close();
  bool is_open() const { return Fd >= 0; }

  // Takes one waiting message into `buffer`: its whole length (more than `size` when it was cut),
  // or -1 when none is waiting.
  long receive(void* buffer, size_t size);
  // Sends one message on a connected socket; false when the peer is gone or the send failed.
  bool send(const void* data, size_t size);

private:
  bool open(const std::string& path, bool bound, std::string* error);
  int Fd = -1;
  std::string BoundPath;
};
