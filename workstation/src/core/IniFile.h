// TIniFile: a settings file of sections and keys with the Windows INI rules: section and key names
// compared without regard to case, values trimmed of blanks (and of one pair of enclosing quotes),
// a changed key updated in its place, a new key added at the end of its section and a new section at
// the end of the file. Lines it does not understand, comments and unknown keys are kept.
//
// The file is read once when the object is made and written whole by UpdateFile(), through a
// temporary file renamed over the old one, so that a failed write leaves the old file whole. A file
// that starts with the UTF-16LE byte-order mark (as a Windows editor saves "Unicode" text) is read as
// UTF-16 and written back in UTF-16LE with its mark; its texts are UTF-8 in between. Every other file
// is taken byte for byte.
//
// Sections and keys are found through an index, so that reading or writing a key costs the same in a
// file of thousands of keys as in a small one.
#pragma once

#include <deque>
#include <string>
#include <unordered_map>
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
  static constexpr size_t NoLine = static_cast<size_t>(-1);
  struct Line {
    std::string Text;
    bool Deleted = false;     // left out when the file is written
    bool First = false;       // the key's first line: the one that is read and written
    size_t Repeat = NoLine;  // the next line of the same key (a hand-edited file may repeat one)
  };
  struct Section {
    bool HasHeader = false;  // false only for the lines before the first section
    std::string Header;      // the "[name]" line as the file holds it
    std::string Name;        // the name in upper case
    std::vector<Line> Body;  // the lines up to the last one that is not blank
    std::deque<std::string> Tail;  // the blank lines that end the section
    // Upper-case key name -> its first line in Body.
    std::unordered_map<std::string, size_t> Keys;
  };
  Section* FindSection(const std::string& section);
  const Section* FindSection(const std::string& section) const;
  // The key's first line, or null.
  const Line* FindKey(const Section& s, const std::string& ident) const;
  void ReindexSections();
  // The text of the lines, in the file's own encoding.
  std::string Encode(const std::string& text) const;

  std::string Name;
  std::vector<Section> Sections;  // Sections[0] holds the lines before the first section header
  std::unordered_map<std::string, size_t> SectionIndex;  // upper-case name -> its first section
  // The line last found. Lists are read key after key, and their keys follow each other in the file,
  // so the line after it is tried before the index: a long list is then read in file order.
  mutable size_t LastSection = NoLine, LastLine = 0;
  std::string LineEnd = "\n";
  bool Bom = false;
  bool Utf16 = false;
  std::string Utf16OddByte;  // a last byte that completes no UTF-16 unit, written back as it was
  bool ReadFailed = false;
  std::string Error;
};
