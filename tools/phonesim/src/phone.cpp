// The public face of a simulated phone: what tests read from it and the changes they make to it,
// each under the simulator's lock.
#include <cstring>
#include <fstream>

#include "driver.h"

namespace phonesim {

// Gives tests and commands a locked view of one phone's State. Simple getters hand out copies made
// under the simulator's mutex, while work on the port or the mode goes through a PhoneDriver built
// for that one call over the same State. Calls that may give the simulator something new to do,
// such as set_mode and plug, release the mutex and then wake it. The constructor copies the
// settings that can change later out of the config, so cfg keeps their starting values.
Phone::Phone(Simulator& sim, const PhoneConfig& config) : sim_(sim), s_(std::make_unique<State>(config)) {
    s_->kind = config.kind;
    s_->number = config.number;
    s_->lines = config.lines;
    s_->echo = config.echo;
    s_->charge = config.charge_level;
    s_->usb_socket = config.usb_socket.empty() ? new_usb_socket() : config.usb_socket;
}

Phone::~Phone() {
    PhoneDriver(sim_, *s_).unlink_port();
}

// Holds the mutex to the end of the enclosing scope, which is why some methods open an inner
// block. The mutex has to be recursive: save_flash(path) locks it and calls the overload with a
// range, which locks it again.
#define LOCKED std::lock_guard<std::recursive_mutex> lock_(sim_.mutex_)

std::string Phone::name() const {
    LOCKED;
    return PhoneDriver(sim_, *s_).name();
}
std::string Phone::link_path() const {
    LOCKED;
    return PhoneDriver(sim_, *s_).link();
}
std::string Phone::device_path() const {
    LOCKED;
    return s_->pty.device;
}
Mode Phone::mode() const {
    LOCKED;
    return s_->mode;
}
const PhoneConfig& Phone::config() const { return s_->cfg; }

std::vector<uint8_t> Phone::read_flash(uint32_t address, uint32_t length) const {
    LOCKED;
    return s_->flash.read(address, length);
}
void Phone::write_flash(uint32_t address, const std::vector<uint8_t>& data) {
    LOCKED;
    s_->flash.write(address, data.data(), data.size(), false);
}
void Phone::fill_flash(uint32_t address, uint32_t length, uint8_t value) {
    LOCKED;
    s_->flash.fill(address, length, value);
}
uint32_t Phone::flash_size() const {
    LOCKED;
    return s_->flash.size();
}
uint32_t Phone::flash_base() const {
    LOCKED;
    return s_->flash.base();
}
bool Phone::save_flash(const std::string& path) const {
    LOCKED;
    return save_flash(path, s_->flash.base(), s_->flash.size());
}

bool Phone::save_flash(const std::string& path, uint32_t address, uint32_t length) const {
    LOCKED;
    // The range is checked before the file is opened, because opening truncates and a bad range
    // would otherwise empty an existing file.
    if (!s_->flash.contains(address, length)) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (uint32_t done = 0; done < length;) {
        // Copies at most 1 MiB at a time, so a large flash is never duplicated whole in memory:
        // 2.5 MiB goes out as 1, 1 and 0.5.
        uint32_t n = std::min<uint32_t>(length - done, 1u << 20);
        auto chunk = s_->flash.read(address + done, n);
        out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(chunk.size()));
        done += n;
    }
    out.close();
    // Closing flushes the last buffered bytes, so only a test after it also catches a disk that
    // filled up at the end.
    return !out.fail();
}

std::vector<Received> Phone::received() const {
    LOCKED;
    return s_->record;
}
std::vector<Received> Phone::requests(uint16_t code) const {
    LOCKED;
    // A code of 0 selects requests of every code; records of other kinds, such as received images,
    // are left out.
    std::vector<Received> out;
    for (const auto& r : s_->record)
        if (r.kind == Received::Kind::Request && (code == 0 || r.code == code)) out.push_back(r);
    return out;
}
void Phone::clear_received() {
    LOCKED;
    s_->record.clear();
    s_->sec_packs.clear();
}

void Phone::set_lines(const ModemLines& lines) {
    LOCKED;
    s_->lines = lines;
    // Without an open pty the new lines are only stored.
    if (s_->pty.master >= 0) PhoneDriver(sim_, *s_).write_lines();
}

ControlLines Phone::control() const {
    std::string path;
    {
        LOCKED;
        // Only the path needs the lock. The file is read after it is released, so disk access does
        // not hold up the simulator.
        path = PhoneDriver(sim_, *s_).link() + ".ctl";
    }
    ControlLines c;
    std::string text;
    // With no readable file the result is a default ControlLines.
    if (!os::read_file(path, text)) return c;
    auto value = [&](const char* key) {
        // Looks at the one character after the key: "DTR=1 RTS=0" gives true for DTR and false for
        // RTS. A missing key, or text that ends right after it, gives false, and the length test
        // keeps the index in range.
        auto p = text.find(key);
        return p != std::string::npos && p + std::strlen(key) < text.size() && text[p + std::strlen(key)] == '1';
    };
    c.dtr = value("DTR=");
    c.rts = value("RTS=");
    return c;
}

uint32_t Phone::line_rate() const {
    LOCKED;
    return os::line_rate(s_->pty.slave);
}
Traffic Phone::traffic() const {
    LOCKED;
    return s_->traffic;
}
void Phone::reset_traffic() {
    LOCKED;
    s_->traffic = Traffic{};
}
uint32_t Phone::expected_rate() const {
    LOCKED;
    return s_->expected_rate;
}
std::vector<uint8_t> Phone::agreed_capabilities() const {
    LOCKED;
    return PhoneDriver(sim_, *s_).caps();
}
std::vector<uint8_t> Phone::sec_pack() const {
    LOCKED;
    return s_->sec_pack;
}
std::vector<std::vector<uint8_t>> Phone::sec_packs() const {
    LOCKED;
    return s_->sec_packs;
}

void Phone::inject(const Fault& fault) {
    LOCKED;
    s_->faults.push_back({fault, 0, 0});
}
void Phone::clear_faults() {
    {
        LOCKED;
        s_->faults.clear();
        s_->out.clear();  // what a fault left to send (an oversized or delayed answer) goes with it
        s_->stalled = false;
        s_->stop_reading = false;
    }
    // Called after the lock is released, so a woken thread does not at once block on the mutex.
    sim_.wake();
}
void Phone::set_charge_level(int level) {
    LOCKED;
    s_->charge = level;
}
int Phone::charge_level() const {
    LOCKED;
    return s_->charge;
}
std::string Phone::usb_socket() const {
    LOCKED;
    return s_->usb_socket;
}
void Phone::set_mode(Mode mode) {
    {
        LOCKED;
        // An unplugged phone has no port to play a mode on, and Gone is refused because removing
        // the port is the work of unplug. Both cases return without waking the simulator.
        if (s_->pty.master < 0 || mode == Mode::Gone) return;
        PhoneDriver(sim_, *s_).enter(mode);
    }
    sim_.wake();
}
void Phone::plug() {
    {
        LOCKED;
        PhoneDriver(sim_, *s_).plug();
    }
    sim_.wake();
}
void Phone::unplug() {
    {
        LOCKED;
        PhoneDriver(sim_, *s_).unlink_port();
    }
    sim_.wake();
}
void Phone::hang_up() { unplug(); }

}  // namespace phonesim
