// The setup and error reports over the settings, a channel record and the real engine's checksums,
// with the clock and the time zone pinned; the download window's "Make Error Report" and its details
// panel; and the channel log file each finished run is appended to.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/utsname.h>
#include <utime.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include "Download.h"
#include "FakeEngine.h"
#include "Info.h"
#include "MainWindowFixture.h"
#include "Reports.h"
#include "Utils.h"
#include "WsTest.h"

namespace {

using Clock = std::chrono::system_clock;
// 2026-12-19 06:00:00 UTC, and an hour before it for the files.
constexpr std::time_t Morning = 1797660000;
constexpr std::time_t FileTime = Morning - 3600;
const char* const FileDate = "12/19/26 05:00:00";

// The format of the first fragment whose text starts with the given text.
struct Look {
  bool Found = false;
  bool Bold = false;
  QColor Colour;
};
Look LookOf(QTextEdit* edit, const std::string& text) {
  for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (f.text().toStdString().rfind(text, 0) == 0)
        return {true, f.charFormat().fontWeight() >= QFont::Bold, f.charFormat().foreground().color()};
    }
  return {};
}
const QColor Navy(0, 0, 0x80);
const QColor Red(0xFF, 0, 0);

std::string Text(QTextEdit* edit) { return edit->toPlainText().toStdString(); }

// Settings, files and a channel record of the test's own; dates in UTC and the C locale's forms.
class Reports : public ::testing::Test {
 public:
  void SetUp() override {
    tzset();
    Info = new TInfo();
    Info->NumberOfPorts = 1;
    Info->NormalMode = true;
    Info->DownloadFLS = Info->DownloadEEP = Info->DownloadCust = Info->DownloadAddOns = false;
    Info->DownloadDSP = Info->DownloadDFFS = Info->DownloadNAND = Info->UpdateEEP = false;
    Info->USBHandling = 0;
    Info->Speed = 115200;
    Seams().Now = [this] { return Now; };
    Channel.Number = 1;
    Channel.Port = 5;
    Channel.PortOpen = true;
    Channel.Log = Log.get();
    Channel.DetailLog = DetailLog.get();
  }
  void TearDown() override {
    delete Info;
    Info = nullptr;
    tzset();
  }
  // A program file with the checksum field given, dated FileTime.
  std::string Program(const std::string& name, uint32_t checksum, size_t size = 2468) {
    const std::string path = Dir.File(name);
    WriteProgramFile(path, 3, checksum, size);
    utimbuf times{FileTime, FileTime};
    utime(path.c_str(), &times);
    return path;
  }
  std::string Setup(const TChannel* c, int n, bool header) {
    std::unique_ptr<QTextEdit> r = MakeSetupReport(*Info, c, n, header, Boot, Done);
    return r ? Text(r.get()) : "(null)";
  }

  ScopedEnv Zone{"TZ", "UTC"};
  TempDir Dir;
  RecordingSeams Boxes;
  Clock::time_point Now = Clock::from_time_t(Morning);
  ControlSignals Boot{}, Done{};
  std::unique_ptr<QTextEdit> Log = std::make_unique<QTextEdit>(), DetailLog = std::make_unique<QTextEdit>();
  TChannel Channel;
};

std::string Block(const std::string& label, const std::string& path, const std::string& date,
                  const std::string& size, const std::string& checksum) {
  return label + ":\n    File: " + path + "\n    Date: " + date + "\n    Size: " + size + " bytes\n    Checksum: " +
         checksum + "\n";
}
const std::string Disk = "\nIt is always the files on disk that are used (no caching).\n";
const std::string NoModem = "\nModem Control: None\nBaud rate: 115200\n";
const std::string Dashes(32, '-');

