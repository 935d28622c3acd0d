// The settings record and its file: every key in the writer's order, the reader's rules and
// defaults, the string lists, ".spk" files without History, and the save that never leaves a
// half-written or silently replaced file.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "IniFile.h"
#include "Info.h"
#include "Paths.h"
#include "StrUtils.h"
#include "WsTest.h"

namespace {

// The record that tests/data/every-key.ini holds: every member away from its default.
TInfo EveryKeyRecord() {
  // The values here and the lines of every-key.ini must change together, since one test compares
  // the saved file with it character for character. A key added to the writer needs a value here
  // and a line there.
  TInfo i;
  i.NANDFile1 = "/fw/nand1.bin";
  i.NANDFile2 = "/fw/nand2.bin";
  i.LogFile = "/var/log/kestrion/run.txt";
  i.FLS = "/fw/phone.fls";
  i.DSP = "/fw/dsp.fls";
  i.EEP = "/fw/phone.eep";
  i.EEPUpdateDEP = "/fw/update.dep";
  i.EEPUpdateRef = "/fw/ref.eep";
  i.EEPUpdatePrefix = "PRJ";
  i.D_FFS = "/fw/phone.dffs";
  // Two entries make the file show both key forms of a list: the first entry has the bare key
  // CUST, the second has CUST1.
  i.CUST = {"/fw/a.cust", "/fw/b.cust"};
  i.ADDONS = {"/fw/x.fwn"};
  i.AddOnExt = {"UMTS Co-processor software (*.fwn)|*.fwn", "Any File (*.*)|*.*", "Text (*.txt)|*.txt"};
  i.USBList = {"USB\\VID_1234&PID_0001\\1", "USB\\VID_1234&PID_0001\\2"};
  i.Bin = "/fw/image.bin";
  i.UploadFile = "/tmp/upload.bin";
  i.DownloadFLS = true;
  i.USBHandling = 2;
  i.UpdateEEP = true;
  i.DL_EEP = true;
  i.EnableBinaryMode = true;
  i.SafeClosePort = true;
  i.EraseWholeFLASH = true;
  // Flags that load as true when their key is absent are set to false here, so a key that is lost
  // shows up as a wrong value.
  i.FileSizeCheck = false;
  i.ForcePreerase = true;
  i.ForceWholeAreaErase = true;
  i.AutoLog = true;
  i.DEPLast = true;
  i.VerifyErase = true;
  i.TargetDebug = false;
  i.ExitFromDl = true;
  i.FastCRC = false;
  i.SkipFF = false;
  i.MultiChLowCPUUsage = true;
  i.AltAutoStart = true;
  i.ResetMode = 3;
  i.Resetp1 = 200;
  i.Resetp2 = 255;
  i.Resetp3 = 7;
  i.DownloadEEP = i.DownloadDFFS = i.DownloadCust = i.DownloadAddOns = true;
  i.DownloadTools = i.DownloadDSP = i.DownloadNAND = true;
  i.Project = 5;
  i.ColBG = clRed;
  i.ColGrad1 = clWindow;
  i.ColGrad2 = clNavy;
  i.GradIndex = 3;
  i.PhoneStartMode = false;
  i.BootDTR = 1;
  i.BootRTS = 4;
  i.DoneDTR = 3;
  i.DoneRTS = 2;
  i.OpenDTR = 2;
  i.OpenRTS = 1;
  i.ActionDSR = 1;
  i.DetailedLog = i.MinimalView = true;
  i.ShowIconsSetup = false;
  i.AutoHideCommDetail = true;
  i.NormalMode = false;
  i.UseBigChannelNumbers = false;
  i.ResetAfterDl = i.readonlyMMI = true;
  i.ActivePage = 2;
  i.DFFS_sections = 4;
  i.TimeoutBoot = 45000;
  i.TimeoutComm = 5000;
  i.FirstPort = 12;
  i.Speed = 460800;
  i.NumberOfPorts = 8;
  // The lowest 32-bit value has no positive counterpart in the same type, so a number routine that
  // negates it would break here.
  i.BinStart = INT32_MIN;
  i.BinLength = 4096;
  i.BinOffset = 512;
  i.UploadStart = 65536;
  i.UploadLength = 1024;
  i.EraseStart = 131072;
  i.EraseLength = 2048;
  i.DlDetailsHeight = 200;
  i.PromptOn = 0x12345678;
  // This is above INT32_MAX, so it survives only if the value is written and parsed as unsigned 32
  // bits.
  i.PromptYes = 0x80000001;
  i.Skin = 4;
  i.HistoryNAND1 = {"/fw/nand1.bin", "/fw/old-nand1.bin"};
  i.HistoryNAND2 = {"/fw/nand2.bin"};
  i.HistoryFLS = {"/fw/phone.fls", "/fw/old.fls"};
  i.HistoryDSP = {"/fw/dsp.fls"};
  i.HistoryEEP = {"/fw/phone.eep"};
  i.HistoryEEPUpdateDEP = {"/fw/update.dep"};
  i.HistoryEEPUpdateRef = {"/fw/ref.eep"};
  i.HistoryEEPUpdatePrefix = {"PRJ", "OLD"};
  i.HistoryDFFS = {"/fw/phone.dffs"};
  i.HistoryBIN = {"/fw/image.bin"};
  i.HistoryBINSTART = {"0x80000000", "0x100"};
  i.HistoryBINLENGTH = {"4096"};
  i.HistoryBINOFFSET = {"512", "0"};
  i.HistoryUPLOAD = {"/tmp/upload.bin"};
  i.HistoryUPLOADSTART = {"65536"};
  i.HistoryUPLOADLENGTH = {"1024"};
  i.HistoryERASESTART = {"131072"};
  i.HistoryERASELENGTH = {"2048", "0x10"};
  return i;
}

// The order is left and top of the setup form, then left and top of the download form.
const TFormPositions EveryKeyPositions{10, 20, 30, 40};

// Gives each test its own empty folder and a settings path inside it. The file itself does not
// exist until a test writes or saves it. The member order matters, because the initializer of ini
// calls dir.
class Settings : public testing::Test {
 protected:
  TempDir dir;
  std::string ini = dir.File("Kestrion.ini");
  // Pins the data folder, so the default log path does not depend on the account that runs the
  // tests.
  ScopedEnv home{"XDG_DATA_HOME", "/home/op/.local/share"};
};

}  // namespace

