// Static-EEPROM update engine: the log of the uploaded image replayed over its static part, the
// two EEPROM maps and the dependency rules merged into one item list keyed by symbol, each item's
// value read at its current address and written at its new one, and the item listing.
#include "eepstatic.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core.h"
#include "fileio.h"
#include "textscan.h"

namespace {

constexpr uint32_t kMapLineSize = 150;  // lines of at most 149 characters
constexpr const char* kItemMark = "eep_static";
constexpr const char* kTypeNames[] = {"U_CHAR", "S_CHAR", "U_INT", "S_INT", "U_LONG", "S_LONG", "Unknown"};
constexpr uint32_t kTypeWidths[] = {1, 1, 2, 2, 4, 4, 0};

// The one update's state; plain data, so nothing of it runs at exit.
struct EepState {
  ItemList* list;
  bool curr_loaded;
  bool new_loaded;
  bool dep_loaded;
  int32_t current_version;
};
EepState g_eep;

const char* skip_space(const char* p) {
  while (text_is_space(*p)) ++p;
  return p;
}

// A hexadecimal number as a C scanner reads one: a sign, an optional "0x", digits (modulo 2^32).
bool scan_hex(const char*& p, uint32_t& value) {
  p = skip_space(p);
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && text_hex_digit(p[2]) >= 0) p += 2;
  if (text_hex_digit(*p) < 0) return false;
  uint32_t v = 0;
  for (; text_hex_digit(*p) >= 0; ++p) v = v << 4 | uint32_t(text_hex_digit(*p));
  value = negative ? 0u - v : v;
  return true;
}

// A decimal integer: a sign and digits (modulo 2^32).
bool scan_int(const char*& p, int32_t& value) {
  p = skip_space(p);
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!text_is_digit(*p)) return false;
  uint32_t v = 0;
  for (; text_is_digit(*p); ++p) v = v * 10u + uint32_t(*p - '0');
  value = int32_t(negative ? 0u - v : v);
  return true;
}

// A word of non-blank characters, at most `max` of them.
bool scan_word(const char*& p, std::string& out, size_t max) {
  p = skip_space(p);
  out.clear();
  while (*p && !text_is_space(*p) && out.size() < max) out += *p++;
  return !out.empty();
}

// One map line, "%x %8s %s": address, type name (at most 8 characters), symbol.
bool scan_map_line(const char* line, uint32_t& address, std::string& type, std::string& symbol) {
  const char* p = line;
  return scan_hex(p, address) && scan_word(p, type, 8) && scan_word(p, symbol, kMapLineSize);
}

// One rule line, "%s %s %d": token, symbol, value.
bool scan_dep_line(const char* line, std::string& token, std::string& symbol, int32_t& value) {
  const char* p = line;
  return scan_word(p, token, kMapLineSize) && scan_word(p, symbol, kMapLineSize) && scan_int(p, value);
}

// Leading decimal digits, saturating: "C" alone and "C" before anything else give 0.
int64_t leading_number(const char* p) {
  int64_t v = 0;
  for (; text_is_digit(*p); ++p) v = v < (int64_t(1) << 40) ? v * 10 + (*p - '0') : v;
  return v;
}

// The rule keeps the current value: "C<n>" with the current version at least n.
bool keeps_current(const std::string& token) {
  return !token.empty() && token[0] == 'C' && int64_t(g_eep.current_version) >= leading_number(token.c_str() + 1);
}

EepItem* item_at(int32_t index) { return static_cast<EepItem*>(item_list_value(index, g_eep.list)); }

EepItem* find_item(const std::string& symbol) { return item_at(item_list_find(symbol.c_str(), g_eep.list)); }

void add_item(const std::string& symbol, const EepItem& value) {
  auto* item = static_cast<EepItem*>(dl_alloc(sizeof(EepItem)));
  if (!item) return;
  *item = value;
  if (item_list_add(symbol.c_str(), item, g_eep.list) < 0) dl_free(item);
}

void free_item(void* value) { dl_free(value); }

