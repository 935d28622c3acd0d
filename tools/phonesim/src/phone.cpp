// One simulated phone: its port and line files, AT mode, the boot ROM of its chipset, the loader's
// packet commands over its flash, and the faults a test injects.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <unistd.h>

#include "phone_state.h"

namespace phonesim {

namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// XOR of the data as little-endian 16-bit words; an odd last byte does not count.
uint16_t xor16(const uint8_t* p, size_t n) {
    uint16_t x = 0;
    for (size_t i = 0; i + 1 < n; i += 2) x ^= le16(p + i);
    return x;
}

std::vector<uint8_t> make_frame(uint16_t code, const std::vector<uint8_t>& payload, bool bad_sum,
                                uint16_t announced) {
    std::vector<uint8_t> f;
    f.reserve(payload.size() + 10);
    put16(f, 0x0002);
    put16(f, code);
    put16(f, announced);
    f.insert(f.end(), payload.begin(), payload.end());
    uint32_t sum = code + announced;
    for (uint8_t b : payload) sum += b;
    put16(f, uint16_t(sum + (bad_sum ? 1 : 0)));
    put16(f, 0x0003);
    return f;
}

bool sequence_a(uint32_t chipset) { return chipset == 2 || chipset == 5 || chipset == 6 || chipset == 9; }

std::vector<uint8_t> rom_answer(const PhoneConfig& c) {
    if (!c.rom_answer.empty()) return c.rom_answer;
    if (sequence_a(c.chipset)) return {uint8_t(c.chipset == 9 ? 0xE1 : 0xC0)};
    if (c.chipset == 8) return {0x85, 0x00, 0x25};
    return {0xA0};
}

uint8_t psi_ack(const PhoneConfig& c) {
    if (c.psi_ack) return c.psi_ack;
    return (sequence_a(c.chipset) || c.chipset == 8) ? 0x01 : 0xA5;
}

struct Placeholder {
    uint32_t length;
    const char* tag;
};

// The engine's built-in image this phone expects, by chipset and by its own ROM answer.
std::optional<Placeholder> expected_image(const PhoneConfig& c, bool psi) {
    auto answer = rom_answer(c);
    switch (c.chipset) {
    case 2:
        if (psi) return Placeholder{16584, "PLACEHOLDER PSI C2"};
        return std::nullopt;
    case 5:
        return psi ? Placeholder{3988, "PLACEHOLDER PSI C5"} : Placeholder{33240, "PLACEHOLDER EBL C5"};
    case 6:
        if (psi) return Placeholder{6780, "PLACEHOLDER PSI C6"};
        return c.nand ? Placeholder{85260, "PLACEHOLDER EBL C6 NAND"} : Placeholder{24628, "PLACEHOLDER EBL C6"};
    case 9:
        if (!psi) return Placeholder{37136, "PLACEHOLDER EBL C9"};
        if (answer[0] >= 0xE2 && answer[0] <= 0xE6) return Placeholder{4764, "PLACEHOLDER PSI C9 SECOND"};
        return Placeholder{4764, "PLACEHOLDER PSI C9 FIRST"};
    case 8: {
        if (!psi) return Placeholder{30722, "PLACEHOLDER EBL C8"};
        uint8_t third = answer.size() >= 3 ? answer[2] : 0;
        if (third >= 0x10 && third <= 0x1F) return Placeholder{16383, "PLACEHOLDER PSI C8 LONG"};
        return Placeholder{236, "PLACEHOLDER PSI C8"};
    }
    case 1:
    case 7:
        return psi ? Placeholder{255, "PLACEHOLDER PSI C1 C7"} : Placeholder{32768, "PLACEHOLDER EBL C1 C7"};
    default:
        return std::nullopt;
    }
}

std::vector<uint8_t> boot_information(const PhoneConfig& c) {
    std::vector<uint8_t> v;
    put32(v, c.boot_mode);
    put32(v, c.ebl_major);
    put32(v, c.ebl_minor);
    std::vector<uint8_t> text(32, 0);
    std::memcpy(text.data(), c.ebl_version.data(), std::min<size_t>(31, c.ebl_version.size()));
    v.insert(v.end(), text.begin(), text.end());
    std::vector<uint8_t> caps(32, 0);
    std::copy_n(c.capabilities.begin(), std::min<size_t>(32, c.capabilities.size()), caps.begin());
    v.insert(v.end(), caps.begin(), caps.end());
    return v;
}

std::string upper(std::string s) {
    for (char& ch : s) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

unsigned next_sysfs_id() {
    static unsigned id = 0;
    return __atomic_add_fetch(&id, 1, __ATOMIC_RELAXED);
}

}  // namespace

std::vector<uint8_t> error_report(uint32_t module, uint16_t line, uint16_t function,
                                  const std::vector<uint8_t>& detail) {
    std::vector<uint8_t> v;
    put32(v, module);
    put16(v, line);
    put16(v, function);
    v.insert(v.end(), detail.begin(), detail.end());
    return v;
}

Fault Fault::request(uint16_t code, FaultAction action, unsigned nth) {
    Fault f;
    f.code = code;
    f.action = action;
    f.nth = nth;
    return f;
}

Fault Fault::boot(BootStage stage, FaultAction action, unsigned nth) {
    Fault f = request(0, action, nth);
    f.on_boot = true;
    f.stage = stage;
    return f;
}

// The protocol side of a phone; every function runs under the simulator's mutex.
class PhoneDriver {
public:
    PhoneDriver(Simulator& sim, Phone::State& s) : sim_(sim), s(s) {}

