// The host side for phonesim's tests.
#include "host.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace phonesim::test {

TempDir::TempDir() {
    // mkdtemp fills in the six X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/phonesim-test-XXXXXX";
    path = mkdtemp(tmpl);
}
TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind silently.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

Host::~Host() { close(); }

bool Host::open(const std::string& port_path) {
    // Closing first lets a Host be opened again, as after a replug, without leaking the old
    // descriptor.
    close();
    // O_NONBLOCK makes read and write return at once, so the poll calls below set every waiting
    // time.
    fd_ = ::open(port_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return false;
    termios t{};
    tcgetattr(fd_, &t);
    // Without raw mode the terminal layer would echo bytes, translate line ends and act on control
    // bytes such as the 0x03 that ends each frame.
    cfmakeraw(&t);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd_, TCSANOW, &t);
    return true;
}

void Host::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// A rate outside the list returns false and leaves the line as it was.
bool Host::set_rate(uint32_t rate) {
    speed_t s;
    switch (rate) {
    case 9600: s = B9600; break;
    case 57600: s = B57600; break;
    case 115200: s = B115200; break;
    case 230400: s = B230400; break;
    case 460800: s = B460800; break;
    case 921600: s = B921600; break;
    default: return false;
    }
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return false;
    cfsetispeed(&t, s);
    cfsetospeed(&t, s);
    return tcsetattr(fd_, TCSANOW, &t) == 0;
}

// Keeps writing after partial writes for up to 10 seconds, then returns without an error, so a
// stuck line shows up only as an answer that never comes.
void Host::write(const Bytes& b) {
    size_t done = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (done < b.size() && std::chrono::steady_clock::now() < until) {
        ssize_t w = ::write(fd_, b.data() + done, b.size() - done);
        if (w > 0) {
            done += size_t(w);
            continue;
        }
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 50);
    }
}

Bytes Host::read(size_t n, int timeout_ms) {
    Bytes out;
    // One deadline covers the whole read; bytes that trickle in do not extend it.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out.size() < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0) continue;
        uint8_t buf[65536];
        // The cap leaves bytes beyond n in the port for the next call, which read_frame needs to
        // take the header and the body separately.
        ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
        if (r > 0) out.insert(out.end(), buf, buf + r);
        else if (r == 0 || (errno != EAGAIN && errno != EINTR)) break;
    }
    return out;
}

Bytes Host::read_quiet(int quiet_ms) {
    Bytes out;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        // The wait starts afresh after every chunk, so a steady stream keeps the loop going;
        // silence from the start gives an empty result.
        if (::poll(&p, 1, quiet_ms) <= 0) return out;
        uint8_t buf[4096];
        ssize_t r = ::read(fd_, buf, sizeof buf);
        if (r <= 0) return out;
        out.insert(out.end(), buf, buf + r);
    }
}

Bytes Host::read_answer(int quiet_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) return {};
    return read_quiet(quiet_ms);
}

std::vector<Phone*> add_phones(Simulator& sim, PhoneConfig config, unsigned count) {
    std::vector<Phone*> phones;
    for (unsigned n = 1; n <= count; ++n) {
        // config is this function's own copy, so the caller's number stays unchanged.
        config.number = n;
        phones.push_back(&sim.add_phone(config));
    }
    return phones;
}

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
// at() throws on an answer that is too short instead of reading past its end.
uint32_t get32(const Bytes& b, size_t at) {
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 | uint32_t(b.at(at + 3)) << 24;
}
uint16_t get16(const Bytes& b, size_t at) { return uint16_t(b.at(at) | b.at(at + 1) << 8); }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
uint8_t xor8(const Bytes& b) {
    uint8_t x = 0;
    for (uint8_t v : b) x ^= v;
    return x;
}
uint16_t xor16(const Bytes& b) {
    uint16_t x = 0;
    // Little-endian words; an odd last byte is left out, so {0x01, 0x02, 0x03} gives 0x0201.
    // Writing i + 1 < size also keeps an empty input from wrapping around.
    for (size_t i = 0; i + 1 < b.size(); i += 2) x ^= uint16_t(b[i] | b[i + 1] << 8);
    return x;
}

