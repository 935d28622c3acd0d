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

// A 32-bit integer mix, so that neighbouring words and neighbouring seeds give unrelated bits.
uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// The XOR-16 checksum that the first `words` words of a pattern leave: for one word or more a value
// whose two bytes differ, so that it is never 0 and never reads the same in the other byte order.
uint16_t RunningSum(size_t words, uint32_t seed) {
  if (words == 0) return 0;
  uint16_t v = static_cast<uint16_t>(Mix(static_cast<uint32_t>(words) ^ Mix(seed)));
  if ((v >> 8) == (v & 0xFF)) v ^= 0x0100;
  return v;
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

std::vector<uint8_t> Pattern(size_t length, uint32_t seed) {
  // Word k takes the running checksum from its value after k words to its value after k + 1: the
  // image's checksum then tells a right sum from one that is always 0 or has its bytes swapped.
  std::vector<uint8_t> out(length);
  for (size_t k = 0; 2 * k + 1 < length; ++k) {
    const uint16_t w = RunningSum(k, seed) ^ RunningSum(k + 1, seed);
    out[2 * k] = static_cast<uint8_t>(w);
    out[2 * k + 1] = static_cast<uint8_t>(w >> 8);
  }
  if (length % 2) out[length - 1] = static_cast<uint8_t>(Mix(static_cast<uint32_t>(length) ^ seed));
  return out;
}

}  // namespace prgfixture
