// The workstation's shared utilities.
#include "Utils.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextEdit>

#include "EngineApi.h"
#include "Seams.h"
#include "StrUtils.h"
#include "os/ChmHelp.h"

std::string ToolVersion;
std::string EngineVersion;
bool LegacyEngine = false;
TStringList* UsbKeyNames = nullptr;
TStringList* UsbDeviceList = nullptr;

const char* const HelpTopics[HelpTopicCount] = {
    "",
    "Introduction",
    "Setup_Window",
    "Normal_Mode",
    "Phone_Software",
    "Static_EEPROM_File",
    "FLASH_File_System",
    "Customization",
    "Binary_Mode",
    "Binary_Download",
    "Upload",
    "Erase",
    "Communication_Setup",
    "COM_Port",
    "Baud_rate",
    "_channels",
    "Native_USB_Port",
    "Download_Window",
    "Booting",
    "Progress_Indications",
    "Task_Completed",
    "Error_Reporting",
    "Settings_Window",
    "Setup_Window_settings",
    "Download_Windows_settings",
    "Power_Control",
    "Language",
    "Skin",
    "Prompts",
    "Loading_and_Saving_Settings",
    "Command_Line",
    "Version_Information",
    "Addons0",
    "NAND_Boot_System_Software",
    "Tools0",
    "DSP_File",
    "",
};

const char* const SettingsHelpTopics[SettingsHelpTopicCount] = {
    "KESTR2.htm#Settings_Window", "KESTR2.htm#Setup_Window_settings", "KESTR2.htm#Power_Control",
    "KESTR2.htm#Auto_Start",      "KESTR2.htm#ResetControl0",         "KESTR2.htm#Addons1",
    "KESTR2.htm#Skin",            "KESTR2.htm#miscsetting",
};

namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Outside text as the document takes it: every line end a paragraph break.
QString PlainText(const std::string& text) {
  QString t = Q(text);
  t.replace("\r\n", "\n");
  t.replace('\r', '\n');
  return t;
}

QTextCursor EndCursor(QTextEdit* edit) {
  QTextCursor c(edit->document());
  c.movePosition(QTextCursor::End);
  return c;
}

QTextCharFormat NormalFormat() {
  QTextCharFormat f;
  f.setForeground(ToQColor(clWindowText));
  f.setFontWeight(QFont::Normal);
  return f;
}

void InsertAtEnd(QTextEdit* edit, const QString& text, const QTextCharFormat& format) {
  QTextCursor c = EndCursor(edit);
  c.insertText(text, format);
  edit->setTextCursor(c);
  // The control's style goes back to normal, so what it takes next is neither coloured nor bold.
  edit->setCurrentCharFormat(NormalFormat());
}

void InstallFontSubstitutes() {
  // The windows' Windows fonts, by the free fonts with their metrics.
  QFont::insertSubstitution("Arial", "Liberation Sans");
  QFont::insertSubstitution("Arial Narrow", "Liberation Sans Narrow");
  QFont::insertSubstitution("MS Sans Serif", "Liberation Sans");
}

}  // namespace

void GetVersionTexts(std::string& toolText, std::string& engineVersion, std::string& interfaceVersion,
                     bool shortForm) {
  toolText = shortForm ? std::string("v.") + ToolVersionNumber : std::string(ToolTitle) + ToolVersionNumber;
  engineVersion.clear();
  interfaceVersion.clear();
  const char* text = EngineApi().get_dll_version ? EngineApi().get_dll_version() : nullptr;
  if (!text || !*text) return;
  std::string t = Trim(text);
  size_t comma = t.find(',');
  if (comma == std::string::npos) {
    engineVersion = t;
  } else {
    engineVersion = Trim(t.substr(0, comma));
    interfaceVersion = Trim(t.substr(comma + 1));
  }
}

bool IsLegacyEngineVersion(const std::string& engineVersion) { return LeadingInt(engineVersion) < 3; }

