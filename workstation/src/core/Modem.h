// The phone's modem side as the download window sees it: the answer to the battery-charge command,
// the USB modem port that a phone presents after its switch to USB flashing (recognised by the digest
// of its friendly name), and the durations of the AT dialogue, the switch and the auto modes.
#pragma once

#include <cstdint>
#include <string>

#include "StringList.h"

// Tab, line feed, carriage return or space.
bool IsBlank(char c);
// The text after its leading blanks.
std::string SkipBlanks(const std::string& text);

// The charge state and level of a "+CBC: <state>,<level>" answer; -1 for what the text does not hold.
struct TChargeInfo {
  int State = -1;
  int Level = -1;
};
// The first "+CBC" (any case) that a number follows, after blanks, an optional ':' and blanks, is the
// answer: an echo of the command in the same text is passed over.
TChargeInfo ParseCBC(const std::string& text);

// The digest of the friendly-name stem of the phone's USB modem port, "Phone USB Modem": the state
// words H0..H4 of its SHA-1, each least significant byte first.
extern const uint8_t ModemNameDigest[20];
// The stem the digest is taken of.
constexpr const char* ModemNameStem = "Phone USB Modem";

// Fills the list with the friendly names "<description> (COM<n>)" of the present COM ports.
void GetComInterfaceNames(TStringList& list);
// The number after "(COM" of the first name whose stem (the text before "(COM", without leading and
// trailing blanks and control characters) has the digest; 0 when that name gives no digits; -1 when no
// name matches.
int FindUsbModemPortIn(const TStringList& names, const uint8_t digest[20]);
// The same over the present COM ports and ModemNameDigest.
int FindUsbModemPort();

// Every duration of the AT dialogue, the COM-to-USB switch and the auto modes, in milliseconds; tests
// shorten them.
struct TAutoTimes {
  int ATReplyMs = 1000;        // an AT reply's time-out
  int FlashCommandPauseMs = 500;  // after "AT+XUSBFLASH"
  int ResetCommandPauseMs = 100;  // after "AT+CFUN=16"
  int SearchPauseMs = 500;     // between two looks for the modem port
  int SearchTries = 40;
  int DisconnectPauseMs = 100;  // before a finished USB channel's port is closed
  int KeepLogMs = 300;         // an unplug sooner than this after "Disconnect phone" keeps the log
  int ComTickMs = 100;         // the COM auto mode's tick
  int UsbTickMs = 55;          // the USB auto mode's tick
};
TAutoTimes& AutoTimes();

// The last AT command the operator typed, "at" before the first; kept for the program's life.
extern std::string LastATCommand;
