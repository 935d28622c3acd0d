// Moving a phone's bytes over its pty, at the pty's own speed or paced at a line rate, and the
// timers that give the phone a turn without input.
#include <unistd.h>

#include "driver.h"
#include "wire.h"

namespace phonesim {

uint32_t PhoneDriver::line_rate() const { return os::line_rate(s.pty.slave); }

uint32_t PhoneDriver::pace_rate() const {
    if (s.cfg.pace_baud == kPaceLineRate) return line_rate();
    return s.cfg.pace_baud;
}

// Bytes a paced line carries in one turn of the phone (5 ms of the rate): the phone wakes once a
// batch is complete rather than for every byte.
size_t PhoneDriver::batch() const { return std::max<size_t>(1, pace_rate() / 10 / 200); }

// The line's time for n bytes, 10 bits a byte.
Clock::duration PhoneDriver::line_time(size_t n) const {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
        uint64_t(n) * 10'000'000'000ull / pace_rate()));
}

// How many bytes of a transmission that began at `start` the line has completed by `now`.
size_t PhoneDriver::completed(Clock::time_point start, Clock::time_point now) const {
    if (now <= start) return 0;
    const uint64_t ns = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count());
    constexpr uint64_t kLong = 3'600'000'000'000ull;  // an hour of line time covers any buffer
    if (ns >= kLong) return size_t(-1);
    return size_t(ns * pace_rate() / 10'000'000'000ull);
}

// When the front output chunk's next byte starts on the line: right after the bytes before it,
// and not before the chunk was due.
Clock::time_point PhoneDriver::out_start() const {
    const auto& c = s.out.front();
    return c.sent == 0 ? std::max(s.next_out, c.not_before) : s.next_out;
}

// The paced line: a byte reaches the other end only once its 10 bits have gone over the line,
// and a byte that waits right behind another starts the moment that one ends. `next_in` and
// `next_out` are the ends of the last bytes carried, advanced by exact line time (never from
// the moment the phone happened to wake), so a late turn costs nothing in throughput.
void PhoneDriver::read_paced(Clock::time_point now, bool& busy) {
    const size_t waiting = os::unread(s.pty.master);
    if (waiting == 0) {
        s.in_running = false;
        return;
    }
    if (!s.in_running) {
        // The line was idle: these bytes start now.
        s.in_running = true;
        s.next_in = std::max(s.next_in, now);
    }
    s.in_waiting = waiting;
    size_t due = std::min(completed(s.next_in, now), waiting);
    if (due < std::min(batch(), waiting)) due = 0;  // a whole batch or the rest: no byte-by-byte turns
    uint8_t buf[16384];
    while (due > 0 && s.pty.master >= 0) {
        ssize_t r = ::read(s.pty.master, buf, std::min(due, sizeof buf));
        if (r <= 0) break;
        s.in.insert(s.in.end(), buf, buf + r);
        s.traffic.received += uint64_t(r);
        s.last_in = now;
        s.next_in += line_time(size_t(r));
        s.in_waiting -= std::min(s.in_waiting, size_t(r));
        due -= size_t(r);
        busy = true;
        // What the phone sends in reply starts when the byte that asked for it has arrived,
        // not when the simulator got round to reading it.
        s.answer_from = s.next_in;
        consume();
        s.answer_from.reset();
    }
    if (s.in_waiting == 0 && os::unread(s.pty.master) == 0) s.in_running = false;
}

void PhoneDriver::read_unpaced(Clock::time_point now, bool& busy) {
    uint8_t buf[16384];
    while (s.pty.master >= 0) {
        ssize_t r = ::read(s.pty.master, buf, sizeof buf);
        if (r <= 0) break;
        s.in.insert(s.in.end(), buf, buf + r);
        s.traffic.received += uint64_t(r);
        s.last_in = now;
        busy = true;
        consume();
    }
}

void PhoneDriver::consume() {
    if (s.stalled) {
        s.in.clear();
        return;
    }
    for (int guard = 0; guard < 8 && !s.in.empty(); ++guard) {
        Mode m = s.mode;
        if (m == Mode::At) at_bytes();
        else if (m == Mode::Boot) rom_bytes();
        else if (m == Mode::Loader) loader_bytes();
        else s.in.clear();
        if (s.mode == m) break;
    }
}

// Hands due output to the pty, as far as the line (when paced) and the pty take it.
void PhoneDriver::write_out(Clock::time_point now, bool& busy) {
    while (!s.out.empty() && s.pty.master >= 0) {
        auto& c = s.out.front();
        if (now < c.not_before || held(now)) break;
        size_t allowed = c.bytes.size() - c.sent;
        if (pace_rate()) {
            const Clock::time_point start = out_start();
            const size_t whole = std::min(batch(), allowed);
            allowed = std::min(allowed, completed(start, now));
            if (allowed < whole) break;
            s.next_out = start;
        }
        ssize_t w = ::write(s.pty.master, c.bytes.data() + c.sent, allowed);
        s.out_full = w < ssize_t(allowed);  // the pty takes no more for now: poll says when
        if (w <= 0) break;
        c.sent += size_t(w);
        s.traffic.sent += uint64_t(w);
        if (pace_rate()) s.next_out += line_time(size_t(w));
        busy = true;
        if (c.sent == c.bytes.size()) {
            s.out.pop_front();
            s.out_done = now;
            s.out_seen = false;
        }
        if (s.out_full) break;
    }
}

namespace {
// A chunk held for the host's read waits at least kHoldLeast after the one before it went out, and
// then while the host's end shows those bytes unread. The kernel passes a pty's bytes on in a work
// item of its own, which a loaded machine may run long after the write: until the bytes have been
// seen unread the hold lasts up to kHoldUnseen (a quick host may read them between two looks), and
// at most kHoldMost for a host that reads nothing.
constexpr auto kHoldLeast = std::chrono::milliseconds(10);
constexpr auto kHoldUnseen = std::chrono::milliseconds(200);
constexpr auto kHoldMost = std::chrono::milliseconds(5000);
}  // namespace

bool PhoneDriver::held(Clock::time_point now) const {
    const auto& c = s.out.front();
    if (!c.after_read || c.sent > 0) return false;
    if (now < s.out_done + kHoldLeast) return true;
    if (now >= s.out_done + kHoldMost) return false;
    if (os::unread(s.pty.slave) > 0) {
        s.out_seen = true;
        return true;
    }
    return !s.out_seen && now < s.out_done + kHoldUnseen;
}

// Moves bytes both ways; true when anything happened.
bool PhoneDriver::service() {
    auto now = Clock::now();
    bool busy = false;
    if (s.switch_at && now >= *s.switch_at) {
        usb_switch();
        busy = true;
    }
    if (s.pty.master < 0) return busy;
    if (!s.stop_reading) {
        if (pace_rate()) read_paced(now, busy);
        else read_unpaced(now, busy);
    }
    if (partial_frame() && now >= rx_deadline()) {
        Received b(Received::Kind::BadFrame);
        b.ok = false;
        b.code = s.in.size() >= 4 ? wire::le16(s.in.data() + 2) : 0;
        b.data = s.in;
        b.text = "receive time-out";
        record(std::move(b));
        s.in.clear();
        emit_frame(0x002, {}, std::nullopt);
        busy = true;
    }
    write_out(now, busy);
    // Gone only once the host has read the answer: closing the pty would drop it.
    if (s.unplug_when_sent && !s.out.empty()) s.unplug_quiet = now + std::chrono::milliseconds(50);
    if (s.unplug_when_sent && s.out.empty() && now >= s.unplug_quiet &&
        (os::unread(s.pty.slave) == 0 || now >= s.unplug_by)) {
        s.unplug_when_sent = false;
        unlink_port();
        busy = true;
    }
    return busy;
}

// When the phone next needs a turn without any input (a timer, a paced or delayed byte).
std::optional<Clock::time_point> PhoneDriver::deadline() const {
    std::optional<Clock::time_point> d;
    const auto now = Clock::now();
    // Only times still ahead count: a byte that could move now waits for poll, not a timer.
    auto take = [&](Clock::time_point t) {
        if (t > now && (!d || t < *d)) d = t;
    };
    if (s.switch_at) take(*s.switch_at);
    if (s.pty.master < 0) return d;
    // A paced batch falls due at an exact time; one already due is taken at once.
    auto take_due = [&](Clock::time_point t) { take(std::max(t, now + std::chrono::nanoseconds(1))); };
    if (!s.out.empty() && held(now)) {
        // Looks again soon whether the host has read what went before.
        take(std::min(std::max(s.out_done + kHoldLeast, now + std::chrono::milliseconds(1)),
                      now + std::chrono::milliseconds(2)));
    } else if (!s.out.empty()) {
        const auto& c = s.out.front();
        if (!pace_rate()) take(c.not_before);
        else if (!s.out_full || now < c.not_before)
            take_due(out_start() + line_time(std::min(batch(), c.bytes.size() - c.sent)));
    }
    if (pace_rate() && !s.stop_reading && s.in_running)
        take_due(s.next_in + line_time(std::min(batch(), std::max<size_t>(1, s.in_waiting))));
    if (partial_frame()) take(rx_deadline());
    if (s.unplug_when_sent) take(now + std::chrono::milliseconds(5));
    return d;
}

// A loader request begun and not finished (the parser keeps it at the front of the input).
bool PhoneDriver::partial_frame() const {
    return s.cfg.rx_timeout_ms && s.mode == Mode::Loader && !s.stalled && !s.stop_reading &&
           s.in.size() >= 2 && s.in[0] == 0x02 && s.in[1] == 0x00;
}
Clock::time_point PhoneDriver::rx_deadline() const { return s.last_in + std::chrono::milliseconds(s.cfg.rx_timeout_ms); }

// A paced line already carrying bytes is woken by its timer, not by more input.
bool PhoneDriver::wants_read() const {
    return s.pty.master >= 0 && !s.stop_reading && !(pace_rate() && s.in_running);
}
bool PhoneDriver::wants_write(Clock::time_point now) const {
    if (s.pty.master < 0 || s.out.empty() || now < s.out.front().not_before || held(now)) return false;
    if (!pace_rate()) return true;
    const auto& c = s.out.front();
    return completed(out_start(), now) >= std::min(batch(), c.bytes.size() - c.sent);
}

}  // namespace phonesim
