// Fixtures for the port lists and the USB detector: a fake device tree (sysfs) that the workstation is
// pointed at, a port folder of links, and pseudo-terminals to link there.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "WsTest.h"

// A fake device tree laid out as the kernel's: USB devices under devices/usb1 with links from
// bus/usb/devices, their interfaces ("1-4.2:1.0") with their strings, and ttys below an interface with
// links from class/tty. The workstation reads it for as long as the object lives.
class FakeSysfs {
 public:
  FakeSysfs();
  const std::string& Root() const { return Dir.Path(); }

  // A USB device with its ids as sysfs writes them ("f055") and its product string (none when empty).
  void AddUsbDevice(const std::string& name, const std::string& vendor, const std::string& product,
                    const std::string& productText = "");
  // A tty in interface 1.<interface> of the device, with the interface's string (none when empty).
  // usbSerial: laid out as a usb-serial port (the tty's device is a port device below the interface)
  // instead of an ACM one (the tty's device is the interface).
  void AddTty(const std::string& tty, const std::string& device, const std::string& interfaceText = "",
              int interface = 0, bool usbSerial = false);
  // A tty that sits on no USB device (a UART on the main board).
  void AddBoardTty(const std::string& tty);
  // A tty whose device link leads nowhere: its entry cannot be read.
  void AddBrokenTty(const std::string& tty);
  // The device and its ttys go, as when it is unplugged.
  void RemoveUsbDevice(const std::string& name);

 private:
  TempDir Dir;
  ScopedEnv Env;
  std::multimap<std::string, std::string> TtysOf;  // device -> tty
};

// The name of a device node's tty in the tree: "/dev/pts/7" is "pts!7".
std::string TtyNameOf(const std::string& node);

// A pseudo-terminal; Path is its terminal side's node (/dev/pts/N), which exists while the object does.
class TestPty {
 public:
  TestPty();
  ~TestPty();
  TestPty(const TestPty&) = delete;
  TestPty& operator=(const TestPty&) = delete;
  std::string Path;

 private:
  int Master = -1;
};

// A port folder that the port names resolve through alone (ZELK_PORT_DIR) while the object lives.
class PortFolder {
 public:
  PortFolder();
  const std::string& Path() const { return Dir.Path(); }
  // The link "COM5" or "USB3" to a device node.
  void Link(const std::string& name, const std::string& node);

 private:
  TempDir Dir;
  ScopedEnv Env;
};

// Holds an exclusive flock on a device node, as another program holding the port would.
class HeldPort {
 public:
  explicit HeldPort(const std::string& node);
  ~HeldPort();
  bool Held() const { return Fd >= 0; }

 private:
  int Fd = -1;
};
