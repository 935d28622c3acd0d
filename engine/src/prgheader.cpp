// Program file header: decoding the 2468-byte little-endian PrgHeader of a file or a header image,
// its format rules and checks, and the reads the exports make of it.
#include "prgheader.h"

#include "fileio.h"
#include "messages.h"

#include <cstring>
#include <type_traits>

// The byte areas of PrgHeader hold the file's bytes and overlay its words; both views agree only
// on a little-endian host.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "PrgHeader byte areas assume a little-endian host");

namespace {

// This is the offset for_each_field uses for Checksum; prg_file_checksum reads the word on its
// own, so the two must stay equal.
constexpr std::uint32_t CHECKSUM_OFFSET = 40;

// Each byte is widened to 32 bits before its shift, so a top byte of 0x80 or more never lands in
// the sign bit of an int. The bytes 03 00 00 80 give 0x80000003, from an address of any alignment.
std::uint32_t get_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put_le32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Calls f(file offset, field) for every field of the header, words and byte areas, in file order;
// together they cover the 2468 bytes once. The byte areas that overlay words (TargetConfig,
// MemoryMap, SecPack, SwVersionData) are not visited themselves.
template <typename H, typename F>
void for_each_field(H& h, F&& f) {
  // The offsets are written out by hand, and a byte area moves the next one by its size: Unused20
  // fills bytes 20 to 27, so DataOffset follows at 28. A wrong offset compiles and shifts that
  // field in both decoding and encoding.
  f(0, h.PrgFormat);
  f(4, h.PsiOffset);
  f(8, h.PsiLength);
  f(12, h.EblOffset);
  f(16, h.EblLength);
  f(20, h.Unused20);
  f(28, h.DataOffset);
  f(32, h.DataLength);
  f(36, h.FlashStart);
  f(40, h.Checksum);
  f(44, h.ChecksumNoSecLoader);
  f(48, h.ChipsetId);
  f(52, h.FlashLength);
  f(56, h.BootBaudRate);
  f(60, h.Unused60);
  f(64, h.SecureLoader);
  f(68, h.NandFlash);
  f(72, h.TargetConfigRest);
  f(220, h.Unused220);
  f(240, h.LoadAddress);
  f(244, h.MainImageAddress);
  f(248, h.FlashSize);
  f(252, h.EepStart);
  f(256, h.EepLength);
  f(260, h.SwEepVersionAddr);
  f(264, h.EepVersionAddr);
  f(268, h.StartupModeAddr);
  f(272, h.NormalModeWord);
  f(276, h.TestModeWord);
  f(280, h.DynEepStart);
  f(284, h.DynEepLength);
  f(288, h.SwVersionAddr);
  f(292, h.Unused292);
  f(300, h.DffsDataOffset);
  f(304, h.DffsLength);
  f(308, h.Unused308);
  f(312, h.DffsStart);
  f(316, h.Unused316);
  f(344, h.CustStart);
  f(348, h.Unused348);
  f(384, h.CfgNamePattern);
  f(416, h.BootDigestPresent);
  f(420, h.SecPackStart);
  f(932, h.SecPackOptions);
  f(936, h.SwVersionStart);
  f(2308, h.DigestDataAddr);
  f(2312, h.DigestDataLength);
  for (std::size_t i = 0; i < 5; ++i) f(2316 + 4 * i, h.BootDigest[i]);
  f(2336, h.RegionTableMark);
  // A region is four words, 16 bytes: region 1 has its Start at 2340 + 16 = 2356.
  for (std::size_t i = 0; i < PRG_LOAD_REGION_COUNT; ++i) {
    auto& r = h.LoadRegions[i];
    f(2340 + 16 * i, r.Start);
    f(2344 + 16 * i, r.AreaLength);
    f(2348 + 16 * i, r.UsedLength);
    f(2352 + 16 * i, r.RegionFlags);
  }
}

}  // namespace

// With the mask 0x80000003, the format 0x00000001 passes for a job but not for a boot file, and
// 0x80000007 passes for a boot file but not as built in, where extra bits are refused.
bool prg_format_ok(std::uint32_t prg_format, PrgUse use) {
  switch (use) {
    case PRG_USE_JOB: return (prg_format & PRG_FORMAT_MASK) != 0;
    case PRG_USE_BOOT_FILE: return (prg_format & PRG_FORMAT_MASK) == PRG_FORMAT_MASK;
    case PRG_USE_BUILT_IN: return prg_format == PRG_FORMAT_BUILT_IN_BOOT;
  }
  // Reached only by a value outside the enum, which is refused.
  return false;
}

