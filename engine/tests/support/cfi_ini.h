// Test fixture writer for FlashCfi.ini: sections written from the file's format (a header of the
// device's eight upper-case hex digits in brackets, then "Key=value" lines), and the 256-byte flash
// description the loader sends (four devices of sixteen little-endian u32 fields).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace cfiini {

// The section header of a device: manufacturer id OR the low 16 bits of the device id above it.
inline std::string header(uint32_t manufacturer, uint32_t device) {
  char text[16];
  std::snprintf(text, sizeof text, "[%08X]", unsigned(manufacturer | (device & 0xFFFFu) << 16));
  return text;
}

// A section: its header line, then one "key=value" line per pair, each ending in CR LF.
inline std::string section(uint32_t manufacturer, uint32_t device,
                           const std::vector<std::pair<std::string, std::string>>& keys) {
  std::string s = header(manufacturer, device) + "\r\n";
  for (const auto& [key, value] : keys) s += key + "=" + value + "\r\n";
  return s;
}

// Field offsets inside a device entry.
namespace field {
constexpr uint32_t present = 0, manufacturer = 4, device = 8, algorithm = 12, pre_erase = 16,
                   max_buffer_write = 20, regions = 24, size = 28, section0_sectors = 32;
}

// A flash description in the loader's layout.
struct Description {
  std::array<uint8_t, 256> bytes{};
  uint32_t get(int device, uint32_t offset) const {
    const uint8_t* p = bytes.data() + device * 64 + offset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  Description& set(int device, uint32_t offset, uint32_t value) {
    uint8_t* p = bytes.data() + device * 64 + offset;
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(value >> (8 * i));
    return *this;
  }
  // A present device with its ids and the other fields filled with recognisable values.
  Description& device(int d, uint32_t manufacturer, uint32_t device_id, uint32_t present = 1) {
    set(d, field::present, present).set(d, field::manufacturer, manufacturer).set(d, field::device, device_id);
    for (uint32_t off = 12; off < 64; off += 4) set(d, off, 0x1000u * uint32_t(d + 1) + off);
    return *this;
  }
};

}  // namespace cfiini
