// TIniFile: a settings file with the Windows INI rules, read once and written whole.
#include "IniFile.h"

#include <cerrno>
#include <cstdint>

#include "StrUtils.h"
#include "os/ReplaceFile.h"

namespace {

constexpr size_t npos = std::string::npos;

// "[name]" (blanks allowed around it): the name between the brackets, trimmed.
bool SectionName(const std::string& line, std::string& name) {
  std::string t = Trim(line);
  if (t.size() < 2 || t[0] != '[') return false;
  size_t close = t.find(']');
  if (close == npos) return false;
  name = Trim(t.substr(1, close - 1));
  return true;
}

bool IsComment(const std::string& line) {
  std::string t = TrimLeft(line);
  return !t.empty() && t[0] == ';';
}

// "key=value": the key trimmed; false for lines that hold no key.
bool KeyName(const std::string& line, std::string& key) {
  if (IsComment(line)) return false;
  size_t eq = line.find('=');
  if (eq == npos) return false;
  key = Trim(line.substr(0, eq));
  return !key.empty();
}

std::string KeyValue(const std::string& line) {
  std::string v = Trim(line.substr(line.find('=') + 1));
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
  return v;
}

// UTF-16LE to UTF-8. A surrogate without its partner is kept as its own three-byte form, so that the
// file is written back as it was read.
std::string Utf16ToUtf8(const std::string& bytes, size_t from) {
  std::string out;
  out.reserve(bytes.size());
  auto unitAt = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
  };
  for (size_t i = from; i + 1 < bytes.size(); i += 2) {
    uint32_t c = unitAt(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
      uint32_t low = unitAt(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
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
  return out;
}

// UTF-8 to UTF-16LE; the three-byte form of a lone surrogate gives that surrogate back, and a byte
// that starts no character gives U+FFFD.
std::string Utf8ToUtf16(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 2);
  auto put = [&](uint32_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  };
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    size_t need;
    uint32_t c, min;
    if (b < 0x80) {
      put(b);
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      need = 1, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, c = b & 0x07, min = 0x10000;
    } else {
      put(0xFFFD);
      ++i;
      continue;
    }
    bool valid = i + need < n;
    for (size_t k = 1; valid && k <= need; ++k) {
      if ((p[i + k] & 0xC0) != 0x80)
        valid = false;
      else
        c = (c << 6) | (p[i + k] & 0x3F);
    }
    if (valid && (c < min || c > 0x10FFFF)) valid = false;
    if (!valid) {
      put(0xFFFD);
      ++i;
      continue;
    }
    i += need + 1;
    if (c >= 0x10000) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

}  // namespace

TIniFile::TIniFile(const std::string& fileName) : Name(fileName) {
  Sections.emplace_back();  // the lines before the first section
  std::string text;
  int err = 0;
  if (!ReadWholeFile(fileName, text, Error, &err)) {
    ReadFailed = err != ENOENT && err != ENOTDIR;
    if (!ReadFailed) Error.clear();
    return;
  }
  // A byte-order mark from an editor on Windows; kept when the file is written again.
  size_t start = 0;
  if (text.compare(0, 2, "\xFF\xFE") == 0) {
    Utf16 = true;
    if (text.size() % 2 != 0) Utf16OddByte = text.substr(text.size() - 1);
    text = Utf16ToUtf8(text, 2);
  } else if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    Bom = true;
    start = 3;
  }
  bool first = true;
  std::string name;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == npos ? npos : nl - start);
    bool crlf = !line.empty() && line.back() == '\r';
    if (crlf) line.pop_back();
    if (first && nl != npos) {
      LineEnd = crlf ? "\r\n" : "\n";
      first = false;
    }
    if (SectionName(line, name)) {
      Section s;
      s.HasHeader = true;
      s.Header = line;
      s.Name = UpperCase(name);
      Sections.push_back(std::move(s));
    } else {
      Sections.back().Body.push_back({line});
    }
    if (nl == npos) break;
    start = nl + 1;
  }
  std::string key;
  for (Section& s : Sections) {
    while (!s.Body.empty() && Trim(s.Body.back().Text).empty()) {
      s.Tail.push_front(std::move(s.Body.back().Text));
      s.Body.pop_back();
    }
    s.Keys.reserve(s.Body.size());
    for (size_t i = 0; i < s.Body.size(); ++i) {
      if (!KeyName(s.Body[i].Text, key)) continue;
      auto [it, added] = s.Keys.emplace(UpperCase(key), i);
      s.Body[i].First = added;
      if (added) continue;
      size_t last = it->second;
      while (s.Body[last].Repeat != NoLine) last = s.Body[last].Repeat;
      s.Body[last].Repeat = i;
    }
  }
  ReindexSections();
}

void TIniFile::ReindexSections() {
  SectionIndex.clear();
  for (size_t i = 1; i < Sections.size(); ++i) SectionIndex.emplace(Sections[i].Name, i);
}

