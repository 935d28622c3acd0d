// TInfo: the settings record with its reader and writer.
#include "Info.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "IniFile.h"
#include "Paths.h"
#include "StrUtils.h"

TInfo* Info = nullptr;

namespace {

const char* const sFiles = "Files";
const char* const sFlags = "Flags";
const char* const sPorts = "Ports";
const char* const sSizes = "Sizes";
const char* const sHistory = "History";

// "COM12" gives 12, "usb3" gives 3; texts shorter than 4 characters and numbers below 1 give 1.
// A number above the last port name the engine knows is that last port, so that the channels'
// ports (the first port plus the channel's place) stay far from the integer's end.
int32_t ReadFirstPort(const std::string& text) {
  std::string t = Trim(text);
  if (t.size() < 4) return 1;
  std::string digits = (StartsText("USB", t) || StartsText("COM", t)) ? t.substr(3) : t;
  int32_t n = LeadingInt(digits);
  return std::clamp(n, 1, MaxPortNumber);
}

// The History lists: their key, their member, and whether Load folds repeated numbers.
struct HistoryEntry {
  const char* key;
  TStringList TInfo::*list;
  bool numbers;
};

// In the order Load reads them.
const HistoryEntry ReadHistories[] = {
    {"NAND1", &TInfo::HistoryNAND1, false},
    {"NAND2", &TInfo::HistoryNAND2, false},
    {"FLS", &TInfo::HistoryFLS, false},
    {"DSP", &TInfo::HistoryDSP, false},
    {"EEP", &TInfo::HistoryEEP, false},
    {"DFFS", &TInfo::HistoryDFFS, false},
    {"BIN", &TInfo::HistoryBIN, false},
    {"EEPUpdateDEP", &TInfo::HistoryEEPUpdateDEP, false},
    {"EEPUpdateRef", &TInfo::HistoryEEPUpdateRef, false},
    {"EEPUpdatePrefix", &TInfo::HistoryEEPUpdatePrefix, false},
    {"BINSTART", &TInfo::HistoryBINSTART, true},
    {"BINLENGTH", &TInfo::HistoryBINLENGTH, true},
    {"BINOFFSET", &TInfo::HistoryBINOFFSET, true},
    {"UPLOAD", &TInfo::HistoryUPLOAD, false},
    {"UPLOADSTART", &TInfo::HistoryUPLOADSTART, true},
    {"UPLOADLENGTH", &TInfo::HistoryUPLOADLENGTH, true},
    {"ERASESTART", &TInfo::HistoryERASESTART, true},
    {"ERASELENGTH", &TInfo::HistoryERASELENGTH, true},
};

// The order Save writes them in, as indexes into ReadHistories.
const int WriteHistoryOrder[] = {0, 1, 2, 3, 4, 7, 8, 9, 5, 6, 10, 11, 12, 13, 14, 15, 16, 17};
static_assert(std::size(WriteHistoryOrder) == std::size(ReadHistories));

const char* const DefaultAddOnExt[] = {"UMTS Co-processor software (*.fwn)|*.fwn", "Any File (*.*)|*.*"};

}  // namespace

bool ReadIniBool(const TIniFile& ini, const std::string& section, const std::string& key, bool def) {
  std::string text = Trim(ini.ReadString(section, key, def ? "1" : "0"));
  if (text.empty()) return def;
  return !(text[0] == '0' || SameText(text, "false"));
}

void DedupNumberHistory(TStringList& list) {
  // One pass, so that a long hand-made list does not freeze the start.
  std::unordered_set<int32_t> seen;
  TStringList kept;
  for (const std::string& entry : list.Strings())
    if (seen.insert(ParseNumber(entry)).second) kept.Add(entry);
  list = std::move(kept);
}

