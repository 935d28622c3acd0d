// The program's commands on its standard input.
#include "commands.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace phonesim {

namespace {

// Base 0 lets strtoull pick the notation, so "16", "0x10" and "020" all give 16. Signs are refused
// first because strtoull would accept "-1" and wrap it to a huge value. On failure value keeps
// what the caller put there.
bool number(const std::string& text, uint32_t& value) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    // strtoull reports overflow through errno and never clears it on success, so a stale error
    // would reject a good number.
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    value = uint32_t(v);
    return true;
}

std::string error(const std::string& why) { return "ERROR " + why; }

// save PORT FILE [ADDRESS LENGTH]
std::string save(Phone& p, const std::vector<std::string>& w) {
    if (w.size() != 3 && w.size() != 5) return error("usage: save PORT FILE [ADDRESS LENGTH]");
    uint32_t address = p.flash_base(), length = p.flash_size();
    if (w.size() == 5 && (!number(w[3], address) || !number(w[4], length)))
        return error("bad address or length: " + w[3] + " " + w[4]);
    // The sum is taken in 64 bits: in 32 bits, address 0xFFFFFFFF with length 2 would wrap to 1
    // and slip under the end.
    if (uint64_t(address) < p.flash_base() || uint64_t(address) + length > uint64_t(p.flash_base()) + p.flash_size())
        return error("range outside the flash of " + p.name());
    if (!p.save_flash(w[2], address, length)) return error("cannot write " + w[2] + ": " + std::strerror(errno));
    return "OK";
}

std::string plug(Phone& p, const std::vector<std::string>& w) {
    if (w.size() != 2) return error("usage: plug PORT");
    p.plug();
    // plug() returns nothing, so an empty device path afterwards is the sign of failure.
    if (p.device_path().empty()) return error("cannot link " + p.link_path() + ": " + std::strerror(errno));
    return "OK " + p.name() + " " + p.device_path();
}

std::string unplug(Phone& p, const std::vector<std::string>& w) {
    if (w.size() != 2) return error("usage: unplug PORT");
    p.unplug();
    return "OK";
}

// charge PORT LEVEL: what AT+CBC reports from now on.
std::string charge(Phone& p, const std::vector<std::string>& w) {
    uint32_t level = 0;
    if (w.size() != 3) return error("usage: charge PORT LEVEL");
    if (!number(w[2], level) || level > 100) return error("bad charge level: " + w[2]);
    p.set_charge_level(int(level));
    return "OK";
}

}  // namespace

// Words are split at white space, so a file name cannot contain any. The handlers get the whole
// list, command and port included, which is why a plain save has three words.
std::string run_command(Simulator& sim, const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    if (w.empty()) return error("empty command");
    const std::string& cmd = w[0];
    static const struct {
        const char* name;
        std::string (*run)(Phone&, const std::vector<std::string>&);
    } commands[] = {{"save", save}, {"plug", plug}, {"unplug", unplug}, {"charge", charge}};
    // Answered before the port lookup, since help names no phone.
    if (cmd == "help")
        return "OK commands: save PORT FILE [ADDRESS LENGTH], plug PORT, unplug PORT, charge PORT LEVEL";
    for (const auto& c : commands) {
        if (cmd != c.name) continue;
        if (w.size() < 2) return error("no port named");
        Phone* p = sim.find(w[1]);
        if (!p) return error("no phone " + w[1]);
        return c.run(*p, w);
    }
    return error("unknown command: " + cmd);
}

}  // namespace phonesim
