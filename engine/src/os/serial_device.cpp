// Serial devices on Linux: a raw, non-blocking terminal held with flock, its own receive queue,
// pending writes finished by polls, and the port folder's line files where the device has no lines.
#include "os/serial_device.h"

#include "os/serial_rate.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <portmap/portmap.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <mutex>
#include <new>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr uint32_t default_queue_size = 16384;
// 1,048,576 bytes, the upper limit for either size in os_serial_set_queues.
constexpr uint32_t largest_queue_size = 1u << 20;

// The layer's receive queue: a ring of bytes taken from the terminal but not yet read.
class ReceiveQueue {
public:
    explicit ReceiveQueue(size_t capacity) : bytes_(capacity) {}

    size_t count() const { return count_; }
    size_t space() const { return bytes_.size() - count_; }
    void clear() { head_ = count_ = 0; }

    // The caller keeps size within space().
    void push(const uint8_t* data, size_t size) {
        if (size == 0) return;
        // The free part may wrap round the end. With 8 bytes of capacity, head 6 and count 1,
        // three new bytes start at 7: one goes there and two go to the start.
        size_t tail = (head_ + count_) % bytes_.size();
        size_t first = std::min(size, bytes_.size() - tail);
        std::memcpy(bytes_.data() + tail, data, first);
        std::memcpy(bytes_.data(), data + first, size - first);
        count_ += size;
    }

    size_t take(uint8_t* out, size_t size) {
        // Asking for more than is held gives what there is. The bytes leave in the order they
        // came, in two copies when they wrap.
        size = std::min(size, count_);
        if (size == 0) return 0;
        size_t first = std::min(size, bytes_.size() - head_);
        std::memcpy(out, bytes_.data() + head_, first);
        std::memcpy(out + first, bytes_.data(), size - first);
        head_ = (head_ + size) % bytes_.size();
        count_ -= size;
        return size;
    }

    // Grows or shrinks the ring, never below what it holds.
    void resize(size_t capacity) {
        // A ring that holds 100 bytes and is asked to shrink to 64 gets 100, so no received byte
        // is lost.
        capacity = std::max(capacity, count_);
        std::vector<uint8_t> kept(count_);
        // take puts the wrapped bytes in order, so they can go back in from the start of the new
        // ring.
        take(kept.data(), kept.size());
        bytes_.assign(capacity, 0);
        clear();
        push(kept.data(), kept.size());
    }

private:
    std::vector<uint8_t> bytes_;
    size_t head_ = 0;
    size_t count_ = 0;
};

// Guards the two override values below, which apply to all devices alike.
std::mutex override_mutex;
bool override_active = false;
OsSerialProperties override_properties{};

// Must be read right after the failed call, before another call can change errno.
uint32_t last_errno() { return static_cast<uint32_t>(errno); }

// Every open device, for os_serial_wait_any.
std::mutex open_mutex;
// A device is entered as the last step of opening and removed as the first step of closing, both
// under open_mutex.
std::vector<OsSerial*> open_devices;

// The watch list: every open device that has not hung up, watched for input and hang-ups. The
// kernel keeps the list of the ready ones, so the pass's query costs what the ready ports cost, not
// what every open port costs; it reports what a poll of every port would. Created with the first
// open device, closed with the last. Room for a pending write is asked of the few devices that have
// one, by a poll of their own: a pseudo-terminal wakes its writer before its reader's side has freed
// the room (the wake-up comes when the reader has read its buffer down, the room a moment later),
// so a watch for output would miss the room until the next such wake-up, tens of milliseconds on.
int watch_fd = -1;
constexpr int max_events_a_query = 64;  // more ready ports than this are reported in the next pass

// The worker's pass: while one is open, the watched devices act on what its query found instead
// of asking the terminal again. Touched under the engine's lock only (the worker's pass, and the
// exports, which run between passes) or by a test without an engine.
bool pass_open = false;
uint64_t pass_number = 0;