TInfo::TInfo()
    : Speed(115200),
      FirstPort(1),
      NumberOfPorts(1),
      Project(0),
      ResetAfterDl(false),
      readonlyMMI(false),
      UseBigChannelNumbers(true),
      PromptOn(0xFFFFFFFFu),
      PromptYes(0),
      Skin(2),
      PauseAfterBoot(false),
      DetailedLog(false),
      MinimalView(false),
      ColBG(clBtnFace),
      ColGrad1(clBtnFace),
      ColGrad2(clBtnFace),
      GradIndex(0),
      DlDetailsHeight(156),
      ShowIconsSetup(true),
      AutoHideCommDetail(false),
      NormalMode(true),
      UpdateEEP(false),
      DL_EEP(false),
      EnableBinaryMode(false),
      ExitFromDl(false),
      FastCRC(true),
      SkipFF(true),
      MultiChLowCPUUsage(false),
      AltAutoStart(false),
      SafeClosePort(false),
      EraseWholeFLASH(false),
      FileSizeCheck(true),
      ForcePreerase(false),
      ForceWholeAreaErase(false),
      AutoLog(false),
      DEPLast(false),
      VerifyErase(false),
      TargetDebug(true),
      ActionDSR(0),
      USBHandling(0),
      TimeoutBoot(30000),
      TimeoutComm(30000),
      ResetMode(1),
      Resetp1(16),
      Resetp2(17),
      Resetp3(0),
      BootDTR(0),
      BootRTS(2),
      DoneDTR(0),
      DoneRTS(0),
      OpenDTR(0),
      OpenRTS(0),
      PhoneStartMode(false),
      DownloadFLS(false),
      DownloadEEP(false),
      DownloadDFFS(false),
      DownloadCust(false),
      DownloadAddOns(false),
      DownloadTools(false),
      DownloadDSP(false),
      DownloadNAND(false),
      BinStart(0),
      BinLength(16),
      BinOffset(0),
      UploadStart(0),
      UploadLength(16),
      EraseStart(0),
      EraseLength(16),
      ActivePage(0),
      DFFS_sections(3) {}

bool TInfo::ReadList(TStringList& list, const std::string& section, const std::string& key, const TIniFile& ini) {
  std::string text = ini.ReadString(section, key, "");
  if (text.empty()) return false;
  list.Clear();
  list.Add(text);
  for (int i = 1;; ++i) {
    text = ini.ReadString(section, key + IntToStr(i), "");
    if (text.empty()) break;
    list.Add(text);
  }
  return true;
}

void TInfo::WriteList(const TStringList& list, const std::string& section, const std::string& key, TIniFile& ini,
                      int maxCount) {
  int count = list.Count();
  if (maxCount > 0 && maxCount < count) count = maxCount;
  for (int i = 0; i < count; ++i) ini.WriteString(section, i == 0 ? key : key + IntToStr(i), list[i]);
  // Stale entries of a longer list: from the first unwritten key up to the first key that is missing.
  for (int i = count;; ++i) {
    std::string name = i == 0 ? key : key + IntToStr(i);
    if (!ini.ValueExists(section, name)) break;
    ini.DeleteKey(section, name);
  }
}