TEST_F(Reports, FileModeListsEachSelectedFileWithItsFacts) {
  Info->DownloadNAND = true;
  Info->NANDFile1 = Dir.File("no-psi.fls");
  Info->NANDFile2 = Program("slb.fls", 0xBEEF);
  Info->DownloadFLS = true;
  Info->FLS = Program("phone.fls", 0x1A2B, 3000);
  Info->DownloadEEP = Info->PhoneStartMode = true;
  Info->EEP = Program("cal.eep", 0x1A);
  Info->DownloadCust = true;
  const std::string big = Program("big.cust", 0x12345), missing = Dir.File("missing.cust");
  Info->CUST = {big, missing};
  Info->DownloadAddOns = true;  // add-on files are not listed
  Info->ADDONS = {Program("a.add", 1)};
  EXPECT_EQ(Setup(nullptr, 1, false),
            Block("NAND SLB", Info->NANDFile2, FileDate, "2,468", "0xBEEF") +
                Block("FLS", Info->FLS, FileDate, "3,000", "0x1A2B") +
                Block("EEP (test mode)", Info->EEP, FileDate, "2,468", "0x001A") +
                Block("Cust File", big, FileDate, "2,468", "unknown") + Block("Cust File", missing, "-", "0", "0x0000") +
                Disk + NoModem);

  // The update, DSP and flash file system labels, over the channel header of an open USB port.
  Info->DownloadNAND = Info->DownloadFLS = Info->DownloadCust = false;
  Info->UpdateEEP = true;
  Info->EEPUpdateDEP = Program("u.dep", 0x0);
  Info->DownloadDSP = Info->DownloadDFFS = true;
  Info->DSP = Program("dsp.fls", 0xFFFF);
  Info->D_FFS = Program("fs.dfat", 2);
  Info->DFFS_sections = 4;
  Info->USBHandling = 1;
  Info->NumberOfPorts = 4;
  EXPECT_EQ(Setup(&Channel, 1, true),
            Dashes + "\nChannel: 1\nNof Channels: 4\nUSB port: 5\n\n" + Block("DEP", Info->EEPUpdateDEP, FileDate, "2,468", "0x0000") +
                Block("DSP", Info->DSP, FileDate, "2,468", "0xFFFF") + Block("DFAT", Info->D_FFS, FileDate, "2,468", "0x0002") +
                Disk + NoModem + Dashes + "\n");

  Info->UpdateEEP = Info->PhoneStartMode = false;
  Info->DownloadDSP = false;
  Info->DFFS_sections = 3;
  Info->USBHandling = 0;
  Channel.PortOpen = false;
  EXPECT_EQ(Setup(&Channel, 1, true),
            Dashes + "\nChannel: 1\nNof Channels: 4\nCOM port (NOT OPEN): 5\n\n" +
                Block("EEP (normal mode)", Info->EEP, FileDate, "2,468", "0x001A") +
                Block("DFFS", Info->D_FFS, FileDate, "2,468", "0x0002") + Disk + NoModem + Dashes + "\n");
}

TEST_F(Reports, BinaryModeShowsTheActionOfItsPage) {
  Info->NormalMode = false;
  Info->Bin = Program("image.bin", 0x77);
  Info->BinStart = -1;  // the numbers are shown unsigned
  Info->BinLength = 4096;
  Info->BinOffset = 16;
  Info->UploadFile = Dir.File("up.bin");
  Info->UploadStart = 0x1000;
  Info->UploadLength = 256;
  Info->EraseStart = 0;
  Info->EraseLength = 131072;
  const std::string upload3 = Info->UploadFile + "3";
  WriteFileText(upload3, "abc");
  utimbuf times{FileTime, FileTime};
  utime(upload3.c_str(), &times);
  Channel.Number = 3;
  struct Case {
    const char* Name;
    int Page, Ports;
    bool Header;
    std::string Body;
  };
  const std::string header = Dashes + "\nChannel: 3\nNof Channels: 4\nCOM port: 5\n\n";
  const Case cases[] = {
      {"download", 0, 1, false,
       "Action: Binary Download\n    Start : 4294967295\n    Length: 4096\n    Offset: 16\n" +
           Block("File", Info->Bin, FileDate, "2,468", "0x0077")},
      {"upload of channel 3 of 4", 1, 4, true,
       header + "Action: Binary Upload\n    Start : 4096\n    Length: 256\n" + Block("File", upload3, FileDate, "3", "0x0000")},
      {"upload of the only channel", 1, 1, true,
       Dashes + "\nChannel: 3\nNof Channels: 1\nCOM port: 5\n\nAction: Binary Upload\n    Start : 4096\n    Length: 256\n" +
           Block("File", Info->UploadFile, "-", "0", "0x0000")},
      {"upload for the whole run", 1, 4, false,
       "Action: Binary Upload\n    Start : 4096\n    Length: 256\n" + Block("File", Info->UploadFile, "-", "0", "0x0000")},
      {"erase", 2, 1, false, "Action: Erase\n    Start : 0\n    Length: 131072\n"},
      {"another page", 7, 1, false, "Action: "},
  };
  for (const Case& c : cases) {
    Info->ActivePage = c.Page;
    Info->NumberOfPorts = c.Ports;
    EXPECT_EQ(Setup(&Channel, 3, c.Header), c.Body + NoModem + (c.Header ? Dashes + "\n" : "")) << c.Name;
  }
}

