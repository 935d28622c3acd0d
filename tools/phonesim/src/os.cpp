// Pseudo-terminals, links and whole-file writes for the simulated phones.
#include "os.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace phonesim::os {

// Wraps the system calls behind a phone's port and its files. open_pty fills the Pty only after
// the last step that can fail, so a failed call leaves it as it was, and close_pty puts it back to
// its empty state. place_link and write_file_atomic both build the new entry under a name from
// temp_name and rename it over the old one, so a reader finds either the old entry or the complete
// new one.
bool open_pty(Pty& pty) {
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m < 0) return false;
    if (grantpt(m) != 0 || unlockpt(m) != 0) {
        // close may change errno, so the cause of the failure is kept for the caller.
        int e = errno;
        ::close(m);
        errno = e;
        return false;
    }
    char name[128];
    if (ptsname_r(m, name, sizeof name) != 0) {
        ::close(m);
        return false;
    }
    int s = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (s < 0) {
        int e = errno;
        ::close(m);
        errno = e;
        return false;
    }
    // Raw from the start: a cooked slave would echo what the phone writes back to the phone.
    termios t{};
    if (tcgetattr(s, &t) == 0) {
        cfmakeraw(&t);
        // cfmakeraw leaves VMIN at 1; with both values 0 a read returns at once with whatever is
        // there.
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        cfsetispeed(&t, B115200);
        cfsetospeed(&t, B115200);
        tcsetattr(s, TCSANOW, &t);
    }
    pty.master = m;
    pty.slave = s;
    pty.device = name;
    return true;
}

void close_pty(Pty& pty) {
    if (pty.master >= 0) ::close(pty.master);
    if (pty.slave >= 0) ::close(pty.slave);
    // Reset so that a second call closes nothing; the old numbers may by then belong to other
    // files.
    pty.master = pty.slave = -1;
    pty.device.clear();
}

// The name stays in the target's folder because rename works only within one file system.
// "ports/COM3" becomes something like "ports/.COM3.tmp123.1"; the process id and the atomic
// counter keep processes and threads apart.
static std::string temp_name(const std::string& path) {
    static unsigned counter = 0;
    auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + "/." + base + ".tmp" + std::to_string(getpid()) + "." +
           std::to_string(__atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED));
}

bool place_link(const std::string& path, const std::string& target) {
    std::string tmp = temp_name(path);
    ::unlink(tmp.c_str());
    if (::symlink(target.c_str(), tmp.c_str()) != 0) return false;
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool write_file_atomic(const std::string& path, const std::string& text) {
    std::string tmp = temp_name(path);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from done.
    while (done < text.size()) {
        ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        done += size_t(w);
    }
    ::close(fd);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool read_file(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    return true;
}

bool make_dirs(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // The result rests on what is there at the end, so a folder that already existed counts as
    // success.
    return std::filesystem::is_directory(path, ec);
}

void remove_path(const std::string& path) { ::unlink(path.c_str()); }

void remove_tree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// The slack is in nanoseconds; 1 is the smallest usable value, since 0 would restore the thread's
// default.
void exact_timers() { ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

size_t unread(int fd) {
    int n = 0;
    if (fd < 0 || ioctl(fd, FIONREAD, &n) != 0 || n < 0) return 0;
    return size_t(n);
}

}  // namespace phonesim::os