// The input is copied before the header is written, so the two may overlap. A null `bytes` gives
// an all-zero header whatever the length says.
void prg_decode(const std::uint8_t* bytes, std::size_t length, PrgHeader* header) {
  std::uint8_t file[PRG_HEADER_SIZE] = {};
  if (bytes) std::memcpy(file, bytes, length < PRG_HEADER_SIZE ? length : PRG_HEADER_SIZE);
  // Starts uninitialised and relies on for_each_field reaching each byte; a field left out there
  // would hand garbage to the caller.
  PrgHeader h;
  for_each_field(h, [&](std::size_t offset, auto& field) {
    if constexpr (std::is_same_v<std::remove_reference_t<decltype(field)>, std::uint32_t>) {
      field = get_le32(file + offset);
    } else {
      // `field` is a reference to the array itself, so sizeof gives the whole area and not the
      // size of a pointer.
      std::memcpy(field, file + offset, sizeof field);
    }
  });
  *header = h;
}

// Writes the full header size without a check, so `bytes` must have room for 2468 bytes.
void prg_encode(const PrgHeader* header, std::uint8_t* bytes) {
  for_each_field(*header, [&](std::size_t offset, const auto& field) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, std::uint32_t>) {
      put_le32(bytes + offset, field);
    } else {
      std::memcpy(bytes + offset, field, sizeof field);
    }
  });
}

PrgReadResult prg_read_file(const char* path, PrgHeader* header) {
  void* file = file_open(path, FILE_MODE_READ);
  if (!file) return file_open_missing() ? PRG_READ_NOT_FOUND : PRG_READ_FILE_ERROR;
  std::uint8_t bytes[PRG_HEADER_SIZE];
  bool read_ok = file_read(file, bytes, sizeof bytes) == FILE_OK;
  // The close runs even after a failed read, so the handle is not leaked; a failed close alone
  // also refuses the file.
  bool close_ok = file_close(file) == FILE_OK;
  if (!read_ok || !close_ok) return PRG_READ_FILE_ERROR;
  prg_decode(bytes, sizeof bytes, header);
  return PRG_READ_OK;
}

bool prg_load_header(const char* path, PrgUse use, PrgHeader* header, char* status) {
  // Decoded into a local first, because the format rule can still refuse the header after a good
  // read.
  PrgHeader h;
  switch (prg_read_file(path, &h)) {
    case PRG_READ_NOT_FOUND:
      msg_copy_text(status, msg_format(MSG_KIND_ERROR, 61, path ? path : ""));
      return false;
    case PRG_READ_FILE_ERROR:
      msg_copy_text(status, msg_format(MSG_KIND_ERROR, 62, file_failure_text(path)));
      return false;
    case PRG_READ_OK:
      break;
  }
  if (!prg_format_ok(h.PrgFormat, use)) {
    msg_copy_text(status, msg_format(MSG_KIND_ERROR, 57));
    return false;
  }
  *header = h;
  return true;
}

std::uint32_t prg_file_checksum(const char* path) {
  void* file = file_open(path, FILE_MODE_READ);
  if (!file) return 0;
  // Only the bytes up to the end of the word are needed; a file shorter than that has none.
  std::uint8_t bytes[CHECKSUM_OFFSET + 4];
  bool read_ok = file_read(file, bytes, sizeof bytes) == FILE_OK;
  // The result of the close is ignored here, unlike in prg_read_file: the word is already in
  // memory.
  file_close(file);
  return read_ok ? get_le32(bytes + CHECKSUM_OFFSET) : 0;
}

// A size of 2000 copies 1532 bytes and zeroes the last 468; a size of 100 copies 100 and zeroes
// none.
void prg_copy_sw_version_data(const PrgHeader* header, std::uint8_t* dest, std::size_t size) {
  if (!dest) return;
  std::size_t n = size < PRG_SW_VERSION_DATA_SIZE ? size : PRG_SW_VERSION_DATA_SIZE;
  std::memcpy(dest, header->SwVersionData, n);
  std::memset(dest + n, 0, size - n);
}

std::uint32_t prg_split_id(const PrgHeader* header) { return get_le32(header->SwVersionData); }

// With LoadAddress 0x1000 and DataOffset 0x200, address 0x1500 lies at 0x700. The arithmetic is
// unsigned and unchecked: an address far enough below LoadAddress wraps to a huge position, so
// callers check the range.
std::uint32_t prg_file_position(const PrgHeader* header, std::uint32_t address) {
  return address - header->LoadAddress + header->DataOffset;
}

// Unused areas and the bytes after the name's terminator count too, so maps that differ only there
// are unequal.
bool prg_memory_maps_equal(const PrgHeader* a, const PrgHeader* b) {
  return std::memcmp(a->MemoryMap, b->MemoryMap, sizeof a->MemoryMap) == 0;
}

bool prg_has_region_table(const PrgHeader* header) { return header->RegionTableMark == PRG_REGION_TABLE_MARK; }

void prg_cfg_name_pattern(const PrgHeader* header, char* out) {
  // The name may fill all 32 bytes without a terminator; n is then 32 and the zero goes to
  // out[32].
  std::size_t n = ::strnlen(header->CfgNamePattern, sizeof header->CfgNamePattern);
  std::memcpy(out, header->CfgNamePattern, n);
  out[n] = '\0';
}