bool TInfo::Load(const std::string& path, bool withHistory, TFormPositions* positions) {
  TIniFile ini(path);
  auto readInt = [&](const char* section, const char* key, int def) { return ini.ReadInteger(section, key, def); };
  auto readBool = [&](const char* section, const char* key, bool def) { return ReadIniBool(ini, section, key, def); };

  NANDFile1 = ini.ReadString(sFiles, "NANDFile1", "");
  NANDFile2 = ini.ReadString(sFiles, "NANDFile2", "");
  LogFile = LinuxPlaceOf(ini.ReadString(sFiles, "LogFile", DefaultLogFile()));
  FLS = ini.ReadString(sFiles, "FLS", "");
  DSP = ini.ReadString(sFiles, "DSP", "");
  DownloadFLS = readBool(sFlags, "DownloadFLS", !FLS.empty());
  DownloadDSP = readBool(sFlags, "DownloadDSP", !DSP.empty());
  DownloadNAND = readBool(sFlags, "DownloadNAND", false);
  EEP = ini.ReadString(sFiles, "EEP", "");
  EEPUpdateDEP = ini.ReadString(sFiles, "EEPUpdateDEP", "");
  USBHandling = readInt(sFlags, "USBHandling", 0);
  EEPUpdateRef = ini.ReadString(sFiles, "EEPUpdateRef", "");
  EEPUpdatePrefix = ini.ReadString(sFiles, "EEPUpdatePrefix", "");
  DownloadEEP = readBool(sFlags, "DownloadEEP", !EEP.empty());
  D_FFS = ini.ReadString(sFiles, "D_FFS", "");
  DownloadDFFS = readBool(sFlags, "DownloadDFFS", !D_FFS.empty());
  FirstPort = ReadFirstPort(ini.ReadString(sPorts, "FirstPort", "COM1"));
  // A rate of no baud is the default one, as the main window stores an unselected rate.
  Speed = readInt(sPorts, "Speed", 921600);
  if (Speed < 1) Speed = 921600;
  // The download window makes a channel, a panel and a port for each.
  NumberOfPorts = std::clamp(readInt(sPorts, "NumberOfPorts", 1), 1, MaxChannels);
  PhoneStartMode = !SameText(Trim(ini.ReadString(sFlags, "PhoneStartMode", "")), "Normal");
  BootDTR = static_cast<int8_t>(readInt(sFlags, "BootDTR", 0));
  BootRTS = static_cast<int8_t>(readInt(sFlags, "BootRTS", 2));
  DoneDTR = static_cast<int8_t>(readInt(sFlags, "DoneDTR", 0));
  DoneRTS = static_cast<int8_t>(readInt(sFlags, "DoneRTS", 0));
  OpenDTR = static_cast<int8_t>(readInt(sFlags, "OpenDTR", 0));
  OpenRTS = static_cast<int8_t>(readInt(sFlags, "OpenRTS", 0));
  ActionDSR = readInt(sFlags, "ActionDSR", 0);
  DetailedLog = readBool(sFlags, "DetailedLog", false);
  MinimalView = readBool(sFlags, "MinimalView", false);
  ShowIconsSetup = readBool(sFlags, "ShowIconsSetup", true);
  AutoHideCommDetail = readBool(sFlags, "AutoHideCommDetail", false);
  NormalMode = readBool(sFlags, "NormalMode", true);
  ResetAfterDl = readBool(sFlags, "ResetAfterDl", false);
  readonlyMMI = readBool(sFlags, "readonlyMMI", false);
  UseBigChannelNumbers = readBool(sFlags, "UseBigChannelNumbers", true);
  CUST.Clear();
  ReadList(CUST, sFiles, "CUST", ini);
  DownloadCust = readBool(sFlags, "DownloadCust", CUST.Count() > 0);
  ReadList(ADDONS, sFiles, "ADDONS", ini);
  ReadList(AddOnExt, sFiles, "AddOnExt", ini);
  ReadList(USBList, sFiles, "USBList", ini);
  if (AddOnExt.Empty())
    for (const char* ext : DefaultAddOnExt) AddOnExt.Add(ext);
  DownloadAddOns = readBool(sFlags, "DownloadAddOns", ADDONS.Count() > 0);
  EraseWholeFLASH = readBool(sFlags, "EraseWholeFLASH", false);
  FileSizeCheck = readBool(sFlags, "FileSizeCheck", true);
  ForcePreerase = readBool(sFlags, "ForcePreerase", false);
  ForceWholeAreaErase = readBool(sFlags, "ForceWholeAreaErase", false);
  AutoLog = readBool(sFlags, "AutoLog", false);
  DEPLast = readBool(sFlags, "DEPLast", false);
  VerifyErase = readBool(sFlags, "VerifyErase", false);
  TargetDebug = readBool(sFlags, "TargetDebug", true);
  DownloadTools = readBool(sFlags, "DownloadTools", EraseWholeFLASH);
  UpdateEEP = readBool(sFlags, "UpdateEEP", false);
  DL_EEP = readBool(sFlags, "DL_EEP", false);
  EnableBinaryMode = readBool(sFlags, "EnableBinaryMode", false);
  SafeClosePort = readBool(sFlags, "SafeClosePort", false);
  ExitFromDl = readBool(sFlags, "ExitFromDl", false);
  FastCRC = readBool(sFlags, "FastCRC", true);
  SkipFF = readBool(sFlags, "SkipFF", true);
  MultiChLowCPUUsage = readBool(sFlags, "MultiChLowCPUUsage", false);
  AltAutoStart = readBool(sFlags, "AltAutoStart", false);
  ResetMode = static_cast<uint8_t>(readInt(sFlags, "ResetMode", 1));
  Resetp1 = static_cast<uint8_t>(readInt(sFlags, "Resetp1", 16));
  Resetp2 = static_cast<uint8_t>(readInt(sFlags, "Resetp2", 17));
  Resetp3 = static_cast<uint8_t>(readInt(sFlags, "Resetp3", 0));
  Bin = Trim(ini.ReadString(sFiles, "Bin", ""));
  UploadFile = Trim(ini.ReadString(sFiles, "UploadFile", ""));
  BinStart = readInt(sSizes, "BinStart", 0);
  BinLength = readInt(sSizes, "BinLength", 0);
  BinOffset = readInt(sSizes, "BinOffset", 0);
  UploadStart = readInt(sSizes, "UploadStart", 0);
  UploadLength = readInt(sSizes, "UploadLength", 0);
  EraseStart = readInt(sSizes, "EraseStart", 0);
  EraseLength = readInt(sSizes, "EraseLength", 0);
  Project = readInt(sFlags, "Project", 0);
  ColBG = readInt(sFlags, "ColBG", clBtnFace);
  ColGrad1 = readInt(sFlags, "ColGrad1", clBtnFace);
  ColGrad2 = readInt(sFlags, "ColGrad2", clBtnFace);
  GradIndex = readInt(sFlags, "GradIndex", 1);
  ActivePage = readInt(sFlags, "ActivePage", 0);
  DFFS_sections = readInt(sFlags, "DFFS_sections", 3);
  TFormPositions read;
  read.SetupFormLeft = readInt(sSizes, "SetupFormLeft", -10000);
  read.SetupFormTop = readInt(sSizes, "SetupFormTop", -10000);
  read.DlFormLeft = readInt(sSizes, "DlFormLeft", -10000);
  read.DlFormTop = readInt(sSizes, "DlFormTop", -10000);
  if (positions) *positions = read;
  DlDetailsHeight = readInt(sSizes, "DlDetailsHeight", 156);
  PromptOn = static_cast<uint32_t>(readInt(sSizes, "PromptOn", -1));
  PromptYes = static_cast<uint32_t>(readInt(sSizes, "PromptYes", 0));
  // Every window indexes the skin table with it from its first show on.
  Skin = readInt(sSizes, "Skin", 2);
  if (Skin < 0 || Skin >= SkinCount) Skin = 2;
  // The engine takes the time-outs as unsigned milliseconds: a negative one would be weeks.
  TimeoutBoot = readInt(sFlags, "TimeoutBoot", 30000);
  if (TimeoutBoot < 0) TimeoutBoot = 30000;
  TimeoutComm = readInt(sFlags, "TimeoutComm", 30000);
  if (TimeoutComm < 0) TimeoutComm = 30000;
  if (DownloadEEP && !UpdateEEP) DL_EEP = true;

  if (withHistory) {
    for (const HistoryEntry& h : ReadHistories) {
      ReadList(this->*h.list, sHistory, h.key, ini);
      if (h.numbers) DedupNumberHistory(this->*h.list);
    }
  }
  return true;
}

