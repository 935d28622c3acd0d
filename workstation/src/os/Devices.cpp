// Linux: ports through the station's port names (common/portmap), their ttys and USB devices through
// sysfs, locks through /proc/locks.
#include "os/Devices.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "portmap/portmap.h"

namespace {

constexpr const char* LockTable = "/proc/locks";
constexpr TUsbIdentity DefaultPhoneIdentity{0xF055, 0x0001};

std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The first line of a small sysfs attribute file, trimmed; nullopt when it cannot be read. It is read
// as the port folder's line files are: a FIFO or a device in a tree that others could write must not
// block the GUI thread.
std::optional<std::string> ReadAttribute(const std::string& path) {
  auto text = portmap::read_small_file(path);
  if (!text) return std::nullopt;
  if (size_t eol = text->find('\n'); eol != std::string::npos) text->resize(eol);
  return Trimmed(*text);
}

std::optional<std::string> RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string result = resolved;
  std::free(resolved);
  return result;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Parent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// A hexadecimal id of 1 to 4 digits, as sysfs writes idVendor and idProduct ("f055").
std::optional<uint16_t> ParseHexId(const std::string& text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<uint16_t>(value);
}

// The tty's name in the tree for a device node: its path below /dev with '/' written as '!'
// (/dev/pts/7 is "pts!7"), as the kernel names such devices. A link is followed to its node first.
std::optional<std::string> TtyNameOfNode(const std::string& devicePath) {
  auto node = RealPath(devicePath);
  if (!node || node->rfind("/dev/", 0) != 0) return std::nullopt;
  std::string name = node->substr(5);
  std::replace(name.begin(), name.end(), '/', '!');
  return name;
}

struct TUsbPlace {
  std::string Interface;  // the interface's folder
  std::string Device;     // the USB device's folder, which holds idVendor and idProduct
};

// The USB interface a tty's device lies in: the tty's device link is followed, and the folders above it
// are walked up to the first one that is an interface ("1-4.2:1.0") of a USB device.
std::optional<TUsbPlace> UsbPlaceOfTty(const std::string& root, const std::string& tty) {
  auto device = RealPath(root + "/class/tty/" + tty + "/device");
  if (!device) return std::nullopt;
  std::string current = *device;
  for (int depth = 0; depth < 32 && current != "/"; ++depth) {
    std::string parent = Parent(current);
    if (BaseName(current).find(':') != std::string::npos && Exists(parent + "/idVendor"))
      return TUsbPlace{current, parent};
    current = parent;
  }
  return std::nullopt;
}

// The interface's string, else the device's product; empty when neither can be read.
std::string DescriptionOf(const TUsbPlace& place) {
  auto text = ReadAttribute(place.Interface + "/interface");
  if (text && !text->empty()) return *text;
  text = ReadAttribute(place.Device + "/product");
  return text ? *text : "";
}

std::vector<portmap::PortName> PortsOfKind(portmap::PortKind kind) {
  std::vector<portmap::PortName> ports;
  for (const auto& port : portmap::list_ports())
    if (port.kind == kind) ports.push_back(port);
  return ports;
}

// The device number of each existing USB<n> port's node, to tell a tty's USB port name.
std::map<dev_t, int> UsbPortsByDevice() {
  std::map<dev_t, int> byDevice;
  auto search = portmap::SearchPath::from_environment();
  for (const auto& port : PortsOfKind(portmap::PortKind::Usb)) {
    auto resolved = portmap::resolve_port(port, search);
    struct stat st {};
    if (!resolved || ::stat(resolved->device_path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    byDevice.emplace(st.st_rdev, static_cast<int>(port.number));
  }
  return byDevice;
}

// "MAJ:MIN:INODE" of a lock table line (major and minor in hexadecimal, the inode in decimal).
bool LineLocksFile(const std::string& line, unsigned major, unsigned minor, unsigned long inode) {
  std::istringstream words(line);
  std::string word;
  while (words >> word) {
    unsigned maj = 0, min = 0;
    unsigned long ino = 0;
    char tail = 0;
    if (std::sscanf(word.c_str(), "%x:%x:%lu%c", &maj, &min, &ino, &tail) == 3)
      return maj == major && min == minor && ino == inode;
  }
  return false;
}

// The names in a folder, sorted; none when it cannot be read.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Whether a USB device's idVendor and idProduct are the identity's (hexadecimal, any letter case).
bool HasIdentity(const std::string& device, const TUsbIdentity& identity) {
  auto vendor = ReadAttribute(device + "/idVendor");
  auto product = ReadAttribute(device + "/idProduct");
  if (!vendor || !product) return false;
  auto v = ParseHexId(*vendor);
  auto p = ParseHexId(*product);
  return v && p && *v == identity.Vendor && *p == identity.Product;
}

}  // namespace

std::string SysfsRoot() {
  const char* root = std::getenv(SysfsRootEnv);
  return root && *root ? root : "/sys";
}

TUsbIdentity PhoneUsbIdentity() {
  const char* text = std::getenv(PhoneUsbIdentityEnv);
  if (!text) return DefaultPhoneIdentity;
  std::string value = Trimmed(text);
  size_t colon = value.find(':');
  if (colon == std::string::npos) return DefaultPhoneIdentity;
  auto vendor = ParseHexId(value.substr(0, colon));
  auto product = ParseHexId(value.substr(colon + 1));
  if (!vendor || !product) return DefaultPhoneIdentity;
  return {*vendor, *product};
}

std::vector<std::string> SerialPortNames() {
  std::vector<std::string> names;
  for (const auto& port : PortsOfKind(portmap::PortKind::Com)) names.push_back(portmap::entry_name(port));
  return names;
}

std::vector<std::string> ComInterfaceFriendlyNames() {
  std::vector<std::string> names;
  const std::string root = SysfsRoot();
  auto search = portmap::SearchPath::from_environment();
  for (const auto& port : PortsOfKind(portmap::PortKind::Com)) {
    auto resolved = portmap::resolve_port(port, search);
    if (!resolved) continue;
    auto tty = TtyNameOfNode(resolved->device_path);
    if (!tty) continue;
    auto place = UsbPlaceOfTty(root, *tty);
    if (!place) continue;
    std::string description = DescriptionOf(*place);
    if (description.empty()) continue;
    names.push_back(description + " (" + portmap::entry_name(port) + ")");
  }
  return names;
}

bool ComPortLocked(int number) {
  if (number < 1 || number > 255) return false;
  auto resolved = portmap::resolve_port("COM" + std::to_string(number));
  struct stat st {};
  if (!resolved || ::stat(resolved->device_path.c_str(), &st) != 0) return false;
  std::ifstream table(LockTable);
  std::string line;
  while (std::getline(table, line))
    if (LineLocksFile(line, major(st.st_dev), minor(st.st_dev), static_cast<unsigned long>(st.st_ino)))
      return true;
  return false;
}

std::vector<TUsbPhone> PhoneUsbDevices(const TUsbIdentity& identity) {
  const std::string root = SysfsRoot();
  std::map<std::string, TUsbPhone> found;
  for (const auto& name : FolderNames(root + "/bus/usb/devices")) {
    if (name.find(':') == std::string::npos && HasIdentity(root + "/bus/usb/devices/" + name, identity))
      found[name].Instance = name;
  }

  std::optional<std::map<dev_t, int>> usbPorts;  // built at the first phone's tty
  for (const auto& tty : FolderNames(root + "/class/tty")) {
    auto place = UsbPlaceOfTty(root, tty);
    if (!place || !HasIdentity(place->Device, identity)) continue;
    int number = 0;
    std::string node = tty;
    std::replace(node.begin(), node.end(), '!', '/');
    struct stat st {};
    if (::stat(("/dev/" + node).c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
      if (!usbPorts) usbPorts = UsbPortsByDevice();
      if (auto it = usbPorts->find(st.st_rdev); it != usbPorts->end()) number = it->second;
    }
    TUsbPhone& phone = found[BaseName(place->Device)];
    phone.Instance = BaseName(place->Device);
    phone.Connected = true;
    if (phone.PortNumber == 0) phone.PortNumber = number;
  }
  std::vector<TUsbPhone> phones;
  for (const auto& entry : found) phones.push_back(entry.second);
  return phones;
}