    std::string name() const { return std::string(s.kind == PortKind::Com ? "COM" : "USB") + std::to_string(s.number); }
    std::string link() const { return sim_.port_dir() + "/" + name(); }

    void write_lines() {
        char text[64];
        std::snprintf(text, sizeof text, "CTS=%d DSR=%d RING=%d RLSD=%d\n", s.lines.cts, s.lines.dsr,
                      s.lines.ring, s.lines.rlsd);
        os::write_file_atomic(link() + ".lines", text);
    }

    bool link_port() {
        if (s.pty.master >= 0) return true;
        if (!os::open_pty(s.pty)) return false;
        os::make_dirs(sim_.port_dir());
        write_lines();
        if (!os::place_link(link(), s.pty.device)) {
            os::close_pty(s.pty);
            os::remove_path(link() + ".lines");
            return false;
        }
        if (!sim_.sysfs_root().empty()) add_sysfs();
        s.in.clear();
        s.out.clear();
        return true;
    }

    void unlink_port() {
        if (s.pty.master >= 0) {
            os::remove_path(link());
            os::remove_path(link() + ".lines");
        }
        remove_sysfs();
        os::close_pty(s.pty);
        s.in.clear();
        s.out.clear();
        s.unplug_when_sent = false;
        s.mode = Mode::Gone;
    }

    void add_sysfs() {
        const std::string& root = sim_.sysfs_root();
        std::string dev = s.pty.device;
        if (dev.rfind("/dev/", 0) == 0) dev = dev.substr(5);
        std::replace(dev.begin(), dev.end(), '/', '!');
        unsigned id = next_sysfs_id();
        std::string usb = "1-" + std::to_string(id);
        s.sysfs_usb = root + "/bus/usb/devices/" + usb;
        s.sysfs_intf = root + "/bus/usb/devices/" + usb + ":1.0";  // a link, as in the real tree
        s.sysfs_tty = root + "/class/tty/" + dev;
        os::make_dirs(s.sysfs_usb);
        os::make_dirs(s.sysfs_usb + "/" + usb + ":1.0");
        os::place_link(s.sysfs_intf, usb + "/" + usb + ":1.0");
        os::make_dirs(s.sysfs_tty);
        os::write_file_atomic(s.sysfs_usb + "/idVendor", "f055\n");
        os::write_file_atomic(s.sysfs_usb + "/idProduct", "0001\n");
        os::write_file_atomic(s.sysfs_usb + "/manufacturer", "phonesim\n");
        os::write_file_atomic(s.sysfs_usb + "/product", s.cfg.friendly_name + "\n");
        os::write_file_atomic(s.sysfs_usb + "/" + usb + ":1.0/interface", s.cfg.friendly_name + "\n");
        os::place_link(s.sysfs_tty + "/device", "../../../bus/usb/devices/" + usb + "/" + usb + ":1.0");
    }

    void remove_sysfs() {
        if (!s.sysfs_intf.empty()) os::remove_path(s.sysfs_intf);
        for (auto* p : {&s.sysfs_tty, &s.sysfs_intf, &s.sysfs_usb})
            if (!p->empty()) {
                if (p != &s.sysfs_intf) os::remove_tree(*p);
                p->clear();
            }
    }

    void reset_rom() {
        s.rom = Phone::State::Rom::Sync;
        s.synced = false;
        s.pending_a = false;
        s.acc.clear();
        s.image.clear();
    }

    void reset_loader() {
        s.framing_agreed = false;
        s.agreed.clear();
        s.expected_rate = 0;
        s.address = 0;
        s.write_xor = 0;
        s.sec_xor = 0;
        s.last_code = 0;
        s.sec_acc.clear();
        s.erase_started = false;
        s.erase_left = 0;
    }

    void enter(Mode m) {
        s.mode = m;
        s.at_line.clear();
        reset_rom();
        reset_loader();
    }

    void plug() {
        if (s.pty.master >= 0) return;
        if (link_port()) enter(mode_of(s.cfg.start));
    }

    static Mode mode_of(StartMode m) {
        switch (m) {
        case StartMode::At: return Mode::At;
        case StartMode::Boot: return Mode::Boot;
        case StartMode::Loader: return Mode::Loader;
        }
        return Mode::Boot;
    }

    // ---- faults and output ----

