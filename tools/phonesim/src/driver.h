// The protocol side of one phone, split by stage over its own files:
//   port.cpp             the pty, its link in the port folder and the fake sysfs entries
//   at_modem.cpp         AT mode, the switch to the USB modem port and the modem-line files
//   boot_rom.cpp         the boot ROM: syncs and the PSI header
//   loaders.cpp          the PSI and EBL images, their checks and the boot information
//   loader_commands.cpp  the loader's frames and commands over the flash
//   faults.cpp           the output queue and the faults a test injects into it
//   line.cpp             moving bytes over the pty, paced or not, and the phone's timers
// Every function runs under the simulator's mutex.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "phone_state.h"

namespace phonesim {

bool sequence_a(uint32_t chipset);
// The ROM's answer to a sync: the configured bytes or the chipset's default.
std::vector<uint8_t> rom_answer(const PhoneConfig& c);
// A USB socket name of its own for a phone that was given none: "1-N".
std::string new_usb_socket();
// The 76 bytes the EBL sends when it starts.
std::vector<uint8_t> boot_information(const PhoneConfig& c);

class PhoneDriver {
public:
    PhoneDriver(Simulator& sim, Phone::State& state) : sim_(sim), s(state) {}

    // port.cpp
    std::string name() const;
    std::string link() const;
    bool link_port();
    void unlink_port();
    void plug();
    void enter(Mode m);
    static Mode mode_of(StartMode m);

    // at_modem.cpp
    void write_lines();
    void at_bytes();
    void usb_switch();

    // boot_rom.cpp
    void reset_rom();
    void rom_bytes();

    // loader_commands.cpp
    void reset_loader();
    void loader_bytes();
    std::vector<uint8_t> caps() const;
    uint32_t packet_size() const;

    // faults.cpp
    std::optional<Fault> match(bool boot, uint16_t code, BootStage stage);
    void queue(std::vector<uint8_t> bytes, uint32_t delay_ms = 0, bool after_read = false);
    void emit(std::vector<uint8_t> bytes, const std::optional<Fault>& f);
    void emit_frame(uint16_t code, std::vector<uint8_t> payload, const std::optional<Fault>& f);
    // A fault on the request itself, before the phone checks it; the fault is used up.
    void spoil_request(std::optional<Fault>& f, std::vector<uint8_t>& frame);
    // Flash cells that store wrong, applied to data about to be written at address.
    void spoil_store(uint32_t address, std::vector<uint8_t>& data);

    // line.cpp
    bool service();
    std::optional<Clock::time_point> deadline() const;
    bool wants_read() const;
    bool wants_write(Clock::time_point now) const;
    uint32_t line_rate() const;

    void record(Received r) { s.record.push_back(std::move(r)); }

private:
    // at_modem.cpp
    void at_command(const std::string& line);

    // boot_rom.cpp
    void answer_sync(uint8_t sync);
    void start_image(Phone::State::Rom data_state, uint32_t length);

    // loaders.cpp
    bool check_image(bool psi, uint8_t x);
    void psi_done(uint8_t x);
    void ebl_length(uint32_t length);
    void ebl_done(uint8_t x);
    void send_boot_info();

    // loader_commands.cpp
    void answer_running_loader();
    void handle_frame(std::vector<uint8_t>& frame);
    void dispatch(uint16_t code, const uint8_t* p, size_t n, bool partial, const std::optional<Fault>& f);
    void write_block(const uint8_t* p, size_t n, const std::optional<Fault>& f);
    std::vector<uint8_t> erase_check();
    std::vector<uint8_t> flash_error(uint16_t function, uint32_t address) const;
    bool prot_conf_ok(const uint8_t* p, size_t n) const;
    std::vector<uint8_t> flash_description() const;

    // port.cpp
    void add_sysfs();
    void remove_sysfs();

    // line.cpp
    void consume();
    void read_paced(Clock::time_point now, bool& busy);
    void read_unpaced(Clock::time_point now, bool& busy);
    void write_out(Clock::time_point now, bool& busy);
    bool partial_frame() const;
    Clock::time_point rx_deadline() const;
    uint32_t pace_rate() const;
    size_t batch() const;
    Clock::duration line_time(size_t n) const;
    size_t completed(Clock::time_point start, Clock::time_point now) const;
    Clock::time_point out_start() const;
    bool held(Clock::time_point now) const;

    Simulator& sim_;
    Phone::State& s;
};

}  // namespace phonesim
