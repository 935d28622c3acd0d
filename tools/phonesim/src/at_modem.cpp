// AT mode, the switch to the USB modem port that AT+XUSBFLASH and AT+CFUN=16 ask for, and the
// modem-line file the engine reads.
#include <cstdio>

#include "driver.h"
#include "wire.h"

namespace phonesim {

// The file is named after the link of the port in use now, so the text is tied to the current kind
// and number. Each flag prints as 0 or 1, e.g. "CTS=1 DSR=1 RING=0 RLSD=0" for the default lines.
void PhoneDriver::write_lines() {
    char text[64];
    std::snprintf(text, sizeof text, "CTS=%d DSR=%d RING=%d RLSD=%d\n", s.lines.cts, s.lines.dsr, s.lines.ring,
                  s.lines.rlsd);
    os::write_file_atomic(link() + ".lines", text);
}

// A command may arrive in pieces: what precedes its "\r" stays in at_line between calls. Bytes
// behind a change of mode stay in s.in, where consume() hands them to the new mode.
void PhoneDriver::at_bytes() {
    size_t i = 0;
    for (; i < s.in.size() && s.mode == Mode::At; ++i) {
        char ch = char(s.in[i]);
        if (ch != '\r') {
            if (s.at_line.size() < 4096) s.at_line.push_back(ch);
            continue;
        }
        std::string line = s.at_line;
        s.at_line.clear();
        // A host that ends lines with "\r\n" leaves the "\n" at the front of the next line; it is
        // stripped here, and a line with nothing else gets no answer.
        size_t b = line.find_first_not_of("\n \t");
        line = b == std::string::npos ? "" : line.substr(b);
        if (line.empty()) continue;
        at_command(line);
    }
    s.in.erase(s.in.begin(), s.in.begin() + std::min(i, s.in.size()));
}

void PhoneDriver::at_command(const std::string& line) {
    Received r(Received::Kind::At);
    r.text = line;
    record(r);
    std::string cmd = wire::upper(line);
    while (!cmd.empty() && (cmd.back() == ' ' || cmd.back() == '\n')) cmd.pop_back();
    // Taken before the command runs, so ATE0 is still echoed itself and ATE1 sent with echo off is
    // not.
    const std::string echo = s.echo ? line + "\r" : "";
    std::string reply;
    bool error = cmd.rfind("AT", 0) != 0;
    for (const auto& e : s.cfg.at_error_commands)
        if (wire::upper(e) == cmd) error = true;
    if (error) {
        reply += "\r\nERROR\r\n";
    } else if (cmd == "AT+CBC") {
        reply += "\r\n+CBC: 0," + std::to_string(s.charge) + "\r\n\r\nOK\r\n";
    } else {
        if (cmd == "ATE0") s.echo = false;
        if (cmd == "ATE1") s.echo = true;
        if (cmd == "AT+XUSBFLASH") s.usb_flash_mark = true;
        // Without an earlier AT+XUSBFLASH this command just gets OK. The switch is only timed
        // here; service() makes it once the delay has passed, which gives the OK time to go out on
        // the old port.
        if (cmd == "AT+CFUN=16" && s.usb_flash_mark)
            s.switch_at = Clock::now() + std::chrono::milliseconds(s.cfg.usb_switch_delay_ms);
        reply += "\r\nOK\r\n";
    }
    if (s.cfg.echo_apart) {
        queue(std::vector<uint8_t>(echo.begin(), echo.end()));
        queue(std::vector<uint8_t>(reply.begin(), reply.end()), 0, !echo.empty());
    } else {
        reply = echo + reply;
        queue(std::vector<uint8_t>(reply.begin(), reply.end()));
    }
}

void PhoneDriver::usb_switch() {
    // Disarmed first, or service() would switch again on its next turn.
    s.switch_at.reset();
    s.usb_flash_mark = false;
    // The old port is removed while kind and number still name it.
    unlink_port();
    s.kind = PortKind::Com;
    s.number = s.cfg.usb_com_port ? s.cfg.usb_com_port : s.cfg.number + 100;
    if (link_port()) enter(Mode::Boot);
}

}  // namespace phonesim
