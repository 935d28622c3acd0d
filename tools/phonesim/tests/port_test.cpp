// Ports, line files, AT mode, the switch to the USB modem port, USB plugging and the program.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host.h"

using namespace phonesim;
using namespace phonesim::test;
namespace fs = std::filesystem;

namespace {

// Keeps every character, line feeds included, so the line files can be compared exactly. A file
// that cannot be opened gives an empty string, which then fails the comparison instead of
// throwing.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The number ends up in the port's name: at_phone(7) becomes COM7, and at_phone(3) becomes USB3
// once its kind is set to Usb.
PhoneConfig at_phone(unsigned n = 1) {
    PhoneConfig c;
    c.number = n;
    c.start = StartMode::At;
    return c;
}

}  // namespace

TEST(Port, LinksAndLineFilesComeAndGoWithTheSimulator) {
    TempDir dir;
    {
        // Lives in an inner scope so that its destructor has run before the checks at the end,
        // while the folder itself is still there to look into.
        Simulator sim(dir.path);
        PhoneConfig usb = at_phone(3);
        usb.kind = PortKind::Usb;
        Phone& com = sim.add_phone(at_phone(7));
        Phone& u = sim.add_phone(usb);
        sim.start();
        EXPECT_EQ(com.name(), "COM7");
        EXPECT_EQ(u.name(), "USB3");
        EXPECT_EQ(fs::read_symlink(dir.path + "/COM7").string(), com.device_path());
        EXPECT_TRUE(fs::is_symlink(dir.path + "/USB3"));
        EXPECT_EQ(slurp(dir.path + "/COM7.lines"), "CTS=1 DSR=1 RING=0 RLSD=0\n");

        // The values go in the order CTS, DSR, RING, RLSD. Each one is the opposite of its start
        // value, so a line that was not updated would show.
        com.set_lines({false, false, true, true});
        EXPECT_EQ(slurp(dir.path + "/COM7.lines"), "CTS=0 DSR=0 RING=1 RLSD=1\n");

        EXPECT_FALSE(com.control().dtr);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the next line asks for the control lines.
        std::ofstream(dir.path + "/COM7.ctl") << "DTR=1 RTS=0\n";
        EXPECT_TRUE(com.control().dtr);
        EXPECT_FALSE(com.control().rts);
        // Both values are swapped and there is no line feed at the end, so the reader must accept
        // an unfinished last line and must not keep the earlier state.
        std::ofstream(dir.path + "/COM7.ctl") << "DTR=0 RTS=1";
        EXPECT_FALSE(com.control().dtr);
        EXPECT_TRUE(com.control().rts);
        for (auto& e : fs::directory_iterator(dir.path))
            EXPECT_NE(e.path().filename().string()[0], '.') << "temporary file left: " << e.path();
    }
    // symlink_status looks at the link itself. Plain exists would follow it and report a link left
    // behind as absent once its pseudo-terminal is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path + "/COM7")));
    EXPECT_FALSE(fs::exists(dir.path + "/COM7.lines"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path + "/USB3")));
    EXPECT_TRUE(fs::exists(dir.path + "/COM7.ctl")) << "the engine's file is not the phone's to remove";
}

TEST(Port, ThePortSurvivesTheHostClosingAndReopening) {
    TempDir dir;
    Simulator sim(dir.path);
    Phone& p = sim.add_phone(at_phone());
    sim.start();
    // The Host of one round goes out of scope before the next one opens the same link, so three
    // rounds give two reopenings.
    for (int round = 0; round < 3; ++round) {
        Host h(p.link_path());
        ASSERT_GE(h.fd(), 0);
        h.write(std::string("AT\r"));
        EXPECT_EQ(text(h.read_answer()), "AT\r\r\nOK\r\n");
    }
}

