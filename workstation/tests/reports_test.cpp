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
#include "StrUtils.h"
#include "Utils.h"
#include "WsTest.h"

namespace {

using Clock = std::chrono::system_clock;
// 2026-12-19 06:00:00 UTC, and an hour before it for the files.
constexpr std::time_t Morning = 1797660000;
constexpr std::time_t FileTime = Morning - 3600;
// FileTime as the reports print it: 1797660000 - 3600 is 05:00:00 on the same day. Change it
// together with Morning.
const char* const FileDate = "12/19/26 05:00:00";

// The format of the first fragment whose text starts with the given text.
struct Look {
  bool Found = false;
  bool Bold = false;
  QColor Colour;
};
// Walks the blocks and, in each, the fragments, which are runs of text in one format. A bold label
// and the plain value after it on one line are therefore two fragments, and either can be looked
// up. A text that starts in the middle of a fragment is not found, and the result then has Found
// false.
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
    // The Zone member has already set TZ by now; tzset() makes the C library read it, so local
    // times come out in UTC.
    tzset();
    Info = new TInfo();
    Info->NumberOfPorts = 1;
    Info->NormalMode = true;
    Info->DownloadFLS = Info->DownloadEEP = Info->DownloadCust = Info->DownloadAddOns = false;
    Info->DownloadDSP = Info->DownloadDFFS = Info->DownloadNAND = Info->UpdateEEP = false;
    Info->USBHandling = 0;
    Info->Speed = 115200;
    // The lambda reads the member at each call, so a test moves the program's clock by changing
    // Now.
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
    // Set after the writing, which would otherwise leave the present time on the file.
    utimbuf times{FileTime, FileTime};
    utime(path.c_str(), &times);
    return path;
  }
  // Gives the report's plain text, or "(null)" when none was made, so that a refusal can be
  // compared like any other result.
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

// Builds the lines expected for one file. The caller passes size and checksum as they are to be
// printed, with thousands commas and as 0x and four digits, so the test does not repeat the
// program's own formatting.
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
  // Neither this file nor its name is expected in the report, although a missing Cust file below
  // gets a block of its own.
  Info->NANDFile1 = Dir.File("no-psi.fls");
  Info->NANDFile2 = Program("slb.fls", 0xBEEF);
  Info->DownloadFLS = true;
  Info->FLS = Program("phone.fls", 0x1A2B, 3000);
  Info->DownloadEEP = Info->PhoneStartMode = true;
  Info->EEP = Program("cal.eep", 0x1A);
  Info->DownloadCust = true;
  // 0x12345 does not fit in four hexadecimal digits and is shown as "unknown", while 0x1A is
  // padded to 0x001A. The second file is not created: its block has a dash for the date, size 0
  // and checksum 0x0000.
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
  // DownloadEEP stays on from the first part, yet the expected text has a DEP block and none for
  // the EEP: the update takes its place.
  Info->UpdateEEP = true;
  Info->EEPUpdateDEP = Program("u.dep", 0x0);
  Info->DownloadDSP = Info->DownloadDFFS = true;
  Info->DSP = Program("dsp.fls", 0xFFFF);
  Info->D_FFS = Program("fs.dfat", 2);
  // Four sections give the label DFAT and three, further down, give DFFS for the same file.
  Info->DFFS_sections = 4;
  // The header says "USB port" for 1 and "COM port" for 0.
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
  // Read as 32 unsigned bits, -1 is 4294967295.
  Info->BinStart = -1;  // the numbers are shown unsigned
  Info->BinLength = 4096;
  Info->BinOffset = 16;
  Info->UploadFile = Dir.File("up.bin");
  Info->UploadStart = 0x1000;
  Info->UploadLength = 256;
  Info->EraseStart = 0;
  Info->EraseLength = 131072;
  // With several ports a channel's upload goes to the file name with its number put at the end,
  // here up.bin3. Of the two names only this one exists, so the cases tell by date and size which
  // name the report used: 3 bytes for up.bin3, a dash and 0 for up.bin.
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
  // The number is added when the report has a header and there is more than one port. The single
  // port and the report for the whole run keep the plain name. Page 7, which has no action, leaves
  // the text after "Action: " empty.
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
  // The first two values are the DTR and RTS actions. 255 is no known action and must still be
  // printed, as "Unknown? (255)".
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
    // "115200" is found because the value is a fragment of its own after the bold "Baud rate: ".
    const Look l = LookOf(r.get(), p.Text);
    ASSERT_TRUE(l.Found) << p.Text;
    EXPECT_EQ(l.Bold, p.Bold) << p.Text;
    EXPECT_EQ(l.Colour, p.Colour) << p.Text;
  }
  // Without actions the label and "None" share a line, so the label looked up here ends with a
  // space.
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
  // The text is the first two numbers of the kernel release. The added dot keeps 6.1 from passing
  // for a release 6.10.3.
  EXPECT_EQ(std::string(name.release).rfind(v + ".", 0), 0u) << name.release;
}