TEST_F(Settings, FreshFileHoldsEveryKeyInWriterOrder) {
  TInfo record = EveryKeyRecord();
  ASSERT_TRUE(record.Save(ini, true, EveryKeyPositions));
  // Comparing the whole text checks key order, spelling and line ends at once, which reading
  // single values back would not.
  EXPECT_EQ(ReadFileText(ini), ReadFileText(TestData("every-key.ini")));
}

TEST_F(Settings, EveryKeyIsReadBack) {
  // Loading the file and saving it anew gives the same file: no key is lost or changed on the way.
  TInfo record;
  TFormPositions positions;
  ASSERT_TRUE(record.Load(TestData("every-key.ini"), true, &positions));
  EXPECT_EQ(positions.SetupFormLeft, 10);
  EXPECT_EQ(positions.DlFormTop, 40);
  EXPECT_EQ(record.PromptYes, 0x80000001u);
  EXPECT_EQ(record.BinStart, INT32_MIN);
  ASSERT_TRUE(record.Save(ini, true, positions));
  EXPECT_EQ(ReadFileText(ini), ReadFileText(TestData("every-key.ini")));
}

TEST_F(Settings, MissingFileGivesLoadDefaults) {
  TInfo r;
  // The positions start away from their defaults, so the checks for -10000 below prove that Load
  // overwrites them even when there is no file.
  TFormPositions positions{1, 2, 3, 4};
  // A missing file is not a failure: Load returns true and fills the record with the load
  // defaults.
  EXPECT_TRUE(r.Load(dir.File("none.ini"), true, &positions));
  EXPECT_EQ(r.Speed, 921600);
  EXPECT_EQ(r.FirstPort, 1);
  EXPECT_EQ(r.NumberOfPorts, 1);
  EXPECT_TRUE(r.PhoneStartMode);
  // With no key and no file named, each download flag comes out false. The defaults of these flags
  // depend on the file entries, as DependentDefaultsAndTheEepromRule shows.
  for (bool flag : {r.DownloadFLS, r.DownloadEEP, r.DownloadDFFS, r.DownloadCust, r.DownloadAddOns, r.DownloadTools,
                    r.DownloadDSP, r.DownloadNAND})
    EXPECT_FALSE(flag);
  EXPECT_EQ(r.AddOnExt, (TStringList{"UMTS Co-processor software (*.fwn)|*.fwn", "Any File (*.*)|*.*"}));
  // The Windows default "c:\ZQYLog.txt" lives in the data folder.
  EXPECT_EQ(r.LogFile, "/home/op/.local/share/kestrion/ZQYLog.txt");
  EXPECT_EQ(r.PromptOn, 0xFFFFFFFFu);
  EXPECT_EQ(r.PromptYes, 0u);
  EXPECT_EQ(r.Skin, 2);
  EXPECT_EQ(r.GradIndex, 1);
  EXPECT_EQ(r.DlDetailsHeight, 156);
  EXPECT_EQ(r.TimeoutBoot, 30000);
  EXPECT_EQ(r.TimeoutComm, 30000);
  EXPECT_EQ(r.BootRTS, 2);
  EXPECT_EQ(r.BootDTR, 0);
  EXPECT_EQ(r.ResetMode, 1);
  EXPECT_EQ(r.Resetp1, 16);
  EXPECT_EQ(r.Resetp2, 17);
  EXPECT_EQ(r.Resetp3, 0);
  EXPECT_EQ(r.BinLength, 0);
  EXPECT_EQ(r.UploadLength, 0);
  EXPECT_EQ(r.EraseLength, 0);
  EXPECT_EQ(r.DFFS_sections, 3);
  // As 32 bits this is 0xFF00000F, so the colour is held as a signed number and must not be
  // compared as unsigned.
  EXPECT_EQ(r.ColBG, -16777201);
  EXPECT_TRUE(r.FileSizeCheck && r.TargetDebug && r.FastCRC && r.SkipFF && r.UseBigChannelNumbers &&
              r.ShowIconsSetup && r.NormalMode);
  EXPECT_FALSE(r.VerifyErase || r.DL_EEP || r.UpdateEEP);
  EXPECT_EQ(positions.SetupFormLeft, -10000);
  EXPECT_EQ(positions.SetupFormTop, -10000);
  EXPECT_EQ(positions.DlFormLeft, -10000);
  EXPECT_EQ(positions.DlFormTop, -10000);
}

