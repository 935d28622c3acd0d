// The machine's serial ports and USB phones as the kernel shows them: the ports that exist (through the
// station's port names), the USB interfaces their ttys sit on, the kernel's lock table, and the USB
// devices of the phone's identity. This stands in for the Windows serial device map, the COM-port
// interface enumeration and the USB enumeration keys. Nothing here opens a port: an open raises DTR
// and RTS, which can reset a phone on a power-control cable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The environment variable naming the root of the device tree in place of /sys (a fake tree for tests
// and for simulated phones). The tree is read below <root>/class/tty and <root>/bus/usb/devices.
constexpr const char* SysfsRootEnv = "KESTRION_SYSFS_ROOT";
// $KESTRION_SYSFS_ROOT when set and not empty, else "/sys"; read on every call.
std::string SysfsRoot();

// The USB vendor and product id of the phone's USB flashing interface.
struct TUsbIdentity {
  uint16_t Vendor = 0;
  uint16_t Product = 0;
  bool operator==(const TUsbIdentity&) const = default;
};
// The environment variable that overrides the phone's identity, as "vvvv:pppp" in hexadecimal.
constexpr const char* PhoneUsbIdentityEnv = "KESTRION_PHONE_USB_ID";
// The simulated phone's f055:0001, unless $KESTRION_PHONE_USB_ID holds a valid "vvvv:pppp".
TUsbIdentity PhoneUsbIdentity();

// The names "COM<n>" of the COM ports that exist, in the order the port names list them.
std::vector<std::string> SerialPortNames();

// A friendly name "<description> (COM<n>)" for each existing COM port whose tty sits on a USB
// interface: the interface's string, else the USB device's product. A port whose entry cannot be read,
// or that has neither text, is left out and the ports after it are still looked at.
std::vector<std::string> ComInterfaceFriendlyNames();

// True when some process holds a lock (flock, POSIX or open-file lock) on the device node of the port
// "COM<n>", as the kernel's lock table shows; false also when the port has no node or the table
// cannot be read. The engine holds its open ports with flock, so they show here.
bool ComPortLocked(int number);

// A USB device of the phone's identity: its device name in the tree, which names the socket it is
// plugged into (for example "1-4.2"); whether it has a tty (a driver serves it); and the number n of a
// tty of it that is the port USB<n> (0 when none is).
struct TUsbPhone {
  std::string Instance;
  bool Connected = false;
  int PortNumber = 0;
};
// The USB devices with the identity, sorted by instance name: those of <root>/bus/usb/devices and those
// that a tty of <root>/class/tty lies in. An entry that cannot be read is skipped.
std::vector<TUsbPhone> PhoneUsbDevices(const TUsbIdentity& identity);
