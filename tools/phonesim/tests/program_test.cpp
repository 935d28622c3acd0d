// The phonesim program's commands on its standard input, each answered with one line.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host.h"

using namespace phonesim;
using namespace phonesim::test;

namespace {

// The program started with pipes on its standard input and output.
class Program {
public:
    // The test writes to in[1] and reads from out[0]; the child gets the other two ends. When a
    // pipe cannot be made, the members stay at -1 and line() returns "".
    explicit Program(std::vector<std::string> args) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // The child must also close its copy of in[1]. Otherwise it would hold its own input
            // open and never see the end of it after close_input().
            dup2(in[0], 0);
            dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            std::vector<char*> argv{const_cast<char*>("phonesim")};
            // The pointers stay valid until execv because args is this constructor's own copy and
            // is not changed any more.
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(PHONESIM_PROGRAM, argv.data());
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Program() {
        // After stop() or a failed start pid_ is -1, and kill with -1 would signal every process
        // the user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        close_input();
        if (out_ >= 0) ::close(out_);
    }
    // The next line of its output, without the line feed ("" when none comes within 5 s).
    std::string line() {
        // What follows the line feed stays in buffer_, so one read that brings two lines serves
        // two calls. The end of the output gives "" without further waiting.
        for (;;) {
            auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return "";
            char buf[512];
            ssize_t r = ::read(out_, buf, sizeof buf);
            if (r <= 0) return "";
            buffer_.append(buf, size_t(r));
        }
    }
    // Takes the next line as the answer, so the lines printed at the start must be read first, one
    // for each phone. Otherwise the answers would be off by that many lines.
    std::string ask(const std::string& command) {
        std::string l = command + "\n";
        if (::write(in_, l.data(), l.size()) != ssize_t(l.size())) return "write failed";
        return line();
    }
    void close_input() {
        if (in_ >= 0) ::close(in_);
        // Makes a second call harmless: the destructor calls this again, and by then the old
        // number could belong to another descriptor.
        in_ = -1;
    }
    // Sends SIGTERM and returns the exit status.
    int stop() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        // The process has been waited for, so its number may be used again; the destructor must
        // neither signal nor wait for it.
        pid_ = -1;
        // A death by signal gives -1 and so cannot pass for exit status 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    // Output already read but not yet returned by line().
    std::string buffer_;
};

Bytes slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Program, SavesAPhonesFlashOrARangeOfItOnCommand) {
    TempDir dir;
    Program p({"--mode", "loader", dir.path, "2"});
    EXPECT_EQ(p.line().rfind("COM1 /dev/pts/", 0), 0u);
    EXPECT_EQ(p.line().rfind("COM2 /dev/pts/", 0), 0u);
    Bytes data(300);
    // Since 5 is odd, the low byte takes all 256 values before it repeats (index 51 gives 256,
    // stored as 0), so data saved from a shifted position would not match.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 5 + 1);
    {
        Host h(dir.path + "/COM2");
        ASSERT_TRUE(exchange(h, 0x802, le32(0xA0000100)).ok);
        ASSERT_TRUE(exchange(h, 0x804, data).ok);
    }
    const std::string range = dir.path + "/range.bin", whole = dir.path + "/whole.bin";
    EXPECT_EQ(p.ask("save COM2 " + range + " 0xA0000100 300"), "OK");
    EXPECT_EQ(slurp(range), data);
    // Spaces around the command are ignored, and without address and length the whole flash is
    // saved.
    EXPECT_EQ(p.ask("  save COM2 " + whole + "  "), "OK");
    Bytes all = slurp(whole);
    ASSERT_EQ(all.size(), 0x400000u);
    // An offset in the file is the address less the flash's start: 0xA0000100 lies at 0x100. The
    // byte before it, checked next, was not written and still reads 0xFF.
    EXPECT_EQ(Bytes(all.begin() + 0x100, all.begin() + 0x100 + 300), data);
    EXPECT_EQ(all[0xFF], 0xFF);
    // Goes to the same file as before, so the old content must be replaced as well.
    EXPECT_EQ(p.ask("save COM1 " + range + " 0xA0000100 300"), "OK");
    EXPECT_EQ(slurp(range), Bytes(300, 0xFF)) << "each phone has its own flash";

    // The flash ends at 0xA03FFFFF, so two bytes from there run one past the end, and two from
    // 0x9FFFFFFF start one before it. An address without a length is a usage error, not a save to
    // the end.
    struct Case {
        std::string command, answer;
    } refused[] = {
        {"save COM9 " + range, "ERROR no phone COM9"},
        {"save COM2 " + range + " 0xA03FFFFF 2", "ERROR range outside the flash of COM2"},
        {"save COM2 " + range + " 0x9FFFFFFF 2", "ERROR range outside the flash of COM2"},
        {"save COM2 " + range + " 12x 2", "ERROR bad address or length: 12x 2"},
        {"save COM2 " + range + " 0", "ERROR usage: save PORT FILE [ADDRESS LENGTH]"},
        {"save COM2 " + dir.path + "/no/such/dir/f", "ERROR cannot write " + dir.path + "/no/such/dir/f: No such file or directory"},
        {"erase COM2", "ERROR unknown command: erase"},
    };
    for (const auto& k : refused) EXPECT_EQ(p.ask(k.command), k.answer) << k.command;

    // The end of the input ends the commands, not the phones.
    p.close_input();
    {
        Host h(dir.path + "/COM1");
        EXPECT_TRUE(exchange(h, 0x802, le32(0xA0000000)).ok);
    }
    EXPECT_EQ(p.stop(), 0);
}