    std::optional<Fault> match(bool boot, uint16_t code, BootStage stage) {
        std::optional<Fault> hit;
        for (auto& a : s.faults) {
            const Fault& f = a.fault;
            bool m = boot ? (f.on_boot && f.stage == stage) : (!f.on_boot && (f.code == 0 || f.code == code));
            if (!m) continue;
            ++a.seen;
            if (!hit && a.seen >= f.nth && (f.times == 0 || a.fired < f.times)) {
                ++a.fired;
                hit = f;
            }
        }
        return hit;
    }

    void queue(std::vector<uint8_t> bytes, uint32_t delay_ms = 0) {
        if (bytes.empty()) return;
        const Clock::time_point from = s.answer_from ? std::min(*s.answer_from, Clock::now()) : Clock::now();
        s.out.push_back({from + std::chrono::milliseconds(delay_ms), std::move(bytes), 0});
    }

    void emit(std::vector<uint8_t> bytes, const std::optional<Fault>& f) {
        uint32_t delay = 0;
        bool stop_after = false;
        if (f) {
            switch (f->action) {
            case FaultAction::Silence: return;
            case FaultAction::Stall:
                s.stalled = true;
                s.in.clear();
                return;
            case FaultAction::HangUp: unlink_port(); return;
            case FaultAction::StopReading: stop_after = true; break;
            case FaultAction::DropBytes:
                if (f->offset < bytes.size())
                    bytes.erase(bytes.begin() + f->offset,
                                bytes.begin() + std::min<size_t>(bytes.size(), size_t(f->offset) + f->length));
                break;
            case FaultAction::CorruptBytes:
                for (size_t i = f->offset; i < bytes.size() && i < size_t(f->offset) + f->length; ++i) bytes[i] ^= 0xFF;
                break;
            case FaultAction::Delay: delay = f->delay_ms; break;
            case FaultAction::Replace: bytes = f->bytes; break;
            default: break;
            }
        }
        queue(std::move(bytes), delay);
        if (stop_after) s.stop_reading = true;
    }

    void emit_frame(uint16_t code, std::vector<uint8_t> payload, const std::optional<Fault>& f) {
        bool bad = false;
        if (f) {
            switch (f->action) {
            case FaultAction::AnswerCode: code = f->answer_code; break;
            case FaultAction::ErrorReport: code = 0x041; payload = f->bytes; break;
            case FaultAction::WarningReport: code = 0x042; break;
            case FaultAction::InfoReport: code = 0x043; break;
            case FaultAction::BadChecksum: bad = true; break;
            case FaultAction::Oversize: payload.assign(f->announced, 0xA5); break;
            default: break;
            }
        }
        uint16_t n = uint16_t(std::min<size_t>(payload.size(), 0xFFFF));
        payload.resize(n);
        emit(make_frame(code, payload, bad, n), f);
    }

    void record(Received r) { s.record.push_back(std::move(r)); }

    uint32_t line_rate() const { return os::line_rate(s.pty.slave); }

    // ---- AT mode ----

    void at_bytes() {
        size_t i = 0;
        for (; i < s.in.size() && s.mode == Mode::At; ++i) {
            char ch = char(s.in[i]);
            if (ch != '\r') {
                if (s.at_line.size() < 4096) s.at_line.push_back(ch);
                continue;
            }
            std::string line = s.at_line;
            s.at_line.clear();
            size_t b = line.find_first_not_of("\n \t");
            line = b == std::string::npos ? "" : line.substr(b);
            if (line.empty()) continue;
            at_command(line);
        }
        s.in.erase(s.in.begin(), s.in.begin() + std::min(i, s.in.size()));
    }

    void at_command(const std::string& line) {
        Received r(Received::Kind::At);
        r.text = line;
        record(r);
        std::string cmd = upper(line);
        while (!cmd.empty() && (cmd.back() == ' ' || cmd.back() == '\n')) cmd.pop_back();
        std::string reply = s.echo ? line + "\r" : "";
        bool error = cmd.rfind("AT", 0) != 0;
        for (const auto& e : s.cfg.at_error_commands)
            if (upper(e) == cmd) error = true;
        if (error) {
            reply += "\r\nERROR\r\n";
        } else if (cmd == "AT+CBC") {
            reply += "\r\n+CBC: 0," + std::to_string(s.charge) + "\r\n\r\nOK\r\n";
        } else {
            if (cmd == "ATE0") s.echo = false;
            if (cmd == "ATE1") s.echo = true;
            if (cmd == "AT+XUSBFLASH") s.usb_flash_mark = true;
            if (cmd == "AT+CFUN=16" && s.usb_flash_mark)
                s.switch_at = Clock::now() + std::chrono::milliseconds(s.cfg.usb_switch_delay_ms);
            reply += "\r\nOK\r\n";
        }
        queue(std::vector<uint8_t>(reply.begin(), reply.end()));
    }

    void usb_switch() {
        s.switch_at.reset();
        s.usb_flash_mark = false;
        unlink_port();
        s.kind = PortKind::Com;
        s.number = s.cfg.usb_com_port ? s.cfg.usb_com_port : s.cfg.number + 100;
        if (link_port()) enter(Mode::Boot);
    }

    // ---- boot ROM ----

