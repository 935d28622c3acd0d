// Port names, port folders and fallbacks, the port list, and the modem-line files.
#include "portmap/portmap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace portmap {
// GoogleTest finds this by argument-dependent lookup, so it has to be in PortName's namespace.
// Failures then print "COM5" instead of raw bytes.
void PrintTo(const PortName& port, std::ostream* out) { *out << entry_name(port); }
}  // namespace portmap

namespace fs = std::filesystem;
using portmap::PortKind;
using portmap::PortName;

namespace {

// A fresh folder for one test, deleted with its contents at the end of the scope. remove_all
// deletes symbolic links without following them, so links to /dev/null leave the device alone.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "portmap-XXXXXX").string();
        // mkdtemp() writes the final name over the X's, which is why the pattern is a writable
        // string.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    // Returns a string, so results compare directly with the paths the library returns.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    std::string str() const { return path_.string(); }

private:
    fs::path path_;
};

// Every test sets its own environment; this keeps it from leaking into the next one.
class ScopedEnv {
public:
    // A null value unsets the variable. The old value is copied because setenv() may invalidate
    // the pointer from getenv(), while `name` is kept as a pointer and must outlive the object;
    // the tests pass literals.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1); else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1); else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The target need not exist, which is how the tests make dangling links.
void link_to(const std::string& target, const std::string& link) { fs::create_symlink(target, link); }

}  // namespace

TEST(PortName, ParsesOnlyStrictNames) {
    struct Case {
        const char* text;
        std::optional<PortName> port;
    } cases[] = {
        {"\\\\.\\COM5", PortName{PortKind::Com, 5}},
        {"\\\\.\\USB3", PortName{PortKind::Usb, 3}},
        {"COM1", PortName{PortKind::Com, 1}},
        {"COM255", PortName{PortKind::Com, 255}},
        {"\\\\.\\com12", PortName{PortKind::Com, 12}},
        {"\\\\.\\Usb200", PortName{PortKind::Usb, 200}},
        {"COM0", std::nullopt},
        {"COM256", std::nullopt},
        {"COM05", std::nullopt},
        {"COM+5", std::nullopt},
        {"COM3x", std::nullopt},
        {"COM 3", std::nullopt},
        {"COM", std::nullopt},
        {"USB3", std::nullopt},  // a USB port is only ever named with the device prefix
        {"\\\\.\\COM../x", std::nullopt},
        {"\\\\.\\/dev/ttyS0", std::nullopt},
        {"/dev/ttyUSB0", std::nullopt},
        {"InvalidPortName", std::nullopt},
        {"\\.\\COM5", std::nullopt},
        {"", std::nullopt},
    };
    // The text is appended to the failure message, since all cases share this one line.
    for (const auto& c : cases) EXPECT_EQ(portmap::parse_port_name(c.text), c.port) << c.text;
    EXPECT_EQ(portmap::device_name({PortKind::Usb, 7}), "\\\\.\\USB7");
    EXPECT_EQ(portmap::entry_name({PortKind::Com, 42}), "COM42");
}

TEST(PortFolder, HermeticFolderIsTheOnlyPlaceLookedAt) {
    TempDir ports;
    link_to("/dev/null", ports / "COM5");
    link_to(ports / "gone", ports / "COM6");
    // The one-argument resolve_port builds its search path from the environment on each call, so
    // the variable must stay set for all the lookups below.
    ScopedEnv dir("ZELK_PORT_DIR", ports.str().c_str());

    auto com5 = portmap::resolve_port("\\\\.\\COM5");
    ASSERT_TRUE(com5);
    EXPECT_EQ(com5->device_path, ports / "COM5");
    EXPECT_EQ(com5->folder, ports.str());
    EXPECT_EQ(portmap::input_lines_path(*com5), ports / "COM5.lines");
    EXPECT_EQ(portmap::output_lines_path(*com5), ports / "COM5.ctl");
    // The same port without the device prefix leads to the same link.
    EXPECT_EQ(portmap::resolve_port("COM5")->device_path, ports / "COM5");

    EXPECT_FALSE(portmap::resolve_port("\\\\.\\COM6"));  // dangling link
    EXPECT_FALSE(portmap::resolve_port("\\\\.\\COM1"));  // no fallback to /dev/ttyS0 in this mode
    EXPECT_FALSE(portmap::resolve_port("\\\\.\\USB1"));
    // The path exists, but it is no port name, so the parser refuses it before anything is looked
    // up.
    EXPECT_FALSE(portmap::resolve_port("/dev/null"));
}

