// The six built-in boot header images. The format word, the image length in DataOffset, the boot
// rate, the chipset and the texts are the headers' own. Everything else here (the flash place and
// size, the memory map, the load regions, the checksums) is placeholder data that agrees with the
// simulated phone's chipsets 1, 5 and 8 (flash at 0xA0000000, 4 MiB, EEPROM in its last 64 KiB):
// DATA TO REPLACE with the values of the real phones before the images are used on a line.
#include "BootHeaders.h"

#include <cstring>
#include <string>

#include "ZelkEngine.h"

namespace {

constexpr uint32_t FormatWord = 0x80000003u;
constexpr uint32_t BootRate = 115200;
constexpr uint32_t RegionTableMark = 0x01FEDABEu;

// Placeholder flash and memory map (see the file's head).
constexpr uint32_t PlaceholderFlashStart = 0xA0000000u;
constexpr uint32_t PlaceholderFlashLength = 0x00400000u;
constexpr uint32_t PlaceholderEepStart = 0xA03F0000u;
constexpr uint32_t PlaceholderEepLength = 0x00010000u;

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

void PutText(std::vector<uint8_t>& b, size_t at, const std::string& text, size_t field) {
  std::memcpy(&b[at], text.data(), std::min(text.size(), field));
}

struct Row {
  size_t Length;
  uint32_t Chipset;
  const char* Project;
  const char* Variant;
  const char* DeltaPattern;
  bool Secure;
};

constexpr Row Rows[BuiltInBootHeaderCount] = {
    {2500, 1, "RQ72", "1x256M", "xxxx_delta%03d.%03d.dep", false},
    {2468, 5, "Rovuro", "ZKU9", "xxxx_delta%05d.%03d.dep", true},
    {2468, 5, "Rovuro", "ZKU9", "xxxx_delta%05d.%03d.dep", true},
    {2500, 8, "pellarvoice32", "PrgVersion", "xxxx_delta%05d.%03d.dep", false},
    {2500, 8, "PellarVoice16_QLM5", "8kDyn_EraseIMEI_1.0", "xxxx_delta%05d.%03d.dep", false},
    {2500, 8, "PellarVoice64_QLM5", "8kDyn_EraseIMEI_1.0", "xxxx_delta%05d.%03d.dep", false},
};

std::vector<uint8_t> Make(const Row& r) {
  std::vector<uint8_t> b(r.Length, 0);
  Put32(b, 0, FormatWord);
  Put32(b, 28, static_cast<uint32_t>(r.Length));  // DataOffset: the image's own length
  Put32(b, 32, 0);                                // DataLength: no image data follows
  Put32(b, 36, PlaceholderFlashStart);
  Put32(b, 40, 0);                                // Checksum of no data
  Put32(b, 44, 0);                                // ChecksumNoSecLoader
  Put32(b, 48, r.Chipset);
  Put32(b, 52, PlaceholderFlashLength);
  Put32(b, 56, BootRate);
  if (r.Secure) Put32(b, 64, 1);                  // SecureLoader
  PutText(b, 136, r.Project, 20);
  PutText(b, 156, r.DeltaPattern, 32);
  PutText(b, 188, "xxxx_eep%03d.cfg", 32);
  PutText(b, 220, r.Variant, 20);
  // Memory map (placeholder).
  Put32(b, 240, PlaceholderFlashStart);           // LoadAddress
  Put32(b, 244, PlaceholderFlashStart);           // MainImageAddress
  Put32(b, 248, PlaceholderFlashLength);          // FlashSize
  Put32(b, 252, PlaceholderEepStart);
  Put32(b, 256, PlaceholderEepLength);
  PutText(b, 352, r.DeltaPattern, 32);
  PutText(b, 384, "xxxx_eep%03d.cfg", 32);
  if (r.Chipset == 1) {
    PutText(b, 936, " Brambleth 07.40.00 \n        ", 30);
    PutText(b, 966, "  <no info> \n        ", 30);
  }
  if (r.Secure) {
    Put32(b, 2336, RegionTableMark);
    // One load region over the flash below the EEPROM (placeholder).
    Put32(b, 2340, PlaceholderFlashStart);
    Put32(b, 2344, PlaceholderEepStart - PlaceholderFlashStart);
    Put32(b, 2348, 0x100);
    Put32(b, 2352, 0);
  }
  return b;
}

}  // namespace

static_assert(PRG_HEADER_SIZE == 2468, "the header the images start with");

const std::vector<std::vector<uint8_t>>& BuiltInBootHeaders() {
  static const std::vector<std::vector<uint8_t>> images = [] {
    std::vector<std::vector<uint8_t>> v;
    for (const Row& r : Rows) v.push_back(Make(r));
    return v;
  }();
  return images;
}