    bool check_image(bool psi, uint8_t x) {
        uint8_t sum = 0;
        for (uint8_t b : s.image) sum ^= b;
        bool ok = sum == x;
        LoaderCheck check = psi ? s.cfg.psi_check : s.cfg.ebl_check;
        if (ok && check == LoaderCheck::Placeholder) {
            auto e = expected_image(s.cfg, psi);
            size_t tl = e ? std::strlen(e->tag) : 0;
            ok = e && s.image.size() == e->length && s.image.size() > tl &&
                 std::memcmp(s.image.data(), e->tag, tl) == 0 && s.image[tl] == 0;
        }
        Received r(psi ? Received::Kind::Psi : Received::Kind::Ebl);
        r.ok = ok;
        r.data = s.image;
        record(std::move(r));
        return ok;
    }

    void send_boot_info() {
        emit(boot_information(s.cfg), match(true, 0, BootStage::BootInfo));
        if (s.mode == Mode::Gone) return;
        enter(Mode::Loader);
    }

    void answer_sync(uint8_t sync) {
        if (s.cfg.check_rate && s.cfg.boot_baud && line_rate() != s.cfg.boot_baud) {
            Received r(Received::Kind::Dropped);
            r.code = sync;
            r.rate = line_rate();
            record(r);
            return;
        }
        Received r(Received::Kind::Sync);
        r.code = sync;
        record(r);
        s.synced = true;
        emit(rom_answer(s.cfg), match(true, 0, BootStage::RomAnswer));
        if (s.mode != Mode::Boot) return;
        if (sequence_a(s.cfg.chipset) && rom_answer(s.cfg)[0] == 0x0B) send_boot_info();
    }

    void start_image(Phone::State::Rom data_state, uint32_t length) {
        s.image.clear();
        s.image_length = length;
        s.rom = data_state;
        if (length == 0)
            s.rom = data_state == Phone::State::Rom::PsiData ? Phone::State::Rom::PsiXor : Phone::State::Rom::EblXor;
    }

    void rom_bytes() {
        using Rom = Phone::State::Rom;
        const bool seq_a = sequence_a(s.cfg.chipset);
        const bool c8 = s.cfg.chipset == 8;
        size_t i = 0;
        while (i < s.in.size() && s.mode == Mode::Boot) {
            if (s.rom == Rom::PsiData || s.rom == Rom::EblData) {
                size_t n = std::min<size_t>(s.in.size() - i, s.image_length - s.image.size());
                s.image.insert(s.image.end(), s.in.begin() + i, s.in.begin() + i + n);
                i += n;
                if (s.image.size() == s.image_length) s.rom = s.rom == Rom::PsiData ? Rom::PsiXor : Rom::EblXor;
                continue;
            }
            uint8_t b = s.in[i++];
            switch (s.rom) {
            case Rom::Sync:
                if (seq_a) {
                    if (b == 'A') {
                        s.pending_a = true;
                        break;
                    }
                    bool at = b == 'T' && s.pending_a;
                    s.pending_a = false;
                    if (at)
                        answer_sync(0x41);
                    else if (b == 0x30 && s.synced) {
                        s.rom = Rom::PsiLen;
                        s.acc.clear();
                        s.need = 2;
                    }
                } else if (b == 0x55) {
                    answer_sync(0x55);
                } else if (s.synced) {
                    if (c8) {
                        if (b == 0x30) {
                            s.rom = Rom::PsiLen;
                            s.acc.clear();
                            s.need = 2;
                        }
                    } else {
                        start_image(Rom::PsiData, b);
                    }
                }
                break;
            case Rom::PsiLen:
                s.acc.push_back(b);
                if (s.acc.size() == s.need) start_image(Rom::PsiData, le16(s.acc.data()));
                break;
            case Rom::PsiXor: psi_done(b); break;
            case Rom::EblLen:
                s.acc.push_back(b);
                if (s.acc.size() == s.need) ebl_length(s.need == 4 ? le32(s.acc.data()) : le16(s.acc.data()));
                break;
            case Rom::EblXor: ebl_done(b); break;
            default: break;
            }
        }
        s.in.erase(s.in.begin(), s.in.begin() + std::min(i, s.in.size()));
    }

    void psi_done(uint8_t x) {
        using Rom = Phone::State::Rom;
        const bool seq_a = sequence_a(s.cfg.chipset);
        bool ok = check_image(true, x);
        s.image.clear();
        auto f = match(true, 0, BootStage::PsiAck);
        if (!ok) {
            emit(seq_a ? std::vector<uint8_t>{0xEE} : std::vector<uint8_t>{0xEE, 0x00}, f);
            reset_rom();
            return;
        }
        uint8_t ack = psi_ack(s.cfg);
        if (seq_a) {
            emit({ack}, f);
            if (s.mode != Mode::Boot) return;
            if (ack == 0x0B || ack == 0xB1) {
                send_boot_info();
                return;
            }
            emit(s.cfg.ebl_length_4 ? std::vector<uint8_t>{0x00, 0xAA} : std::vector<uint8_t>{0xAA, 0xAA},
                 match(true, 0, BootStage::EblRequest));
            s.need = s.cfg.ebl_length_4 ? 4 : 2;
        } else {
            emit({ack, 0x00}, f);
            s.need = 2;
        }
        s.acc.clear();
        s.rom = Rom::EblLen;
    }

