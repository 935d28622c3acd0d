// TIniFile: a settings file of sections and keys with the Windows INI rules: section and key names
// compared without regard to case, values trimmed of blanks (and of one pair of enclosing quotes),
// a changed key updated in its place, a new key added at the end of its section and a new section at
// the end of the file. Lines it does not understand, comments and unknown keys are kept.
//
// The file is read once when the object is made and written whole by UpdateFile(), through a
// temporary file renamed over the old one, so that a failed write leaves the old file whole.
#pragma once

#include <string>
#include <vector>

#include "StringList.h"

class TIniFile {
 public:
  // Reads the file when it exists; a missing file is an empty one.
  explicit TIniFile(const std::string& fileName);

  const std::string& FileName() const { return Name; }

  std::string ReadString(const std::string& section, const std::string& ident, const std::string& def) const;
  // Decimal, or hexadecimal after "$" or "0x"; text that is no number gives the default.
  int ReadInteger(const std::string& section, const std::string& ident, int def) const;
  // The class's own rule: a number other than 0 is true. The settings record uses ReadIniBool instead.
  bool ReadBool(const std::string& section, const std::string& ident, bool def) const;

  // A line break in the value is written as a blank: a value is one line.
  void WriteString(const std::string& section, const std::string& ident, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& ident, int value);
  void WriteBool(const std::string& section, const std::string& ident, bool value);

  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& ident) const;
  // The names of the keys of a section, in file order.
  void ReadSection(const std::string& section, TStringList& idents) const;
  // Removes the key, every line of it when the section names it more than once.
  void DeleteKey(const std::string& section, const std::string& ident);
  void EraseSection(const std::string& section);

  // The file's text as UpdateFile() would write it.
  std::string Text() const;
  // Writes the file whole. False, with the reason in LastError(), when it cannot be written, and also
  // when the file exists but could not be read (writing then would lose its other keys).
  bool UpdateFile();
  const std::string& LastError() const { return Error; }

 private:
  struct SectionRange {
    size_t header;  // index of the "[name]" line
    size_t end;     // one past its last line
  };
  bool FindSection(const std::string& section, SectionRange& range) const;
  // Index of the key's line within the section, or npos.
  size_t FindKey(const SectionRange& range, const std::string& ident) const;

  std::string Name;
  std::vector<std::string> Lines;
  std::string LineEnd = "\n";
  bool Bom = false;
  bool ReadFailed = false;
  std::string Error;
};