TEST(Program, PlugsUnplugsAndSetsTheChargeOnCommand) {
    TempDir dir, sysfs;
    // The socket names are handed out in port order, so USB2 gets 1-4.2.
    Program p({"--usb", "--mode", "at", "--unplugged", "--usb-socket", "1-4.1,1-4.2", "--sysfs", sysfs.path,
               dir.path, "2"});
    EXPECT_EQ(p.line(), "USB1 unplugged");
    EXPECT_EQ(p.line(), "USB2 unplugged");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.path + "/USB2")));
    std::string plugged = p.ask("plug USB2");
    ASSERT_EQ(plugged.rfind("OK USB2 /dev/pts/", 0), 0u) << plugged;
    // "OK USB2 " is 8 characters long; the rest of the answer is the device path the link must
    // point to.
    EXPECT_EQ(std::filesystem::read_symlink(dir.path + "/USB2").string(), plugged.substr(8));
    EXPECT_TRUE(std::filesystem::exists(sysfs.path + "/bus/usb/devices/1-4.2/product"));
    EXPECT_EQ(p.ask("charge USB2 29"), "OK");
    {
        Host h(dir.path + "/USB2");
        h.write(std::string("AT+CBC\r"));
        Bytes reply = h.read_answer();
        EXPECT_EQ(std::string(reply.begin(), reply.end()), "AT+CBC\r\r\n+CBC: 0,29\r\n\r\nOK\r\n");
    }
    EXPECT_EQ(p.ask("unplug USB2"), "OK");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.path + "/USB2")));
    EXPECT_FALSE(std::filesystem::exists(sysfs.path + "/bus/usb/devices/1-4.2"));
    // Only the start is compared, as the pseudo-terminal's number may differ from the first time.
    EXPECT_EQ(p.ask("plug USB2").rfind("OK USB2 /dev/pts/", 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(sysfs.path + "/bus/usb/devices/1-4.2/product")) << "the same socket";

    struct Case {
        std::string command, answer;
    } refused[] = {
        {"charge USB2 101", "ERROR bad charge level: 101"},
        {"charge USB2", "ERROR usage: charge PORT LEVEL"},
        {"plug USB9", "ERROR no phone USB9"},
        {"unplug", "ERROR no port named"},
    };
    for (const auto& k : refused) EXPECT_EQ(p.ask(k.command), k.answer) << k.command;
    EXPECT_EQ(p.stop(), 0);
    // USB2 was plugged in again above, so there was a link for the program to remove on its way
    // out.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.path + "/USB2")));
}