TEST(AtMode, RepliesComeWholeInOneWrite) {
    // The cases run in order on one phone, and the echo setting carries over. ATE0 is itself still
    // echoed and the next AT+CBC is not; ATE1 is not echoed and the AT after it is. A line feed
    // before a command is dropped, not echoed.
    struct Case {
        std::string command, reply;
    } cases[] = {
        {"AT+CBC\r", "AT+CBC\r\r\n+CBC: 0,45\r\n\r\nOK\r\n"},
        {"at+cbc\r", "at+cbc\r\r\n+CBC: 0,45\r\n\r\nOK\r\n"},
        {"AT\r", "AT\r\r\nOK\r\n"},
        {"ATI3\r", "ATI3\r\r\nOK\r\n"},
        {"AT+BAD\r", "AT+BAD\r\r\nERROR\r\n"},
        {"HELLO\r", "HELLO\r\r\nERROR\r\n"},
        {"\nAT\r", "AT\r\r\nOK\r\n"},
        {"ATE0\r", "ATE0\r\r\nOK\r\n"},
        {"AT+CBC\r", "\r\n+CBC: 0,45\r\n\r\nOK\r\n"},
        {"ATE1\r", "\r\nOK\r\n"},
        {"AT\r", "AT\r\r\nOK\r\n"},
    };
    TempDir dir;
    Simulator sim(dir.path);
    PhoneConfig c = at_phone();
    // Listed in lower case but sent as AT+BAD, so the match must ignore case. HELLO gets ERROR
    // without being listed.
    c.at_error_commands = {"at+bad"};
    Phone& p = sim.add_phone(c);
    sim.start();
    Host h(p.link_path());
    for (const auto& k : cases) {
        h.write(k.command);
        // One read gets it all: the reply is a single write on the phone's side.
        Bytes first = h.read(k.reply.size(), 2000);
        EXPECT_EQ(text(first), k.reply) << k.command;
        h.drain();
    }
    // The table's answers carried the level 45; a change on the running phone must show in the
    // very next answer.
    p.set_charge_level(29);
    h.write(std::string("AT+CBC\r"));
    EXPECT_EQ(text(h.read_answer()), "AT+CBC\r\r\n+CBC: 0,29\r\n\r\nOK\r\n");
    // The oldest entry comes first: the table's first command, recorded without its carriage
    // return.
    auto rec = p.received();
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(rec.front().kind, Received::Kind::At);
    EXPECT_EQ(rec.front().text, "AT+CBC");
}

TEST(AtMode, AnEchoApartArrivesInAReadOfItsOwn) {
    TempDir dir;
    Simulator sim(dir.path);
    PhoneConfig c = at_phone();
    c.echo_apart = true;
    Phone& p = sim.add_phone(c);
    sim.start();
    Host h(p.link_path());
    struct Case {
        std::string command, echo, result;
    } cases[] = {
        {"AT+CBC\r", "AT+CBC\r", "\r\n+CBC: 0,45\r\n\r\nOK\r\n"},
        {"ATI3\r", "ATI3\r", "\r\nOK\r\n"},
        {"ATE0\r", "ATE0\r", "\r\nOK\r\n"},
        {"AT+CBC\r", "", "\r\n+CBC: 0,45\r\n\r\nOK\r\n"},  // echo off: the result alone
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.command);
        h.write(k.command);
        // Each read takes everything queued: the echo is alone in the first, the result follows.
        std::string got;
        for (const std::string& part : {k.echo, k.result}) {
            // With the echo off there is only one part to wait for. Waiting for an empty one would
            // consume the result and fail the comparison.
            if (part.empty()) continue;
            pollfd pf{h.fd(), POLLIN, 0};
            ASSERT_EQ(::poll(&pf, 1, 2000), 1);
            // Larger than echo and result together, so if both were queued at once a single read
            // would return both and the comparison would fail.
            char buf[256];
            ssize_t r = ::read(h.fd(), buf, sizeof buf);
            ASSERT_GT(r, 0);
            EXPECT_EQ(std::string(buf, size_t(r)), part);
        }
    }
}

