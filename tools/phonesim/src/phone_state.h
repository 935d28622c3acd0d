// The inside of one simulated phone: its port, its protocol states and its output queue. Every
// member is guarded by the simulator's mutex.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "flash.h"
#include "os.h"
#include "phonesim/phonesim.h"

namespace phonesim {

using Clock = std::chrono::steady_clock;

struct Phone::State {
    explicit State(const PhoneConfig& c) : cfg(c), flash(c.flash_base, c.devices) {}

    PhoneConfig cfg;
    PortKind kind = PortKind::Com;
    unsigned number = 1;
    Mode mode = Mode::Gone;
    os::Pty pty;
    Flash flash;
    std::vector<Received> record;
    ModemLines lines;

    // Faults.
    struct Active {
        Fault fault;
        unsigned seen = 0;
        unsigned fired = 0;
    };
    std::vector<Active> faults;
    bool stalled = false;
    bool stop_reading = false;

    // Output, in order; a chunk goes out at its time at the earliest.
    struct Chunk {
        Clock::time_point not_before;
        std::vector<uint8_t> bytes;
        size_t sent = 0;
        // Goes out only once the host has read what went before it, so that the two arrive in
        // reads of their own.
        bool after_read = false;
    };
    std::deque<Chunk> out;
    Clock::time_point out_done{};  // when the last chunk went out whole
    bool out_seen = false;         // the host's end has shown that chunk as unread
    std::vector<uint8_t> in;  // received, not yet consumed
    Traffic traffic;
    // Paced line: the ends of the last bytes carried each way; whether input is under way on the
    // line and how much of it the pty held when last asked.
    Clock::time_point next_out{}, next_in{};
    bool in_running = false;
    size_t in_waiting = 0;
    std::optional<Clock::time_point> answer_from;  // set while paced input is being taken
    bool out_full = false;  // the pty took less than offered: wait for room, not for a timer
    Clock::time_point last_in{};  // when the last byte came in

    // AT mode.
    std::string at_line;
    bool echo = true;
    int charge = 45;
    bool usb_flash_mark = false;
    std::optional<Clock::time_point> switch_at;
    bool unplug_when_sent = false;
    Clock::time_point unplug_by{}, unplug_quiet{};

    // Boot ROM.
    enum class Rom { Sync, PsiLen, PsiData, PsiXor, EblLen, EblData, EblXor };
    Rom rom = Rom::Sync;
    bool synced = false;
    bool pending_a = false;
    size_t need = 0;
    std::vector<uint8_t> acc;  // length bytes being collected
    uint32_t image_length = 0;
    std::vector<uint8_t> image;

    // Loader.
    bool framing_agreed = false;
    std::vector<uint8_t> agreed;  // 9 bytes once agreed
    uint32_t expected_rate = 0;
    uint32_t address = 0;
    uint16_t write_xor = 0;
    uint16_t sec_xor = 0;
    // A command whose payload the host may split into packets, being put together: its code and
    // the data so far, skipped packets included as erased bytes.
    uint16_t assembling = 0;
    std::vector<uint8_t> assembly;
    std::vector<uint8_t> sec_pack;
    std::vector<std::vector<uint8_t>> sec_packs;
    uint32_t erase_first = 0, erase_last = 0;
    unsigned erase_left = 0;

    // Fake sysfs entries of the current port, under the phone's USB socket name (kept for its life).
    std::string usb_socket;
    std::string sysfs_tty, sysfs_usb, sysfs_intf;
};

}  // namespace phonesim