// Reads a map file's item lines (after its two first lines) into `each`.
template <typename Each>
bool read_map(const char* file_name, Each each) {
  FileHandle f = file_open(file_name, FILE_MODE_READ);
  if (!f) return false;
  char line[kMapLineSize];
  file_gets(f, line, sizeof line);
  file_gets(f, line, sizeof line);
  uint32_t address = 0;
  std::string type, symbol;
  while (file_gets(f, line, sizeof line) && scan_map_line(line, address, type, symbol))
    if (symbol.find(kItemMark) != std::string::npos) each(address, type, symbol);
  file_close(f);
  return true;
}

uint32_t read_value(const uint8_t* p, uint8_t type) {
  switch (type) {
    case EEP_U_CHAR: return p[0];
    case EEP_S_CHAR: return uint32_t(int32_t(int8_t(p[0])));
    case EEP_U_INT: return uint32_t(p[0] | p[1] << 8);
    case EEP_S_INT: return uint32_t(int32_t(int16_t(uint16_t(p[0] | p[1] << 8))));
    default: return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
}

// True when `width` bytes from `address` lie inside `length` bytes.
bool inside(uint32_t address, uint32_t width, uint32_t length) {
  return width != 0 && uint64_t(address) + width <= length;
}

uint16_t word_at(const uint8_t* image, uint64_t index) {
  return uint16_t(image[2 * index] | image[2 * index + 1] << 8);
}

}  // namespace

void eep_list_create() {
  eep_list_free();
  g_eep.list = item_list_create();
  if (g_eep.list) g_eep.list->destructor = free_item;
  g_eep.curr_loaded = g_eep.new_loaded = g_eep.dep_loaded = false;
}

void eep_list_free() {
  item_list_destroy(g_eep.list);
  g_eep.list = nullptr;
}

const ItemList* eep_items() { return g_eep.list; }

int32_t eep_current_version() { return g_eep.current_version; }

uint8_t eep_type_of(const char* name) {
  for (uint8_t t = 0; t < EEP_UNKNOWN; ++t)
    if (name && std::strcmp(name, kTypeNames[t]) == 0) return t;
  return EEP_UNKNOWN;
}

const char* eep_type_name(uint8_t type) { return kTypeNames[type < EEP_UNKNOWN ? type : uint8_t(EEP_UNKNOWN)]; }

uint32_t eep_type_width(uint8_t type) { return kTypeWidths[type < EEP_UNKNOWN ? type : uint8_t(EEP_UNKNOWN)]; }

int32_t eep_version_of_name(const char* name) {
  if (!name) return -1;
  const char* dot = std::strrchr(name, '.');
  if (!dot) return -1;
  const char* digits = dot;
  while (digits > name && text_is_digit(digits[-1])) --digits;
  if (digits == dot || digits - name < 3) return -1;
  const char* eep = digits - 3;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  if (lower(eep[0]) != 'e' || lower(eep[1]) != 'e' || lower(eep[2]) != 'p') return -1;
  int64_t v = 0;
  for (const char* p = digits; p < dot; ++p) v = v < 0x7FFFFFFF ? v * 10 + (*p - '0') : v;
  return v > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(v);
}

bool eep_linearize(uint8_t* image, uint32_t start, uint32_t total) {
  uint64_t i = (uint64_t(start / 2) + 3) & ~uint64_t(3);
  if (uint64_t(total) < uint64_t(start) + 4) return false;
  const uint64_t words = total / 2;
  while (i + 1 < words) {
    if (word_at(image, i) == 0xFFFF) {
      ++i;
      continue;
    }
    const uint64_t n = word_at(image, i);
    const uint64_t destination = word_at(image, i + 1);
    const uint64_t record = 2 * n + 4;
    if (i + record > words) return false;
    const uint8_t* data = image + 2 * (i + 2);
    const uint64_t bytes = 4 * n;
    uint32_t sum = 0;
    for (uint64_t b = 0; b < bytes; ++b) sum += data[b];
    const uint32_t stored = uint32_t(word_at(image, i + 2 * n + 2)) << 16 | word_at(image, i + 2 * n + 3);
    // A record that would write past the image is as unusable as one with a wrong sum.
    if (sum == stored && destination + bytes <= total) std::memmove(image + destination, data, bytes);
    i += record;
  }
  return true;
}

