// What the main window's source files share: the text conversions, the help property's name and
// the design width. Private to the Setup*.cpp files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <QString>
#include <QStringList>

#include "StrUtils.h"

namespace {

inline QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string S(const QString& s) { return s.toUtf8().toStdString(); }

const char* const HelpContextProperty = "HelpContext";

constexpr int DesignWidth = 500;

inline QStringList CommaList(const char* text) { return QString(text).split(','); }

// The folder of a path as a dialog's starting folder; empty for an empty path.
inline std::string FolderOf(const std::string& path) { return ExtractFilePath(Trim(path)); }

inline std::string ChecksumText(uint32_t value) {
  if (value > 0xFFFF) return "unknown";
  char text[16];
  std::snprintf(text, sizeof text, "0x%.4X", value);
  return text;
}

}  // namespace
