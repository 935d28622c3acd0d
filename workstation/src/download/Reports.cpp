// The setup and error reports, the channel log file, and the download window's report handlers.
#include "Reports.h"

#include <sys/utsname.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include <QClipboard>
#include <QGuiApplication>
#include <QTextEdit>

#include "Ask.h"
#include "Download.h"
#include "EngineApi.h"
#include "Fields.h"
#include "Info.h"
#include "LogView.h"
#include "Paths.h"
#include "Seams.h"
#include "StrUtils.h"
#include "Utils.h"
#include "os/ReplaceFile.h"

namespace {

const char* const SignalActionNames[] = {"None", "Set 0", "Set 1", "Pulse 0", "Pulse 1"};
const std::string DashLine(32, '-');

std::unique_ptr<QTextEdit> NewReport() {
  auto edit = std::make_unique<QTextEdit>();
  edit->setReadOnly(true);
  edit->setLineWrapMode(QTextEdit::NoWrap);
  return edit;
}

void Bold(QTextEdit* edit, const std::string& text) { AppendBoldText(edit, text, clNavy); }
void Plain(QTextEdit* edit, const std::string& text) { AppendColoredText(edit, text, clWindowText); }
std::string Unsigned(int32_t value) { return std::to_string(static_cast<uint32_t>(value)); }

std::string ChecksumText(uint32_t value) {
  if (value > 0xFFFF) return "unknown";
  char text[16];
  std::snprintf(text, sizeof text, "0x%.4X", value);
  return text;
}

std::time_t TimeNow() { return std::chrono::system_clock::to_time_t(ClockNow()); }

}  // namespace

std::string SignalActionName(uint8_t action) {
  if (action < 5) return SignalActionNames[action];
  return "Unknown? (" + std::to_string(action) + ")";
}

std::string WindowsVersionText() {
  struct utsname name{};
  unsigned major = 0, minor = 0;
  if (uname(&name) == 0) std::sscanf(name.release, "%u.%u", &major, &minor);
  return std::to_string(major) + "." + std::to_string(minor);
}

std::time_t TimeOfDateTime(double dateTime) {
  // The fraction of a second is dropped; the small addend keeps a whole second from rounding down.
  const double seconds = std::floor((dateTime - 25569.0) * 86400.0 + 1e-4);
  const std::time_t asUtc = static_cast<std::time_t>(seconds);
  std::tm local{};
  gmtime_r(&asUtc, &local);
  local.tm_isdst = -1;
  return std::mktime(&local);
}

void AddFileInfo(QTextEdit* edit, const std::string& path, const std::string& label) {
  Bold(edit, label + ":\n");
  AddRichLine(edit, "    File: " + path);
  AddRichLine(edit, "    Date: " + FileDateText(path));
  AddRichLine(edit, "    Size: " + FileSizeText(path) + " bytes");
  uint32_t checksum = 0;
  if (EngineApi().dll_get_parameter(DL_GET_PARAM_FILE_CHECKSUM, &checksum, path.c_str()) == DL_OK)
    AddRichLine(edit, "    Checksum: " + ChecksumText(checksum));
}

std::unique_ptr<QTextEdit> MakeSetupReport(const TInfo& info, const TChannel* channel, int n, bool header,
                                           const ControlSignals& bootSignals, const ControlSignals& doneSignals) {
  if (header && !channel) return nullptr;
  auto report = NewReport();
  QTextEdit* r = report.get();
  // 1.
  if (header) {
    AddRichLine(r, DashLine);
    AddRichLine(r, "Channel: " + IntToStr(n));
    AddRichLine(r, "Nof Channels: " + IntToStr(info.NumberOfPorts));
    AddRichLine(r, std::string(info.USBHandling == 1 ? "USB" : "COM") +
                       (channel->PortOpen ? " port: " : " port (NOT OPEN): ") + IntToStr(channel->Port));
    AddRichLine(r, "");
  }
  if (info.NormalMode) {
    // 2.
    if (info.DownloadNAND) {
      if (FileExists(info.NANDFile1)) AddFileInfo(r, info.NANDFile1, "NAND PSI");
      if (FileExists(info.NANDFile2)) AddFileInfo(r, info.NANDFile2, "NAND SLB");
    }
    if (info.DownloadFLS) AddFileInfo(r, info.FLS, "FLS");
    if (info.DownloadEEP) {
      if (info.UpdateEEP)
        AddFileInfo(r, info.EEPUpdateDEP, "DEP");
      else
        AddFileInfo(r, info.EEP, info.PhoneStartMode ? "EEP (test mode)" : "EEP (normal mode)");
    }
    if (info.DownloadDSP) AddFileInfo(r, info.DSP, "DSP");
    if (info.DownloadDFFS) AddFileInfo(r, info.D_FFS, info.DFFS_sections == 4 ? "DFAT" : "DFFS");
    if (info.DownloadCust)
      for (int i = 0; i < info.CUST.Count(); ++i) AddFileInfo(r, info.CUST[i], "Cust File");
    AddRichLine(r, "\nIt is always the files on disk that are used (no caching).");
  } else {
    // 3.
    Bold(r, "Action: ");
    switch (info.ActivePage) {
      case 0:
        Plain(r, "Binary Download\n");
        AddRichLine(r, "    Start : " + Unsigned(info.BinStart));
        AddRichLine(r, "    Length: " + Unsigned(info.BinLength));
        AddRichLine(r, "    Offset: " + Unsigned(info.BinOffset));
        AddFileInfo(r, info.Bin, "File");
        break;
      case 1:
        Plain(r, "Binary Upload\n");
        AddRichLine(r, "    Start : " + Unsigned(info.UploadStart));
        AddRichLine(r, "    Length: " + Unsigned(info.UploadLength));
        // The name the channel's upload writes.
        AddFileInfo(r, header && info.NumberOfPorts > 1 ? info.UploadFile + IntToStr(n) : info.UploadFile, "File");
        break;
      case 2:
        Plain(r, "Erase\n");
        AddRichLine(r, "    Start : " + Unsigned(info.EraseStart));
        AddRichLine(r, "    Length: " + Unsigned(info.EraseLength));
        break;
      default: break;
    }
  }
  // 4.
  const uint8_t bootDtr = bootSignals.DtrAction, bootRts = bootSignals.RtsAction, doneDtr = doneSignals.DtrAction,
                doneRts = doneSignals.RtsAction;
  if (bootDtr || bootRts || doneDtr || doneRts) {
    Bold(r, "\nModem Control:\n");
    AddRichLine(r, "  OnBoot: DTR: " + SignalActionName(bootDtr) + ", RTS: " + SignalActionName(bootRts));
    AddRichLine(r, "  OnDone: DTR: " + SignalActionName(doneDtr) + ", RTS: " + SignalActionName(doneRts));
  } else {
    Bold(r, "\nModem Control: ");
    Plain(r, "None\n");
  }
  // 5.
  Bold(r, "Baud rate: ");
  Plain(r, IntToStr(info.Speed) + "\n");
  // 6.
  if (header) AddRichLine(r, DashLine);
  return report;
}

