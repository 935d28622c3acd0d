// Test fixture: a pseudo-terminal pair whose near end is linked into a temporary port folder as
// COMn or USBn, so the engine opens it by its port name, while the test reads and writes the far end.
//
//   testsupport::PortFolder folder;            // a temporary folder, set as ZELK_PORT_DIR meanwhile
//   testsupport::PtyPort com(folder, "COM5");  // links <folder>/COM5 to the pty's near end
//   open com.device_name() ("\\.\COM5") in the engine, then com.far_write(...), com.far_read(...)
//
// The fixture keeps a descriptor of the near end open (it never reads it), so the far end does not see
// a hang-up while the engine has the port closed, and sets the near end raw, as a phone's port is.
#pragma once

#include "engine_env.h"

#include <portmap/portmap.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A temporary port folder that is ZELK_PORT_DIR for the fixture's lifetime (the old value returns after).
class PortFolder {
public:
    PortFolder();
    ~PortFolder();
    PortFolder(const PortFolder&) = delete;
    PortFolder& operator=(const PortFolder&) = delete;

    const std::string& path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    enginetest::TempDir dir_;
    std::optional<std::string> old_value_;
};

class PtyPort {
public:
    // entry: the link's name in the folder, "COM5" or "USB3".
    PtyPort(const PortFolder& folder, const std::string& entry);
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    std::string device_name() const { return "\\\\.\\" + entry_; }  // "\\.\COM5"
    const std::string& near_path() const { return near_path_; }      // /dev/pts/N
    int far_fd() const { return far_fd_; }

    // Writes all bytes to the far end (waits while the near end's input buffer is full, at most
    // timeout_ms); returns the number written.
    size_t far_write(const void* data, size_t size, int timeout_ms = 5000);
    size_t far_write(const std::vector<uint8_t>& data) { return far_write(data.data(), data.size()); }
    // Reads until size bytes came or timeout_ms passed without a byte; returns what came.
    std::vector<uint8_t> far_read(size_t size, int timeout_ms = 5000);
    // What the far end holds now, without waiting.
    std::vector<uint8_t> far_read_available() { return far_read(SIZE_MAX, 0); }

    // The rate the near end was set to (read on the far end with the termios2 call).
    uint32_t near_rate() const;
    // Whether the near end is raw: no echo, no output or input processing, no signals, 8 bits.
    bool near_is_raw() const;
    // Puts the near end back into the kernel's default cooked mode (echo, CR/LF mapping, ^C).
    void make_near_cooked();

    // The modem-line files: the inputs the engine reads, the outputs it wrote.
    void set_input_lines(const portmap::InputLines& lines);
    void remove_input_lines();
    std::optional<portmap::OutputLines> output_lines() const;
    std::string input_lines_path() const;
    std::string output_lines_path() const;

    // Closes the far end: the near end is hung up, as when a phone is unplugged.
    void hang_up();
    // Removes the link from the port folder (the pty stays).
    void unlink_entry();

private:
    std::string folder_;
    std::string entry_;
    std::string near_path_;
    int far_fd_ = -1;
    int near_keep_fd_ = -1;
};

// The termios2 rate of a terminal descriptor (0 when it cannot be read); in its own file because its
// header clashes with <termios.h>.
uint32_t terminal_rate(int fd);

}  // namespace testsupport