// Poll and epoll share the values of these bits.
static_assert(POLLIN == EPOLLIN && POLLOUT == EPOLLOUT && POLLERR == EPOLLERR && POLLHUP == EPOLLHUP);
constexpr short hang_up_events = POLLHUP | POLLERR | POLLNVAL;

}  // namespace

struct OsSerial {
    int fd = -1;
    portmap::ResolvedPort port;
    std::string ctl_path;    // the line files; empty where the port has no folder
    std::string lines_path;
    bool virtual_lines = false;

    OsSerialProperties properties{};
    OsSerialTimeouts timeouts{};
    ReceiveQueue queue{default_queue_size};
    bool hung_up = false;
    // Set by os_serial_inject_break and reported once by os_serial_clear_error, unless
    // os_serial_clear_break drops it first.
    bool break_pending = false;
    bool have_counters = false;
    // The driver's error counts as last seen; os_serial_clear_error reports what differs from
    // them.
    serial_icounter_struct counters{};

    // In the watch list with these events; covered by the queries of passes from covered_from on.
    bool watched = false;
    uint32_t watched_events = 0;
    uint64_t covered_from = 0;
    // What the query of pass ready_in_pass found for this device (input waiting, room for the
    // pending write, a hang-up); not found in the pass's query: nothing. What the pass then drains
    // is taken out again.
    uint64_t ready_in_pass = 0;
    short ready = 0;
    // Bytes were written that the terminal's output queue may still hold: only then is it counted.
    bool output_queued = false;

    // Holds the whole write, also after bytes have gone out; `sent` marks how far it got, so size
    // minus `sent` is the unsent rest.
    std::vector<uint8_t> pending;  // the write in progress
    size_t sent = 0;
    bool write_active = false;
    // The write has ended and its end has not been collected yet. os_serial_write_result takes it;
    // a new write or a transmit purge clears it.
    bool write_signalled = false;
    // Says something about the current write only once write_active is false.
    OsIo write_outcome = OsIo::Done;
    uint32_t write_error = 0;

    // The line settings and the outputs may also be reached from the control-line export's thread.
    std::mutex lines_mutex;
    OsSerialSettings settings{};
    bool dtr_on = true;  // opening a terminal raises DTR and RTS
    bool rts_on = true;
};