    void ebl_length(uint32_t length) {
        using Rom = Phone::State::Rom;
        bool ok = length <= 16u * 1024 * 1024;
        if (ok && s.cfg.ebl_check == LoaderCheck::Placeholder) {
            auto e = expected_image(s.cfg, false);
            ok = e && e->length == length;
        }
        if (sequence_a(s.cfg.chipset)) {
            auto f = match(true, 0, BootStage::EblAck);
            if (!ok) {
                Received r(Received::Kind::Ebl);
                r.ok = false;
                r.address = length;
                record(r);
                emit({0xEE, 0xEE}, f);
                reset_rom();
                return;
            }
            emit({0xCC, 0xCC}, f);
            if (s.mode != Mode::Boot) return;
        }
        // Sequence B has no length acknowledge: the ROM takes the whole image (a u16 length) and
        // judges it after its XOR byte.
        start_image(Rom::EblData, length);
    }

    void ebl_done(uint8_t x) {
        bool ok = check_image(false, x);
        s.image.clear();
        emit(sequence_a(s.cfg.chipset) ? std::vector<uint8_t>{0x01, 0x01} : std::vector<uint8_t>{0x01},
             match(true, 0, BootStage::EblAnswer));
        if (s.mode != Mode::Boot) return;
        if (ok)
            send_boot_info();
        else
            reset_rom();
    }

    // ---- loader ----

    std::vector<uint8_t> caps() const {
        if (s.framing_agreed) return s.agreed;
        std::vector<uint8_t> offer(9, 0);
        std::copy_n(s.cfg.capabilities.begin(), std::min<size_t>(9, s.cfg.capabilities.size()), offer.begin());
        if (offer[0] != 1) return offer;
        return std::vector<uint8_t>(9, 0);
    }
    uint32_t packet_size() const {
        auto c = caps();
        return c[1] ? uint32_t(c[1]) * 512 : 2048;
    }

    void answer_running_loader() {
        Received r(Received::Kind::Sync);
        r.code = 0x41;
        record(r);
        emit({0x0B}, match(true, 0, BootStage::RomAnswer));
        if (s.mode != Mode::Loader) return;
        send_boot_info();  // a new session: the framing is negotiated again
    }

    void loader_bytes() {
        while (s.mode == Mode::Loader && !s.in.empty()) {
            size_t k = 0;
            while (k + 1 < s.in.size() && !(s.in[k] == 0x02 && s.in[k + 1] == 0x00)) ++k;
            size_t noise = k + 1 >= s.in.size() ? s.in.size() : k;
            // A sequence-A sync between frames: the host boots a phone whose loader already runs.
            if (sequence_a(s.cfg.chipset) && s.cfg.answer_sync_in_loader) {
                size_t j = 0;
                for (; j < noise; ++j) {
                    bool at = s.in[j] == 'T' && s.pending_a;
                    s.pending_a = s.in[j] == 'A';
                    if (at) break;
                }
                if (j < noise) {
                    s.in.erase(s.in.begin(), s.in.begin() + j + 1);
                    s.pending_a = false;
                    answer_running_loader();
                    continue;
                }
            }
            if (k + 1 >= s.in.size()) {
                bool keep = s.in.back() == 0x02;
                s.in.erase(s.in.begin(), s.in.end() - (keep ? 1 : 0));
                return;
            }
            s.in.erase(s.in.begin(), s.in.begin() + k);
            if (s.in.size() < 6) return;
            size_t total = size_t(le16(s.in.data() + 4)) + 10;
            if (s.in.size() < total) return;
            std::vector<uint8_t> frame(s.in.begin(), s.in.begin() + total);
            s.in.erase(s.in.begin(), s.in.begin() + total);
            handle_frame(frame);
        }
    }

    std::vector<uint8_t> flash_error(uint16_t function, uint32_t address) {
        std::vector<uint8_t> d;
        put32(d, s.flash.base());
        put32(d, s.flash.base());
        put32(d, address);
        for (int i = 0; i < 5; ++i) put32(d, 0);
        d.push_back(3);  // Flash_error_state
        d.insert(d.end(), 3, 0);
        return error_report(1, 100, function, d);
    }