TEST_F(Reports, ModemControlNamesTheActionsAndTheFormatsAreBoldNavy) {
  Info->DownloadFLS = true;
  Info->FLS = Program("phone.fls", 1);
  Boot = ControlSignals{SIGNAL_SET_1, SIGNAL_NONE, 0, 0, 0, 0};
  Done = ControlSignals{255, SIGNAL_PULSE_0, 0, 0, 0, 0};
  std::unique_ptr<QTextEdit> r = MakeSetupReport(*Info, nullptr, 1, false, Boot, Done);
  EXPECT_EQ(Text(r.get()), Block("FLS", Info->FLS, FileDate, "2,468", "0x0001") + Disk +
                               "\nModem Control:\n  OnBoot: DTR: Set 1, RTS: None\n  OnDone: DTR: Unknown? (255), RTS: "
                               "Pulse 0\nBaud rate: 115200\n");
  const QColor text = ToQColor(clWindowText);
  struct Place {
    const char* Text;
    bool Bold;
    QColor Colour;
  };
  const Place places[] = {{"FLS:", true, Navy},          {"    File: ", false, text}, {"    Checksum", false, text},
                          {"Modem Control:", true, Navy}, {"  OnBoot", false, text},  {"Baud rate: ", true, Navy},
                          {"115200", false, text}};
  for (const Place& p : places) {
    const Look l = LookOf(r.get(), p.Text);
    ASSERT_TRUE(l.Found) << p.Text;
    EXPECT_EQ(l.Bold, p.Bold) << p.Text;
    EXPECT_EQ(l.Colour, p.Colour) << p.Text;
  }
  Boot = Done = ControlSignals{};
  r = MakeSetupReport(*Info, nullptr, 1, false, Boot, Done);
  EXPECT_TRUE(LookOf(r.get(), "Modem Control: ").Bold);
  EXPECT_FALSE(LookOf(r.get(), "None").Bold);

  // Without a channel only the header cannot be made.
  EXPECT_EQ(Setup(nullptr, 9, true), "(null)");
  EXPECT_NE(Setup(nullptr, 9, false), "(null)");
}

TEST(ReportNames, SignalActionsAndTheSystemVersion) {
  const std::pair<int, const char*> names[] = {{0, "None"},    {1, "Set 0"},         {2, "Set 1"},           {3, "Pulse 0"},
                                               {4, "Pulse 1"}, {5, "Unknown? (5)"}, {255, "Unknown? (255)"}};
  for (const auto& [action, name] : names) EXPECT_EQ(SignalActionName(static_cast<uint8_t>(action)), name);
  const std::string v = WindowsVersionText();
  EXPECT_TRUE(QString::fromStdString(v).contains(QRegularExpression("^\\d+\\.\\d+$"))) << v;
  struct utsname name{};
  ASSERT_EQ(uname(&name), 0);
  EXPECT_EQ(std::string(name.release).rfind(v + ".", 0), 0u) << name.release;
}

TEST_F(Reports, ErrorReportGathersTheChannelForSupport) {
  ScopedEngineApi engine;
  EngineApi().get_dll_version = [] { return "2.26.QLM5.6,1.17"; };
  Info->DownloadFLS = true;
  Info->FLS = Program("phone.fls", 0x1A2B);
  AddRichLine(DetailLog.get(), "Booting");
  AppendErrorText(DetailLog.get(), "No answer from the phone.", true);
  AddRichLine(DetailLog.get(), "detail line");
  Channel.LastStatus = "Boot Failed";
  std::unique_ptr<QTextEdit> r = MakeErrorReport(*Info, &Channel, 1, Boot, Done);
  ASSERT_TRUE(r);
  EXPECT_EQ(Text(r.get()), "Booting\nNo answer from the phone.\ndetail line\nBoot Failed\n" + Dashes +
                               "\nChannel: 1\nNof Channels: 1\nCOM port: 5\n\n" +
                               Block("FLS", Info->FLS, FileDate, "2,468", "0x1A2B") + Disk + NoModem + Dashes +
                               "\nVeltrano Customer Flashing Tool 2.18\nDownload DLL version: 2.26.QLM5.6\n"
                               "Interface version: 1.17\nDate: 12/19/26, 06:00:00\nOS Version: " +
                               WindowsVersionText() + "\n");
  // The detailed log keeps its format; the setup lines are plain.
  const Look error = LookOf(r.get(), "No answer");
  EXPECT_TRUE(error.Bold);
  EXPECT_EQ(error.Colour, Red);
  EXPECT_FALSE(LookOf(r.get(), "FLS:").Bold);
  EXPECT_FALSE(LookOf(r.get(), "Baud rate").Bold);

  // An engine without an interface version still gets the line.
  EngineApi().get_dll_version = [] { return "3.0"; };
  r = MakeErrorReport(*Info, &Channel, 1, Boot, Done);
  EXPECT_NE(Text(r.get()).find("\nDownload DLL version: 3.0\nInterface version: \nDate: "), std::string::npos);
  EXPECT_EQ(MakeErrorReport(*Info, nullptr, 2, Boot, Done), nullptr);
}

}  // namespace
