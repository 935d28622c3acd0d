// Program file header: decoding the 2468-byte little-endian PrgHeader of a file or a header image,
// its format rules and checks, and the reads the exports make of it.
#pragma once

#include "ZelkEngine.h"

#include <cstddef>
#include <cstdint>

// What a header is used for; each use has its own format rule.
enum PrgUse {
  PRG_USE_JOB,       // download, update or upload: at least one of the bits 0x80000003
  PRG_USE_BOOT_FILE, // boot file: all three bits
  PRG_USE_BUILT_IN,  // built-in boot header image: exactly 0x80000003
};

bool prg_format_ok(std::uint32_t prg_format, PrgUse use);

// Decodes the first min(length, PRG_HEADER_SIZE) bytes field by field into `header`; whatever
// lies beyond them reads as 0.
void prg_decode(const std::uint8_t* bytes, std::size_t length, PrgHeader* header);

// Writes the header back as its 2468 file bytes.
void prg_encode(const PrgHeader* header, std::uint8_t* bytes);

// The result of reading a file's header.
enum PrgReadResult {
  PRG_READ_OK,
  PRG_READ_NOT_FOUND,  // the file does not exist: "File %s not found."
  PRG_READ_FILE_ERROR, // open, read (a file shorter than the header) or close failed: "File Error: %s"
};

// Reads the first 2468 bytes of `path` through the file access layer (open "rb", read, close) and
// decodes them into `header`; `header` is changed only on success.
PrgReadResult prg_read_file(const char* path, PrgHeader* header);

// Reads the header of `path` for `use`: on success fills `header` and returns true; otherwise
// leaves `header` alone, writes the refusal ("File %s not found.", "File Error: %s" or "The file
// header version is wrong.") into `status` (a 400-byte buffer, or null) and returns false.
// Formats through the message buffer: the caller holds the engine lock.
bool prg_load_header(const char* path, PrgUse use, PrgHeader* header, char* status);

// The whole 32-bit Checksum word (byte 40) of the file's header; 0 when the file cannot be opened
// or is shorter than the end of that word. The format word is not looked at.
std::uint32_t prg_file_checksum(const char* path);

// Copies `size` bytes of the header's SwVersionData into `dest`: what the header holds (at most
// 1532 bytes), then zeros for the rest.
void prg_copy_sw_version_data(const PrgHeader* header, std::uint8_t* dest, std::size_t size);

// The first word of SwVersionData: the file's split ID.
std::uint32_t prg_split_id(const PrgHeader* header);

// The file position of image address `address`: address - LoadAddress + DataOffset (32-bit).
std::uint32_t prg_file_position(const PrgHeader* header, std::uint32_t address);

// True when both MemoryMaps (bytes 240..415, CfgNamePattern included) are equal byte for byte.
bool prg_memory_maps_equal(const PrgHeader* a, const PrgHeader* b);

// True when LoadRegions holds a valid region table (RegionTableMark is 0x01FEDABE).
bool prg_has_region_table(const PrgHeader* header);

// The CfgNamePattern text, read no further than its 32 bytes, into `out` (at least 33 bytes).
void prg_cfg_name_pattern(const PrgHeader* header, char* out);
