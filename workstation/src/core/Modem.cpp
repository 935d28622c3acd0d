// The battery-charge answer, the USB modem port's recognition and the auto-start durations.
#include "Modem.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "Sha1.h"
#include "StrUtils.h"
#include "os/Devices.h"

const uint8_t ModemNameDigest[20] = {0xBA, 0xE2, 0x87, 0xE6, 0x85, 0xE5, 0x55, 0xC1, 0x26, 0xB7,
                                     0x51, 0x59, 0x92, 0x15, 0xC5, 0xA1, 0xBE, 0x6B, 0xA6, 0xBF};

std::string LastATCommand = "at";

TAutoTimes& AutoTimes() {
  static TAutoTimes times;
  return times;
}

bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

std::string SkipBlanks(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return text.substr(i);
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal digits at pos, clamped to the int range; pos moves past them.
int Digits(const std::string& s, size_t& pos) {
  long long v = 0;
  while (pos < s.size() && IsDigit(s[pos])) {
    v = std::min<long long>(v * 10 + (s[pos] - '0'), INT_MAX);
    ++pos;
  }
  return static_cast<int>(v);
}

size_t SkipBlanksAt(const std::string& s, size_t pos) {
  while (pos < s.size() && IsBlank(s[pos])) ++pos;
  return pos;
}

bool IsControlOrBlank(unsigned char c) { return c <= 0x20 || c == 0x7F; }

}  // namespace

TChargeInfo ParseCBC(const std::string& text) {
  TChargeInfo r;
  const std::string s = UpperCase(Trim(text));
  for (size_t at = s.find("+CBC"); at != std::string::npos; at = s.find("+CBC", at + 1)) {
    size_t pos = SkipBlanksAt(s, at + 4);
    if (pos < s.size() && s[pos] == ':') ++pos;
    pos = SkipBlanksAt(s, pos);
    if (pos >= s.size() || !IsDigit(s[pos])) continue;
    r.State = Digits(s, pos);
    size_t comma = s.find(',', pos);
    if (comma != std::string::npos) {
      size_t level = SkipBlanksAt(s, comma + 1);
      if (level < s.size() && IsDigit(s[level])) r.Level = Digits(s, level);
    }
    break;
  }
  return r;
}

void GetComInterfaceNames(TStringList& list) {
  list.Clear();
  for (const auto& name : ComInterfaceFriendlyNames()) list.Add(name);
}

int FindUsbModemPortIn(const TStringList& names, const uint8_t digest[20]) {
  SHA1 sha;
  for (int i = 0; i < names.Count(); ++i) {
    const std::string& name = names[i];
    const size_t at = name.find("(COM");
    if (at == std::string::npos) continue;
    size_t begin = 0, end = at;
    while (begin < end && IsControlOrBlank(static_cast<unsigned char>(name[begin]))) ++begin;
    while (end > begin && IsControlOrBlank(static_cast<unsigned char>(name[end - 1]))) --end;
    sha.Restart();
    sha.Update(reinterpret_cast<const uint8_t*>(name.data()) + begin, end - begin);
    uint32_t words[5];
    uint8_t bytes[20];
    if (!sha.Digest(words)) continue;
    DigestBytes(words, bytes);
    if (std::memcmp(bytes, digest, sizeof bytes) != 0) continue;
    size_t pos = at + 4;
    return Digits(name, pos);
  }
  return -1;
}

int FindUsbModemPort() {
  TStringList names;
  GetComInterfaceNames(names);
  return FindUsbModemPortIn(names, ModemNameDigest);
}