    void handle_frame(std::vector<uint8_t>& frame) {
        uint16_t code = le16(frame.data() + 2);
        size_t n = frame.size() - 10;
        auto f = match(false, code, BootStage::RomAnswer);
        if (f && f->action == FaultAction::CorruptRequest) {
            frame[6 + n] ^= 0xFF;
            f.reset();
        }
        if (s.cfg.check_rate && s.expected_rate) {
            uint32_t r = line_rate();
            if (r != s.expected_rate) {
                Received d(Received::Kind::Dropped);
                d.code = code;
                d.rate = r;
                record(d);
                return;
            }
        }
        uint32_t sum = code + uint32_t(n);
        for (size_t i = 0; i < n; ++i) sum += frame[6 + i];
        if (uint16_t(sum) != le16(frame.data() + 6 + n) || le16(frame.data() + 8 + n) != 0x0003) {
            Received b(Received::Kind::BadFrame);
            b.code = code;
            b.ok = false;
            b.data = frame;
            record(b);
            emit_frame(0x001, {}, f);
            return;
        }
        const uint8_t* payload = frame.data() + 6;
        const bool prefix = caps()[5] == 1;
        Received r(Received::Kind::Request);
        r.code = code;
        if (prefix) {
            if (n < 4) {
                r.ok = false;
                r.data.assign(payload, payload + n);
                record(r);
                emit_frame(0x041, error_report(2, 200, 0), f);
                return;
            }
            r.skip = le16(payload);
            payload += 4;
            n -= 4;
        }
        if (code == 0x804 && r.skip) s.address += uint32_t(r.skip) * packet_size();
        r.address = s.address;
        r.data.assign(payload, payload + n);
        record(r);
        dispatch(code, payload, n, f);
        s.last_code = code;
    }

    void dispatch(uint16_t code, const uint8_t* p, size_t n, const std::optional<Fault>& f) {
        const bool bad_completion = f && f->action == FaultAction::BadCompletion;
        const uint16_t data_fault = (f && f->action == FaultAction::BadDataChecksum) ? 1 : 0;
        std::vector<uint8_t> a;
        switch (code) {
        case 0x086: {  // ReqSetProtConf
            if (!prot_conf_ok(p, n)) {
                std::vector<uint8_t> d;
                put16(d, 6);  // ebl_state_prot_conf_error
                emit_frame(0x041, error_report(3, 300, 1, d), f);
                return;
            }
            if (n >= 53) {
                s.agreed.assign(p + 44, p + 53);
                s.framing_agreed = true;
            }
            a = {0x01, 0x00};
            break;
        }
        case 0x082: {  // CnfBaudChange
            uint32_t rate = n >= 4 ? le32(p) : 0;
            put32(a, rate);
            emit_frame(code, a, f);
            s.expected_rate = rate;
            return;
        }
        case 0x801: {  // ReqFlashId
            const FlashDevice& d = s.cfg.devices.empty() ? FlashDevice{} : s.cfg.devices[0];
            put32(a, d.manufacturer_id);
            put32(a, d.device_id);
            put32(a, s.flash.size());
            put32(a, s.flash.base());
            put32(a, uint32_t(s.cfg.devices.size()));
            break;
        }
        case 0x084:  // ReqCfiInfo_1
            a = flash_description();
            break;
        case 0x085:  // ReqCfiInfo_2
        case 0x102:  // ReqSetLed
            a = {0x01, 0x00};
            break;
        case 0x204:  // ReqSecStart, possibly in several packets
            if (s.last_code != 0x204 || s.sec_acc.size() >= 2048) s.sec_acc.clear();
            s.sec_acc.insert(s.sec_acc.end(), p, p + n);
            if (s.sec_acc.size() >= 2048) s.sec_pack.assign(s.sec_acc.begin(), s.sec_acc.begin() + 2048);
            s.sec_xor = 0;
            a = {0x01, 0x00};
            break;
        case 0x205:  // ReqSecEnd
            a = {uint8_t(bad_completion ? 0 : 1), 0x00};
            if (caps()[2] == 1) put16(a, uint16_t(s.sec_xor ^ data_fault));
            break;
        case 0x802:  // ReqFlashSetAddress
            s.address = n >= 4 ? le32(p) : 0;
            s.write_xor = 0;
            a.push_back(0x01);
            put32(a, s.address);
            a.push_back(0x00);
            break;
        case 0x803: {  // ReqFlashReadBlock
            uint16_t count = n >= 2 ? le16(p) : 0;
            if (!s.flash.contains(s.address, count)) {
                emit_frame(0x041, flash_error(14, s.address), f);
                return;
            }
            a = s.flash.read(s.address, count);
            s.address += count;
            break;
        }
        case 0x804: {  // ReqFlashWriteBlock
            if (!s.flash.contains(s.address, n)) {
                emit_frame(0x041, flash_error(13, s.address), f);
                return;
            }
            s.flash.write(s.address, p, n, !s.cfg.nand);
            uint16_t x = xor16(p, n);
            s.write_xor ^= x;
            s.sec_xor ^= x;
            s.address += uint32_t(n);
            put16(a, uint16_t(s.write_xor ^ data_fault));
            put32(a, s.address);
            break;
        }
        case 0x805: {  // ReqFlashEraseStart
            if (n < 8) {
                emit_frame(0x041, error_report(2, 201, 0), f);
                return;
            }
            uint32_t first = le32(p), last = le32(p + 4);
            s.flash.erase_range(first, uint64_t(last) + 1);
            s.erase_started = true;
            s.erase_first = first;
            s.erase_last = last;
            s.erase_left = last < first ? 0 : s.cfg.erase_busy_polls;  // an empty range is done at once
            a = {0x01, 0x00};
            break;
        }
        case 0x806: {  // ReqFlashEraseCheck
            uint32_t total = s.cfg.erase_busy_polls;
            if (s.erase_started && s.erase_left > 0) {
                uint64_t span = uint64_t(s.erase_last) - s.erase_first;
                uint32_t at = uint32_t(s.erase_first + span * (total - s.erase_left) / total);
                --s.erase_left;
                a.push_back(0);
                put32(a, at);
            } else {
                a.push_back(1);
                put32(a, s.erase_last);
            }
            a.push_back(0);
            break;
        }
        case 0x208:  // ReqForceHwReset
            emit_frame(code, {0x01, 0x00}, f);
            if (s.mode == Mode::Loader) enter(Mode::Boot);
            if (s.cfg.unplug_on_reset) {
                s.unplug_when_sent = true;
                s.unplug_by = Clock::now() + std::chrono::seconds(1);
                s.unplug_quiet = Clock::now() + std::chrono::milliseconds(50);
            }
            return;
        default:
            emit_frame(0x041, error_report(2, 202, 0), f);
            return;
        }
        emit_frame(code, a, f);
    }