TEST(AtMode, SwitchToTheUsbModemPortWithItsFriendlyName) {
    TempDir dir, sysfs;
    Simulator sim(dir.path, sysfs.path);
    PhoneConfig c = at_phone(4);
    // Short against the 3 s allowed for the switch further down.
    c.usb_switch_delay_ms = 50;
    c.usb_com_port = 21;
    c.friendly_name = "Test Phone Modem";
    Phone& p = sim.add_phone(c);
    sim.start();
    std::string old_dev = p.device_path();
    {
        Host h(p.link_path());
        h.write(std::string("AT+CFUN=16\r"));  // no AT+XUSBFLASH yet: only OK
        EXPECT_EQ(text(h.read_answer(150)), "AT+CFUN=16\r\r\nOK\r\n");
        EXPECT_EQ(p.name(), "COM4");
        h.write(std::string("AT+XUSBFLASH\r"));
        EXPECT_EQ(text(h.read_answer()), "AT+XUSBFLASH\r\r\nOK\r\n");
        h.write(std::string("AT+CFUN=16\r"));
        EXPECT_EQ(text(h.read(18)), "AT+CFUN=16\r\r\nOK\r\n");
    }
    // Name and mode are tested together because the checks below need both: the links under the
    // new name and a boot ROM that answers.
    ASSERT_TRUE(sim.wait_for([&] { return p.name() == "COM21" && p.mode() == Mode::Boot; }, 3000));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path + "/COM4")));
    EXPECT_FALSE(fs::exists(dir.path + "/COM4.lines"));
    EXPECT_TRUE(fs::is_symlink(dir.path + "/COM21"));
    EXPECT_TRUE(fs::exists(dir.path + "/COM21.lines"));

    std::string dev = p.device_path();
    ASSERT_EQ(dev.rfind("/dev/pts/", 0), 0u);
    // The prefix checked above is 9 characters long, so /dev/pts/12 leaves 12 and the entry is
    // pts!12. Sysfs writes an exclamation mark where a device name has a slash.
    std::string tty = sysfs.path + "/class/tty/pts!" + dev.substr(9);
    EXPECT_EQ(slurp(tty + "/device/interface"), "Test Phone Modem\n");
    // The device entry is a link to the interface's folder, so the two dots are resolved from the
    // link's target and lead to the USB device's folder, where product lies.
    EXPECT_EQ(slurp(tty + "/device/../product"), "Test Phone Modem\n");
    // The system may give the new port the number of the old one; the entry then belongs to the
    // new port and must exist.
    if (old_dev != dev) {
        EXPECT_FALSE(fs::exists(sysfs.path + "/class/tty/pts!" + old_dev.substr(9)));
    }

    // The new port is the phone's boot ROM.
    Host h(p.link_path());
    h.write(std::string("AT"));
    // AT mode answers with text, so a single 0xC0 shows that the boot ROM is listening.
    EXPECT_EQ(h.read(1), Bytes{0xC0});
}

TEST(UsbPort, AppearsAndVanishesOnCommand) {
    TempDir dir;
    Simulator sim(dir.path);
    PhoneConfig c;
    c.kind = PortKind::Usb;
    c.number = 2;
    // The phone is known to the simulator but has no link and the mode Gone until plug() is
    // called.
    c.plugged = false;
    Phone& p = sim.add_phone(c);
    sim.start();
    EXPECT_EQ(p.mode(), Mode::Gone);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path + "/USB2")));
    p.plug();
    ASSERT_TRUE(fs::is_symlink(dir.path + "/USB2"));
    // Opened before the unplugging and kept, so that the hang-up can be seen on a descriptor that
    // is still open.
    Host h(p.link_path());
    h.write(std::string("AT"));
    EXPECT_EQ(h.read(1), Bytes{0xC0});
    p.unplug();
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path + "/USB2")));
    // The host sees the hang-up on its open descriptor: no data ever again, and POLLHUP.
    pollfd pf{h.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&pf, 1, 1000), 1);
    // poll reports POLLHUP without being asked for it, so requesting POLLIN alone is enough.
    EXPECT_TRUE(pf.revents & POLLHUP);
    uint8_t b;
    // Both end of file (0) and an error (-1) are accepted as the sign that the other end is gone.
    EXPECT_LE(::read(h.fd(), &b, 1), 0);
    // A write may still be taken for a moment after the hang-up; it fails soon after.
    bool failed = false;
    // Ends at the first failed write. The deadline keeps the test from hanging if writes go on
    // being taken, and the steady clock is not moved by changes to the system time.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         !failed && std::chrono::steady_clock::now() < until;) {
        failed = ::write(h.fd(), "AT", 2) < 0;
        if (!failed) {
            pollfd w{h.fd(), POLLOUT, 0};
            ::poll(&w, 1, 10);
        }
    }
    EXPECT_TRUE(failed);
}

