// The fake device tree, port folders and pseudo-terminals of the port list tests.
#include "FakeDevices.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "os/Devices.h"

namespace fs = std::filesystem;

namespace {

// Builds, in temporary folders, the entries and links that the code under test reads in place of
// the real sysfs and port folder, and opens real pseudo-terminals and locks to go with them.
// Devices and ttys are real directories below devices, reached through relative links from
// bus/usb/devices and class/tty, so a link resolves wherever the temporary folder lies. FakeSysfs
// remembers the ttys it put below each USB device, because removing a device must also take away
// their links in class/tty.
void Write(const std::string& path, const std::string& line) { WriteFileText(path, line + "\n"); }

void Link(const std::string& at, const std::string& target) {
  fs::create_directories(fs::path(at).parent_path());
  fs::create_symlink(target, at);
}

}  // namespace

// Dir is declared before Env, so the folder exists when its path goes into the variable, and the
// variable is restored before the folder is deleted.
FakeSysfs::FakeSysfs() : Env(SysfsRootEnv, Dir.Path().c_str()) {
  fs::create_directories(Root() + "/class/tty");
  fs::create_directories(Root() + "/bus/usb/devices");
  fs::create_directories(Root() + "/devices/usb1");
}

void FakeSysfs::AddUsbDevice(const std::string& name, const std::string& vendor, const std::string& product,
                             const std::string& productText) {
  std::string dir = Root() + "/devices/usb1/" + name;
  fs::create_directories(dir);
  Write(dir + "/idVendor", vendor);
  Write(dir + "/idProduct", product);
  if (!productText.empty()) Write(dir + "/product", productText);
  Link(Root() + "/bus/usb/devices/" + name, "../../../devices/usb1/" + name);
}

void FakeSysfs::AddTty(const std::string& tty, const std::string& device, const std::string& interfaceText,
                       int interface, bool usbSerial) {
  std::string intfName = device + ":1." + std::to_string(interface);
  std::string intf = Root() + "/devices/usb1/" + device + "/" + intfName;
  fs::create_directories(intf);
  if (!interfaceText.empty()) Write(intf + "/interface", interfaceText);
  std::string ttyDevice = usbSerial ? intf + "/" + tty : intf;
  std::string ttyDir = ttyDevice + "/tty/" + tty;
  fs::create_directories(ttyDir);
  // The target counts from ttyDir. For ttyUSB0 that is <intf>/ttyUSB0/tty/ttyUSB0, so three steps
  // up reach the interface and the name leads to the port device; for an ACM tty,
  // <intf>/tty/ttyACM0, two steps up are the interface itself.
  fs::create_symlink(usbSerial ? "../../../" + tty : "../..", ttyDir + "/device");
  std::string below = "devices/usb1/" + device + "/" + intfName + (usbSerial ? "/" + tty : "") + "/tty/" + tty;
  Link(Root() + "/class/tty/" + tty, "../../" + below);
  TtysOf.emplace(device, tty);
}

void FakeSysfs::AddBoardTty(const std::string& tty) {
  std::string ttyDir = Root() + "/devices/platform/serial8250/tty/" + tty;
  fs::create_directories(ttyDir);
  fs::create_symlink("../..", ttyDir + "/device");
  Link(Root() + "/class/tty/" + tty, "../../devices/platform/serial8250/tty/" + tty);
}

void FakeSysfs::AddBrokenTty(const std::string& tty) {
  fs::create_directories(Root() + "/class/tty/" + tty);
  fs::create_symlink("../../../devices/gone", Root() + "/class/tty/" + tty + "/device");
}

void FakeSysfs::RemoveUsbDevice(const std::string& name) {
  auto range = TtysOf.equal_range(name);
  // remove() takes the link and does not follow it; the directories behind it go with the device's
  // folder below.
  for (auto it = range.first; it != range.second; ++it) fs::remove(Root() + "/class/tty/" + it->second);
  TtysOf.erase(name);
  fs::remove(Root() + "/bus/usb/devices/" + name);
  fs::remove_all(Root() + "/devices/usb1/" + name);
}

std::string TtyNameOf(const std::string& node) {
  // rfind from position 0 tests only the prefix; a name without "/dev/" keeps its whole text.
  std::string name = node.rfind("/dev/", 0) == 0 ? node.substr(5) : node;
  std::replace(name.begin(), name.end(), '/', '!');
  return name;
}

TestPty::TestPty() {
  Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) throw std::runtime_error("no pseudo-terminal");
  char name[128];
  if (ptsname_r(Master, name, sizeof name) != 0) throw std::runtime_error("no pseudo-terminal name");
  Path = name;
}

TestPty::~TestPty() {
  if (Master >= 0) ::close(Master);
}

PortFolder::PortFolder() : Env("ZELK_PORT_DIR", Dir.Path().c_str()) {}

void PortFolder::Link(const std::string& name, const std::string& node) {
  fs::create_symlink(node, Dir.File(name));
}

HeldPort::HeldPort(const std::string& node) {
  Fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // The lock belongs to this open of the node, so it also conflicts with another open in the same
  // process. LOCK_NB makes a node locked elsewhere fail at once, and Held() is then false.
  if (Fd >= 0 && ::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(Fd);
    Fd = -1;
  }
}

HeldPort::~HeldPort() {
  if (Fd >= 0) ::close(Fd);
}