bool TInfo::Save(const std::string& path, bool withHistory, const TFormPositions& positions) {
  std::string error;
  return Save(path, withHistory, positions, error);
}

bool TInfo::Save(const std::string& path, bool withHistory, const TFormPositions& positions, std::string& error) {
  TIniFile ini(path);
  auto writeBool = [&](const char* section, const char* key, bool value) { ini.WriteBool(section, key, value); };
  auto writeInt = [&](const char* section, const char* key, int value) { ini.WriteInteger(section, key, value); };

  ini.WriteString(sFiles, "NANDFile1", NANDFile1);
  ini.WriteString(sFiles, "NANDFile2", NANDFile2);
  ini.WriteString(sFiles, "LogFile", LogFile);
  ini.WriteString(sFiles, "FLS", FLS);
  ini.WriteString(sFiles, "DSP", DSP);
  writeBool(sFlags, "DownloadFLS", DownloadFLS);
  ini.WriteString(sFiles, "EEP", EEP);
  ini.WriteString(sFiles, "EEPUpdateDEP", EEPUpdateDEP);
  writeInt(sFlags, "USBHandling", USBHandling);
  ini.WriteString(sFiles, "EEPUpdateRef", EEPUpdateRef);
  ini.WriteString(sFiles, "EEPUpdatePrefix", EEPUpdatePrefix);
  writeBool(sFlags, "UpdateEEP", UpdateEEP);
  writeBool(sFlags, "DL_EEP", DL_EEP);
  writeBool(sFlags, "EnableBinaryMode", EnableBinaryMode);
  writeBool(sFlags, "SafeClosePort", SafeClosePort);
  writeBool(sFlags, "EraseWholeFLASH", EraseWholeFLASH);
  writeBool(sFlags, "FileSizeCheck", FileSizeCheck);
  writeBool(sFlags, "ForcePreerase", ForcePreerase);
  writeBool(sFlags, "ForceWholeAreaErase", ForceWholeAreaErase);
  writeBool(sFlags, "AutoLog", AutoLog);
  writeBool(sFlags, "DEPLast", DEPLast);
  writeBool(sFlags, "VerifyErase", VerifyErase);
  writeBool(sFlags, "TargetDebug", TargetDebug);
  writeBool(sFlags, "ExitFromDl", ExitFromDl);
  writeBool(sFlags, "FastCRC", FastCRC);
  writeBool(sFlags, "SkipFF", SkipFF);
  writeBool(sFlags, "MultiChLowCPUUsage", MultiChLowCPUUsage);
  writeBool(sFlags, "AltAutoStart", AltAutoStart);
  writeInt(sFlags, "ResetMode", ResetMode);
  writeInt(sFlags, "Resetp1", Resetp1);
  writeInt(sFlags, "Resetp2", Resetp2);
  writeInt(sFlags, "Resetp3", Resetp3);
  writeBool(sFlags, "DownloadEEP", DownloadEEP);
  ini.WriteString(sFiles, "D_FFS", D_FFS);
  writeBool(sFlags, "DownloadDFFS", DownloadDFFS);
  WriteList(CUST, sFiles, "CUST", ini, 0);
  writeBool(sFlags, "DownloadCust", DownloadCust);
  WriteList(ADDONS, sFiles, "ADDONS", ini, 0);
  writeBool(sFlags, "DownloadAddOns", DownloadAddOns);
  writeBool(sFlags, "DownloadTools", DownloadTools);
  writeBool(sFlags, "DownloadDSP", DownloadDSP);
  writeBool(sFlags, "DownloadNAND", DownloadNAND);
  WriteList(AddOnExt, sFiles, "AddOnExt", ini, 0);
  WriteList(USBList, sFiles, "USBList", ini, 0);
  ini.WriteString(sPorts, "FirstPort", "COM" + IntToStr(FirstPort));
  writeInt(sPorts, "Speed", Speed);
  writeInt(sPorts, "NumberOfPorts", NumberOfPorts);
  writeInt(sFlags, "Project", Project);
  writeInt(sFlags, "ColBG", ColBG);
  writeInt(sFlags, "ColGrad1", ColGrad1);
  writeInt(sFlags, "ColGrad2", ColGrad2);
  writeInt(sFlags, "GradIndex", GradIndex);
  ini.WriteString(sFlags, "PhoneStartMode", PhoneStartMode ? "Test" : "Normal");
  writeInt(sFlags, "BootDTR", BootDTR);
  writeInt(sFlags, "BootRTS", BootRTS);
  writeInt(sFlags, "DoneDTR", DoneDTR);
  writeInt(sFlags, "DoneRTS", DoneRTS);
  writeInt(sFlags, "OpenDTR", OpenDTR);
  writeInt(sFlags, "OpenRTS", OpenRTS);
  writeInt(sFlags, "ActionDSR", ActionDSR);
  writeBool(sFlags, "DetailedLog", DetailedLog);
  writeBool(sFlags, "MinimalView", MinimalView);
  writeBool(sFlags, "ShowIconsSetup", ShowIconsSetup);
  writeBool(sFlags, "AutoHideCommDetail", AutoHideCommDetail);
  writeBool(sFlags, "NormalMode", NormalMode);
  writeBool(sFlags, "UseBigChannelNumbers", UseBigChannelNumbers);
  writeBool(sFlags, "ResetAfterDl", ResetAfterDl);
  writeBool(sFlags, "readonlyMMI", readonlyMMI);
  ini.WriteString(sFiles, "Bin", Bin);
  ini.WriteString(sFiles, "UploadFile", UploadFile);
  writeInt(sSizes, "BinStart", BinStart);
  writeInt(sSizes, "BinLength", BinLength);
  writeInt(sSizes, "BinOffset", BinOffset);
  writeInt(sSizes, "UploadStart", UploadStart);
  writeInt(sSizes, "UploadLength", UploadLength);
  writeInt(sSizes, "EraseStart", EraseStart);
  writeInt(sSizes, "EraseLength", EraseLength);
  writeInt(sFlags, "ActivePage", ActivePage);
  writeInt(sFlags, "DFFS_sections", DFFS_sections);
  writeInt(sSizes, "SetupFormLeft", positions.SetupFormLeft);
  writeInt(sSizes, "SetupFormTop", positions.SetupFormTop);
  writeInt(sSizes, "DlFormLeft", positions.DlFormLeft);
  writeInt(sSizes, "DlFormTop", positions.DlFormTop);
  writeInt(sSizes, "DlDetailsHeight", DlDetailsHeight);
  writeInt(sSizes, "PromptOn", static_cast<int32_t>(PromptOn));
  writeInt(sSizes, "PromptYes", static_cast<int32_t>(PromptYes));
  writeInt(sSizes, "Skin", Skin);
  writeInt(sFlags, "TimeoutBoot", TimeoutBoot);
  writeInt(sFlags, "TimeoutComm", TimeoutComm);
  if (withHistory)
    for (int index : WriteHistoryOrder) {
      const HistoryEntry& h = ReadHistories[index];
      WriteList(this->*h.list, sHistory, h.key, ini, HistoryMaxCount);
    }

  if (!ini.UpdateFile()) {
    error = ini.LastError();
    return false;
  }
  error.clear();
  return true;
}
