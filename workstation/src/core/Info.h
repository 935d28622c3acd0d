// TInfo: the workstation's one settings record, and its reader and writer for the settings file and
// for ".spk" configuration files (the same sections and keys without History).
#pragma once

#include <cstdint>
#include <string>

#include "Colors.h"
#include "StringList.h"

class TIniFile;

// The main window's and the download window's positions, stored in the Sizes section beside the
// record; -10000 stands for a position that is not set.
struct TFormPositions {
  int SetupFormLeft = -10000;
  int SetupFormTop = -10000;
  int DlFormLeft = -10000;
  int DlFormTop = -10000;
};

class TInfo {
 public:
  TInfo();
  TInfo(const TInfo&) = default;
  TInfo& operator=(const TInfo&) = default;

  // Reads the file at path (a missing or unreadable file gives every key its default) and, with
  // history, its History lists; hands the four window positions to positions when given. True always.
  // The values that make channels or reach the engine are kept in their range: FirstPort 1..255,
  // NumberOfPorts 1..32, a Speed below 1 and negative time-outs give their defaults. The sizes and
  // positions of windows are bounded by the windows, which know the screen.
  bool Load(const std::string& path, bool withHistory, TFormPositions* positions = nullptr);
  // Writes every key into the file at path, keeping the keys, sections and comments it does not own;
  // with history also the History lists, without it no History key is touched. The file is replaced
  // whole, so a failed save leaves it as it was. False on failure, with the reason in error.
  bool Save(const std::string& path, bool withHistory, const TFormPositions& positions, std::string& error);
  bool Save(const std::string& path, bool withHistory, const TFormPositions& positions = {});

  // One string list stored as key, key1, key2, ... up to the first empty value; a missing first key
  // leaves the list as it is. True when the first key held a value.
  static bool ReadList(TStringList& list, const std::string& section, const std::string& key, const TIniFile& ini);
  // Writes the entries (the first maxCount of them when maxCount is above 0) and deletes the keys of
  // stale entries past them, so that a shorter list stays short; an empty list deletes its first key.
  static void WriteList(const TStringList& list, const std::string& section, const std::string& key,
                        TIniFile& ini, int maxCount);

  int32_t Speed;
  int32_t FirstPort;
  int32_t NumberOfPorts;
  int32_t Project;
  bool ResetAfterDl;
  bool readonlyMMI;
  bool UseBigChannelNumbers;
  uint32_t PromptOn;
  uint32_t PromptYes;
  int32_t Skin;
  bool PauseAfterBoot;
  bool DetailedLog;
  bool MinimalView;
  TColor ColBG, ColGrad1, ColGrad2;
  int32_t GradIndex;
  int32_t DlDetailsHeight;
  bool ShowIconsSetup;
  bool AutoHideCommDetail;
  bool NormalMode;
  std::string EEPUpdateDEP, EEPUpdateRef, EEPUpdatePrefix;
  bool UpdateEEP;
  bool DL_EEP;
  bool EnableBinaryMode;
  bool ExitFromDl;
  bool FastCRC;
  bool SkipFF;
  bool MultiChLowCPUUsage;
  bool AltAutoStart;
  bool SafeClosePort;
  bool EraseWholeFLASH;
  bool FileSizeCheck;
  bool ForcePreerase;
  bool ForceWholeAreaErase;
  bool AutoLog;
  bool DEPLast;
  std::string LogFile;
  bool VerifyErase;
  bool TargetDebug;
  int32_t ActionDSR;
  int32_t USBHandling;
  int32_t TimeoutBoot, TimeoutComm;
  uint8_t ResetMode, Resetp1, Resetp2, Resetp3;
  int8_t BootDTR, BootRTS, DoneDTR, DoneRTS, OpenDTR, OpenRTS;
  std::string FLS, DSP, NANDFile1, NANDFile2, EEP;
  bool PhoneStartMode;
  std::string D_FFS;
  TStringList CUST;
  TStringList ADDONS;
  TStringList AddOnExt;
  TStringList USBList;
  TStringList HistoryNAND1, HistoryNAND2, HistoryFLS, HistoryDSP, HistoryEEP, HistoryDFFS, HistoryBIN;
  TStringList HistoryBINSTART, HistoryBINLENGTH, HistoryBINOFFSET, HistoryUPLOAD, HistoryUPLOADSTART,
      HistoryUPLOADLENGTH, HistoryERASESTART, HistoryERASELENGTH;
  TStringList HistoryEEPUpdateDEP, HistoryEEPUpdateRef, HistoryEEPUpdatePrefix;
  bool DownloadFLS, DownloadEEP, DownloadDFFS, DownloadCust, DownloadAddOns, DownloadTools, DownloadDSP,
      DownloadNAND;
  std::string Bin;
  int32_t BinStart, BinLength, BinOffset;
  std::string UploadFile;
  int32_t UploadStart, UploadLength;
  int32_t EraseStart, EraseLength;
  int32_t ActivePage;
  int32_t DFFS_sections;
};

// The one record, made and freed by the main window.
extern TInfo* Info;

// Channels of a run: NumberOfPorts is kept within 1..MaxChannels by Load and by the main window.
constexpr int MaxChannels = 32;
// The last port number the engine's port names take ("COM255"); FirstPort is read within 1..255.
constexpr int MaxPortNumber = 255;
// Rows of the skin table: Skin is kept within 0..SkinCount-1 by Load.
constexpr int SkinCount = 6;
// History lists are written with at most this many entries.
constexpr int HistoryMaxCount = 15;

// The settings file's boolean rule: empty (after trimming) gives the default; text beginning with '0'
// or equal to "false" in any case is false; anything else is true.
bool ReadIniBool(const TIniFile& ini, const std::string& section, const std::string& key, bool def);
// Drops the entries whose number value (ParseNumber) repeats an earlier entry's.
void DedupNumberHistory(TStringList& list);
