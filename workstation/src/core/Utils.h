// The workstation's shared utilities: the version texts and the older-engine rule, help with its two
// topic tables, the rich-text log functions, the desktop work area, and the unit's start and end.
#pragma once

#include <string>

#include <QColor>

#include "Colors.h"
#include "StringList.h"

class QTextEdit;

constexpr const char* ToolVersionNumber = "2.18";
constexpr const char* ToolTitle = "Veltrano Customer Flashing Tool ";

// Set by UtilsInit, unchanged until UtilsDone.
extern std::string ToolVersion;    // "v.2.18"
extern std::string EngineVersion;  // the engine part of the engine's version text
extern bool LegacyEngine;          // the engine expects the older program format
// The USB device detector's lists, made by UtilsInit.
extern TStringList* UsbKeyNames;
extern TStringList* UsbDeviceList;

// The tool text ("v.2.18" in the short form, else the long title) and the engine's version text split
// at its first comma into the engine and the interface version, both trimmed; empty when the engine
// gives no text.
void GetVersionTexts(std::string& toolText, std::string& engineVersion, std::string& interfaceVersion,
                     bool shortForm);
// The older-engine rule: the number at the start of the engine version is below 3 (no number is 0).
bool IsLegacyEngineVersion(const std::string& engineVersion);

void UtilsInit();
void UtilsDone();

// The size of the desktop work area, through the work-area seam.
void GetWorkArea(int& width, int& height);

// Help: topic anchors by help context 0..36, and full topics by settings tab 0..7.
constexpr int HelpTopicCount = 37;
constexpr int SettingsHelpTopicCount = 8;
extern const char* const HelpTopics[HelpTopicCount];
extern const char* const SettingsHelpTopics[SettingsHelpTopicCount];
// "KESTR2.htm#" and the anchor of a help context (a context outside 0..36 is 0); context 0 and 36
// give an empty topic, which opens the help file at its start.
std::string HelpTopicOf(int context);
// The settings dialog's topic of a tab (a tab outside 0..7 is 0).
std::string SettingsHelpTopicOf(int tab);
// Opens the help file at the topic: in the help viewer, else with the desktop's opener; tells the
// operator when the file is missing or neither could show it.
void ShowHelpTopic(const std::string& helpFile, const std::string& topic);

// A TColor as drawn: system colours come from the application's palette.
QColor ToQColor(TColor color);

// The rich-text log functions. Text from outside (the engine, a phone, a file name) always goes in
// as plain text; "\r\n" and "\r" become line breaks.
void AppendErrorText(QTextEdit* edit, const std::string& text, bool newLine);
void AppendBoldText(QTextEdit* edit, const std::string& text, TColor color);
void AppendColoredText(QTextEdit* edit, const std::string& text, TColor color);
// Adds the text as a line of its own: a line break first when the last line is not empty, and one
// after it, in the normal style.
void AddRichLine(QTextEdit* edit, const std::string& text);
// The destination's content becomes the source's formatted content; the caret goes to its end.
void CopyRichText(QTextEdit* destination, QTextEdit* source);
// The same, then every line of extra added after it.
void CopyRichTextAppend(QTextEdit* destination, QTextEdit* source, QTextEdit* extra);