    bool prot_conf_ok(const uint8_t* p, size_t n) const {
        if (!s.cfg.strict_prot_conf) return true;
        if (n != 80) return false;
        auto info = boot_information(s.cfg);
        for (size_t i = 0; i < 76; ++i)
            if ((i < 44 || i > 52) && p[i] != info[i]) return false;
        if (p[76] != 1 || p[77] != 1 || p[78] != 0 || p[79] != 0) return false;
        const uint8_t* offer = info.data() + 44;
        if (p[44] != 1) return false;
        if (offer[1] == 0 ? p[45] != 0 : (p[45] < 1 || p[45] > offer[1])) return false;
        for (int i = 2; i <= 8; ++i)
            if (p[44 + i] != 0 && p[44 + i] != offer[i]) return false;
        return true;
    }

    std::vector<uint8_t> flash_description() const {
        std::vector<uint8_t> a;
        for (size_t i = 0; i < 4; ++i) {
            if (i >= s.cfg.devices.size()) {
                a.insert(a.end(), 64, 0);
                continue;
            }
            const FlashDevice& d = s.cfg.devices[i];
            put32(a, 1);
            put32(a, d.manufacturer_id);
            put32(a, d.device_id);
            put32(a, d.algorithm);
            put32(a, d.pre_erase);
            put32(a, d.max_buffer_write);
            put32(a, uint32_t(std::min<size_t>(4, d.sections.size())));
            put32(a, d.size());
            for (size_t k = 0; k < 4; ++k) {
                put32(a, k < d.sections.size() ? d.sections[k].sectors : 0);
                put32(a, k < d.sections.size() ? d.sections[k].sector_size : 0);
            }
        }
        return a;
    }

    // ---- I/O ----

    uint32_t pace_rate() const {
        if (s.cfg.pace_baud == kPaceLineRate) return line_rate();
        return s.cfg.pace_baud;
    }

    // Bytes a paced line carries in one turn of the phone (5 ms of the rate): the phone wakes once a
    // batch is complete rather than for every byte.
    size_t batch() const { return std::max<size_t>(1, pace_rate() / 10 / 200); }

    // The line's time for n bytes, 10 bits a byte.
    Clock::duration line_time(size_t n) const {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
            uint64_t(n) * 10'000'000'000ull / pace_rate()));
    }

    // How many bytes of a transmission that began at `start` the line has completed by `now`.
    size_t completed(Clock::time_point start, Clock::time_point now) const {
        if (now <= start) return 0;
        const uint64_t ns = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count());
        constexpr uint64_t kLong = 3'600'000'000'000ull;  // an hour of line time covers any buffer
        if (ns >= kLong) return size_t(-1);
        return size_t(ns * pace_rate() / 10'000'000'000ull);
    }

    // When the front output chunk's next byte starts on the line: right after the bytes before it,
    // and not before the chunk was due.
    Clock::time_point out_start() const {
        const auto& c = s.out.front();
        return c.sent == 0 ? std::max(s.next_out, c.not_before) : s.next_out;
    }