TEST(PortFolder, EnvironmentGivesTheFolders) {
    {
        ScopedEnv dir("ZELK_PORT_DIR", nullptr);
        // An absolute value is used as it is, so HOME plays no part in this case.
        ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
        auto search = portmap::SearchPath::from_environment();
        EXPECT_TRUE(search.hermetic_folder.empty());
        EXPECT_EQ(search.folders, (std::vector<std::string>{"/cfg/zelk/ports", "/etc/zelk/ports"}));
    }
    {
        // An empty variable counts as unset, and the relative XDG_CONFIG_HOME is passed over in
        // favour of HOME.
        ScopedEnv dir("ZELK_PORT_DIR", "");
        ScopedEnv config("XDG_CONFIG_HOME", "relative");
        ScopedEnv home("HOME", "/home/op");
        auto search = portmap::SearchPath::from_environment();
        EXPECT_TRUE(search.hermetic_folder.empty());
        EXPECT_EQ(search.folders, (std::vector<std::string>{"/home/op/.config/zelk/ports", "/etc/zelk/ports"}));
    }
    {
        ScopedEnv dir("ZELK_PORT_DIR", "/tmp/ports");
        auto search = portmap::SearchPath::from_environment();
        EXPECT_EQ(search.hermetic_folder, "/tmp/ports");
        // The early return leaves the ordinary folders out altogether.
        EXPECT_TRUE(search.folders.empty());
    }
}

// A user folder, a system folder and a device folder, all fake: the nodes are links to /dev/null.
class Fallbacks : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(user / "");
        fs::create_directories(system / "");
        // Empty plain files are enough here, because resolve_port only asks whether a node exists;
        // the device type matters to list_ports alone. Being separate files, they have different
        // inodes, so naming one in a folder does not hide the others.
        for (const char* node : {"ttyS0", "ttyS4", "ttyS99", "ttyUSB0", "ttyUSB1", "ttyACM0", "ttyACM1"})
            std::ofstream(dev / node);
        search.folders = {user.str(), system.str()};
        search.dev_root = dev.str();
    }

    // Reduces a lookup to its device path, so that one comparison covers both the path and the
    // refusal.
    std::optional<std::string> path_of(PortKind kind, unsigned n) {
        auto resolved = portmap::resolve_port(PortName{kind, n}, search);
        if (!resolved) return std::nullopt;
        return resolved->device_path;
    }

    TempDir user, system, dev;
    portmap::SearchPath search;
};

TEST_F(Fallbacks, NamesFallBackToTheirNodes) {
    EXPECT_EQ(path_of(PortKind::Com, 1), dev / "ttyS0");
    EXPECT_EQ(path_of(PortKind::Com, 5), dev / "ttyS4");
    // 100 and 101 are the two sides of the switch from ttyS to ttyUSB: 100 - 1 = 99, 101 - 101 =
    // 0.
    EXPECT_EQ(path_of(PortKind::Com, 100), dev / "ttyS99");
    EXPECT_EQ(path_of(PortKind::Com, 101), dev / "ttyUSB0");
    EXPECT_EQ(path_of(PortKind::Com, 102), dev / "ttyUSB1");
    EXPECT_EQ(path_of(PortKind::Usb, 1), dev / "ttyACM0");
    EXPECT_EQ(path_of(PortKind::Usb, 2), dev / "ttyACM1");
    EXPECT_EQ(path_of(PortKind::Com, 2), std::nullopt);  // no ttyS1
    // Above 200 a COM number has no fallback at all, whatever nodes exist.
    EXPECT_EQ(path_of(PortKind::Com, 201), std::nullopt);
    EXPECT_EQ(path_of(PortKind::Usb, 3), std::nullopt);
    // The empty folder marks a fallback node, for which no line file paths are formed.
    EXPECT_TRUE(portmap::resolve_port(PortName{PortKind::Com, 1}, search)->folder.empty());
}

TEST_F(Fallbacks, FoldersComeFirstAndANodeHasOneName) {
    link_to(dev / "ttyACM0", user / "COM7");     // the phone's ACM node used as a COM port
    link_to(dev / "ttyUSB1", system / "COM7");   // shadowed by the user's folder
    link_to(dev / "ttyUSB1", system / "USB9");
    link_to(dev / "missing", user / "COM5");     // named, but its device is gone: no fallback
    link_to(dev / "ttyS0", system / "com3");     // not a canonical link name: ignored

    auto com7 = portmap::resolve_port(PortName{PortKind::Com, 7}, search);
    ASSERT_TRUE(com7);
    EXPECT_EQ(com7->device_path, user / "COM7");
    EXPECT_EQ(com7->folder, user.str());
    EXPECT_EQ(path_of(PortKind::Usb, 9), system / "USB9");
    // ttyS4, the fallback of COM5, does exist, so this result shows that the dangling link alone
    // stops the search.
    EXPECT_EQ(path_of(PortKind::Com, 5), std::nullopt);
    EXPECT_EQ(path_of(PortKind::Usb, 1), std::nullopt);    // ttyACM0 is COM7 now
    EXPECT_EQ(path_of(PortKind::Com, 102), std::nullopt);  // ttyUSB1 is USB9
    // ttyUSB0 has no folder entry, so its fallback name still holds.
    EXPECT_EQ(path_of(PortKind::Com, 101), dev / "ttyUSB0");
    // The link "com3" does not match the entry name "COM3", and there is no ttyS2 to fall back to.
    EXPECT_EQ(path_of(PortKind::Com, 3), std::nullopt);
}

