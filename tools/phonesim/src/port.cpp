// A phone's port: the pseudo-terminal pair, its link in the port folder beside the modem-line file,
// and the fake sysfs entries that make the slave look like a USB modem.
#include <algorithm>

#include "driver.h"

namespace phonesim {

namespace {

// Gives a phone its port and takes it away again. Plugging opens a pty, publishes it under a link
// named after the port's kind and number, adds sysfs entries if a root is set, and enters the
// configured start mode; unlinking undoes this and leaves the phone Gone. An open pty master is
// the sign that a port exists, so a second plug does nothing. Socket names come from one
// process-wide counter, so phones of different simulators draw different numbers.
unsigned next_sysfs_id() {
    static unsigned id = 0;
    return __atomic_add_fetch(&id, 1, __ATOMIC_RELAXED);
}

}  // namespace

std::string new_usb_socket() { return "1-" + std::to_string(next_sysfs_id()); }

std::string PhoneDriver::name() const {
    return std::string(s.kind == PortKind::Com ? "COM" : "USB") + std::to_string(s.number);
}

std::string PhoneDriver::link() const { return sim_.port_dir() + "/" + name(); }

bool PhoneDriver::link_port() {
    if (s.pty.master >= 0) return true;
    if (!os::open_pty(s.pty)) return false;
    os::make_dirs(sim_.port_dir());
    // The lines file is written before the link appears, so a host that finds the link can already
    // read it; a failed link takes both the pty and the file down again.
    write_lines();
    if (!os::place_link(link(), s.pty.device)) {
        os::close_pty(s.pty);
        os::remove_path(link() + ".lines");
        return false;
    }
    if (!sim_.sysfs_root().empty()) add_sysfs();
    s.in.clear();
    s.out.clear();
    return true;
}

void PhoneDriver::unlink_port() {
    if (s.pty.master >= 0) {
        os::remove_path(link());
        os::remove_path(link() + ".lines");
    }
    remove_sysfs();
    os::close_pty(s.pty);
    s.in.clear();
    s.out.clear();
    s.unplug_when_sent = false;
    s.mode = Mode::Gone;
}

void PhoneDriver::enter(Mode m) {
    s.mode = m;
    s.at_line.clear();
    reset_rom();
    reset_loader();
}

void PhoneDriver::plug() {
    if (s.pty.master >= 0) return;
    if (link_port()) enter(mode_of(s.cfg.start));
}

Mode PhoneDriver::mode_of(StartMode m) {
    switch (m) {
    case StartMode::At: return Mode::At;
    case StartMode::Boot: return Mode::Boot;
    case StartMode::Loader: return Mode::Loader;
    }
    return Mode::Boot;
}

void PhoneDriver::add_sysfs() {
    const std::string& root = sim_.sysfs_root();
    std::string dev = s.pty.device;
    if (dev.rfind("/dev/", 0) == 0) dev = dev.substr(5);
    // A slash cannot stand in a directory name, so sysfs writes it as '!': /dev/pts/3 becomes
    // pts!3.
    std::replace(dev.begin(), dev.end(), '/', '!');
    const std::string& usb = s.usb_socket;
    s.sysfs_usb = root + "/bus/usb/devices/" + usb;
    s.sysfs_intf = root + "/bus/usb/devices/" + usb + ":1.0";  // a link, as in the real tree
    s.sysfs_tty = root + "/class/tty/" + dev;
    os::make_dirs(s.sysfs_usb);
    os::make_dirs(s.sysfs_usb + "/" + usb + ":1.0");
    os::place_link(s.sysfs_intf, usb + "/" + usb + ":1.0");
    os::make_dirs(s.sysfs_tty);
    os::write_file_atomic(s.sysfs_usb + "/idVendor", "f055\n");
    os::write_file_atomic(s.sysfs_usb + "/idProduct", "0001\n");
    os::write_file_atomic(s.sysfs_usb + "/manufacturer", "phonesim\n");
    os::write_file_atomic(s.sysfs_usb + "/product", s.cfg.friendly_name + "\n");
    os::write_file_atomic(s.sysfs_usb + "/" + usb + ":1.0/interface", s.cfg.friendly_name + "\n");
    // The target is relative to the tty's own directory: three steps up from class/tty/pts!3 lead
    // to the root.
    os::place_link(s.sysfs_tty + "/device", "../../../bus/usb/devices/" + usb + "/" + usb + ":1.0");
}

void PhoneDriver::remove_sysfs() {
    if (!s.sysfs_intf.empty()) os::remove_path(s.sysfs_intf);  // the link only
    if (!s.sysfs_tty.empty()) os::remove_tree(s.sysfs_tty);
    if (!s.sysfs_usb.empty()) os::remove_tree(s.sysfs_usb);
    s.sysfs_tty.clear();
    s.sysfs_intf.clear();
    s.sysfs_usb.clear();
}

}  // namespace phonesim