TEST(UsbPort, ItsSocketNameStaysAcrossUnplugAndPlug) {
    TempDir dir, sysfs;
    Simulator sim(dir.path, sysfs.path);
    PhoneConfig named;
    named.kind = PortKind::Usb;
    named.number = 3;
    named.usb_socket = "1-4.2";
    PhoneConfig unnamed = named;
    unnamed.number = 4;
    // Without a configured name the simulator picks one itself, which must begin with "1-".
    unnamed.usb_socket.clear();
    Phone& a = sim.add_phone(named);
    Phone& b = sim.add_phone(unnamed);
    sim.start();
    EXPECT_EQ(a.usb_socket(), "1-4.2");
    // A copy taken before the first unplugging, to compare with after each plugging.
    const std::string given = b.usb_socket();
    EXPECT_EQ(given.rfind("1-", 0), 0u);
    auto device_of = [&](Phone& p) {
        // read_symlink returns the stored target as text, so the relative path itself is compared.
        // The device path is asked for on each call, since plugging in again may bring another
        // pseudo-terminal number.
        return fs::read_symlink(sysfs.path + "/class/tty/pts!" + p.device_path().substr(9) + "/device").string();
    };
    // The second round repeats the checks on ports that have been unplugged and plugged in again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(device_of(a), "../../../bus/usb/devices/1-4.2/1-4.2:1.0");
        EXPECT_EQ(slurp(sysfs.path + "/bus/usb/devices/1-4.2/product"), "Phone USB Modem\n");
        EXPECT_EQ(device_of(b), "../../../bus/usb/devices/" + given + "/" + given + ":1.0");
        a.unplug();
        b.unplug();
        EXPECT_FALSE(fs::exists(sysfs.path + "/bus/usb/devices/1-4.2"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(sysfs.path + "/bus/usb/devices/1-4.2:1.0")));
        a.plug();
        b.plug();
        EXPECT_EQ(b.usb_socket(), given);
    }
}

TEST(Program, HelpExplainsIt) {
    std::string cmd = std::string(PHONESIM_PROGRAM) + " --help";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[4096];
    // Leaves one byte for the terminating zero. fread keeps reading until the buffer is full or
    // the program closes its output.
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    buf[n] = 0;
    // pclose returns the wait status, which is 0 only for a normal exit with code 0.
    EXPECT_EQ(pclose(f), 0);
    EXPECT_NE(std::string(buf).find("Usage: phonesim"), std::string::npos);
    EXPECT_NE(std::string(buf).find("SIGTERM"), std::string::npos);
}

TEST(Program, LinksPrintsAndRemovesOnSignal) {
    // Each signal is paired with one form of the command line: folder and count as plain arguments
    // for SIGTERM, as options for SIGINT. Both must give COM5 and COM6.
    for (int sig : {SIGTERM, SIGINT}) {
        TempDir dir;
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            if (sig == SIGTERM)
                execl(PHONESIM_PROGRAM, "phonesim", "--first", "5", dir.path.c_str(), "2", nullptr);
            else
                execl(PHONESIM_PROGRAM, "phonesim", "--port-dir", dir.path.c_str(), "--count", "2", "--first", "5",
                      nullptr);
            // Reached only when execl fails. _exit leaves without running the test program's own
            // exit handlers in the child, and 127 fails the status check below.
            _exit(127);
        }
        ::close(out[1]);
        std::string printed;
        char buf[256];
        // A read may return part of a line or several, so line feeds are counted. If the program
        // ends early, read returns 0 and the loop stops instead of hanging; this needs the
        // parent's copy of the write end closed.
        while (std::count(printed.begin(), printed.end(), '\n') < 2) {
            ssize_t r = ::read(out[0], buf, sizeof buf);
            if (r <= 0) break;
            printed.append(buf, size_t(r));
        }
        EXPECT_EQ(printed.rfind("COM5 /dev/pts/", 0), 0u) << printed;
        // The leading line feed pins COM6 to the start of a line after the first.
        EXPECT_NE(printed.find("\nCOM6 /dev/pts/"), std::string::npos) << printed;
        EXPECT_TRUE(fs::is_symlink(dir.path + "/COM5"));
        {
            Host h(dir.path + "/COM6");
            h.write(std::string("AT"));
            EXPECT_EQ(h.read(1), Bytes{0xC0});
        }
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        ::close(out[0]);
        // A process killed by the signal's default action does not count as exited, so this shows
        // that the program caught the signal and ended by itself.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path + "/COM5")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path + "/COM6")));
        EXPECT_FALSE(fs::exists(dir.path + "/COM5.lines"));
    }
}