// The report is built from the top down: the detailed log with its formats, the last status, the
// setup report with its header, then versions, date and system.
TEST_F(Reports, ErrorReportGathersTheChannelForSupport) {
  ScopedEngineApi engine;
  // The engine gives both versions in one text, split at the comma: 2.26.QLM5.6 is the DLL's and
  // 1.17 the interface's.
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
  // Unlike the setup report without a header, this one cannot do without a channel.
  EXPECT_EQ(MakeErrorReport(*Info, nullptr, 2, Boot, Done), nullptr);
}

// The download window over the fake engine (the checksums still the real engine's), two channels,
// each run's log appended to a file under a folder that does not exist yet.
class ReportWindow : public Reports {
 public:
  void SetUp() override {
    Reports::SetUp();
    // The Engine member is built before SetUp() runs and so cannot replace this function again;
    // the checksums come from the files Program() writes.
    EngineApi().dll_get_parameter = ZELK_DL_dll_get_parameter;
    Info->NumberOfPorts = 2;
    Info->FirstPort = 1;
    Info->DownloadFLS = true;
    Info->FLS = Program("phone.fls", 0x1A2B);
    Info->AutoLog = true;
    // Each channel writes to its own file, with its number before the extension: channel 2 gets
    // ZQYLog2.txt.
    Info->LogFile = Dir.File("logs/day/ZQYLog.txt");
    Info->ActionDSR = 0;
    Info->ResetAfterDl = Info->SafeClosePort = Info->PauseAfterBoot = false;
    Info->DoneDTR = Info->DoneRTS = Info->BootDTR = Info->BootRTS = Info->OpenDTR = Info->OpenRTS = 0;
  }
  void TearDown() override {
    // The window goes first, while Info, which the base class deletes, still exists.
    Window.reset();
    Reports::TearDown();
  }
  void Open() {
    Window = std::make_unique<TFDownload>();
    Window->show();
    ASSERT_TRUE(WaitFor([&] { return Window->Activated; }));
    Settle();
  }
  // Handling one event may post the next, so the queue is worked off three times before a test
  // looks at the result.
  static void Settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  }
  // The index is the channel number itself: channel 1 is Channels[1].
  TChannel& Ch(int n) { return *Window->Channels[static_cast<size_t>(n)]; }
  void Click(int n) {
    QTest::mouseClick(Ch(n).Button, Qt::LeftButton);
    Settle();
  }
  void Fire(int n, StatusCode code, const std::string& text = "") {
    Engine.Fire(static_cast<uint8_t>(n), code, text);
    Settle();
  }
  // One run that ends well: the boot, its FLS and the end of process.
  void RunWell(int n, const std::string& message) {
    Click(n);
    Fire(n, DL_STATUS_MESSAGE, message);
    for (int i = 0; i < 3; ++i) Fire(n, DL_STATUS_DONE);
    ASSERT_EQ(Ch(n).LastStatus, "Success");
  }
  void Later(int seconds) { Now += std::chrono::seconds(seconds); }

  FakeEngine Engine;
  std::unique_ptr<TFDownload> Window;
};

TEST_F(ReportWindow, TwoRunsAppendTwoBlocksToTheChannelsOwnFile) {
  Open();
  RunWell(2, "first run");
  // The clock moves before the click, so the second block starts at 06:10:00; five seconds more
  // give its end, 06:10:05.
  Later(600);
  Click(2);
  Later(5);
  // No DONE came before this, so the failure counts as one of the boot.
  Fire(2, DL_STATUS_FAILED, "No answer from the phone.");
  EXPECT_EQ(Ch(2).LastStatus, "Boot Failed");
  EXPECT_EQ(ReadFileText(Dir.File("logs/day/ZQYLog2.txt")),
            "Start: 12/19/26 06:00:00\nfirst run\nSuccess\nEnd: 12/19/26 06:00:00\n\n"
            "Start: 12/19/26 06:10:00\nNo answer from the phone.\nBoot Failed\nEnd: 12/19/26 06:10:05\n\n");
  EXPECT_FALSE(FileExists(Dir.File("logs/day/ZQYLog1.txt")));
}

TEST_F(ReportWindow, ARunThatFailsBeforeItsBootLogsItsOwnStart) {
  Info->SafeClosePort = true;  // the port is opened again for every run
  Open();
  RunWell(1, "first run");
  Later(3600);
  // Set after the first good run, so that the port opens once and is refused the second time.
  Engine.Refuse("open_comm_port", "Port gone.");
  Click(1);
  EXPECT_EQ(Ch(1).LastStatus, "Can't open port");
  const std::string file = ReadFileText(Dir.File("logs/day/ZQYLog1.txt"));
  const size_t second = file.find("\n\nStart: ");
  ASSERT_NE(second, std::string::npos) << file;
  // After the two line breaks, 25 characters are the whole line: 7 for "Start: ", 17 for date and
  // time, 1 for the break.
  EXPECT_EQ(file.substr(second + 2, 25), "Start: 12/19/26 07:00:00\n");
  EXPECT_NE(file.find("Port gone.\nCan't open port\nEnd: 12/19/26 07:00:00\n\n"), std::string::npos) << file;
}

