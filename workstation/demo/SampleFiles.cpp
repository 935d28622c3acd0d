// Program files for the workstation's tests.
#include "SampleFiles.h"

#include <fstream>

namespace prgfixture {

namespace {

// Stores the lowest byte first: 0x80000003 becomes 03 00 00 80. The vector must already reach to
// at + 4, as nothing is grown or checked here.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Combines little-endian 16-bit words: 01 02 03 04 gives 0x0201 ^ 0x0403 = 0x0602. A last odd byte
// is left out, and empty data gives 0.
uint16_t Xor16(const std::vector<uint8_t>& data) {
  uint16_t x = 0;
  for (size_t i = 0; i + 1 < data.size(); i += 2) x ^= static_cast<uint16_t>(data[i] | data[i + 1] << 8);
  return x;
}

}  // namespace

std::string WriteBootableFls(const std::string& path, uint32_t chipset, const std::vector<uint8_t>& image) {
  // Zero-filled, so fields not set below read as 0. The size must equal DataOffset, because the
  // image is appended right behind.
  std::vector<uint8_t> b(2468, 0);
  Put32(b, 0, FormatBoot);                        // PrgFormat
  Put32(b, 28, 2468);                             // DataOffset
  Put32(b, 32, static_cast<uint32_t>(image.size()));  // DataLength
  Put32(b, 36, FlashBase);                        // FlashStart
  Put32(b, 40, Xor16(image));                     // Checksum
  Put32(b, 48, chipset);                          // ChipsetId
  Put32(b, 52, FlashSize);                        // FlashLength
  Put32(b, 56, 115200);                           // BootBaudRate
  Put32(b, 240, FlashBase);                       // LoadAddress
  Put32(b, 244, FlashBase);                       // MainImageAddress
  Put32(b, 248, FlashSize);                       // FlashSize
  Put32(b, 252, FlashBase + 0x380000);            // EepStart
  Put32(b, 256, 0x1000);                          // EepLength
  Put32(b, 260, FlashBase);                       // SwEepVersionAddr
  Put32(b, 268, FlashBase + 0x380000);            // StartupModeAddr
  Put32(b, 272, 0x1234);                          // NormalModeWord
  Put32(b, 288, FlashBase + 0x3E0000);            // SwVersionAddr
  b.insert(b.end(), image.begin(), image.end());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return path;
}

// The same length and seed give the same bytes. Without i >> 8 the pattern would repeat every 256
// bytes; with seed 1, index 0 gives 13 and index 256 gives 12.
std::vector<uint8_t> Pattern(size_t length, uint32_t seed) {
  std::vector<uint8_t> out(length);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>((i * 7 + seed * 13) ^ (i >> 8));
  return out;
}

}  // namespace prgfixture
