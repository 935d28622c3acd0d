// The host side for phonesim's tests: opens a phone's port like the engine does and exchanges
// hand-built bytes and frames with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "phonesim/phonesim.h"

namespace phonesim::test {

using Bytes = std::vector<uint8_t>;

// A temporary folder, removed with everything in it.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string path;
};

class Host {
public:
    Host() = default;
    explicit Host(const std::string& port_path) { open(port_path); }
    ~Host();
    bool open(const std::string& port_path);
    void close();
    bool set_rate(uint32_t standard_rate);  // one of the termios rates
    void write(const Bytes& b);
    void write(const std::string& s) { write(Bytes(s.begin(), s.end())); }
    // Exactly n bytes, or fewer when timeout_ms passes first.
    Bytes read(size_t n, int timeout_ms = 2000);
    // Whatever arrives until the line has been quiet for quiet_ms.
    Bytes read_quiet(int quiet_ms = 100);
    // An answer that is sure to come: its first byte however late a loaded machine brings it, then
    // whatever follows until the line has been quiet for quiet_ms.
    Bytes read_answer(int quiet_ms = 100);
    void drain() { read_quiet(30); }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// One phone in a fresh port folder, its simulator running, and the host's end of its port open.
struct Rig {
    explicit Rig(const PhoneConfig& c) : sim(dir.path), phone(sim.add_phone(c)) {
        sim.start();
        host.open(phone.link_path());
    }
    TempDir dir;
    Simulator sim;
    Phone& phone;
    Host host;
};

// count phones of this configuration on ports 1..count.
std::vector<Phone*> add_phones(Simulator& sim, PhoneConfig config, unsigned count);

Bytes frame(uint16_t code, const Bytes& payload);
struct Frame {
    bool ok = false;  // complete with a good sum and end word
    uint16_t code = 0;
    Bytes payload;
};
// Reads one answer frame: 6 header bytes, then n + 4.
Frame read_frame(Host& h, int timeout_ms = 2000);
// Sends a request (with a zero skip prefix when prefix is set) and reads its answer.
Frame exchange(Host& h, uint16_t code, const Bytes& data, bool prefix = false, uint16_t skip = 0);

Bytes le32(uint32_t v);
Bytes le16(uint16_t v);
uint32_t get32(const Bytes& b, size_t at);
uint16_t get16(const Bytes& b, size_t at);
Bytes cat(std::initializer_list<Bytes> parts);
uint8_t xor8(const Bytes& b);
uint16_t xor16(const Bytes& b);

// A placeholder loader image as the engine builds it: the tag, a NUL, deterministic fill.
Bytes placeholder(const std::string& tag, uint32_t length);

// Boots a phone of any chipset with the given images; returns the 76 boot-information bytes
// (empty when the boot did not reach them).
Bytes boot(Host& h, uint32_t chipset, const Bytes& psi, const Bytes& ebl);

}  // namespace phonesim::test
