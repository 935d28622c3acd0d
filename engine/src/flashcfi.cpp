// FlashCfi.ini reader: finds each known flash device's section by its id, stores the section's key
// values into the device's entry of the flash description and judges whether the section is whole.
#include "flashcfi.h"

#include <cstdio>
#include <cstring>

#include "textscan.h"

namespace {

struct Key {
  const char* name;
  uint32_t field;  // byte offset in the device entry
};

// Key k carries the bit 1 << k; the fields do not follow the key order.
constexpr Key kKeys[CFI_KEY_COUNT] = {
    {"Algorithm", 12},       {"Size", 28},          {"Regions", 24},         {"PreErase", 16},
    {"MaxBufferWrite", 20},  {"Section0Sectors", 32}, {"Section0Size", 36},  {"Section1Sectors", 40},
    {"Section1Size", 44},    {"Section2Sectors", 48}, {"Section2Size", 52},  {"Section3Sectors", 56},
    {"Section3Size", 60},
};

constexpr int kRegionsKey = 2;
constexpr uint32_t kPreEraseOnly = 0x0008;
// The keys a section must hold, by its Regions value 1..4.
constexpr uint32_t kValidSets[5] = {0, 0x007F, 0x01FF, 0x07FF, 0x1FFF};

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The value text after the line's first "=", or null when the line has none.
const char* value_of(const char* line) {
  const char* eq = std::strchr(line, '=');
  if (!eq) return nullptr;
  const char* v = eq + 1;
  while (*v == ' ' || *v == '\t' || *v == '\r' || *v == '\n') ++v;
  return v;
}

// Reads one device's section, the file standing behind its header. Gives the key bits and the
// Regions value seen.
void read_section(FileHandle file, uint8_t* entry, uint32_t& bits, uint32_t& regions) {
  char line[CFI_LINE_SIZE];
  cfi_read_line(file, line);  // the rest of the header's line
  bits = 0;
  regions = 0;
  for (;;) {
    cfi_read_line(file, line);
    const char* value = value_of(line);
    if (!value || !text_is_digit(*value)) return;
    const int key = cfi_key_index(line);
    if (key < 0) return;
    const uint32_t v = cfi_parse_value(value);
    put_le32(entry + kKeys[key].field, v);
    bits |= 1u << key;
    if (key == kRegionsKey) regions = v;
  }
}

bool section_valid(uint32_t bits, uint32_t regions) {
  if (bits == 0) return false;
  if (bits == kPreEraseOnly) return true;
  return regions >= 1 && regions <= 4 && bits == kValidSets[regions];
}

}  // namespace

uint32_t cfi_key_field_offset(int index) {
  return index >= 0 && index < CFI_KEY_COUNT ? kKeys[index].field : 0;
}

void cfi_read_line(FileHandle file, char line[CFI_LINE_SIZE]) {
  uint32_t n = 0;
  while (n < CFI_LINE_SIZE - 1) {
    char c;
    if (file_read(file, &c, 1) != FILE_OK) break;
    if (c == '\r') continue;
    line[n++] = c;
    if (c == '\n') break;
  }
  line[n] = 0;
}

int cfi_key_index(const char* line) {
  for (int k = 0; k < CFI_KEY_COUNT; ++k) {
    const size_t len = std::strlen(kKeys[k].name);
    if (std::strncmp(line, kKeys[k].name, len) != 0) continue;
    const char next = line[len];
    if (next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '=') return k;
  }
  return -1;
}

uint32_t cfi_parse_value(const char* text) {
  uint32_t v = 0;
  if (text[0] == '0' && text[1] == 'x') {
    const char* p = text + 2;
    for (int i = 0; i < 8; ++i, ++p) {
      const int d = text_hex_digit(*p);
      if (d < 0) break;
      v = v << 4 | uint32_t(d);
    }
    return v;
  }
  for (const char* p = text; text_is_digit(*p); ++p) v = v * 10u + uint32_t(*p - '0');
  return v;
}

bool cfi_find_section(FileHandle file, const char* header) {
  const size_t len = std::strlen(header);
  if (len == 0) return true;
  size_t matched = 0;
  // Positions are counted here rather than asked of the file, so a search always moves on.
  uint32_t position = file_tell(file);
  uint32_t restart = 0;  // just behind the first character of the current partial match
  for (;;) {
    char c;
    if (file_read(file, &c, 1) != FILE_OK) return false;
    ++position;
    if (c == header[matched]) {
      if (matched == 0) restart = position;
      if (++matched == len) return true;
    } else if (matched != 0) {
      // The byte that broke the match is read again from just behind the match's first byte.
      if (file_seek(file, restart) != FILE_OK) return false;
      position = restart;
      matched = 0;
    }
  }
}

bool cfi_read_ini(const char* file_name, uint8_t* info) {
  FileHandle file = file_open(file_name, FILE_MODE_READ);
  if (!file) return false;
  bool result = true;
  for (uint32_t d = 0; d < CFI_DEVICE_COUNT; ++d) {
    uint8_t* entry = info + d * CFI_DEVICE_SIZE;
    const uint32_t id = le32(entry + 4) | (le32(entry + 8) & 0xFFFFu) << 16;
    if (id == 0) continue;
    char header[16];
    std::snprintf(header, sizeof header, "[%08X]", unsigned(id));
    if (file_seek(file, 0) != FILE_OK || !cfi_find_section(file, header)) {
      if (le32(entry) == 0) result = false;
      continue;
    }
    uint32_t bits = 0, regions = 0;
    read_section(file, entry, bits, regions);
    // An incomplete section is still applied: only the result tells of it.
    if (!section_valid(bits, regions)) result = false;
  }
  file_close(file);
  return result;
}