// A record that was never loaded differs from one loaded from a missing file: Speed is 115200
// against 921600, and the three lengths are 16 against 0. Code that skips Load therefore gets
// other values, and making the two sets equal would change behaviour.
TEST_F(Settings, ConstructorValuesWhereTheyDifferFromLoad) {
  TInfo r;
  EXPECT_EQ(r.Speed, 115200);
  EXPECT_EQ(r.GradIndex, 0);
  EXPECT_FALSE(r.PhoneStartMode);
  EXPECT_EQ(r.LogFile, "");
  EXPECT_TRUE(r.AddOnExt.Empty());
  EXPECT_EQ(r.BinLength, 16);
  EXPECT_EQ(r.UploadLength, 16);
  EXPECT_EQ(r.EraseLength, 16);
  EXPECT_FALSE(r.PauseAfterBoot);
  EXPECT_EQ(r.PromptOn, 0xFFFFFFFFu);
  EXPECT_EQ(r.Skin, 2);
  EXPECT_EQ(r.DlDetailsHeight, 156);
}

TEST_F(Settings, HandWrittenFileWithOddCaseBlanksAndCrlf) {
  WriteFileText(ini,
                "; written by hand\r\n"
                "[files]\r\n"
                "  fls =   /fw/a b.fls   \r\n"
                "Bin=\"  /fw/quoted.bin \"\r\n"
                "\r\n"
                "[FLAGS]\r\n"
                "downloadfls=0\r\n"
                "FastCRC= False \r\n"
                "SkipFF=00\r\n"
                "MultiChLowCPUUsage=no\r\n"
                "AltAutoStart=\r\n"
                "TargetDebug=FALSE1\r\n"
                "DetailedLog=off\r\n"
                "MinimalView=2\r\n"
                "TimeoutBoot=0x7530\r\n"
                "TimeoutComm=$3A98\r\n"
                "GradIndex=abc\r\n"
                "BootRTS=-1\r\n"
                "ResetMode=513\r\n"
                "PhoneStartMode=normal\r\n"
                "[ports]\r\n"
                "firstport= usb3 \r\n"
                "SPEED=115200\r\n");
  TInfo r;
  // Section and key names match in any case, and blanks around keys and values are dropped.
  r.Load(ini, false);
  EXPECT_EQ(r.FLS, "/fw/a b.fls");
  // The quotes go first and the blanks inside them are trimmed after that, so quoting does not
  // protect leading or trailing blanks.
  EXPECT_EQ(r.Bin, "/fw/quoted.bin");
  EXPECT_FALSE(r.DownloadFLS);  // present as "0" whatever FLS holds
  // A flag is false for "false" in any case and for text that is zero as a number, such as "0" or
  // "00". Other text that is not empty counts as true, so "no", "off" and "FALSE1" all switch a
  // flag on.
  EXPECT_FALSE(r.FastCRC);
  EXPECT_FALSE(r.SkipFF);
  EXPECT_TRUE(r.MultiChLowCPUUsage);
  EXPECT_FALSE(r.AltAutoStart);  // empty: the default
  EXPECT_TRUE(r.TargetDebug);
  EXPECT_TRUE(r.DetailedLog);
  EXPECT_TRUE(r.MinimalView);
  // Both hexadecimal prefixes are read: 0x7530 is 30000 and $3A98 is 15000. The first equals the
  // load default, so the second is the one that proves the parsing.
  EXPECT_EQ(r.TimeoutBoot, 30000);
  EXPECT_EQ(r.TimeoutComm, 15000);
  // Text that is no number gives the load default, which is 1 for this key, and not 0.
  EXPECT_EQ(r.GradIndex, 1);
  EXPECT_EQ(r.BootRTS, -1);
  // 513 is 2 * 256 + 1, so the low byte is 1.
  EXPECT_EQ(r.ResetMode, 1);  // kept in 8 bits
  // A start mode that is present but says "normal" gives false, while an absent key gives true.
  EXPECT_FALSE(r.PhoneStartMode);
  EXPECT_EQ(r.FirstPort, 3);
  EXPECT_EQ(r.Speed, 115200);
}

