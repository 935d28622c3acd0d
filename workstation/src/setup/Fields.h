// The main window's field operations: quiet setters that change a control without running its
// handlers, the history lists behind the file and number combos, and the file facts (size and date)
// that hints and summaries show.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "StringList.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

void SetEditTextQuiet(QLineEdit* edit, const std::string& text);
void SetCheckedQuiet(QCheckBox* box, bool checked);
// A drop-down list selects the entry that matches ignoring case, or its last entry; an editable
// combo takes the text as it is.
void SetComboTextQuiet(QComboBox* combo, const std::string& text);

std::string ComboText(const QComboBox* combo);

// Puts the combo's trimmed text on top of the history (an entry equal ignoring case moves up; blanks
// change nothing) and refills the combo. The list has no size limit here.
void PushHistory(QComboBox* combo, TStringList& list);
// The same with entries compared by their number value; a matching entry keeps its spelling.
void PushNumberHistory(QComboBox* combo, TStringList& list);
// Replaces the combo's entries by the list's, keeping its text, and fits the drop-down's width.
void FillComboFromHistory(QComboBox* combo, const TStringList& list);
// Widens the drop-down list to its widest entry (plus a scroll bar when it scrolls, plus 5 pixels),
// never below the combo's own width.
void FitComboDropWidth(QComboBox* combo);

// Size in bytes; 0 when the file cannot be opened.
uint64_t FileSizeOf(const std::string& path);
// The size with the locale's group separator (grouped also in the C locale); 0 for a missing file.
std::string FileSizeText(const std::string& path);
// Every date and time the workstation shows: the locale's date and time (%x %X), with the text
// between them given.
std::string DateTimeText(std::time_t when, const char* between = " ");
// The file's modification date and time, or "-" for a missing file.
std::string FileDateText(const std::string& path);