// The two failures come at different steps. No folder can be made below a regular file, so the log
// cannot even be opened, while /dev/full opens and then fails on writing because the device
// reports no space.
TEST_F(ReportWindow, ALogThatCannotBeWrittenSaysSoAndTheRunEndsAsBefore) {
  WriteFileText(Dir.File("afile"), "not a folder");
  struct Case {
    const char* Name;
    bool AutoLog;
    std::string LogFile;      // the settings' log file
    std::string ChannelFile;  // the channel's file, when set after the window is made
    std::string Written;      // the file the channel writes
    bool Fails;
  };
  const std::string usual = Dir.File("logs/day/ZQYLog.txt");
  const Case cases[] = {
      {"logging off", false, usual, "", Dir.File("logs/day/ZQYLog1.txt"), false},
      {"a folder that is a file", true, Dir.File("afile/ZQYLog.txt"), "", Dir.File("afile/ZQYLog1.txt"), true},
      {"a full disk", true, usual, "/dev/full", "/dev/full", true},
  };
  for (const Case& c : cases) {
    Info->AutoLog = c.AutoLog;
    Info->LogFile = c.LogFile;
    Open();
    // Replaces the name made from the settings; it is used as it stands, with no channel number
    // put in.
    if (!c.ChannelFile.empty()) Ch(1).LogFileName = c.ChannelFile;
    RunWell(1, "flashed");
    EXPECT_EQ(Ch(1).GaugeMode, gmSuccess) << c.Name;
    EXPECT_EQ(Ch(1).State, csIdle) << c.Name;
    EXPECT_TRUE(Ch(1).Button->isEnabled()) << c.Name;
    const std::string log = Text(Ch(1).Log);
    const std::string line = "Can't write log file " + c.Written + "\n";
    if (c.Fails) {
      EXPECT_EQ(log.rfind("flashed\n" + line, 0), 0u) << c.Name << ": " << log;
      const Look l = LookOf(Ch(1).Log, "Can't write log file");
      EXPECT_TRUE(l.Bold && l.Colour == Red) << c.Name;
    } else {
      EXPECT_EQ(log.find("Can't write"), std::string::npos) << c.Name;
      // With logging off not even the folder is made.
      EXPECT_FALSE(DirectoryExists(Dir.File("logs"))) << c.Name;
    }
    // The next case needs a window built from its own settings.
    Window.reset();
  }
}

TEST_F(ReportWindow, MakeErrorReportCopiesThePlainReportAndShowsPrompt3) {
  Open();
  // The details panel shows channel 1's setup report without its header.
  EXPECT_EQ(Text(Window->RMenu), Block("FLS", Info->FLS, FileDate, "2,468", "0x1A2B") + Disk + NoModem);

  // Gives channel 2 a text that channel 1 lacks, so the copied report can be told apart; "Ready"
  // after it is the channel's status before a run.
  Fire(2, DL_STATUS_DETAIL, "detail of two");
  QGuiApplication::clipboard()->setText("before");
  // The menu handler gets the log and finds the channel through the log's Tag property; 9 below
  // belongs to neither of the two channels.
  Window->CopyErrorReport1Click(Ch(2).Log);
  const std::string copied = QGuiApplication::clipboard()->text().toStdString();
  EXPECT_EQ(copied, Text(Window->MakeErrorReport(2).get()));
  EXPECT_EQ(copied.rfind("detail of two\nReady\n" + Dashes + "\nChannel: 2\n", 0), 0u) << copied;
  EXPECT_EQ(Boxes.ModalWindows, std::vector<std::string>{"FAsk"});

  // No log, or a log of no channel: nothing.
  QGuiApplication::clipboard()->setText("before");
  Window->CopyErrorReport1Click(nullptr);
  QTextEdit stray;
  stray.setProperty("Tag", 9);
  Window->CopyErrorReport1Click(&stray);
  EXPECT_FALSE(Window->CopyErrorReport(0));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
  EXPECT_EQ(Boxes.ModalWindows.size(), 1u);
}

}  // namespace

namespace {

TEST_F(Reports, TheResultOfARunStandsOnALineOfItsOwnInTheLogFile) {
  const struct {
    const char* name;
    std::string log;
    std::string middle;  // between the start line and the end line
  } cases[] = {
      {"a log ending in a line feed", "flashed\n", "flashed\nSuccess\n"},
      {"a log without a last line feed", "flashed", "flashed\nSuccess\n"},
      {"two lines, the last without a line feed", "one\ntwo", "one\ntwo\nSuccess\n"},
      {"an empty log", "", "Success\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Dir.File(std::string(c.name) + ".txt");
    ASSERT_TRUE(WriteChannelLogFile(path, NowDateTime(), c.log, "Success\n"));
    EXPECT_EQ(ReadFileText(path), "Start: 12/19/26 06:00:00\n" + c.middle + "End: 12/19/26 06:00:00\n\n");
  }
}

}  // namespace
