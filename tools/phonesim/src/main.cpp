// The phonesim program: links COUNT simulated phones into a port folder and plays them until
// SIGINT or SIGTERM, then removes its links; commands on standard input act on the phones.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <vector>
#include <unistd.h>

#include "commands.h"
#include "phonesim/phonesim.h"

namespace {

// Turns the command line into one base PhoneConfig, adds COUNT numbered copies of it to a
// Simulator and then serves text commands while the phones play. Arguments are parsed and checked
// before the Simulator is created, so a usage error ends the program with status 2 before any
// phone exists. The two stop signals are blocked before that point too and reach serve through a
// descriptor. When serve returns, the Simulator goes out of scope before main returns its status,
// which is 1 if a phone could not be linked.
const char* kHelp =
    "Usage: phonesim [options] PORTDIR COUNT\n"
    "       phonesim [options] --port-dir PORTDIR --count COUNT\n"
    "Plays COUNT simulated phones on pseudo-terminals linked into PORTDIR as COMn (or USBn),\n"
    "prints one line per port (name and device), and runs until SIGINT or SIGTERM, when it\n"
    "removes its links and line files.\n"
    "\n"
    "Commands on standard input, one a line, each answered with one line on standard output\n"
    "(\"OK ...\" or \"ERROR why\"); PORT is a phone's port name (COM3, USB2, or the name it had\n"
    "before a switch to its USB modem port):\n"
    "  save PORT FILE [ADDRESS LENGTH]   write the flash, or that range of it, to FILE\n"
    "  plug PORT                         link the phone's port anew (answer: OK PORT DEVICE)\n"
    "  unplug PORT                       remove the port, as a USB phone leaving the bus\n"
    "  charge PORT LEVEL                 the charge level AT+CBC reports (0..100)\n"
    "\n"
    "Each phone answers AT commands, the boot ROM of its chipset (sync, PSI and EBL injection),\n"
    "and the loader's packet commands over a flash memory held in memory.\n"
    "\n"
    "PORTDIR defaults to $ZELK_PORT_DIR.\n"
    "\n"
    "Options:\n"
    "  --first N         number of the first port (default 1)\n"
    "  --usb             name the ports USBn instead of COMn\n"
    "  --chipset C       1, 7, 8 (boot sequence B) or 2, 5, 6, 9 (sequence A); default 5\n"
    "  --mode M          at, boot or loader: what the phone plays at the start (default boot)\n"
    "  --nand            a NAND phone (chipset 6 then expects the NAND loader)\n"
    "  --any-loader      accept any PSI and EBL with a good checksum (a boot file's own loaders);\n"
    "                    by default only the engine's built-in placeholder images are accepted\n"
    "  --flash-base A    flash start address (default 0xA0000000)\n"
    "  --flash-size S    flash size in bytes, in sectors of 128 KiB (default 0x400000)\n"
    "  --pace BAUD       move bytes no faster than BAUD (10 bits a byte); 'line' = the line's rate\n"
    "  --charge N        charge level reported by AT+CBC (default 45)\n"
    "  --usb-delay MS    delay of the switch to the USB modem port after AT+CFUN=16 (default 500)\n"
    "  --usb-port N      COM number of the USB modem port (default: the phone's number + 100)\n"
    "  --sysfs ROOT      keep a fake sysfs tree for the ports under ROOT\n"
    "  --usb-socket LIST the phones' USB socket names in the fake sysfs tree, comma-separated\n"
    "                    (e.g. 1-4.1,1-4.2); phones beyond the list get 1-N\n"
    "  --unplugged       start every phone unplugged (its line says: NAME unplugged)\n"
    "  --echo-apart      in AT mode, send the echo and the result in writes of their own\n"
    "  --help            this text\n";

// Base 0 lets strtoul take the notation from the prefix: 0x20 is 32, 020 is 16 and 20 is 20. The
// whole string must be used up, so "12x" and an empty string end the program with status 2, and
// callers need no error path.
unsigned long number(const char* s, const char* what) {
    char* end = nullptr;
    unsigned long v = std::strtoul(s, &end, 0);
    if (!s[0] || *end) {
        std::fprintf(stderr, "phonesim: bad %s: %s\n", what, s);
        std::exit(2);
    }
    return v;
}

// Answers the commands on standard input until SIGINT or SIGTERM; the end of the input ends only
// the commands.
void serve(phonesim::Simulator& sim, const sigset_t& signals) {
    // The signals must already be blocked, as main does; otherwise their default action would end
    // the process before this descriptor could report them.
    int sig_fd = signalfd(-1, &signals, SFD_CLOEXEC);
    bool input = true;
    // Holds input that does not yet end in a newline, from one read to the next.
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{sig_fd, POLLIN, 0}, {0, POLLIN, 0}};
        // Once the input has ended only the signal descriptor is polled. An input at its end stays
        // ready, so polling it further would make the loop spin.
        if (::poll(fds, input ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The signal is looked at before the input, so a stop request wins when both are ready.
        if (fds[0].revents) break;
        if (!input || !fds[1].revents) continue;
        char buf[4096];
        ssize_t r = ::read(0, buf, sizeof buf);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero is the end of the input; a lasting read error is treated in the same way, and the
        // phones keep running.
        if (r <= 0) {
            input = false;
            continue;
        }
        pending.append(buf, size_t(r));
        // One read may bring several commands or part of one: "plug COM3\nunpl" runs the first and
        // leaves "unpl" waiting for the rest.
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // A blank line gets no answer, so a caller that counts answers must not count it.
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            std::printf("%s\n", phonesim::run_command(sim, line).c_str());
            // Output to a pipe is fully buffered, so without the flush a controlling program would
            // wait for an answer that is still held here.
            std::fflush(stdout);
        }
    }
    if (sig_fd >= 0) ::close(sig_fd);
}

}  // namespace