Bytes frame(uint16_t code, const Bytes& payload) {
    // The sum covers code, length and payload but not the start word 2 and end word 3. Code 0x802
    // with the payload 00 00 00 A0 gives 0x802 + 4 + 0xA0 = 0x8A6.
    uint32_t sum = code + uint32_t(payload.size());
    for (uint8_t b : payload) sum += b;
    return cat({le16(2), le16(code), le16(uint16_t(payload.size())), payload, le16(uint16_t(sum)), le16(3)});
}

Frame read_frame(Host& h, int timeout_ms) {
    Frame f;
    Bytes head = h.read(6, timeout_ms);
    // A frame cut short returns with ok false; code is set once the header has arrived.
    if (head.size() < 6) return f;
    f.code = get16(head, 2);
    uint16_t n = get16(head, 4);
    Bytes body = h.read(size_t(n) + 4, timeout_ms);
    if (body.size() < size_t(n) + 4) return f;
    f.payload.assign(body.begin(), body.begin() + n);
    uint32_t sum = f.code + n;
    for (uint8_t b : f.payload) sum += b;
    f.ok = get16(body, n) == uint16_t(sum) && get16(body, size_t(n) + 2) == 3;
    return f;
}

Frame exchange(Host& h, uint16_t code, const Bytes& data, bool prefix, uint16_t skip) {
    // The prefix is part of the payload, so it counts in the length and the sum. A skip of 2 puts
    // 02 00 00 00 before the data; without prefix, skip is ignored.
    h.write(frame(code, prefix ? cat({le16(skip), le16(0), data}) : data));
    return read_frame(h);
}

Bytes placeholder(const std::string& tag, uint32_t length) {
    Bytes b(tag.begin(), tag.end());
    b.push_back(0);
    uint32_t x = 0x12345678u ^ length;
    while (b.size() < length) {
        x = x * 1103515245u + 12345u;
        // The middle bits are taken because the low bits of such a generator repeat after a short
        // period.
        b.push_back(uint8_t(x >> 16));
    }
    b.resize(length);
    return b;
}

Bytes boot(Host& h, uint32_t chipset, const Bytes& psi, const Bytes& ebl) {
    bool seq_a = chipset == 2 || chipset == 5 || chipset == 6 || chipset == 9;
    if (seq_a) {
        h.write(std::string("AT"));
        Bytes a = h.read(1);
        if (a.size() != 1) return {};
        // This answer means no images are wanted: the boot information follows directly.
        if (a[0] == 0x0B) return h.read(76);
        h.write(cat({{0x30}, le16(uint16_t(psi.size())), psi, {xor8(psi)}}));
        Bytes ack = h.read(1);
        if (ack.size() != 1 || (ack[0] != 0x01 && ack[0] != 0xC1)) return {};
        Bytes req = h.read(2);
        if (req.size() != 2) return {};
        // The first request byte decides the width of the length: two bytes after 0xAA, otherwise
        // four.
        Bytes len = req[0] == 0xAA ? le16(uint16_t(ebl.size())) : le32(uint32_t(ebl.size()));
        h.write(len);
        if (h.read(2) != Bytes{0xCC, 0xCC}) return {};
        h.write(cat({ebl, {xor8(ebl)}}));
        if (h.read(2).size() != 2) return {};
        return h.read(76);
    }
    h.write(Bytes{0x55});
    Bytes a = h.read(chipset == 8 ? 3 : 1);
    if (a.empty()) return {};
    // Chipset 8 takes 0x30 and a two-byte length; the others take a single length byte, so psi
    // must stay within 255 bytes for them.
    if (chipset == 8)
        h.write(cat({{0x30}, le16(uint16_t(psi.size())), psi, {xor8(psi)}}));
    else
        h.write(cat({{uint8_t(psi.size())}, psi, {xor8(psi)}}));
    Bytes ack = h.read(2);
    if (ack.size() != 2 || ack[0] != (chipset == 8 ? 0x01 : 0xA5)) return {};
    h.write(cat({le16(uint16_t(ebl.size())), ebl, {xor8(ebl)}}));
    if (h.read(1).size() != 1) return {};
    return h.read(76);
}

}  // namespace phonesim::test
