// The user's data folder, and files written there so that they survive a crash of the station.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// $ZELK_DATA_DIR when set, else $XDG_DATA_HOME/zelk, else ~/.local/share/zelk; created (mode 0700)
// when missing. "" when no folder can be made.
std::string os_data_dir();

// Writes `size` bytes to `path` through a temporary file that is flushed to the disk and then
// renamed, so that the file is either whole or not there. False when it could not be written.
bool os_write_file_durably(const std::string& path, const uint8_t* data, size_t size);

// Removes the file; false when it was not there or could not be removed.
bool os_remove_file(const std::string& path);

// The local time as "YYYYMMDD-HHMMSS-mmm".
std::string os_local_time_stamp();
