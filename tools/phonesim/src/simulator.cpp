// The simulator: one thread that moves every phone's bytes and wakes for their timers.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "driver.h"

namespace phonesim {

// Runs all phones on one thread under one recursive mutex. The loop services the phones until none
// reports work, then releases the mutex and sleeps in ppoll on the pty masters, the earliest phone
// deadline and a wake pipe. A wake cuts that sleep short through the pipe and also notifies the
// condition variable on which waiting callers test their predicates again. The thread must have
// ended before the phones are destroyed, so the destructor stops it first.
Simulator::Simulator(std::string port_dir, std::string sysfs_root)
    : port_dir_(std::move(port_dir)), sysfs_root_(std::move(sysfs_root)) {
    os::make_dirs(port_dir_);
    if (::pipe2(wake_fds_, O_NONBLOCK | O_CLOEXEC) != 0) wake_fds_[0] = wake_fds_[1] = -1;
}

Simulator::~Simulator() {
    stop();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    phones_.clear();
    for (int fd : wake_fds_)
        if (fd >= 0) ::close(fd);
}

Phone& Simulator::add_phone(const PhoneConfig& config) {
    Phone* p;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        phones_.push_back(std::make_unique<Phone>(*this, config));
        p = phones_.back().get();
        if (config.plugged) PhoneDriver(*this, *p->s_).plug();
    }
    wake();
    return *p;
}

std::vector<Phone*> Simulator::phones() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<Phone*> v;
    for (auto& p : phones_) v.push_back(p.get());
    return v;
}

// Names in use now win over configured ones. The second pass still finds a phone by its configured
// name when its current kind or number differs.
Phone* Simulator::find(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto& p : phones_)
        if (PhoneDriver(*this, *p->s_).name() == name) return p.get();
    for (auto& p : phones_) {
        const PhoneConfig& c = p->s_->cfg;
        if (std::string(c.kind == PortKind::Com ? "COM" : "USB") + std::to_string(c.number) == name) return p.get();
    }
    return nullptr;
}

void Simulator::wake() {
    if (wake_fds_[1] >= 0) {
        char b = 1;
        // The pipe does not block. If it is full the write fails, but nothing is lost: the bytes
        // already in it wake the thread.
        ssize_t r = ::write(wake_fds_[1], &b, 1);
        (void)r;
    }
    changed_.notify_all();
}

void Simulator::start() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void Simulator::stop() {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!thread_.joinable()) return;
        stopping_ = true;
    }
    wake();
    // Joined with the mutex released, because run() has to take it again before it can see
    // stopping_.
    thread_.join();
}

void Simulator::run() {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    os::exact_timers();  // a paced batch is due at an exact time
    std::vector<pollfd> fds;
    while (!stopping_) {
        bool busy = false;
        for (auto& p : phones_) busy |= PhoneDriver(*this, *p->s_).service();
        if (busy) {
            changed_.notify_all();
            continue;  // another turn at once: the phone may have more to move
        }
        auto now = Clock::now();
        std::optional<Clock::time_point> next;
        fds.clear();
        fds.push_back({wake_fds_[0], POLLIN, 0});
        for (auto& p : phones_) {
            PhoneDriver d(*this, *p->s_);
            short ev = 0;
            if (d.wants_read()) ev |= POLLIN;
            if (d.wants_write(now)) ev |= POLLOUT;
            if (ev) fds.push_back({p->s_->pty.master, ev, 0});
            if (auto t = d.deadline(); t && (!next || *t < *next)) next = t;
        }
        // To the nanosecond: a paced line's next batch falls due at an exact time, and waking late
        // would hold back the end of every frame.
        long long wait_ns = 200'000'000;
        // An overdue deadline gives 0 and polls at once; one 350 ms away is cut to 200 ms and
        // worked out again on the next turn.
        if (next) wait_ns = std::clamp<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(*next - now).count(), 0, wait_ns);
        const timespec timeout{time_t(wait_ns / 1'000'000'000), long(wait_ns % 1'000'000'000)};
        lock.unlock();
        ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
        char buf[64];
        // Emptying the pipe folds many wakes into one turn. A byte written after this ends the
        // next ppoll at once.
        while (wake_fds_[0] >= 0 && ::read(wake_fds_[0], buf, sizeof buf) > 0) {
        }
        lock.lock();
    }
}

// The predicate runs with the mutex held. Call this without holding it: the wait releases one
// level only, and the simulator thread would stay locked out.
bool Simulator::wait_for(const std::function<bool()>& pred, int timeout_ms) {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), pred);
}

}  // namespace phonesim