void eep_load_curr_cfg(const char* file_name) {
  if (!g_eep.list) return;
  g_eep.new_loaded = g_eep.dep_loaded = false;
  item_list_clear(g_eep.list);
  g_eep.current_version = eep_version_of_name(file_name);
  read_map(file_name, [](uint32_t address, const std::string& type, const std::string& symbol) {
    add_item(symbol, EepItem{address, 0, EEP_NO_ADDRESS, 0, eep_type_of(type.c_str()), 0, 0});
  });
  item_list_sort(g_eep.list);
  g_eep.curr_loaded = true;
}

void eep_load_new_cfg(const char* file_name) {
  if (!g_eep.list || !g_eep.curr_loaded || g_eep.new_loaded) return;
  const bool opened = read_map(file_name, [](uint32_t address, const std::string& type, const std::string& symbol) {
    if (EepItem* item = find_item(symbol)) {
      item->nAdr = address;  // the type stays the current map's
    } else {
      add_item(symbol, EepItem{EEP_NO_ADDRESS, 0, address, 0, eep_type_of(type.c_str()), 0, 0});
    }
  });
  if (!opened) return;
  g_eep.new_loaded = true;
  item_list_sort(g_eep.list);
}

void eep_load_dep(const char* file_name) {
  if (!g_eep.list || !g_eep.curr_loaded || !g_eep.new_loaded || g_eep.dep_loaded) return;
  FileHandle f = file_open(file_name, FILE_MODE_READ);
  if (!f) return;
  g_eep.dep_loaded = true;
  char line[kMapLineSize];
  std::string token, symbol;
  int32_t value = 0;
  while (file_gets(f, line, sizeof line) && scan_dep_line(line, token, symbol, value)) {
    EepItem* item = find_item(symbol);
    if (!item) continue;
    item->nVal = uint32_t(value);
    item->notNew = keeps_current(token) ? 1 : 0;
    if (!item->notNew) item->Update = 1;
  }
  file_close(f);
}

void eep_read_current(const uint8_t* image, uint32_t length) {
  if (!g_eep.list) return;
  for (int32_t i = 0; i < g_eep.list->count; ++i) {
    EepItem* item = item_at(i);
    if (!item) continue;
    const uint32_t width = eep_type_width(item->Type);
    item->cVal = item->cAdr != EEP_NO_ADDRESS && inside(item->cAdr, width, length)
                     ? read_value(image + item->cAdr, item->Type)
                     : 0;
  }
}

void eep_write_new(uint8_t* image, uint32_t length) {
  if (!g_eep.list) return;
  for (int32_t i = 0; i < g_eep.list->count; ++i) {
    const EepItem* item = item_at(i);
    if (!item || item->nAdr == EEP_NO_ADDRESS) continue;
    const uint32_t width = eep_type_width(item->Type);
    // Half an item on the phone would be a wrong value: an item must fit whole.
    if (!inside(item->nAdr, width, length)) continue;
    const uint32_t value = item->Update ? item->nVal : item->cVal;
    for (uint32_t b = 0; b < width; ++b) image[item->nAdr + b] = uint8_t(value >> (8 * b));
  }
}

bool eep_write_listing(const char* file_name) {
  FileHandle f = file_open(file_name, FILE_MODE_WRITE_NEW);
  if (!f) return false;
  std::string text = "Index,cAdr,cVal,nAdr,nVal,Type,Update,notNew,pName\r\n";
  const int32_t count = g_eep.list ? g_eep.list->count : 0;
  for (int32_t i = 0; i < count; ++i) {
    const EepItem* item = item_at(i);
    if (!item) continue;
    char head[160];
    std::snprintf(head, sizeof head, "%6d,0x%04x,%8d,0x%04x,%8d,%8s,%1d,%1d,", int(i), unsigned(item->cAdr),
                  int(int32_t(item->cVal)), unsigned(item->nAdr), int(int32_t(item->nVal)), eep_type_name(item->Type),
                  int(item->Update), int(item->notNew));
    const char* name = item_list_name(i, g_eep.list);
    text += head;
    text += name ? name : "";
    text += "\r\n";
  }
  const bool ok = file_write(f, text.data(), uint32_t(text.size())) == FILE_OK;
  return file_close(f) == FILE_OK && ok;
}