TEST_F(Settings, FirstPortTexts) {
  struct Case {
    const char* text;
    int port;
  } cases[] = {{"COM12", 12}, {"usb3", 3}, {"7", 1},      {"1234", 255}, {"COM0", 1}, {"XYZW", 1}, {"COM-5", 1},
               {"12", 1},     {"COM 9", 9}, {"COM255", 255}};
  for (const Case& c : cases) {
    WriteFileText(ini, std::string("[Ports]\nFirstPort=") + c.text + "\n");
    TInfo r;
    r.Load(ini, false);
    EXPECT_EQ(r.FirstPort, c.port) << c.text;
  }
}

TEST_F(Settings, DependentDefaultsAndTheEepromRule) {
  // Each file is named but only DownloadDSP has its own key, so the other flags must take their
  // default from the file entries. The written 0 of DownloadDSP wins over that default, whereas
  // the written 0 of DL_EEP is overruled.
  WriteFileText(ini,
                "[Files]\nFLS=/a.fls\nDSP=/d.fls\nEEP=/e.eep\nD_FFS=/f.dffs\nCUST=/c.cust\nADDONS=/x.fwn\n"
                "[Flags]\nDownloadDSP=0\nEraseWholeFLASH=1\nDL_EEP=0\nUpdateEEP=0\n");
  TInfo r;
  r.Load(ini, false);
  EXPECT_TRUE(r.DownloadFLS);
  EXPECT_FALSE(r.DownloadDSP);
  EXPECT_TRUE(r.DownloadEEP);
  EXPECT_TRUE(r.DownloadDFFS);
  EXPECT_TRUE(r.DownloadCust);
  EXPECT_TRUE(r.DownloadAddOns);
  EXPECT_TRUE(r.DownloadTools);
  EXPECT_TRUE(r.DL_EEP);  // an EEPROM download without the update step always downloads
  EXPECT_TRUE(r.PhoneStartMode);  // no key: test mode
}

TEST_F(Settings, SkinOutsideTheTableLoadsAsTheDefault) {
  // The accepted range is 0 to 5, and 6 is the first value past it. 0x100 is 256, whose low byte
  // is 0, so a range check made after cutting the value to a byte would wrongly accept it.
  for (const char* skin : {"6", "9", "-1", "0x100"}) {
    WriteFileText(ini, std::string("[Sizes]\nSkin=") + skin + "\n");
    TInfo r;
    // Starting from a valid skin other than the default shows that a bad value resets the field to
    // 2 and does not just leave it alone.
    r.Skin = 0;
    r.Load(ini, false);
    EXPECT_EQ(r.Skin, 2) << skin;
  }
  WriteFileText(ini, "[Sizes]\nSkin=5\n");
  TInfo r;
  r.Load(ini, false);
  EXPECT_EQ(r.Skin, 5);
}

TEST_F(Settings, ListsStopAtTheFirstEmptyValueAndKeepEntriesWhenMissing) {
  // The empty USBList1 ends that list, so C is not reached although its key is there. ADDONS1 has
  // no ADDONS before it and is ignored.
  WriteFileText(ini, "[Files]\nUSBList=A\nUSBList1=\nUSBList2=C\nADDONS1=orphan\n");
  TInfo r;
  r.ADDONS = {"kept.fwn"};
  r.CUST = {"dropped.cust"};
  r.Load(ini, false);
  EXPECT_EQ(r.USBList, (TStringList{"A"}));
  EXPECT_EQ(r.ADDONS, (TStringList{"kept.fwn"}));  // no first key: the list keeps its entries
  EXPECT_TRUE(r.CUST.Empty());                     // the customization list is emptied first
  // The flags follow the lists as they stand after reading: CUST is now empty, so its flag is off,
  // while the add-on kept from before still switches its flag on.
  EXPECT_FALSE(r.DownloadCust);
  EXPECT_TRUE(r.DownloadAddOns);
}

TEST_F(Settings, SpkFileWithoutHistory) {
  // A configuration saved without history holds no History section, and loading it leaves the
  // history lists and the lists it does not name as they were.
  TInfo source = EveryKeyRecord();
  // An empty list writes no key at all, which is what later lets the target keep its own USB list.
  source.USBList.Clear();
  std::string spk = dir.File("line3.spk");
  ASSERT_TRUE(source.Save(spk, false));
  std::string text = ReadFileText(spk);
  EXPECT_EQ(text.find("[History]"), std::string::npos);
  EXPECT_EQ(text.find("USBList"), std::string::npos);

  TInfo target;
  // These entries are put in before loading to show which lists the file leaves alone. CUST is
  // named in the file and is replaced.
  target.HistoryFLS = {"/mine.fls"};
  target.USBList = {"USB\\mine"};
  target.Load(spk, false);
  EXPECT_EQ(target.HistoryFLS, (TStringList{"/mine.fls"}));
  EXPECT_EQ(target.USBList, (TStringList{"USB\\mine"}));
  EXPECT_EQ(target.CUST, source.CUST);
  EXPECT_EQ(target.FirstPort, 12);
  EXPECT_FALSE(target.PhoneStartMode);
}