std::unique_ptr<QTextEdit> MakeErrorReport(const TInfo& info, const TChannel* channel, int n,
                                           const ControlSignals& bootSignals, const ControlSignals& doneSignals) {
  if (!channel) return nullptr;
  // 1.
  std::unique_ptr<QTextEdit> setup = MakeSetupReport(info, channel, n, true, bootSignals, doneSignals);
  // 2.
  auto head = NewReport();
  if (channel->DetailLog) CopyRichText(head.get(), channel->DetailLog);
  AddRichLine(head.get(), channel->LastStatus);
  // 3. The setup report's lines, without their formatting.
  auto report = NewReport();
  CopyRichTextAppend(report.get(), head.get(), setup.get());
  // 4.
  std::string tool, engine, interfaceVersion;
  GetVersionTexts(tool, engine, interfaceVersion, false);
  AddRichLine(report.get(), tool);
  AddRichLine(report.get(), "Download DLL version: " + engine);
  AddRichLine(report.get(), "Interface version: " + interfaceVersion);
  AddRichLine(report.get(), "Date: " + DateTimeText(TimeNow(), ", "));
  AddRichLine(report.get(), "OS Version: " + WindowsVersionText());
  // 5.
  return report;
}

bool WriteChannelLogFile(const std::string& path, double startTime, const std::string& logText,
                         const std::string& resultText) {
  std::string folder = ExtractFilePath(path);
  if (folder.size() > 1) folder.pop_back();
  if (!folder.empty()) MakeFolders(folder);
  std::string block = "Start: " + DateTimeText(TimeOfDateTime(startTime)) + "\n" + logText;
  // The result stands on a line of its own.
  if (!logText.empty() && logText.back() != '\n') block += "\n";
  block += resultText + "End: " + DateTimeText(TimeNow()) + "\n\n";
  std::string error;
  return AppendToFile(path, block, error);
}

// ---- The download window's reports ------------------------------------------------------------

std::unique_ptr<QTextEdit> TFDownload::MakeSetupReport(int n, bool header) {
  const TChannel* channel = ChannelExists(n) ? Channels[static_cast<size_t>(n)].get() : nullptr;
  return ::MakeSetupReport(*Info, channel, n, header, BootSignals, DoneSignals);
}

std::unique_ptr<QTextEdit> TFDownload::MakeErrorReport(int n) {
  const TChannel* channel = ChannelExists(n) ? Channels[static_cast<size_t>(n)].get() : nullptr;
  return ::MakeErrorReport(*Info, channel, n, BootSignals, DoneSignals);
}

void TFDownload::AddFileInfo(QTextEdit* edit, const std::string& path, const std::string& label) {
  ::AddFileInfo(edit, path, label);
}

bool TFDownload::CopyErrorReport(int n) {
  std::unique_ptr<QTextEdit> report = MakeErrorReport(n);
  if (!report) return false;
  QGuiApplication::clipboard()->setText(report->toPlainText());
  ShowPrompt(3, "");
  return true;
}

void TFDownload::CopyErrorReport1Click(QTextEdit* log) {
  // The log the menu was opened on names its channel by its tag.
  if (log) CopyErrorReport(log->property("Tag").toInt());
}

void TFLog::MakeErrorReport1Click() {
  if (!FDownload || !FDownload->CopyErrorReport(LogViewChannel)) ShowMessage("Nothing to report.", this);
}

void TFDownload::AppendChannelLogFile(TChannel& c, const std::string& resultText) {
  if (!Info->AutoLog) return;
  const std::string logText = c.Log ? c.Log->toPlainText().toUtf8().toStdString() : std::string();
  // A log that is lost must show.
  if (!WriteChannelLogFile(c.LogFileName, c.StartTime, logText, resultText))
    LogError(c, "Can't write log file " + c.LogFileName);
}