namespace {

void write_virtual_outputs(OsSerial* device) {
    // Best effort: a port folder the engine may not write to keeps the lines without effect.
    if (!device->ctl_path.empty())
        portmap::write_output_lines(device->ctl_path, {device->dtr_on, device->rts_on});
}

// The caller holds lines_mutex. The stored control mode follows the line, so the settings read
// back later show what was last driven.
uint32_t set_line_locked(OsSerial* device, OsLine line, bool on) {
    uint8_t& mode = line == OsLine::Dtr ? device->settings.dtr_control : device->settings.rts_control;
    if (device->virtual_lines) {
        (line == OsLine::Dtr ? device->dtr_on : device->rts_on) = on;
        write_virtual_outputs(device);
    } else {
        int bit = line == OsLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
        // Returning here leaves the stored mode as it was, since the line did not change.
        if (::ioctl(device->fd, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) return last_errno();
    }
    mode = on ? OS_LINE_ENABLE : OS_LINE_DISABLE;
    return 0;
}

// True when the open pass's readiness query covered the device: a device opened since, or any
// device outside a pass, asks its terminal itself.
bool covered(const OsSerial* device) {
    return pass_open && device->watched && device->covered_from <= pass_number;
}

// True when the query of the pass about to begin (pass_number already counted up) covers the device.
bool covered_next(const OsSerial* device) { return device->watched && device->covered_from <= pass_number; }

// What the pass's query found for a covered device, as it stands after what the pass took out.
short& pass_ready(OsSerial* device) {
    if (device->ready_in_pass != pass_number) {
        device->ready_in_pass = pass_number;
        device->ready = 0;
    }
    return device->ready;
}

// Keeps the device's entry in the watch list in step: watched for input from its open, out of the
// list once it hung up (a hang-up is reported on every query and would end every wait). A device the
// list cannot take asks its terminal on every call, as outside a pass.
void update_watch(OsSerial* device) {
    const uint32_t wanted = device->hung_up ? 0u : uint32_t{EPOLLIN};
    if (watch_fd < 0 || wanted == device->watched_events) return;
    epoll_event event{};
    event.events = wanted;
    event.data.ptr = device;
    const int op = wanted == 0 ? EPOLL_CTL_DEL : device->watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (::epoll_ctl(watch_fd, op, device->fd, &event) == 0) {
        if (!device->watched) device->covered_from = pass_number + 1;  // the next query is its first
        device->watched = wanted != 0;
        device->watched_events = wanted;
    } else if (op != EPOLL_CTL_ADD) {
        ::epoll_ctl(watch_fd, EPOLL_CTL_DEL, device->fd, nullptr);
        device->watched = false;
        device->watched_events = 0;
    }
}

void mark_hung_up(OsSerial* device) {
    device->hung_up = true;
    update_watch(device);
}

// Takes what the terminal holds into the receive queue; a hang-up fails with EIO from then on.
uint32_t fill_queue(OsSerial* device) {
    if (device->hung_up) return EIO;
    short ready = 0;
    if (covered(device)) {
        ready = pass_ready(device);
    } else {
        struct pollfd check {device->fd, POLLIN, 0};
        if (::poll(&check, 1, 0) > 0) ready = check.revents;
    }
    if (ready & hang_up_events) {
        mark_hung_up(device);
        return EIO;
    }
    if (!(ready & POLLIN)) return 0;
    uint8_t chunk[4096];
    while (device->queue.space() > 0) {
        const size_t asked = std::min(sizeof chunk, device->queue.space());
        ssize_t got = ::read(device->fd, chunk, asked);
        if (got > 0) device->queue.push(chunk, static_cast<size_t>(got));
        // A read that got less than it asked for took all the terminal held: another would only
        // say so (and make the terminal wait for input still on its way in).
        if ((got >= 0 && static_cast<size_t>(got) < asked) || (got < 0 && errno == EAGAIN)) {
            device->ready &= static_cast<short>(~POLLIN);  // drained: nothing more until the next query
            break;
        }
        if (got > 0 || errno == EINTR) continue;
        if (errno == EIO) mark_hung_up(device);
        return last_errno();
    }
    return 0;
}

// Writes on what the terminal takes now; the end (done or failed) signals the write event. A write
// the pass's query found no room for (and no hang-up) waits for the next pass without a call.
void advance_write(OsSerial* device) {
    if (device->write_active && covered(device) && !(pass_ready(device) & (POLLOUT | hang_up_events))) return;
    while (device->write_active && device->sent < device->pending.size()) {
        const size_t asked = device->pending.size() - device->sent;
        ssize_t put = ::write(device->fd, device->pending.data() + device->sent, asked);
        if (put > 0) {
            device->sent += static_cast<size_t>(put);
            device->output_queued = true;
            if (static_cast<size_t>(put) < asked) {
                device->ready &= static_cast<short>(~POLLOUT);  // took what it had room for
                return;
            }
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else if (put < 0 && errno == EAGAIN) {
            device->ready &= static_cast<short>(~POLLOUT);  // full: nothing more until the next query
            return;
        } else {
            device->write_error = put < 0 ? last_errno() : EIO;
            device->write_outcome = OsIo::Failed;
            device->write_active = false;
            device->write_signalled = true;
            return;
        }
    }
    if (device->write_active) {
        device->write_outcome = OsIo::Done;
        device->write_active = false;
        device->write_signalled = true;
    }
}

// All six settable parameters, every rate and free rates, both time-outs, no queue limit.
OsSerialProperties emulated_properties(const OsSerial* device) {
    OsSerialProperties p{};
    std::unique_lock lock(override_mutex);
    if (override_active) {
        p = override_properties;
    } else {
        // The built-in values below need no lock; only the override is shared.
        lock.unlock();
        p.length = sizeof(OsSerialProperties);
        p.settable_params = OS_SERIAL_CAN_ALL_SIX;
        p.settable_rates = OS_SERIAL_RATE_ALL;
        p.data_bits = OS_SERIAL_DATA_8;
        p.stop_parity = OS_SERIAL_STOP_1 | OS_SERIAL_STOP_2 | OS_SERIAL_PARITY_NONE | OS_SERIAL_PARITY_ODD |
                        OS_SERIAL_PARITY_EVEN | OS_SERIAL_PARITY_MARK | OS_SERIAL_PARITY_SPACE;
        p.timeout_caps = OS_SERIAL_TOTAL_TIMEOUTS | OS_SERIAL_INTERVAL_TIMEOUTS;
    }
    // The queue sizes come from the device even under an override, so they match what
    // os_serial_set_queues stored.
    p.current_rx_queue = device->properties.current_rx_queue;
    p.current_tx_queue = device->properties.current_tx_queue;
    return p;
}

// Raw mode always: a terminal left cooked echoes, maps CR and LF and eats control bytes.
void make_raw(struct termios& t) {
    ::cfmakeraw(&t);
    t.c_iflag |= IGNBRK;  // a break is reported as an error flag, not as a NUL in the data
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // CLOCAL makes the terminal ignore the carrier line, and CREAD turns the receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    // Hardware flow control starts off; os_serial_set_settings turns it on again after this call
    // when the settings ask for it.
    t.c_cflag &= ~CRTSCTS;
    // Both at 0 let a read return at once with whatever is there, which fill_queue counts on.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

}  // namespace

// Folds errno values into the kinds callers tell apart. EWOULDBLOCK comes from the flock in
// os_serial_open when another holder has the port, so it counts as access denied like EBUSY.
OsSerialError os_serial_error_kind(uint32_t error) {
    switch (error) {
    case 0: return OsSerialError::None;
    case ENOENT: return OsSerialError::NotFound;
    case EACCES:
    case EBUSY:
    case EWOULDBLOCK: return OsSerialError::AccessDenied;
    case EIO: return OsSerialError::DeviceGone;
    case ENOMEM: return OsSerialError::NoMemory;
    case EINVAL: return OsSerialError::InvalidArgument;
    default: return OsSerialError::Other;
    }
}

// Gives one errno value per kind, chosen so that os_serial_error_kind turns it back into the same
// kind. The way round can change the number: EBUSY becomes AccessDenied and then EACCES.
uint32_t os_serial_error_code(OsSerialError kind) {
    switch (kind) {
    case OsSerialError::None: return 0;
    case OsSerialError::NotFound: return ENOENT;
    case OsSerialError::AccessDenied: return EACCES;
    case OsSerialError::DeviceGone: return EIO;
    case OsSerialError::NoMemory: return ENOMEM;
    case OsSerialError::InvalidArgument: return EINVAL;
    case OsSerialError::Other: break;
    }
    // EPROTO has no case of its own in os_serial_error_kind, so it maps back to Other.
    return EPROTO;
}

uint32_t os_serial_open(const char* port_name, OsSerial** device_out) {
    *device_out = nullptr;
    auto resolved = portmap::resolve_port(port_name ? port_name : "");
    if (!resolved) return ENOENT;
    // Only a character device is opened; a link to anything else is no port.
    struct stat st {};
    if (::stat(resolved->device_path.c_str(), &st) != 0) return last_errno();
    if (!S_ISCHR(st.st_mode)) return ENOENT;

    int fd = ::open(resolved->device_path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return last_errno();
    auto fail = [fd](uint32_t error) {
        ::close(fd);
        return error;
    };
    if (!::isatty(fd)) return fail(ENOTTY);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(last_errno());

    struct termios t {};
    if (::tcgetattr(fd, &t) != 0) return fail(last_errno());
    make_raw(t);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) return fail(last_errno());

    auto* device = new (std::nothrow) OsSerial;
    if (!device) return fail(ENOMEM);
    device->fd = fd;
    device->port = *resolved;
    int modem = 0;
    if (::ioctl(fd, TIOCMGET, &modem) != 0 && (errno == ENOTTY || errno == EINVAL)) {
        device->virtual_lines = true;
        device->lines_path = portmap::input_lines_path(*resolved);
        device->ctl_path = portmap::output_lines_path(*resolved);
    }
    device->have_counters = ::ioctl(fd, TIOCGICOUNT, &device->counters) == 0;
    device->properties.current_rx_queue = default_queue_size;
    device->properties.current_tx_queue = default_queue_size;

    OsSerialSettings& s = device->settings;
    s.rate = 0;
    os_serial_read_rate(fd, &s.rate);
    s.byte_size = 8;
    s.parity = OsParity::None;
    s.stop_bits = OsStopBits::One;
    s.dtr_control = OS_LINE_ENABLE;
    s.rts_control = OS_LINE_ENABLE;
    {
        std::lock_guard lock(open_mutex);
        if (watch_fd < 0) watch_fd = ::epoll_create1(EPOLL_CLOEXEC);
        open_devices.push_back(device);
    }
    update_watch(device);
    *device_out = device;
    return 0;
}

uint32_t os_serial_close(OsSerial* device) {
    if (!device) return EBADF;
    if (device->watched) ::epoll_ctl(watch_fd, EPOLL_CTL_DEL, device->fd, nullptr);
    {
        std::lock_guard lock(open_mutex);
        open_devices.erase(std::remove(open_devices.begin(), open_devices.end(), device), open_devices.end());
        if (open_devices.empty() && watch_fd >= 0) {
            ::close(watch_fd);
            watch_fd = -1;
        }
    }
    if (device->virtual_lines && !device->hung_up) {
        // As a real port drops DTR and RTS when it is closed.
        std::lock_guard lock(device->lines_mutex);
        device->dtr_on = device->rts_on = false;
        write_virtual_outputs(device);
    }
    uint32_t error = ::close(device->fd) == 0 ? 0 : last_errno();
    delete device;
    return error;
}

uint32_t os_serial_purge(OsSerial* device, uint32_t what) {
    if (what & OS_PURGE_RX) {
        device->queue.clear();
        if (::tcflush(device->fd, TCIFLUSH) != 0) return last_errno();
    }
    if (what & OS_PURGE_TX) {
        // The pending write is dropped without an end: a purge aborts it silently.
        device->pending.clear();
        device->sent = 0;
        device->write_active = false;
        device->write_signalled = false;
        if (::tcflush(device->fd, TCOFLUSH) != 0) return last_errno();
        device->output_queued = false;
    }
    return 0;
}

uint32_t os_serial_properties(OsSerial* device, OsSerialProperties* properties) {
    *properties = emulated_properties(device);
    return 0;
}

uint32_t os_serial_set_queues(OsSerial* device, uint32_t rx_size, uint32_t tx_size) {
    // A size of 0 is refused because the ring divides by its capacity.
    if (rx_size == 0 || tx_size == 0 || rx_size > largest_queue_size || tx_size > largest_queue_size) return EINVAL;
    device->queue.resize(rx_size);
    // The size asked for is what gets reported, even if the ring stayed larger to keep its bytes.
    // The transmit size is only a reported number: `pending` grows to fit each write.
    device->properties.current_rx_queue = rx_size;
    device->properties.current_tx_queue = tx_size;
    return 0;
}

uint32_t os_serial_get_timeouts(OsSerial* device, OsSerialTimeouts* timeouts) {
    *timeouts = device->timeouts;
    return 0;
}

// Stored only: a read on this layer always returns at once with what is queued.
uint32_t os_serial_set_timeouts(OsSerial* device, const OsSerialTimeouts& timeouts) {
    device->timeouts = timeouts;
    return 0;
}

uint32_t os_serial_clear_error(OsSerial* device, uint32_t* errors, OsSerialStatus* status) {
    *errors = 0;
    *status = {};
    if (uint32_t error = fill_queue(device)) return error;
    if (device->break_pending) *errors |= OS_SERIAL_ERR_BREAK;
    device->break_pending = false;
    serial_icounter_struct now {};
    if (device->have_counters && ::ioctl(device->fd, TIOCGICOUNT, &now) == 0) {
        if (now.brk != device->counters.brk) *errors |= OS_SERIAL_ERR_BREAK;
        if (now.frame != device->counters.frame) *errors |= OS_SERIAL_ERR_FRAME;
        if (now.overrun != device->counters.overrun || now.buf_overrun != device->counters.buf_overrun)
            *errors |= OS_SERIAL_ERR_OVERRUN;
        if (now.parity != device->counters.parity) *errors |= OS_SERIAL_ERR_PARITY;
        device->counters = now;
    }
    // The output queue holds nothing unless bytes were written since it last read empty.
    int out = 0;
    if (device->output_queued) {
        if (::ioctl(device->fd, TIOCOUTQ, &out) != 0) out = 0;
        if (out <= 0 && !device->write_active) device->output_queued = false;
    }
    status->rx_queued = static_cast<uint32_t>(device->queue.count());
    status->tx_queued = static_cast<uint32_t>(out) + static_cast<uint32_t>(device->pending.size() - device->sent);
    return 0;
}

uint32_t os_serial_clear_break(OsSerial* device) {
    device->break_pending = false;
    // A device without break control answers ENOTTY or EINVAL; it has no break to end, so that is
    // success.
    if (::ioctl(device->fd, TIOCCBRK) != 0 && errno != ENOTTY && errno != EINVAL) return last_errno();
    return 0;
}

uint32_t os_serial_get_settings(OsSerial* device, OsSerialSettings* settings) {
    std::lock_guard lock(device->lines_mutex);
    *settings = device->settings;
    return 0;
}

uint32_t os_serial_set_settings(OsSerial* device, const OsSerialSettings& wanted) {
    // Checked before anything is touched. The size range also keeps the index into `sizes` valid:
    // 7 data bits pick entry 2, CS7.
    if (wanted.byte_size < 5 || wanted.byte_size > 8 || wanted.rate == 0) return EINVAL;
    std::lock_guard lock(device->lines_mutex);
    struct termios t {};
    if (::tcgetattr(device->fd, &t) != 0) return last_errno();
    make_raw(t);
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag = (t.c_cflag & ~CSIZE) | sizes[wanted.byte_size - 5];
    // Old parity and stop bits have to go first, since the cases below only add flags.
    t.c_cflag &= ~(PARENB | PARODD | CMSPAR | CSTOPB);
    switch (wanted.parity) {
    case OsParity::None: break;
    case OsParity::Odd: t.c_cflag |= PARENB | PARODD; break;
    case OsParity::Even: t.c_cflag |= PARENB; break;
    // CMSPAR makes the parity bit constant, and PARODD then picks its level: set for mark, clear
    // for space.
    case OsParity::Mark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case OsParity::Space: t.c_cflag |= PARENB | CMSPAR; break;
    }
    if (wanted.parity_check && wanted.parity != OsParity::None) t.c_iflag |= INPCK;
    // termios knows one or two stop bits, so every choice but One sets CSTOPB.
    if (wanted.stop_bits != OsStopBits::One) t.c_cflag |= CSTOPB;
    // One flag covers both directions, so asking for either CTS or RTS flow control turns on both.
    if (wanted.out_cts_flow || wanted.rts_control == OS_LINE_HANDSHAKE) t.c_cflag |= CRTSCTS;
    if (::tcsetattr(device->fd, TCSANOW, &t) != 0) return last_errno();
    // The rate goes last because `t` still carries the old one; written afterwards, it would undo
    // the new rate.
    if (uint32_t error = os_serial_apply_rate(device->fd, wanted.rate)) return error;

    // The old modes are needed for the comparison below, after the stored settings have been
    // replaced.
    OsSerialSettings old = device->settings;
    device->settings = wanted;
    // Enable and disable modes drive their line, as they do on a port that has the lines.
    for (auto [line, mode, was] : {std::tuple{OsLine::Dtr, wanted.dtr_control, old.dtr_control},
                                   std::tuple{OsLine::Rts, wanted.rts_control, old.rts_control}}) {
        // An unchanged mode leaves its line alone, and modes above OS_LINE_ENABLE do not drive it
        // from here. If os_serial_set_line lowered DTR, the stored mode is disable, so settings
        // with enable raise it again.
        if (mode != was && mode <= OS_LINE_ENABLE) {
            if (uint32_t error = set_line_locked(device, line, mode == OS_LINE_ENABLE)) return error;
        }
    }
    return 0;
}

uint32_t os_serial_set_line(OsSerial* device, OsLine line, bool on) {
    // set_line_locked expects this lock, as the line may also be driven from another thread.
    std::lock_guard lock(device->lines_mutex);
    return set_line_locked(device, line, on);
}

uint32_t os_serial_modem_status(OsSerial* device, uint32_t* lines) {
    *lines = 0;
    // Where no line file is known or it cannot be read, all lines count as off and the call still
    // succeeds.
    if (device->virtual_lines) {
        // Read fresh on every call: the far end changes the file at any time.
        auto inputs = device->lines_path.empty() ? std::nullopt : portmap::read_input_lines(device->lines_path);
        if (inputs) {
            *lines = (inputs->cts ? OS_MODEM_CTS : 0) | (inputs->dsr ? OS_MODEM_DSR : 0) |
                     (inputs->ring ? OS_MODEM_RING : 0) | (inputs->rlsd ? OS_MODEM_RLSD : 0);
        }
        return 0;
    }
    int bits = 0;
    if (::ioctl(device->fd, TIOCMGET, &bits) != 0) return last_errno();
    *lines = ((bits & TIOCM_CTS) ? OS_MODEM_CTS : 0) | ((bits & TIOCM_DSR) ? OS_MODEM_DSR : 0) |
             ((bits & TIOCM_RNG) ? OS_MODEM_RING : 0) | ((bits & TIOCM_CAR) ? OS_MODEM_RLSD : 0);
    return 0;
}

OsIo os_serial_read(OsSerial* device, void* buffer, uint32_t count, uint32_t* count_read, uint32_t* error) {
    *count_read = 0;
    // Without a buffer nothing is taken from the ring, but the terminal is still drained into it
    // and errors still show.
    if (!buffer) count = 0;
    *error = fill_queue(device);
    if (*error) return OsIo::Failed;
    *count_read = static_cast<uint32_t>(device->queue.take(static_cast<uint8_t*>(buffer), count));
    // Does not wait for `count` bytes: an empty queue gives Done with 0 bytes read.
    return OsIo::Done;
}

OsIo os_serial_write(OsSerial* device, const void* buffer, uint32_t count, uint32_t* error) {
    *error = 0;
    if (device->write_active) {
        *error = EBUSY;
        return OsIo::Failed;
    }
    if (device->hung_up) {
        *error = EIO;
        return OsIo::Failed;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    device->pending.assign(bytes, bytes + count);
    device->sent = 0;
    device->write_active = true;
    device->write_signalled = false;
    pass_ready(device) |= POLLOUT;  // no query looked at the output for this write: its first try asks the terminal
    advance_write(device);
    if (device->write_active) return OsIo::Pending;
    if (device->write_outcome == OsIo::Failed && device->sent == 0) {
        // Failed before a byte went out: the caller hears it now, not through the write event.
        device->write_signalled = false;
        *error = device->write_error;
        return OsIo::Failed;
    }
    return device->write_outcome == OsIo::Done ? OsIo::Done : OsIo::Pending;
}

// Moves both directions on and has to be called repeatedly while a write is pending. The read
// signal stays false because reads finish within their own call. Looking at the write signal does
// not clear it.
uint32_t os_serial_poll(OsSerial* device, bool* read_signalled, bool* write_signalled) {
    advance_write(device);
    fill_queue(device);  // a failure here is reported by the next query or read
    *read_signalled = false;
    *write_signalled = device->write_signalled;
    return 0;
}

// The count is valid in each state and shows the progress while the write is still pending.
OsIo os_serial_write_result(OsSerial* device, uint32_t* count_written, uint32_t* error) {
    *count_written = static_cast<uint32_t>(device->sent);
    *error = 0;
    if (!device->write_signalled) return OsIo::Pending;
    // The end is handed out once; asking again gives Pending until another write ends.
    device->write_signalled = false;
    if (device->write_outcome == OsIo::Failed) {
        *error = device->write_error;
        return OsIo::Failed;
    }
    return OsIo::Done;
}

// os_serial_read leaves nothing pending, so there is no later result to collect.
OsIo os_serial_read_result(OsSerial*, uint32_t* count_read, uint32_t* error) {
    *count_read = 0;
    *error = 0;
    return OsIo::Done;
}

void os_serial_pass_begin() {
    ++pass_number;
    pass_open = false;
    int fd = -1;
    OsSerial* writers[max_events_a_query];
    pollfd writer_room[max_events_a_query];
    nfds_t writer_count = 0;
    {
        std::lock_guard lock(open_mutex);
        fd = watch_fd;
        for (OsSerial* device : open_devices) {
            if (!device->write_active || !covered_next(device) || writer_count == max_events_a_query) continue;
            writers[writer_count] = device;
            writer_room[writer_count++] = {device->fd, POLLOUT, 0};
        }
    }
    if (fd < 0) {
        pass_open = true;  // no device open: none to cover
        return;
    }
    epoll_event events[max_events_a_query];
    const int found = ::epoll_wait(fd, events, max_events_a_query, 0);
    // A failed query (interrupted, no memory) leaves every device to ask its own terminal in this pass.
    if (found < 0) return;
    if (writer_count > 0 && ::poll(writer_room, writer_count, 0) < 0) return;
    for (int i = 0; i < found; ++i) {
        auto* device = static_cast<OsSerial*>(events[i].data.ptr);
        device->ready_in_pass = pass_number;
        device->ready = static_cast<short>(events[i].events);
    }
    pass_open = true;
    for (nfds_t i = 0; i < writer_count; ++i) pass_ready(writers[i]) |= writer_room[i].revents;
}

void os_serial_pass_end() { pass_open = false; }

bool os_serial_wait_any(uint32_t ms) {
    int fd = -1;
    bool watch_list_will_do = true;  // every device waits for input only, and is in the watch list
    std::vector<pollfd> watched;
    {
        std::lock_guard lock(open_mutex);
        fd = watch_fd;
        // A hung-up terminal reports its hang-up on every poll: it would end every wait at once.
        for (const OsSerial* device : open_devices) {
            if (device->hung_up) continue;
            watch_list_will_do = watch_list_will_do && device->watched && !device->write_active;
            watched.push_back({device->fd, static_cast<short>(POLLIN | (device->write_active ? POLLOUT : 0)), 0});
        }
    }
    if (watched.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return false;
    }
    if (watch_list_will_do && fd >= 0) {
        epoll_event event{};
        return ::epoll_wait(fd, &event, 1, static_cast<int>(ms)) > 0;
    }
    return ::poll(watched.data(), watched.size(), static_cast<int>(ms)) > 0;
}

void os_serial_override_properties(const OsSerialProperties* properties) {
    std::lock_guard lock(override_mutex);
    // Null ends the override. The properties are copied, so the caller need not keep them.
    override_active = properties != nullptr;
    if (properties) override_properties = *properties;
}

void os_serial_inject_break(OsSerial* device) { device->break_pending = true; }