// Three entries lead to the same /dev/null and all are listed: the rule of one name per node
// limits fallbacks, not folder entries.
TEST(PortList, ListsPortsWhoseDeviceExists) {
    TempDir ports;
    link_to("/dev/null", ports / "COM12");
    link_to("/dev/null", ports / "USB2");
    link_to("/dev/null", ports / "COM3");
    link_to(ports / "gone", ports / "COM4");        // dangling
    std::ofstream(ports / "COM8");                   // not a character device
    // A line file beside a link must not turn up as a port.
    std::ofstream(ports / "COM3.lines");
    link_to("/dev/null", ports / "com9");            // not a canonical link name

    portmap::SearchPath search;
    search.hermetic_folder = ports.str();
    // COM3 stands before COM12 because numbers are compared, not text.
    std::vector<PortName> expected{{PortKind::Com, 3}, {PortKind::Com, 12}, {PortKind::Usb, 2}};
    EXPECT_EQ(portmap::list_ports(search), expected);

    ScopedEnv dir("ZELK_PORT_DIR", ports.str().c_str());
    EXPECT_EQ(portmap::list_ports(), expected);
}

TEST_F(Fallbacks, ListCoversFoldersAndFallbacks) {
    // Fallback nodes made distinct character devices through links; ttyS4 stays a plain file.
    for (auto [node, target] : {std::pair{"ttyS0", "/dev/zero"}, {"ttyUSB1", "/dev/full"}, {"ttyACM0", "/dev/null"}}) {
        // The plain file from SetUp has to go first, since a symbolic link cannot be created over
        // an existing name. The targets differ because stat() follows links: with one shared
        // device, the COM20 entry would hide all three fallbacks.
        fs::remove(dev / node);
        link_to(target, dev / node);
    }
    link_to(dev / "ttyACM0", user / "COM20");
    // COM1 is ttyS0 and COM102 is ttyUSB1 (102 - 101 = 1). ttyACM0 appears as COM20 and therefore
    // not as USB1, and the nodes left as plain files, such as ttyS4 for COM5, are not listed.
    std::vector<PortName> expected{{PortKind::Com, 1}, {PortKind::Com, 20}, {PortKind::Com, 102}};
    EXPECT_EQ(portmap::list_ports(search), expected);
}

TEST(LineFiles, RoundTripAndTolerateMissingKeys) {
    TempDir dir;
    std::string lines = dir / "COM5.lines", ctl = dir / "COM5.ctl";
    // A missing file gives nullopt, which a caller can tell apart from lines that are all off.
    EXPECT_FALSE(portmap::read_input_lines(lines));
    EXPECT_FALSE(portmap::read_output_lines(ctl));

    ASSERT_TRUE(portmap::write_input_lines(lines, {false, true, false, true}));
    std::ifstream in(lines);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "CTS=0 DSR=1 RING=0 RLSD=1");
    EXPECT_EQ(portmap::read_input_lines(lines), (portmap::InputLines{false, true, false, true}));

    ASSERT_TRUE(portmap::write_output_lines(ctl, {true, false}));
    std::ifstream out(ctl);
    std::getline(out, text);
    EXPECT_EQ(text, "DTR=1 RTS=0");
    EXPECT_EQ(portmap::read_output_lines(ctl), (portmap::OutputLines{true, false}));

    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the read. DSR=2 is off because only "1" means on, CTS=1x is too long to match, and RLSD is
    // absent.
    std::ofstream(lines) << "RING=1 DSR=2 junk CTS=1x\n";
    EXPECT_EQ(portmap::read_input_lines(lines), (portmap::InputLines{false, false, true, false}));

    // Only the two files are left: the temporary files were renamed into place.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.str()), fs::directory_iterator()), 2);
    // The folder does not exist, so creating the temporary file already fails.
    EXPECT_FALSE(portmap::write_output_lines(dir / "no/such/COM1.ctl", {}));

    // A FIFO or a folder in a line file's place reads as no file, at once: the engine's worker reads
    // them under its lock.
    std::string fifo = dir / "COM6.lines", folder = dir / "COM7.ctl";
    // Nobody writes to this FIFO, so a blocking open would hang the test here instead of failing
    // it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(fs::create_directory(folder));
    EXPECT_FALSE(portmap::read_input_lines(fifo));
    // A folder can be opened for reading; it is the file type check that refuses it.
    EXPECT_FALSE(portmap::read_output_lines(folder));
}