    // The paced line: a byte reaches the other end only once its 10 bits have gone over the line,
    // and a byte that waits right behind another starts the moment that one ends. `next_in` and
    // `next_out` are the ends of the last bytes carried, advanced by exact line time (never from
    // the moment the phone happened to wake), so a late turn costs nothing in throughput.
    void read_paced(Clock::time_point now, bool& busy) {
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

    void read_unpaced(Clock::time_point now, bool& busy) {
        uint8_t buf[16384];
        while (s.pty.master >= 0) {
            ssize_t r = ::read(s.pty.master, buf, sizeof buf);
            if (r <= 0) break;
            s.in.insert(s.in.end(), buf, buf + r);
            s.last_in = now;
            busy = true;
            consume();
        }
    }

    void consume() {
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

    // Moves bytes both ways; true when anything happened.
    bool service() {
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
            b.code = s.in.size() >= 4 ? le16(s.in.data() + 2) : 0;
            b.data = s.in;
            b.text = "receive time-out";
            record(std::move(b));
            s.in.clear();
            emit_frame(0x002, {}, std::nullopt);
            busy = true;
        }
        while (!s.out.empty() && s.pty.master >= 0) {
            auto& c = s.out.front();
            if (now < c.not_before) break;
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
            if (pace_rate()) s.next_out += line_time(size_t(w));
            busy = true;
            if (c.sent == c.bytes.size()) s.out.pop_front();
            if (s.out_full) break;
        }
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
    std::optional<Clock::time_point> deadline() const {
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
        if (!s.out.empty()) {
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
    bool partial_frame() const {
        return s.cfg.rx_timeout_ms && s.mode == Mode::Loader && !s.stalled && !s.stop_reading &&
               s.in.size() >= 2 && s.in[0] == 0x02 && s.in[1] == 0x00;
    }
    Clock::time_point rx_deadline() const { return s.last_in + std::chrono::milliseconds(s.cfg.rx_timeout_ms); }

    // A paced line already carrying bytes is woken by its timer, not by more input.
    bool wants_read(Clock::time_point) const {
        return s.pty.master >= 0 && !s.stop_reading && !(pace_rate() && s.in_running);
    }
    bool wants_write(Clock::time_point now) const {
        if (s.pty.master < 0 || s.out.empty() || now < s.out.front().not_before) return false;
        if (!pace_rate()) return true;
        const auto& c = s.out.front();
        return completed(out_start(), now) >= std::min(batch(), c.bytes.size() - c.sent);
    }

private:
    Simulator& sim_;
    Phone::State& s;
};

// ---- Phone ----

Phone::Phone(Simulator& sim, const PhoneConfig& config) : sim_(sim), s_(std::make_unique<State>(config)) {
    s_->kind = config.kind;
    s_->number = config.number;
    s_->lines = config.lines;
    s_->echo = config.echo;
    s_->charge = config.charge_level;
}

Phone::~Phone() {
    PhoneDriver(sim_, *s_).unlink_port();
}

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
bool Phone::save_flash(const std::string& path) const {
    LOCKED;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (uint32_t done = 0; done < s_->flash.size();) {
        uint32_t n = std::min<uint32_t>(s_->flash.size() - done, 1u << 20);
        auto chunk = s_->flash.read(s_->flash.base() + done, n);
        out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(chunk.size()));
        done += n;
    }
    return bool(out);
}

std::vector<Received> Phone::received() const {
    LOCKED;
    return s_->record;
}
std::vector<Received> Phone::requests(uint16_t code) const {
    LOCKED;
    std::vector<Received> out;
    for (const auto& r : s_->record)
        if (r.kind == Received::Kind::Request && (code == 0 || r.code == code)) out.push_back(r);
    return out;
}
void Phone::clear_received() {
    LOCKED;
    s_->record.clear();
}

void Phone::set_lines(const ModemLines& lines) {
    LOCKED;
    s_->lines = lines;
    if (s_->pty.master >= 0) PhoneDriver(sim_, *s_).write_lines();
}

ControlLines Phone::control() const {
    std::string path;
    {
        LOCKED;
        path = PhoneDriver(sim_, *s_).link() + ".ctl";
    }
    ControlLines c;
    std::string text;
    if (!os::read_file(path, text)) return c;
    auto value = [&](const char* key) {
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
    sim_.wake();
}
void Phone::set_charge_level(int level) {
    LOCKED;
    s_->charge = level;
}
void Phone::set_mode(Mode mode) {
    {
        LOCKED;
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

// ---- Simulator ----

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

void Simulator::wake() {
    if (wake_fds_[1] >= 0) {
        char b = 1;
        ssize_t r = ::write(wake_fds_[1], &b, 1);
        (void)r;
    }
    changed_.notify_all();
}

void Simulator::notify() { changed_.notify_all(); }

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
            if (d.wants_read(now)) ev |= POLLIN;
            if (d.wants_write(now)) ev |= POLLOUT;
            if (ev) fds.push_back({p->s_->pty.master, ev, 0});
            if (auto t = d.deadline(); t && (!next || *t < *next)) next = t;
        }
        // To the nanosecond: a paced line's next batch falls due at an exact time, and waking late
        // would hold back the end of every frame.
        long long wait_ns = 200'000'000;
        if (next) wait_ns = std::clamp<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(*next - now).count(), 0, wait_ns);
        const timespec timeout{time_t(wait_ns / 1'000'000'000), long(wait_ns % 1'000'000'000)};
        lock.unlock();
        ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
        char buf[64];
        while (wake_fds_[0] >= 0 && ::read(wake_fds_[0], buf, sizeof buf) > 0) {
        }
        lock.lock();
    }
}

bool Simulator::wait_for(const std::function<bool()>& pred, int timeout_ms) {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), pred);
}

}  // namespace phonesim
