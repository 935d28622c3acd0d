// Test fixture writer: program files and boot files with a 2468-byte little-endian header, built
// byte by byte from the file format (not with the engine's own reader), with chosen fields and
// payloads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace prgfile {

constexpr std::size_t HEADER_SIZE = 2468;

// File offsets of the header's fields.
namespace off {
constexpr std::size_t PrgFormat = 0, PsiOffset = 4, PsiLength = 8, EblOffset = 12, EblLength = 16;
constexpr std::size_t DataOffset = 28, DataLength = 32, FlashStart = 36, Checksum = 40;
constexpr std::size_t ChecksumNoSecLoader = 44;
constexpr std::size_t TargetConfig = 48, ChipsetId = 48, FlashLength = 52, BootBaudRate = 56;
constexpr std::size_t SecureLoader = 64, NandFlash = 68;
constexpr std::size_t MemoryMap = 240, LoadAddress = 240, MainImageAddress = 244, FlashSize = 248;
constexpr std::size_t EepStart = 252, EepLength = 256, SwEepVersionAddr = 260, EepVersionAddr = 264;
constexpr std::size_t StartupModeAddr = 268, NormalModeWord = 272, TestModeWord = 276;
constexpr std::size_t DynEepStart = 280, DynEepLength = 284, SwVersionAddr = 288;
constexpr std::size_t DffsDataOffset = 300, DffsLength = 304, DffsStart = 312, CustStart = 344;
constexpr std::size_t CfgNamePattern = 384, BootDigestPresent = 416;
constexpr std::size_t SecPack = 420, SecPackOptions = 932, SwVersionData = 936;
constexpr std::size_t DigestDataAddr = 2308, DigestDataLength = 2312, BootDigest = 2316;
constexpr std::size_t RegionTableMark = 2336, LoadRegions = 2340;  // 8 entries of 16 bytes
}  // namespace off

constexpr std::size_t TARGET_CONFIG_SIZE = 172, MEMORY_MAP_SIZE = 176, SEC_PACK_SIZE = 2048;
constexpr std::uint32_t REGION_TABLE_MARK = 0x01FEDABE;
constexpr std::uint32_t FORMAT_BOOT = 0x80000003;  // what a boot file and a built-in header carry

// XOR of the bytes taken as little-endian 16-bit words (an odd last byte does not count): the
// image checksum the header carries.
std::uint16_t xor16(const std::vector<std::uint8_t>& data);

// The header's bytes, written field by field.
class Header {
 public:
  Header();  // all zero, format word FORMAT_BOOT, DataOffset 2468

  Header& set32(std::size_t offset, std::uint32_t value);
  std::uint32_t get32(std::size_t offset) const;
  Header& set_bytes(std::size_t offset, const void* data, std::size_t size);
  // A text in a field of `field_size` bytes, cut to fit, the rest zero.
  Header& set_text(std::size_t offset, const std::string& text, std::size_t field_size);
  // Load region i (0..7): Start, AreaLength, UsedLength, RegionFlags. Also sets RegionTableMark.
  Header& region(int i, std::uint32_t start, std::uint32_t area_length, std::uint32_t used_length,
                 std::uint32_t flags = 0);
  // BootDigest as the five words H0..H4.
  Header& digest(const std::array<std::uint32_t, 5>& words);
  // Copies one area (TargetConfig, MemoryMap, ...) from another header.
  Header& copy_area(const Header& from, std::size_t offset, std::size_t size);

  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint8_t* data() { return bytes_.data(); }
  const std::array<std::uint8_t, HEADER_SIZE>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, HEADER_SIZE> bytes_{};
};

// A file: the header, then the image data at DataOffset, then any extra payloads.
class File {
 public:
  Header header;

  // The image data, placed at the header's DataOffset; sets DataLength and, unless told otherwise,
  // Checksum to xor16(data).
  File& image(std::vector<std::uint8_t> data, bool set_checksum = true);
  // Loaders of a boot file, placed after the image data: sets PsiOffset/PsiLength or
  // EblOffset/EblLength.
  File& psi(std::vector<std::uint8_t> loader);
  File& ebl(std::vector<std::uint8_t> loader);
  // Bytes written at an exact file offset (the file grows as needed, gaps are zero).
  File& place(std::size_t file_offset, const std::vector<std::uint8_t>& bytes);
  // Cuts the written file after `size` bytes (for short and broken files).
  File& truncate(std::size_t size);

  std::vector<std::uint8_t> bytes() const;
  // Writes the file; returns `path`. Throws std::runtime_error when it cannot.
  std::string write(const std::string& path) const;

 private:
  std::vector<std::uint8_t> image_;
  std::vector<std::uint8_t> psi_, ebl_;
  std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> placed_;
  std::size_t truncate_ = static_cast<std::size_t>(-1);
};

// A boot file for `chipset` with the given loaders (empty = the built-in one, length 0), with a
// boot baud rate of 115200 and the format word FORMAT_BOOT.
File boot_file(std::uint32_t chipset, std::vector<std::uint8_t> psi = {}, std::vector<std::uint8_t> ebl = {});

// A program file with format word `format` (1000 | 0x80000000 by default) and `data` as its
// image at LoadAddress `load_address`.
File program_file(std::vector<std::uint8_t> data, std::uint32_t load_address = 0,
                  std::uint32_t format = 0x80000000u | 1000u);

// A program file of `data` whose memory map, and with it its load address, is the boot header's.
File program_file_for(const Header& boot, std::vector<std::uint8_t> data, std::uint32_t format = 0x80000000u | 1000u);

// The simulated phone's default flash: one 4 MiB device at 0xA0000000.
constexpr std::uint32_t PHONE_FLASH_START = 0xA0000000u, PHONE_FLASH_SIZE = 0x400000;

// A built-in style boot header for `chipset` at `boot_baud` over the phone's default flash.
Header phone_boot_header(std::uint32_t chipset = 5, std::uint32_t boot_baud = 115200);
// The same, with a memory map that loads the program at the start of the flash (its main image and
// the software's EEPROM version there too) and puts the EEPROM at `eep_start`, `eep_length` long.
Header phone_program_header(std::uint32_t eep_start, std::uint32_t eep_length, std::uint32_t chipset = 5);

}  // namespace prgfile
