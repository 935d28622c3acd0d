// The simulator's few system calls: pseudo-terminal pairs, links and line files in the port folder,
// the fake sysfs entries and the line rate read back from the pty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace phonesim::os {

struct Pty {
    int master = -1;
    int slave = -1;      // kept open and never read, so the master never sees EIO
    std::string device;  // the slave's path, /dev/pts/N
};

// A new pair: master non-blocking, slave in raw mode. false with errno set on failure.
bool open_pty(Pty& pty);
void close_pty(Pty& pty);

// path -> target as a symbolic link, made under a temporary name and renamed into place.
bool place_link(const std::string& path, const std::string& target);
// The whole file replaced through a temporary file and a rename.
bool write_file_atomic(const std::string& path, const std::string& text);
bool read_file(const std::string& path, std::string& text);
bool make_dirs(const std::string& path);
void remove_path(const std::string& path);
void remove_tree(const std::string& path);

// The output rate set on the terminal (termios2), 0 when it cannot be read.
uint32_t line_rate(int fd);

// The calling thread's timed waits end as close to their time as the system allows (no timer slack).
void exact_timers();

// Bytes waiting to be read on a terminal (0 when it cannot be asked).
size_t unread(int fd);

}  // namespace phonesim::os
