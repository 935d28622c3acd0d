// Test fixture writers for the static-EEPROM update, from the formats' descriptions: EEPROM map
// files (two free lines, then "address type symbol" lines), dependency files ("token symbol value"
// lines) and EEPROM images of a static part followed by a log of 16-bit records; and the files of one
// small update that jobs against a phone share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine_env.h"
#include "prgfile.h"

namespace eepfiles {

struct MapLine {
  uint32_t address;
  std::string type;
  std::string symbol;
};

// A map file's text: two lines that are not read, then one line per item, CR LF line ends.
inline std::string map_text(const std::vector<MapLine>& lines) {
  std::string s = "Symbol map of the EEPROM\r\nAddress Type Name\r\n";
  for (const MapLine& l : lines) {
    char address[16];
    std::snprintf(address, sizeof address, "%04X", unsigned(l.address));
    s += std::string(address) + "  " + l.type + "\t" + l.symbol + "\r\n";
  }
  return s;
}

struct Rule {
  std::string token;
  std::string symbol;
  int32_t value;
};

inline std::string dep_text(const std::vector<Rule>& rules) {
  std::string s;
  for (const Rule& r : rules) s += r.token + " " + r.symbol + " " + std::to_string(r.value) + "\r\n";
  return s;
}

// One log record: n (half the number of data words), the destination byte offset, the data words,
// the byte sum of the data as its high word, then its low word.
inline std::vector<uint16_t> record(uint16_t destination, const std::vector<uint16_t>& data, int32_t sum_error = 0) {
  std::vector<uint16_t> words{uint16_t(data.size() / 2), destination};
  uint32_t sum = 0;
  for (uint16_t w : data) {
    words.push_back(w);
    sum += (w & 0xFF) + (w >> 8);
  }
  sum += uint32_t(sum_error);
  words.push_back(uint16_t(sum >> 16));
  words.push_back(uint16_t(sum & 0xFFFF));
  return words;
}

// An EEPROM image: the static part, then the log area, erased (0xFF) but for the records.
class Image {
public:
  Image(std::vector<uint8_t> static_part, uint32_t total) : bytes_(total, 0xFF), static_(static_part.size()) {
    std::copy(static_part.begin(), static_part.end(), bytes_.begin());
    next_word_ = ((static_ / 2) + 3) / 4 * 4;
  }
  // The word index of the log's first word: the static part's half length rounded up to four.
  uint32_t log_start_word() const { return ((static_ / 2) + 3) / 4 * 4; }
  // Appends words to the log (`gap` erased words first).
  Image& log(const std::vector<uint16_t>& words, uint32_t gap = 0) {
    next_word_ += gap;
    for (uint16_t w : words) put_word(next_word_++, w);
    return *this;
  }
  Image& put_word(uint32_t index, uint16_t w) {
    bytes_.at(2 * index) = uint8_t(w);
    bytes_.at(2 * index + 1) = uint8_t(w >> 8);
    return *this;
  }
  Image& put(uint32_t offset, const std::vector<uint8_t>& b) {
    std::copy(b.begin(), b.end(), bytes_.begin() + offset);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t>& bytes() { return bytes_; }

private:
  std::vector<uint8_t> bytes_;
  size_t static_;
  uint32_t next_word_;
};

// An update from version 5 to 6 under the prefix PROJ whose new map moves the one item of the
// static part, 16 bits at 0x100, to 0x200, with no rules; its static part is MOVED_ITEM_STATIC bytes.
constexpr uint32_t MOVED_ITEM_STATIC = 0x800;

// The phone's EEPROM of `eep_length` bytes before that update: the static part zero but for the
// version in its first byte and the item's 0x1234, the rest erased.
inline std::vector<uint8_t> moved_item_eeprom(uint32_t eep_length) {
  std::vector<uint8_t> area(eep_length, 0xFF);
  std::fill(area.begin(), area.begin() + MOVED_ITEM_STATIC, 0x00);
  area[0] = 5;
  area[0x100] = 0x34, area[0x101] = 0x12;
  return area;
}

struct UpdateFiles {
  std::string dep;  // the dependency file the update is started with
  std::string ref;  // the reference EEPROM file
};

// Writes that update's files into `folder`: the two maps, an empty dependency file, and a reference
// EEPROM file whose memory map is the boot header's and whose one region is the static part of the
// EEPROM at `eep_start`, `eep_length` long.
inline UpdateFiles write_moved_item_update(const std::string& folder, const prgfile::Header& boot,
                                           uint32_t eep_start, uint32_t eep_length) {
  const std::string at = folder + "/";
  enginetest::write_file(at + "PROJ_eep005.cfg", map_text({{0x100, "U_INT", "eep_static_item"}}));
  enginetest::write_file(at + "PROJ_eep006.cfg", map_text({{0x200, "U_INT", "eep_static_item"}}));
  enginetest::write_file(at + "PROJ_delta006.dep", "");
  prgfile::File ref = prgfile::program_file_for(boot, std::vector<uint8_t>(MOVED_ITEM_STATIC, 0x5A));
  ref.header.region(0, eep_start, eep_length, MOVED_ITEM_STATIC);
  return {at + "PROJ_delta006.dep", ref.write(at + "ref.eep")};
}

}  // namespace eepfiles