TIniFile::Section* TIniFile::FindSection(const std::string& section) {
  auto it = SectionIndex.find(UpperCase(section));
  return it == SectionIndex.end() ? nullptr : &Sections[it->second];
}

const TIniFile::Section* TIniFile::FindSection(const std::string& section) const {
  return const_cast<TIniFile*>(this)->FindSection(section);
}

const TIniFile::Line* TIniFile::FindKey(const Section& s, const std::string& ident) const {
  const size_t sectionIndex = static_cast<size_t>(&s - Sections.data());
  std::string key;
  if (LastSection == sectionIndex && LastLine + 1 < s.Body.size()) {
    const Line& next = s.Body[LastLine + 1];
    if (next.First && !next.Deleted && KeyName(next.Text, key) && SameText(key, ident)) {
      ++LastLine;
      return &next;
    }
  }
  auto it = s.Keys.find(UpperCase(ident));
  if (it == s.Keys.end()) return nullptr;
  LastSection = sectionIndex;
  LastLine = it->second;
  return &s.Body[it->second];
}

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& def) const {
  const Section* s = FindSection(section);
  const Line* line = s ? FindKey(*s, ident) : nullptr;
  return line ? KeyValue(line->Text) : def;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& ident, int def) const {
  return StrToIntDef(ReadString(section, ident, ""), def);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& ident, bool def) const {
  return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& text) {
  // A line break in a value would end its line and start keys or sections of its own.
  std::string value = text;
  for (char& c : value)
    if (c == '\r' || c == '\n') c = ' ';
  Section* s = FindSection(section);
  if (!s) {
    Section added;
    added.HasHeader = true;
    added.Header = "[" + section + "]";
    added.Name = UpperCase(Trim(section));
    Sections.push_back(std::move(added));
    ReindexSections();
    s = &Sections.back();
  }
  if (const Line* found = FindKey(*s, ident)) {
    Line& line = const_cast<Line&>(*found);
    std::string key;
    KeyName(line.Text, key);
    line.Text = key + "=" + value;
    return;
  }
  // After the section's last non-blank line, so that the blank lines before the next section stay;
  // lines of deleted keys at the end go now, and blank lines before them join the section's end.
  while (!s->Body.empty() && (s->Body.back().Deleted || Trim(s->Body.back().Text).empty())) {
    if (!s->Body.back().Deleted) s->Tail.push_front(std::move(s->Body.back().Text));
    s->Body.pop_back();
  }
  s->Body.push_back({ident + "=" + value, false, true});
  s->Keys.emplace(UpperCase(ident), s->Body.size() - 1);
  LastSection = static_cast<size_t>(s - Sections.data());
  LastLine = s->Body.size() - 1;
}

void TIniFile::WriteInteger(const std::string& section, const std::string& ident, int value) {
  WriteString(section, ident, IntToStr(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

bool TIniFile::SectionExists(const std::string& section) const { return FindSection(section) != nullptr; }

bool TIniFile::ValueExists(const std::string& section, const std::string& ident) const {
  const Section* s = FindSection(section);
  return s && FindKey(*s, ident);
}

void TIniFile::ReadSection(const std::string& section, TStringList& idents) const {
  idents.Clear();
  const Section* s = FindSection(section);
  if (!s) return;
  std::string key;
  for (const Line& line : s->Body)
    if (!line.Deleted && KeyName(line.Text, key)) idents.Add(key);
}

void TIniFile::DeleteKey(const std::string& section, const std::string& ident) {
  // Every line of the key: a repeated one would otherwise come into view in its place.
  Section* s = FindSection(section);
  if (!s) return;
  auto it = s->Keys.find(UpperCase(ident));
  if (it == s->Keys.end()) return;
  for (size_t i = it->second; i != NoLine; i = s->Body[i].Repeat) s->Body[i].Deleted = true;
  s->Keys.erase(it);
}

void TIniFile::EraseSection(const std::string& section) {
  const std::string upper = UpperCase(section);
  std::vector<Section> kept;
  for (size_t i = 0; i < Sections.size(); ++i)
    if (i == 0 || Sections[i].Name != upper) kept.push_back(std::move(Sections[i]));
  Sections = std::move(kept);
  ReindexSections();
  LastSection = NoLine;
}

std::string TIniFile::Encode(const std::string& text) const {
  if (!Utf16) return Bom ? "\xEF\xBB\xBF" + text : text;
  return "\xFF\xFE" + Utf8ToUtf16(text) + Utf16OddByte;
}

std::string TIniFile::Text() const {
  std::string text;
  for (const Section& s : Sections) {
    if (s.HasHeader) text += s.Header + LineEnd;
    for (const Line& line : s.Body)
      if (!line.Deleted) text += line.Text + LineEnd;
    for (const std::string& line : s.Tail) text += line + LineEnd;
  }
  return Encode(text);
}

bool TIniFile::UpdateFile() {
  if (ReadFailed) return false;  // Error still holds why the file could not be read
  Error.clear();
  return ReplaceFileContents(Name, Text(), Error);
}