int main(int argc, char** argv) {
    phonesim::PhoneConfig base;
    std::string sysfs, dir;
    std::vector<std::string> sockets;
    long count = -1;
    unsigned first = 1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // read the value as an option or positional argument of its own.
        auto arg = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "phonesim: %s needs a value\n", what);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--port-dir") dir = arg("--port-dir");
        else if (a == "--count") count = long(number(arg("--count"), "count"));
        else if (a == "--first") first = unsigned(number(arg("--first"), "port number"));
        else if (a == "--usb") base.kind = phonesim::PortKind::Usb;
        else if (a == "--chipset") base.chipset = uint32_t(number(arg("--chipset"), "chipset"));
        else if (a == "--mode") {
            std::string m = arg("--mode");
            if (m == "at") base.start = phonesim::StartMode::At;
            else if (m == "boot") base.start = phonesim::StartMode::Boot;
            else if (m == "loader") base.start = phonesim::StartMode::Loader;
            else {
                std::fprintf(stderr, "phonesim: bad mode: %s\n", m.c_str());
                return 2;
            }
        } else if (a == "--nand") base.nand = true;
        else if (a == "--any-loader") base.psi_check = base.ebl_check = phonesim::LoaderCheck::Any;
        else if (a == "--flash-base") base.flash_base = uint32_t(number(arg("--flash-base"), "address"));
        else if (a == "--flash-size") {
            unsigned long size = number(arg("--flash-size"), "size");
            // Rounds up to whole 128 KiB sectors: 0x400000 gives 32 of them and 0x20001 gives 2.
            // Only the first flash device is changed.
            base.devices[0].sections = {{uint32_t((size + 0x1FFFF) / 0x20000), 0x20000}};
        } else if (a == "--pace") {
            std::string v = arg("--pace");
            base.pace_baud = v == "line" ? phonesim::kPaceLineRate : uint32_t(number(v.c_str(), "rate"));
        } else if (a == "--charge") base.charge_level = int(number(arg("--charge"), "level"));
        else if (a == "--usb-delay") base.usb_switch_delay_ms = unsigned(number(arg("--usb-delay"), "delay"));
        else if (a == "--usb-port") base.usb_com_port = unsigned(number(arg("--usb-port"), "port"));
        else if (a == "--sysfs") sysfs = arg("--sysfs");
        else if (a == "--usb-socket") {
            std::string list = arg("--usb-socket");
            for (size_t from = 0; from <= list.size();) {
                // A missing comma gives npos, which min turns into the end of the list. For
                // "1-4.1,1-4.2" the cuts fall at 5 and 11, then from becomes 12 and the loop ends.
                // An empty entry still takes up a phone's place in the list.
                size_t comma = std::min(list.find(',', from), list.size());
                sockets.push_back(list.substr(from, comma - from));
                from = comma + 1;
            }
        } else if (a == "--unplugged") base.plugged = false;
        else if (a == "--echo-apart") base.echo_apart = true;
        else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "phonesim: unknown option %s (see --help)\n", a.c_str());
            return 2;
        } else if (dir.empty()) dir = a;
        else if (count < 0) count = long(number(a.c_str(), "count"));
        else {
            std::fprintf(stderr, "phonesim: too many arguments (see --help)\n");
            return 2;
        }
    }
    const char* env = std::getenv("ZELK_PORT_DIR");
    // The environment is only a fallback. A lone positional argument is taken as the folder, so a
    // run that relies on the variable gives its count with --count.
    if (dir.empty() && env) dir = env;
    // The last port is first + count - 1: from 250, six phones end at 255 and pass, while seven
    // would need 256 and are refused. A count never given is still -1 and fails here too.
    if (dir.empty() || count < 1 || first + unsigned(count) - 1 > 255 || first < 1) {
        std::fprintf(stderr, "phonesim: give a port folder and a count of 1.. (ports up to 255); see --help\n");
        return 2;
    }

    // Signals are taken by sigwait on this thread only.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Threads inherit the mask of the thread that creates them, so this has to come before any
    // other thread starts; otherwise one of those could take the signal instead of the descriptor
    // in serve.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    int status = 0;
    {
        phonesim::Simulator sim(dir, sysfs);
        for (long k = 0; k < count; ++k) {
            phonesim::PhoneConfig c = base;
            c.number = first + unsigned(k);
            // Sockets are matched to phones by position. A phone beyond the list keeps the empty
            // name from base, and its constructor then picks one.
            if (size_t(k) < sockets.size()) c.usb_socket = sockets[size_t(k)];
            auto& p = sim.add_phone(c);
            // This test must come before the one on the device path, since an unplugged phone is
            // no link failure and must not end the start-up.
            if (!c.plugged) {
                std::printf("%s unplugged\n", p.name().c_str());
                continue;
            }
            // An empty path is the sign that the port could not be set up. The phones added so far
            // are dropped with the Simulator, which is never started.
            if (p.device_path().empty()) {
                std::fprintf(stderr, "phonesim: could not link %s: %s\n", p.link_path().c_str(), std::strerror(errno));
                status = 1;
                break;
            }
            std::printf("%s %s\n", p.name().c_str(), p.device_path().c_str());
        }
        // The port list must be out before serve blocks, as a program that reads it through a pipe
        // may wait for it before opening a port.
        std::fflush(stdout);
        if (status == 0) {
            sim.start();
            serve(sim, set);
        }
    }
    return status;
}
