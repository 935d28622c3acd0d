// Test fixture writers for the static-EEPROM update, from the formats' descriptions: EEPROM map
// files (two free lines, then "address type symbol" lines), dependency files ("token symbol value"
// lines) and EEPROM images of a static part followed by a log of 16-bit records.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

}  // namespace eepfiles
