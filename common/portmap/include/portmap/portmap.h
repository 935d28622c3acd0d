// Port names of the station ("\\.\COM5", "\\.\USB3", "COM5") and the device nodes behind them, the
// list of the ports that exist, and the modem-line files of ports whose device has no modem lines.
//
// Names. A name is parsed strictly: "\\.\COM<n>", "\\.\USB<n>" or "COM<n>", the kind in any letter
// case, n a decimal 1..255 without sign or leading zero and nothing after it. Anything else is no port:
// a name is never used as a path. Whether a port is a USB port is decided from its name alone; the
// device path behind it (/dev/ttyUSB0, /dev/ttyACM0) says nothing about that.
//
// Port folders. A name resolves through folders of links named COM5, USB3, ... (upper case), each a
// symbolic link to the device node (or the node itself):
//   - when the environment variable ZELK_PORT_DIR is set and not empty, that folder alone: a name
//     without a link there is no port, and no other folder and no fallback is consulted (tests use it,
//     so they never reach a real device);
//   - otherwise $XDG_CONFIG_HOME/zelk/ports (~/.config/zelk/ports when XDG_CONFIG_HOME is unset, empty
//     or relative), then /etc/zelk/ports, where a udev rule can put links;
//   - then the fallbacks: COM 1..100 -> /dev/ttyS<n-1>, COM 101..200 -> /dev/ttyUSB<n-101>,
//     USB n -> /dev/ttyACM<n-1>. A device node has one name only: a fallback does not apply to a node
//     that a folder entry already names (so a ttyACM node linked as COM7 is not also USB1).
// The first folder holding an entry of the name decides it, also when the entry's target is missing.
//
// Modem-line files. A pseudo-terminal has no modem lines; for a port found in a port folder whose
// device has none, the lines live in two one-line text files beside the port's link:
//   COM5.lines  the inputs, written by the far end (the simulated phone):  "CTS=0 DSR=1 RING=0 RLSD=0"
//   COM5.ctl    the outputs, written by the engine:                        "DTR=1 RTS=0"
// Each writer replaces its file whole (a temporary file in the same folder, then rename), so a reader
// never sees half a line; each reader reads the file fresh on every call. A missing file, or a key
// missing from it, reads as off. USB ports use the same names (USB3.lines, USB3.ctl).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portmap {

enum class PortKind { Com, Usb };

struct PortName {
    PortKind kind = PortKind::Com;
    unsigned number = 0;  // 1..255

    bool operator==(const PortName&) const = default;
};

// The strict parse described above; nullopt for anything that is no port name.
std::optional<PortName> parse_port_name(std::string_view text);

// "COM5" / "USB3": the name of the port's link in a port folder.
std::string entry_name(const PortName& port);

// "\\.\COM5" / "\\.\USB3": the name the engine's interface takes.
std::string device_name(const PortName& port);

// Where names are looked up; from_environment() reads ZELK_PORT_DIR, XDG_CONFIG_HOME and HOME.
struct SearchPath {
    std::string hermetic_folder;        // ZELK_PORT_DIR; when not empty, the only place looked at
    std::vector<std::string> folders;   // the user's and the system's port folders, in order
    std::string dev_root = "/dev";      // where the fallback nodes live

    static SearchPath from_environment();
};

struct ResolvedPort {
    PortName port;
    std::string device_path;  // what to open: the folder's link, or the fallback node
    std::string folder;       // the port folder holding the link; empty for a fallback node
};

// Resolves a name (or a parsed port) to its device path; nullopt when it is no port or has no entry
// and no fallback. Only paths are computed: nothing is opened.
std::optional<ResolvedPort> resolve_port(std::string_view name);
std::optional<ResolvedPort> resolve_port(const PortName& port, const SearchPath& search);

// The ports that exist: every name whose device path leads to an existing character device, sorted
// COM before USB, then by number. Only stat() is used: opening a real port would raise DTR and RTS.
std::vector<PortName> list_ports();
std::vector<PortName> list_ports(const SearchPath& search);

// ---- small text files ----

// The text of a small file (its first 4 KiB or so), read fresh without blocking; nullopt for anything
// but a regular file, so that a FIFO or a device put in its place never blocks the reader, and for a
// file that cannot be opened or read. Serves the line files below and the device tree's attributes.
std::optional<std::string> read_small_file(const std::string& path);

// ---- modem-line files ----

struct InputLines {
    bool cts = false;
    bool dsr = false;
    bool ring = false;
    bool rlsd = false;

    bool operator==(const InputLines&) const = default;
};

struct OutputLines {
    bool dtr = false;
    bool rts = false;

    bool operator==(const OutputLines&) const = default;
};

// "<folder>/COM5.lines" and "<folder>/COM5.ctl".
std::string input_lines_path(const ResolvedPort& port);
std::string output_lines_path(const ResolvedPort& port);

// Read fresh from the file; nullopt when the file does not exist or cannot be read.
std::optional<InputLines> read_input_lines(const std::string& path);
std::optional<OutputLines> read_output_lines(const std::string& path);

// Replace the file whole (temporary file, then rename); false when that failed.
bool write_input_lines(const std::string& path, const InputLines& lines);
bool write_output_lines(const std::string& path, const OutputLines& lines);

}  // namespace portmap