void UtilsInit() {
  InstallFontSubstitutes();
  if (!UsbKeyNames) UsbKeyNames = new TStringList();
  if (!UsbDeviceList) UsbDeviceList = new TStringList();
  std::string interfaceVersion;
  GetVersionTexts(ToolVersion, EngineVersion, interfaceVersion, true);
  LegacyEngine = IsLegacyEngineVersion(EngineVersion);
}

void UtilsDone() {
  CloseHelpWindow();
  delete UsbKeyNames;
  UsbKeyNames = nullptr;
  delete UsbDeviceList;
  UsbDeviceList = nullptr;
}

void GetWorkArea(int& width, int& height) { Seams().WorkArea(width, height); }

std::string HelpTopicOf(int context) {
  if (context < 0 || context >= HelpTopicCount) context = 0;
  const char* anchor = HelpTopics[context];
  return *anchor ? std::string("KESTR2.htm#") + anchor : std::string();
}

std::string SettingsHelpTopicOf(int tab) {
  if (tab < 0 || tab >= SettingsHelpTopicCount) tab = 0;
  return SettingsHelpTopics[tab];
}

void ShowHelpTopic(const std::string& helpFile, const std::string& topic) {
  if (!FileExists(helpFile)) {
    ShowMessage("Can't find help file: " + helpFile);
    return;
  }
  std::string t = Trim(topic);
  TSeams& seams = Seams();
  if (!t.empty() && seams.HelpViewer && seams.HelpViewer(helpFile, t)) return;
  if (!seams.OpenDocument(helpFile)) ShowMessage("Error showing help");
}

QColor ToQColor(TColor color) {
  if (IsSystemColor(color)) {
    QPalette p = QApplication::palette();
    switch (color & 0xFF) {
      case 5: return p.color(QPalette::Base);
      case 8: return p.color(QPalette::Text);
      case 15: return p.color(QPalette::Button);
      case 18: return p.color(QPalette::ButtonText);
      default: return p.color(QPalette::Window);
    }
  }
  uint32_t c = static_cast<uint32_t>(color);
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

void AppendErrorText(QTextEdit* edit, const std::string& text, bool newLine) {
  QTextCharFormat f = NormalFormat();
  f.setForeground(ToQColor(clRed));
  f.setFontWeight(QFont::Bold);
  InsertAtEnd(edit, PlainText(text), f);
  if (newLine) InsertAtEnd(edit, "\n", NormalFormat());
}

void AppendBoldText(QTextEdit* edit, const std::string& text, TColor color) {
  QTextCharFormat f = NormalFormat();
  f.setForeground(ToQColor(color));
  f.setFontWeight(QFont::Bold);
  InsertAtEnd(edit, PlainText(text), f);
}

void AppendColoredText(QTextEdit* edit, const std::string& text, TColor color) {
  QTextCharFormat f = NormalFormat();
  f.setForeground(ToQColor(color));
  InsertAtEnd(edit, PlainText(text), f);
}

void AddRichLine(QTextEdit* edit, const std::string& text) {
  QTextCursor c = EndCursor(edit);
  QString line = PlainText(text) + "\n";
  if (!c.block().text().isEmpty()) line.prepend('\n');
  c.insertText(line, NormalFormat());
  edit->setTextCursor(c);
}

void CopyRichText(QTextEdit* destination, QTextEdit* source) {
  destination->clear();
  QTextCursor c(destination->document());
  c.insertFragment(QTextDocumentFragment(source->document()));
  destination->moveCursor(QTextCursor::End);
}

void CopyRichTextAppend(QTextEdit* destination, QTextEdit* source, QTextEdit* extra) {
  CopyRichText(destination, source);
  QTextDocument* doc = extra->document();
  // The last block of a document whose text ends in a line break is the empty place after it.
  int count = doc->blockCount();
  if (count > 0 && doc->lastBlock().text().isEmpty()) --count;
  for (int i = 0; i < count; ++i)
    AddRichLine(destination, doc->findBlockByNumber(i).text().toUtf8().toStdString());
}
