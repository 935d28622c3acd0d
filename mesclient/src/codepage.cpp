// Code pages over glibc iconv, with a lenient UTF-8 decoder of our own in front of it (iconv stops at
// the first invalid byte, where the reply should only lose the bad bytes).
#include "codepage.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <mutex>

namespace floorlink {
namespace {

class Iconv {
public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

private:
  iconv_t cd_;
};

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

bool isUtf8Codeset(const std::string& codeset) {
  const std::string u = upper(codeset);
  return u == "UTF-8" || u == "UTF8";
}

std::string hostCodeset() {
  if (const char* forced = std::getenv("FLOORLINK_CODESET"); forced && *forced) return forced;
  // Loading the locale reads its files on every call; what it finds depends only on these three
  // variables, so the answer is kept until one of them changes.
  std::string key;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    key += v ? v : "";
    key += '\n';
  }
  static std::mutex guard;
  static std::string keptKey, kept;
  {
    std::lock_guard<std::mutex> hold(guard);
    if (!kept.empty() && keptKey == key) return kept;
  }
  std::string codeset;
  if (locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
    if (const char* name = nl_langinfo_l(CODESET, loc)) codeset = name;
    freelocale(loc);
  }
  // A host code page is never 7-bit: the C locale means nothing was chosen.
  if (codeset.empty() || codeset == "ANSI_X3.4-1968" || codeset == "ASCII") codeset = "UTF-8";
  std::lock_guard<std::mutex> hold(guard);
  keptKey = key;
  kept = codeset;
  return codeset;
}

namespace {

// Decodes the character at p[i] leniently and moves i past it: every maximal invalid subpart gives one
// U+FFFD.
char32_t nextUtf8Char(const unsigned char* p, std::size_t n, std::size_t& i) {
  const unsigned char b = p[i];
  if (b < 0x80) {
    ++i;
    return b;
  }
  std::size_t need;
  char32_t c;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1, c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2, c = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3, c = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return U'\uFFFD';
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    const unsigned char lower = k == 0 ? lo : 0x80, upperLimit = k == 0 ? hi : 0xBF;
    if (j >= n || p[j] < lower || p[j] > upperLimit) {
      i = j;
      return U'\uFFFD';
    }
    c = (c << 6) | (p[j] & 0x3F);
  }
  i = j;
  return c;
}

// Hands a block of UTF-32LE to iconv and appends what it gives; a character the code page lacks becomes
// '?'.
void convertBlock(iconv_t cd, char* in, std::size_t inLeft, std::string& out) {
  char buf[4096];
  while (inLeft > 0) {
    char* outPtr = buf;
    std::size_t outLeft = sizeof buf;
    const std::size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    const int cause = errno;  // the append below may allocate, and an allocation may change errno
    out.append(buf, static_cast<std::size_t>(outPtr - buf));
    if (r != static_cast<std::size_t>(-1) || cause == E2BIG) continue;
    if (inLeft < 4) return;  // cannot happen with whole UTF-32 units
    out += '?';
    in += 4;
    inLeft -= 4;
  }
}

}  // namespace

std::string convertUtf8To(const std::string& text, const std::string& toCodeset) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = std::min(text.size(), text.find('\0'));
  std::string out;
  if (isUtf8Codeset(toCodeset)) {
    out.reserve(n);
    for (std::size_t i = 0; i < n;) appendUtf8(out, nextUtf8Char(p, n, i));
    return out;
  }
  Iconv cd(toCodeset.c_str(), "UTF-32LE");
  if (!cd.ok()) return "";
  // The reply goes through iconv a block at a time, never as a whole UTF-32 copy.
  char block[4 * 1024];
  std::size_t used = 0;
  for (std::size_t i = 0; i < n;) {
    const char32_t c = nextUtf8Char(p, n, i);
    for (int k = 0; k < 4; ++k) block[used++] = static_cast<char>((c >> (8 * k)) & 0xFF);
    if (used == sizeof block) {
      convertBlock(cd.get(), block, used, out);
      used = 0;
    }
  }
  convertBlock(cd.get(), block, used, out);
  // Flush the shift state of stateful encodings.
  char buf[64];
  char* outPtr = buf;
  std::size_t outLeft = sizeof buf;
  iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft);
  out.append(buf, static_cast<std::size_t>(outPtr - buf));
  return out;
}

std::size_t characterBoundary(const std::string& text, std::size_t maxBytes, const std::string& codeset) {
  if (text.size() <= maxBytes) return text.size();
  if (isUtf8Codeset(codeset)) {
    // Step back over continuation bytes to the lead byte of the character that does not fit; stray
    // continuation bytes are characters of their own and are cut where they stand.
    std::size_t cut = maxBytes;
    for (int k = 0; k < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++k) --cut;
    const auto lead = static_cast<unsigned char>(text[cut]);
    const std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return (lead >= 0xC0 && cut + len > maxBytes) ? cut : maxBytes;
  }
  Iconv cd("UTF-32LE", codeset.c_str());
  if (!cd.ok()) return maxBytes;
  std::string prefix = text.substr(0, maxBytes);
  char* inPtr = prefix.data();
  std::size_t inLeft = prefix.size();
  char buf[4096];
  for (;;) {
    char* outPtr = buf;
    std::size_t outLeft = sizeof buf;
    if (iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)) return maxBytes;
    if (errno == E2BIG) continue;
    if (errno == EILSEQ) {  // a byte that starts no character: count it as one
      ++inPtr;
      --inLeft;
      iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    return static_cast<std::size_t>(inPtr - prefix.data());  // EINVAL: the last character is cut
  }
}

}  // namespace floorlink
