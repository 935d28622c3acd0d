// FlashCfi.ini reader: corrections of the loader's flash description (FlashCfiInfo, 256 bytes: four
// device entries of sixteen little-endian u32 fields) from the optional file beside the library.
#pragma once

#include <cstdint>

#include "fileio.h"

inline constexpr uint32_t CFI_INFO_SIZE = 256;
inline constexpr uint32_t CFI_DEVICE_COUNT = 4;
inline constexpr uint32_t CFI_DEVICE_SIZE = 64;
inline constexpr uint32_t CFI_LINE_SIZE = 101;  // 100 characters and the terminating zero
inline constexpr int CFI_KEY_COUNT = 13;

// Reads the file's sections into `cfi_info` in place; true when every section read was valid and no
// device whose present word is 0 lacked one. A file that does not open changes nothing.
bool cfi_read_ini(const char* file_name, uint8_t* cfi_info);

// Searches the file from where it stands for `header`, byte by byte and across lines; true when
// found, the file then standing right behind it.
bool cfi_find_section(FileHandle file, const char* header);

// Reads the next line into `line`: bytes up to and with a line feed, at most 100 of them, carriage
// returns dropped, zero-terminated; a failed read ends it.
void cfi_read_line(FileHandle file, char line[CFI_LINE_SIZE]);

// The key the line starts with (0..12, bit 1 << index), or -1.
int cfi_key_index(const char* line);

// A value: "0x" and up to eight hexadecimal digits, else decimal digits (modulo 2^32).
uint32_t cfi_parse_value(const char* text);

// Byte offset inside a device entry of the field that key `index` sets.
uint32_t cfi_key_field_offset(int index);