TEST_F(Settings, HistoryReadWholeWrittenAtMostFifteen) {
  std::string text = "[History]\n";
  // The first key has no number, so the 20 entries run from FLS=/f0 and FLS1=/f1 to FLS19=/f19.
  for (int i = 0; i < 20; ++i) text += "FLS" + (i ? std::to_string(i) : std::string()) + "=/f" + std::to_string(i) + "\n";
  WriteFileText(ini, text);
  TInfo r;
  r.Load(ini, true);
  ASSERT_EQ(r.HistoryFLS.Count(), 20);
  // This save goes over the file that holds 20 entries. Writing the first 15 is not enough: the
  // old lines FLS15 to FLS19 must be removed too, or the next load would read on into them.
  ASSERT_TRUE(r.Save(ini, true));
  TIniFile saved(ini);
  EXPECT_EQ(saved.ReadString("History", "FLS14", ""), "/f14");
  for (int i = 15; i < 20; ++i) EXPECT_FALSE(saved.ValueExists("History", "FLS" + std::to_string(i))) << i;
  TInfo again;
  again.Load(ini, true);
  EXPECT_EQ(again.HistoryFLS.Count(), 15);
}

// Number histories compare entries by value and keep the first spelling. 0x100, 256 and 0x0100 are
// one number, so only "0x100" stays, followed by "0x200". Likewise 0x10, 16 and 0x010 fold into
// "0x10".
TEST_F(Settings, NumberHistoriesFoldRepeatedValues) {
  WriteFileText(ini,
                "[History]\nBINSTART=0x100\nBINSTART1=256\nBINSTART2=0x200\nBINSTART3=0x0100\n"
                "ERASELENGTH=0x10\nERASELENGTH1=16\nERASELENGTH2=0x010\n"
                "UPLOAD=/a.bin\nUPLOAD1=/a.bin\n");
  TInfo r;
  r.Load(ini, true);
  EXPECT_EQ(r.HistoryBINSTART, (TStringList{"0x100", "0x200"}));
  EXPECT_EQ(r.HistoryERASELENGTH, (TStringList{"0x10"}));
  EXPECT_EQ(r.HistoryUPLOAD, (TStringList{"/a.bin", "/a.bin"}));  // file names are not numbers
}

TEST_F(Settings, ShorterListsStayShort) {
  TInfo r;
  r.CUST = {"/1.cust", "/2.cust", "/3.cust", "/4.cust", "/5.cust"};
  r.USBList = {"U1", "U2", "U3"};
  r.AddOnExt = {"A (*.a)|*.a", "B (*.b)|*.b"};
  ASSERT_TRUE(r.Save(ini, true));
  r.CUST = {"/1.cust", "/2.cust"};
  r.USBList.Clear();
  r.AddOnExt = {"B (*.b)|*.b"};
  // The second save works on the file left by the first, which holds CUST to CUST4. It must delete
  // the keys beyond the new end of each list, and for an empty list the bare first key as well.
  ASSERT_TRUE(r.Save(ini, true));

  TIniFile saved(ini);
  EXPECT_FALSE(saved.ValueExists("Files", "CUST2"));
  EXPECT_FALSE(saved.ValueExists("Files", "CUST4"));
  EXPECT_FALSE(saved.ValueExists("Files", "USBList"));
  EXPECT_FALSE(saved.ValueExists("Files", "USBList2"));
  TInfo back;
  back.Load(ini, true);
  EXPECT_EQ(back.CUST, (TStringList{"/1.cust", "/2.cust"}));
  EXPECT_TRUE(back.USBList.Empty());
  EXPECT_EQ(back.AddOnExt, (TStringList{"B (*.b)|*.b"}));
}

TEST_F(Settings, RepeatedStaleKeysGoToo) {
  // A hand-edited file may name a key twice; the second one must not bring a removed entry back.
  WriteFileText(ini, "[Files]\nCUST=/1.cust\nCUST1=/2.cust\nCUST1=/again.cust\nUSBList=U1\nUSBList=U2\n");
  TInfo r;
  // Reading takes the first line of each key, so the record holds /1.cust, /2.cust and U1. The
  // second lines for CUST1 and USBList are not in the record, yet the save must remove them.
  r.Load(ini, false);
  r.CUST = {"/1.cust"};
  r.USBList.Clear();
  ASSERT_TRUE(r.Save(ini, false));
  TInfo back;
  // A list whose first key is missing keeps its entries, so "mine" survives only if both USBList
  // lines are gone from the file.
  back.USBList = {"mine"};
  back.Load(ini, false);
  EXPECT_EQ(back.CUST, (TStringList{"/1.cust"}));
  EXPECT_EQ(back.USBList, (TStringList{"mine"}));
}

