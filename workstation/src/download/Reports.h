// The texts a channel's state turns into for people: the setup report (what a channel or the whole
// run is set up to do), the error report for a support request, the control-line action names, the
// system's version, and the channel log file each finished run is appended to.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "ZelkEngine.h"

class QTextEdit;
struct TChannel;
class TInfo;

// "None", "Set 0", "Set 1", "Pulse 0", "Pulse 1"; any other value "Unknown? (<n>)".
std::string SignalActionName(uint8_t action);
// The running kernel's "major.minor" from its release.
std::string WindowsVersionText();

// A date-time (days since 1899-12-30 in local time) as the time it stands for.
std::time_t TimeOfDateTime(double dateTime);

// Appends one file's facts: the bold label, then its path, date, size and, when the engine answers,
// its header checksum ("0x%.4X", or "unknown" above 0xFFFF).
void AddFileInfo(QTextEdit* edit, const std::string& path, const std::string& label);
// The setup report of channel n (its record, or null when it does not exist) under the settings,
// with the boot and done actions the download window applies; null only when the header is asked
// for and the channel does not exist.
std::unique_ptr<QTextEdit> MakeSetupReport(const TInfo& info, const TChannel* channel, int n, bool header,
                                           const ControlSignals& bootSignals, const ControlSignals& doneSignals);
// The channel's detailed log and last status, its setup report as plain lines, and the tool, engine,
// date and system lines; null when the channel does not exist.
std::unique_ptr<QTextEdit> MakeErrorReport(const TInfo& info, const TChannel* channel, int n,
                                           const ControlSignals& bootSignals, const ControlSignals& doneSignals);

// Appends the block of one finished run to the file, made with its folder when missing: its start,
// the log text (ending in a line break), the result text, its end and an empty line. False when the
// file could not be opened, written or closed, when it is no regular file, and when it is a link that
// another user could have made or changed (AppendToFile).
bool WriteChannelLogFile(const std::string& path, double startTime, const std::string& logText,
                         const std::string& resultText);
