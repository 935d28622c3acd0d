// Code pages: the host's 8-bit code page, the conversion of a UTF-8 reply into it, and cutting a text
// of that code page at a character boundary.
#pragma once
#include <cstddef>
#include <string>

namespace floorlink {

// The iconv name of the host's code page: FLOORLINK_CODESET when set, else the codeset of the
// environment's locale; the C/POSIX locale and a locale that is not installed read as "UTF-8".
std::string hostCodeset();

bool isUtf8Codeset(const std::string& codeset);

// Converts a UTF-8 text (up to its first NUL) into `toCodeset`; every maximal invalid subpart of the
// UTF-8 counts as one U+FFFD. A character that code page lacks becomes '?'; when the code page is
// unknown to iconv the result is "".
std::string convertUtf8To(const std::string& text, const std::string& toCodeset);

// The longest prefix of `text` of at most `maxBytes` bytes that ends on a character boundary of
// `codeset` (bytes that do not form a character count as one character each).
std::size_t characterBoundary(const std::string& text, std::size_t maxBytes, const std::string& codeset);

}  // namespace floorlink