TEST_F(Settings, SaveKeepsWhatItDoesNotOwn) {
  const std::string history = "[History]\r\nFLS=/old.fls\r\nFLS1=/older.fls\r\nUnknown=kept\r\n";
  WriteFileText(ini, "; the line's settings\r\n[Files]\r\nFLS=/x.fls\r\nVendorKey=stays\r\n\r\n" + history +
                         "[Custom]\r\nA=1\r\n");
  TInfo r;
  r.Load(ini, false);
  r.FLS = "/y.fls";
  // Saving without history must leave the History section as it is, including the key the program
  // does not know, and not drop it.
  ASSERT_TRUE(r.Save(ini, false));
  std::string text = ReadFileText(ini);
  // Searching backwards from position 0 can match only at the start, so this tests that the file
  // begins with the text. The changed value stays on its old line and the unknown key stays below
  // it.
  EXPECT_EQ(text.rfind("; the line's settings\r\n[Files]\r\nFLS=/y.fls\r\nVendorKey=stays\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("\r\n\r\n" + history + "[Custom]\r\nA=1\r\n"), std::string::npos) << text;
  // New keys go to the end of their section, before the blank line that ends it.
  EXPECT_LT(text.find("UploadFile="), text.find("\r\n\r\n[History]"));
  // The offset 14 is the last newline of the Custom text: 8 for the section name, 2 for its line
  // end, 3 for A=1 and 1 for the carriage return. A new section thus starts right after the last
  // line, with no blank line between.
  EXPECT_EQ(text.find("\n[Flags]"), text.find("[Custom]\r\nA=1\r\n") + 14);
}

TEST_F(Settings, SaveKeepsModeAndFollowsLinks) {
  std::string real = dir.File("real.ini");
  WriteFileText(real, "[Files]\nFLS=/x.fls\n");
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  // The link target is relative, so the save must resolve it against the folder of the link and
  // not the working folder.
  ASSERT_EQ(symlink("real.ini", ini.c_str()), 0);
  TInfo r;
  ASSERT_TRUE(r.Save(ini, true));
  struct stat st;
  // lstat looks at the link itself, while stat below looks at the file behind it. A save that
  // renamed a new file over the settings path would turn the link into a plain file and fail here.
  ASSERT_EQ(lstat(ini.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions. A new file put in place of the
  // old one has to be given the old mode to pass.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_NE(ReadFileText(real).find("TimeoutComm=30000"), std::string::npos);
}

TEST_F(Settings, SaveOverAFolderFailsAndChangesNothing) {
  ASSERT_EQ(mkdir(ini.c_str(), 0755), 0);
  TInfo r;
  std::string error;
  EXPECT_FALSE(r.Save(ini, true, {}, error));
  // The message must name the path, so the user can tell which file was not saved.
  EXPECT_NE(error.find(ini), std::string::npos) << error;
  struct stat st;
  ASSERT_EQ(stat(ini.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // No temporary file is left beside it.
  auto entries = std::filesystem::directory_iterator(dir.Path());
  // The one entry is the folder standing at the settings path.
  EXPECT_EQ(std::distance(begin(entries), end(entries)), 1);
}

TEST_F(Settings, SaveOverAPathThatCannotBeReadLeavesItAsItWas) {
  // The tests run as root, so an unreadable file is made as a link that leads nowhere readable.
  struct Case {
    const char* name;
    std::string target;  // of the link at the settings path
  } cases[] = {
      {"link into a missing folder", dir.File("missing/Kestrion.ini")},
      {"link to itself", dir.File("Kestrion.ini")},
      {"link to a folder", dir.Path()},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(symlink(c.target.c_str(), ini.c_str()), 0) << c.name;
    TInfo r;
    // Loading through a broken link gives the load defaults, as for a missing file. The failure
    // shows up only at the save, which must refuse and report it.
    r.Load(ini, true);
    EXPECT_EQ(r.Speed, 921600) << c.name;
    std::string error;
    EXPECT_FALSE(r.Save(ini, true, {}, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    char buf[4096];
    ssize_t n = readlink(ini.c_str(), buf, sizeof buf);
    ASSERT_GT(n, 0) << c.name;
    // readlink adds no terminating zero, so the text is built from the returned length.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.target) << c.name;
    // Nothing but the link is left in the folder.
    auto entries = std::filesystem::directory_iterator(dir.Path());
    EXPECT_EQ(std::distance(begin(entries), end(entries)), 1) << c.name;
    // The link has to go before the next round, because symlink fails when the path already
    // exists.
    ASSERT_EQ(unlink(ini.c_str()), 0);
  }
  // A link to a file that is not there yet: the save makes the file the link names.
  ASSERT_EQ(symlink("real.ini", ini.c_str()), 0);
  TInfo r;
  r.Load(ini, true);
  ASSERT_TRUE(r.Save(ini, true));
  struct stat st;
  ASSERT_EQ(lstat(ini.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(ReadFileText(dir.File("real.ini")).find("Speed=921600"), std::string::npos);
}

namespace {

// UTF-16LE bytes of a text given as UTF-16 units.
std::string Utf16Bytes(const std::u16string& units) {
  std::string bytes;
  for (char16_t u : units) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

// For ASCII only: each char becomes one unit, which is wrong for the bytes of a longer UTF-8
// sequence.
std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace

TEST_F(Settings, Utf16FileIsReadWholeAndWrittenBackInUtf16) {
  // As a Windows editor saves "Unicode" text: the mark, CRLF, and characters beyond 8 bits, among them
  // one outside the BMP and a surrogate without its partner in a comment.
  std::string ascii = ReadFileText(TestData("every-key.ini"));
  // The insert moves the newline one place on, so the step of 2 passes both characters. A smaller
  // step would find the same newline again and never end.
  for (size_t at = 0; (at = ascii.find('\n', at)) != std::string::npos; at += 2) ascii.insert(at, "\r");
  const std::u16string tail = u"[Custom]\r\nName=\u4E2D\u6587 \U0001D11E\r\n; lone \xD800 unit\r\n";
  WriteFileText(ini, "\xFF\xFE" + Utf16Bytes(Widen(ascii) + tail));

  TInfo r;
  TFormPositions positions;
  r.Load(ini, true, &positions);
  ASSERT_TRUE(r.Save(dir.File("utf8.ini"), true, positions));
  // A file that did not exist before is written in UTF-8 with plain newlines, whatever encoding
  // the record was loaded from. The Custom section is not part of the record and does not come
  // along.
  EXPECT_EQ(ReadFileText(dir.File("utf8.ini")), ReadFileText(TestData("every-key.ini")));
  EXPECT_EQ(TIniFile(ini).ReadString("Custom", "Name", ""), "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9D\x84\x9E");

  r.FLS = "/fw/\xE6\x96\xB0.fls";  // 新
  r.Speed = 115200;
  // Saving over the UTF-16 file keeps its encoding, its mark and its line ends. Only the two
  // changed values may differ, so the lone surrogate in the comment must come through unchanged.
  ASSERT_TRUE(r.Save(ini, true, positions));
  std::u16string expected = Widen(ascii) + tail;
  // A failed ASSERT inside the lambda leaves only the lambda, so the test goes on and fails at the
  // comparison as well.
  auto replaceFirst = [&](const std::u16string& what, const std::u16string& with) {
    size_t at = expected.find(what);
    ASSERT_NE(at, std::u16string::npos);
    expected.replace(at, what.size(), with);
  };
  // Only the first match is replaced. The History section holds the same FLS line, and it must
  // stay because the history list was not changed.
  replaceFirst(u"FLS=/fw/phone.fls\r\n", u"FLS=/fw/\u65B0.fls\r\n");
  replaceFirst(u"Speed=460800\r\n", u"Speed=115200\r\n");
  EXPECT_EQ(ReadFileText(ini), "\xFF\xFE" + Utf16Bytes(expected));
}

TEST(IniFile, WindowsRules) {
  TempDir dir;
  std::string path = dir.File("t.ini");
  WriteFileText(path,
                "orphan=before any section\n"
                "[One]\n"
                "Key = first \n"
                "key=second\n"
                ";Hidden=comment\n"
                "Quoted='a b'\n"
                "[one]\n"
                "Other=from a second section of the same name\n"
                "[Two]\n"
                "X=1\n");
  TIniFile ini(path);
  // Of two lines with the same key the first one counts, in any case and without the blanks around
  // its value.
  EXPECT_EQ(ini.ReadString("ONE", "KEY", "-"), "first");
  EXPECT_EQ(ini.ReadString("One", "Hidden", "-"), "-");
  EXPECT_EQ(ini.ReadString("One", "Quoted", "-"), "a b");
  // Only the first section of a name is searched. Keys in a later section of the same name are not
  // merged into it.
  EXPECT_EQ(ini.ReadString("One", "Other", "-"), "-");
  // Lines before the first section header cannot be read, not even with an empty section name.
  EXPECT_EQ(ini.ReadString("", "orphan", "-"), "-");
  EXPECT_EQ(ini.ReadInteger("Two", "X", 0), 1);
  TStringList keys;
  ini.ReadSection("one", keys);
  EXPECT_EQ(keys, (TStringList{"Key", "key", "Quoted"}));

  // The first matching line is rewritten with the spelling of its key kept, but without the blanks
  // around the equals sign. The second line with that key is left alone.
  ini.WriteString("one", "KEY", "updated");
  ini.WriteString("TWO", "Y", "2");
  ini.WriteString("Three", "Z", "3");
  ini.DeleteKey("One", "Quoted");
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_EQ(ReadFileText(path),
            "orphan=before any section\n"
            "[One]\n"
            "Key=updated\n"
            "key=second\n"
            ";Hidden=comment\n"
            "[one]\n"
            "Other=from a second section of the same name\n"
            "[Two]\n"
            "X=1\n"
            "Y=2\n"
            "[Three]\n"
            "Z=3\n");
}

TEST(IniFile, RepeatedKeysAndKeysReadInFileOrder) {
  TempDir dir;
  std::string path = dir.File("t.ini");
  WriteFileText(path,
                "[L]\n"
                "K=a\n"
                "K1=b\n"
                "K=again\n"
                "K2=c\n"
                "K1=again\n"
                "\n"
                "[M]\n"
                "X=1\n");
  TIniFile ini(path);
  // In file order, and then out of it: always the first line of a key.
  const std::pair<const char*, const char*> reads[] = {{"K", "a"},  {"K1", "b"}, {"K", "a"}, {"K2", "c"},
                                                       {"K1", "b"}, {"K2", "c"}, {"X", "-"}};
  for (const auto& [key, value] : reads) EXPECT_EQ(ini.ReadString("L", key, "-"), value) << key;
  TStringList keys;
  ini.ReadSection("L", keys);
  EXPECT_EQ(keys, (TStringList{"K", "K1", "K", "K2", "K1"}));

  // Deleting a key removes all its lines; written again, it goes to the section's end, before the blank line.
  ini.DeleteKey("L", "K1");
  ini.DeleteKey("L", "K2");
  EXPECT_FALSE(ini.ValueExists("L", "K1"));
  // The list still holds five names from the call above; the result of two shows that reading a
  // section replaces its contents.
  ini.ReadSection("L", keys);
  EXPECT_EQ(keys, (TStringList{"K", "K"}));
  // No line with this key is left, so the new one takes the spelling given here. An existing key
  // such as K below keeps its place.
  ini.WriteString("L", "k1", "new");
  ini.WriteString("L", "K", "changed");
  EXPECT_EQ(ini.ReadString("L", "K1", "-"), "new");
  // Text shows the changes before anything is written to disk.
  EXPECT_EQ(ini.Text(),
            "[L]\n"
            "K=changed\n"
            "K=again\n"
            "k1=new\n"
            "\n"
            "[M]\n"
            "X=1\n");
}

TEST(IniFile, ByteOrderMarkIsNoPartOfTheFirstLine) {
  TempDir dir;
  std::string path = dir.File("t.ini");
  // If the mark counted as text, the first line would not be seen as a section header and Speed
  // would fall back to 921600.
  WriteFileText(path, "\xEF\xBB\xBF[Ports]\r\nSpeed=460800\r\n");
  TInfo r;
  r.Load(path, false);
  EXPECT_EQ(r.Speed, 460800);
  ASSERT_TRUE(r.Save(path, false));
  EXPECT_EQ(ReadFileText(path).rfind("\xEF\xBB\xBF[Ports]\r\nSpeed=460800\r\n", 0), 0u);
}

TEST(IniFile, ValueCannotStartLinesOfItsOwn) {
  TempDir dir;
  std::string path = dir.File("t.ini");
  TInfo r;
  // Written as it is, this value would open a Flags section and switch AutoLog on. Each line break
  // character becomes one blank, so the newline gives one and the pair of carriage return and
  // newline gives two.
  r.FLS = "/fw/a.fls\n[Flags]\r\nAutoLog=1";
  ASSERT_TRUE(r.Save(path, false));
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("Files", "FLS", ""), "/fw/a.fls [Flags]  AutoLog=1");
  TInfo back;
  back.Load(path, false);
  EXPECT_FALSE(back.AutoLog);
}

TEST(SettingsPath, OverrideBesideTheProgramOrTheConfigFolder) {
  TempDir dir;
  {
    // The inner block limits the override to this one check; the checks after it need it gone.
    ScopedEnv over(SettingsFileEnv, "/tmp/elsewhere.ini");
    EXPECT_EQ(SettingsFilePath(), "/tmp/elsewhere.ini");
  }
  ScopedEnv none(SettingsFileEnv, nullptr);
  ScopedEnv config("XDG_CONFIG_HOME", dir.File("config").c_str());
  EXPECT_EQ(SettingsFilePathFor(dir.File("Kestrion")), dir.File("Kestrion.ini"));
  // The folder bin.d is not created in this test, so the settings cannot lie beside that program
  // and the path moves to the configuration folder.
  EXPECT_EQ(SettingsFilePathFor(dir.File("bin.d/Kestrion.bin")), dir.File("config/kestrion/Kestrion.ini"));
  // Nothing in the test makes this folder, so asking for the path must have created it, parents
  // included.
  EXPECT_TRUE(DirectoryExists(dir.File("config/kestrion")));
  // The ending is appended to the whole program path and does not replace an ending that is
  // already there.
  EXPECT_EQ(HelpFilePath(), ExecutablePath() + ".chm");
}
