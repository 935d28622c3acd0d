// FlashCfi.ini reader: corrections of the loader's flash description (FlashCfiInfo, 256 bytes: four
// device entries of sixteen little-endian u32 fields) from the optional file beside the library.
#pragma once

#include <cstdint>

// Reads the file's sections into `cfi_info` in place; true when every section read was valid and no
// device whose present word is 0 lacked one.
bool cfi_read_ini(const char* file_name, uint8_t* cfi_info);
