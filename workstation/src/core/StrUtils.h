// Kestrion's 8-bit string, number and path helpers: the trimming, case and number rules that the
// settings file, the number fields and the version texts share.
#pragma once

#include <cstdint>
#include <string>

// Trimming drops every character up to and including the blank (0x20) at the chosen ends.
std::string Trim(const std::string& s);
std::string TrimLeft(const std::string& s);
std::string TrimRight(const std::string& s);

// ASCII case only: the settings file's names and the program's texts are compared this way.
std::string LowerCase(const std::string& s);
std::string UpperCase(const std::string& s);
bool SameText(const std::string& a, const std::string& b);
bool StartsText(const std::string& prefix, const std::string& text);

std::string IntToStr(int64_t value);

// An integer as the settings reader reads it: leading blanks, an optional sign, then decimal digits,
// or hexadecimal digits after "$" or "0x"; nothing may follow. A hexadecimal value fills 32 bits and
// wraps to signed ("$FFFFFFFF" is -1); a decimal one must fit a signed 32-bit integer.
bool TryStrToInt(const std::string& s, int32_t& value);
int32_t StrToIntDef(const std::string& s, int32_t def);

// The leading number of a text: blanks, an optional sign and the digits up to the first other
// character; no digits give 0, and a value beyond the 32-bit range saturates.
int32_t LeadingInt(const std::string& s);

// Hexadecimal digits from the start of the text, at most maxCount of them; the first other character
// ends the number.
uint32_t ParseHexDigits(const std::string& s, int maxCount);
// A number field's value: "0x" and up to 8 hexadecimal digits, or the settings reader's integer
// (0 when the text is no number). The text is not trimmed.
int32_t ParseNumber(const std::string& s);

// Paths: folders are split at both '/' and '\\'.
std::string ExtractFilePath(const std::string& path);  // the folder with its last separator
std::string ExtractFileName(const std::string& path);
std::string ExtractFileExt(const std::string& path);   // ".ext" of the file name, or empty
std::string ChangeFileExt(const std::string& path, const std::string& ext);  // the file name's only
bool FileExists(const std::string& path);       // a regular file (a folder is not a file)
bool DirectoryExists(const std::string& path);
