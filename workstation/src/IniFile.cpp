// TIniFile: a settings file with the Windows INI rules, read once and written whole.
#include "IniFile.h"

#include <cerrno>

#include "StrUtils.h"
#include "os/ReplaceFile.h"

namespace {

// Parses a settings file into sections of raw lines, answers reads and writes on those lines, and
// builds the file's text from them again. The constructor decodes the bytes, splits them and fills
// the indexes from upper-case names to section and line numbers. Values are not held apart:
// ReadString cuts them out of the line at each call, and WriteString rewrites the line. Whatever
// changes the numbering of sections must call ReindexSections, and nothing reaches the disk before
// UpdateFile.
constexpr size_t npos = std::string::npos;

// "[name]" (blanks allowed around it): the name between the brackets, trimmed.
bool SectionName(const std::string& line, std::string& name) {
  std::string t = Trim(line);
  if (t.size() < 2 || t[0] != '[') return false;
  // Text after the first ']' is no part of the name but stays in the stored header; "[]" is a
  // section with an empty name, and "[a" is kept as an ordinary line.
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

// Needs a line that KeyName accepted, since it counts on the '='. Blanks are trimmed before the
// quotes go, so blanks inside the quotes survive; a lone quote stays, because a pair takes two
// characters.
std::string KeyValue(const std::string& line) {
  std::string v = Trim(line.substr(line.find('=') + 1));
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

TIniFile::TIniFile(const std::string& fileName) : Name(fileName) {
  std::string text;
  int err = 0;
  if (!ReadWholeFile(fileName, text, Error, &err)) {
    ReadFailed = err != ENOENT && err != ENOTDIR;
    if (!ReadFailed) Error.clear();
    return;
  }
  // A byte-order mark from an editor on Windows; kept when the file is written again.
  size_t start = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    Bom = true;
    start = 3;
  }
  bool first = true;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == npos ? npos : nl - start);
    bool crlf = !line.empty() && line.back() == '\r';
    if (crlf) line.pop_back();
    if (first && nl != npos) {
      LineEnd = crlf ? "\r\n" : "\n";
      first = false;
    }
    Lines.push_back(line);
    if (nl == npos) break;
    start = nl + 1;
  }
}

bool TIniFile::FindSection(const std::string& section, SectionRange& range) const {
  std::string name;
  for (size_t i = 0; i < Lines.size(); ++i) {
    if (!SectionName(Lines[i], name) || !SameText(name, section)) continue;
    size_t end = i + 1;
    while (end < Lines.size() && !SectionName(Lines[end], name)) ++end;
    range = {i, end};
    return true;
  }
  return false;
}

size_t TIniFile::FindKey(const SectionRange& range, const std::string& ident) const {
  std::string key;
  for (size_t i = range.header + 1; i < range.end; ++i)
    if (KeyName(Lines[i], key) && SameText(key, ident)) return i;
  return npos;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& def) const {
  SectionRange range;
  if (!FindSection(section, range)) return def;
  size_t i = FindKey(range, ident);
  return i == npos ? def : KeyValue(Lines[i]);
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
  SectionRange range;
  if (!FindSection(section, range)) {
    Lines.push_back("[" + section + "]");
    Lines.push_back(ident + "=" + value);
    return;
  }
  size_t i = FindKey(range, ident);
  if (i != npos) {
    std::string key;
    KeyName(Lines[i], key);
    Lines[i] = key + "=" + value;
    return;
  }
  // After the section's last non-blank line, so that the blank lines before the next section stay.
  size_t at = range.end;
  while (at > range.header + 1 && Trim(Lines[at - 1]).empty()) --at;
  Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(at), ident + "=" + value);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& ident, int value) {
  WriteString(section, ident, IntToStr(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

bool TIniFile::SectionExists(const std::string& section) const {
  SectionRange range;
  return FindSection(section, range);
}

bool TIniFile::ValueExists(const std::string& section, const std::string& ident) const {
  SectionRange range;
  return FindSection(section, range) && FindKey(range, ident) != npos;
}

void TIniFile::ReadSection(const std::string& section, TStringList& idents) const {
  idents.Clear();
  SectionRange range;
  if (!FindSection(section, range)) return;
  std::string key;
  for (size_t i = range.header + 1; i < range.end; ++i)
    if (KeyName(Lines[i], key)) idents.Add(key);
}

void TIniFile::DeleteKey(const std::string& section, const std::string& ident) {
  // Every line of the key: a repeated one would otherwise come into view in its place.
  SectionRange range;
  if (!FindSection(section, range)) return;
  for (size_t i = FindKey(range, ident); i != npos; i = FindKey(range, ident)) {
    Lines.erase(Lines.begin() + static_cast<std::ptrdiff_t>(i));
    --range.end;
  }
}

void TIniFile::EraseSection(const std::string& section) {
  SectionRange range;
  while (FindSection(section, range))
    Lines.erase(Lines.begin() + static_cast<std::ptrdiff_t>(range.header),
                Lines.begin() + static_cast<std::ptrdiff_t>(range.end));
}

std::string TIniFile::Text() const {
  std::string text = Bom ? "\xEF\xBB\xBF" : "";
  for (const std::string& line : Lines) text += line + LineEnd;
  return text;
}

bool TIniFile::UpdateFile() {
  if (ReadFailed) return false;  // Error still holds why the file could not be read
  Error.clear();
  return ReplaceFileContents(Name, Text(), Error);
}
