// Pseudo-terminal pair linked into a temporary port folder (see pty_port.h).
#include "pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

// Gives a test the far end of a pseudo-terminal whose near end appears in a port folder under a
// port name. PortFolder sets the environment variable that names the folder, and PtyPort links its
// terminal there, so the PortFolder must come first. The far descriptor is non-blocking: far_write
// and far_read try the call and use poll to wait when nothing moves. Both ends stay open until
// hang_up or the destructor, and -1 marks a closed far end.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

portmap::ResolvedPort as_resolved(const std::string& folder, const std::string& device_name) {
    auto port = portmap::parse_port_name(device_name);
    if (!port) throw std::invalid_argument("not a port name: " + device_name);
    return portmap::ResolvedPort{*port, folder + "/" + portmap::entry_name(*port), folder};
}

}  // namespace

PortFolder::PortFolder() {
    // Copied before setenv, which may invalidate the pointer getenv returned. The optional tells
    // an unset variable from one set to an empty text.
    if (const char* old = std::getenv("ZELK_PORT_DIR")) old_value_ = old;
    ::setenv("ZELK_PORT_DIR", dir_.path().c_str(), 1);
}

// This body runs before dir_ is destroyed, so the variable stops naming the folder before the
// folder is removed.
PortFolder::~PortFolder() {
    if (old_value_) ::setenv("ZELK_PORT_DIR", old_value_->c_str(), 1);
    else ::unsetenv("ZELK_PORT_DIR");
}

PtyPort::PtyPort(const PortFolder& folder, const std::string& entry) : folder_(folder.path()), entry_(entry) {
    // Runs before openpty, so a refused name leaves no descriptors open.
    as_resolved(folder_, device_name());  // refuses an entry that is no port name
    char name[128];
    if (::openpty(&far_fd_, &near_keep_fd_, name, nullptr, nullptr) != 0) fail("openpty");
    near_path_ = name;
    ::fcntl(far_fd_, F_SETFD, FD_CLOEXEC);
    ::fcntl(near_keep_fd_, F_SETFD, FD_CLOEXEC);
    ::fcntl(far_fd_, F_SETFL, ::fcntl(far_fd_, F_GETFL) | O_NONBLOCK);
    struct termios raw {};
    ::tcgetattr(near_keep_fd_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(near_keep_fd_, TCSANOW, &raw);
    // Made under a temporary name and renamed into place, so an opener never sees a half-made link.
    std::string temp = folder_ + "/." + entry_ + ".new";
    if (::symlink(near_path_.c_str(), temp.c_str()) != 0) fail("symlink " + temp);
    // The rename also replaces an entry of the same name in one step.
    if (::rename(temp.c_str(), (folder_ + "/" + entry_).c_str()) != 0) fail("rename " + temp);
}

// The link stays in the folder; unlink_entry or the folder's own removal takes it away.
PtyPort::~PtyPort() {
    hang_up();
    if (near_keep_fd_ >= 0) ::close(near_keep_fd_);
}

size_t PtyPort::far_write(const void* data, size_t size, int timeout_ms) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size && far_fd_ >= 0) {
        ssize_t put = ::write(far_fd_, bytes + done, size - done);
        if (put > 0) {
            done += static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno != EAGAIN && errno != EINTR) break;
        // The timeout covers one wait, not the whole call: progress starts it afresh. A timeout or
        // failed poll ends the loop with a short count.
        struct pollfd wait {far_fd_, POLLOUT, 0};
        if (::poll(&wait, 1, timeout_ms) <= 0) break;
    }
    return done;
}

std::vector<uint8_t> PtyPort::far_read(size_t size, int timeout_ms) {
    std::vector<uint8_t> got;
    uint8_t buffer[4096];
    while (got.size() < size && far_fd_ >= 0) {
        // Never asks for more than is missing, so later bytes stay queued for the next call. With
        // size SIZE_MAX this reads 4096 bytes at a time.
        size_t want = std::min(sizeof buffer, size - got.size());
        ssize_t n = ::read(far_fd_, buffer, want);
        if (n > 0) {
            got.insert(got.end(), buffer, buffer + n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        struct pollfd wait {far_fd_, POLLIN, 0};
        // The poll events are not examined: after an error or hang-up the next read reports it and
        // ends the loop. Timeout 0 returns as soon as the queue is empty.
        if (::poll(&wait, 1, timeout_ms) <= 0) break;
    }
    return got;
}

uint32_t PtyPort::near_rate() const { return terminal_rate(far_fd_); }

bool PtyPort::near_is_raw() const {
    // Settings belong to the terminal, not to a descriptor, so the kept one shows what the engine
    // set through its own.
    struct termios t {};
    if (::tcgetattr(near_keep_fd_, &t) != 0) return false;
    bool no_local = (t.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN)) == 0;
    bool no_input = (t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | PARMRK)) == 0;
    bool no_output = (t.c_oflag & OPOST) == 0;
    bool eight_bits = (t.c_cflag & CSIZE) == CS8 && (t.c_cflag & (PARENB | CRTSCTS)) == 0;
    return no_local && no_input && no_output && eight_bits;
}

void PtyPort::make_near_cooked() {
    struct termios t {};
    ::tcgetattr(near_keep_fd_, &t);
    t.c_iflag = ICRNL | IXON;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ECHO | ECHOE | ECHOK | ICANON | ISIG | IEXTEN;
    // Seven bits with parity fails the eight-bit check in near_is_raw, as the flags above fail its
    // other three. The remaining control bits, including the speed on Linux, are kept.
    t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB;
    ::tcsetattr(near_keep_fd_, TCSANOW, &t);
}


std::string PtyPort::input_lines_path() const {
    return portmap::input_lines_path(as_resolved(folder_, device_name()));
}
std::string PtyPort::output_lines_path() const {
    return portmap::output_lines_path(as_resolved(folder_, device_name()));
}

void PtyPort::set_input_lines(const portmap::InputLines& lines) {
    if (!portmap::write_input_lines(input_lines_path(), lines)) fail("write " + input_lines_path());
}

void PtyPort::remove_input_lines() { ::unlink(input_lines_path().c_str()); }

std::optional<portmap::OutputLines> PtyPort::output_lines() const {
    return portmap::read_output_lines(output_lines_path());
}

void PtyPort::hang_up() {
    if (far_fd_ >= 0) ::close(far_fd_);
    // Makes a second call harmless and lets far_write and far_read return at once.
    far_fd_ = -1;
}

void PtyPort::unlink_entry() { ::unlink((folder_ + "/" + entry_).c_str()); }

}  // namespace testsupport
