// A program file's header, decoded from any bytes, read as a file through the host's file table,
// and every read the exports make of it.
#include <cstring>
#include <mutex>
#include <string>

#include "core.h"
#include "memfiles.h"
#include "prgheader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::load_engine_with_memory_files();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PrgHeader header;
  prg_decode(data, size, &header);
  for (PrgUse use : {PRG_USE_JOB, PRG_USE_BOOT_FILE, PRG_USE_BUILT_IN}) (void)prg_format_ok(header.PrgFormat, use);
  char pattern[33];
  prg_cfg_name_pattern(&header, pattern);
  if (std::strlen(pattern) > 32) __builtin_trap();
  static uint8_t version[65535];
  const uint16_t want = size >= 2 ? uint16_t(data[0] | data[1] << 8) : 0;
  prg_copy_sw_version_data(&header, version, want);
  (void)prg_split_id(&header);
  (void)prg_has_region_table(&header);
  (void)prg_file_position(&header, size >= 6 ? uint32_t(data[2] | data[3] << 8 | data[4] << 16) : 0);

  uint8_t encoded[PRG_HEADER_SIZE];
  prg_encode(&header, encoded);
  PrgHeader again;
  prg_decode(encoded, sizeof encoded, &again);
  if (!prg_memory_maps_equal(&header, &again) || std::memcmp(&header, &again, sizeof header) != 0) __builtin_trap();

  // The same bytes as a file: a short one is a file error, and the header is left alone.
  fuzzsupport::set_files({{"image.fls", std::string(reinterpret_cast<const char*>(data), size)}});
  PrgHeader read;
  std::memset(&read, 0xA5, sizeof read);
  const PrgReadResult result = prg_read_file("image.fls", &read);
  if ((result == PRG_READ_OK) != (size >= PRG_HEADER_SIZE)) __builtin_trap();
  if (result == PRG_READ_OK && std::memcmp(&read, &header, sizeof read) != 0) __builtin_trap();
  char status[400];
  std::lock_guard<FairRecursiveMutex> lock(Engine->LoopMutex);
  (void)prg_load_header("image.fls", PRG_USE_JOB, &read, status);
  (void)prg_file_checksum("image.fls");
  return 0;
}
