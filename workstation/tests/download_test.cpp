// The download window and its channel driver over the engine seam: the engine calls of each
// selection, the failures of each state, the ends of a run, stop, resume, the status routing and
// the hand-over from other threads, continuous runs, the grid, and the keys that must press nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include "BootHeaders.h"
#include "Download.h"
#include "FakeEngine.h"
#include "Gauge.h"
#include "Info.h"
#include "WsTest.h"

namespace {

// The window with the channel log file recorded: what a run hands over when it ends.
class TTestDownload : public TFDownload {
 public:
  // One ended run as it stood when the log file was due. Log is a copy of the visible text, so it
  // still holds the old run's lines after a new run has cleared the channel's log.
  struct Entry {
    int Channel;
    std::string Text;
    double StartTime;
    std::string Log;
  };
  std::vector<Entry> LogFiles;
  // Records instead of writing. The channel's log is read here and now, because a continuous run
  // may clear it soon after this call.
  void AppendChannelLogFile(TChannel& c, const std::string& text) override {
    LogFiles.push_back({c.Number, text, c.StartTime, c.Log->toPlainText().toStdString()});
  }
};

std::string PlainLog(const TChannel& c) { return c.Log->toPlainText().toStdString(); }

// True when the text stands in the log in red bold.
bool RedBoldInLog(QTextEdit* log, const std::string& text) {
  // A fragment is a stretch of text in one character format, so the text must fill a whole
  // fragment to match: a line coloured only in part is not found. The first match decides, and a
  // text that is missing gives false.
  for (QTextBlock b = log->document()->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      QTextFragment f = it.fragment();
      if (f.text().toStdString() == text)
        return f.charFormat().foreground().color() == QColor(255, 0, 0) &&
               f.charFormat().fontWeight() == QFont::Bold;
    }
  return false;
}

// Runs the event queue three times, because handling one event can post another, such as the start
// of the next continuous run. It does not wait for time to pass, so a timer due later may not have
// fired.
void Settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

// Each test changes the global Info first and calls Open after that, since the window takes its
// setup from there. Then it plays both sides: Click is the operator and Fire is the engine.
class Download : public ::testing::Test {
  public:
  void SetUp() override {
    // A new Info for each test, so no setting leaks into the next one. The values below give the
    // shortest run: boot, one FLS file, end of process, with no start by itself, no pause and no
    // reset.
    Info = NewFlsOnlyInfo(File("app.fls"));
    Info->LogFile = Dir.File("ZQYLog.txt");
    Info->ActionDSR = 0;
    Info->USBHandling = 0;
    Info->ResetAfterDl = false;
    Info->SafeClosePort = false;
    Info->PauseAfterBoot = false;
    Info->DoneDTR = Info->DoneRTS = Info->BootDTR = Info->BootRTS = Info->OpenDTR = Info->OpenRTS = 0;
  }
  void TearDown() override {
    // The window goes before Info, because it works with Info as long as it lives, for instance to
    // save the details height when it closes.
    Window.reset();
    delete Info;
    Info = nullptr;
  }
  // A file that exists.
  std::string File(const std::string& name) {
    std::string path = Dir.File(name);
    WriteFileText(path, "x");
    return path;
  }
  // Returns once the window is activated and its first events are handled, so the ports have been
  // tried by then. With ActionDSR set to 2 the first run has already booted. The wait uses EXPECT
  // because a gtest ASSERT needs a function that returns void.
  TTestDownload& Open() {
    Window = std::make_unique<TTestDownload>();
    Window->show();
    EXPECT_TRUE(WaitFor([&] { return Window->Activated; }));
    Settle();
    return *Window;
  }
  // The channel number is the index as it stands, starting at 1. The number must be within
  // Info->NumberOfPorts of the open window.
  TChannel& Ch(int n = 1) { return *Window->Channels[static_cast<size_t>(n)]; }
  // A real mouse click on the widget, so a disabled button ignores it. Tests that must get past
  // that call ChannelButtonClick or ChannelEvent directly.
  void Click(int n = 1) {
    QTest::mouseClick(Ch(n).Button, Qt::LeftButton);
    Settle();
  }
  // Sends one status and lets the window handle it fully. A test that needs statuses to stay in
  // the queue calls Engine.Fire or the callback itself, without the Settle.
  void Fire(int n, StatusCode code, const std::string& text = "") {
    Engine.Fire(static_cast<uint8_t>(n), code, text);
    Settle();
  }
  // Ends every job of the channel well until its end of process (or reset) has ended too.
  void RunToEnd(int n = 1) {
    // The limit only keeps a run that never ends from hanging the test.
    for (int guard = 0; guard < 40; ++guard) {
      // Read before the status is sent, since a DONE makes the window send its next job. A plain
      // run takes three rounds: the DONE of the boot, of the FLS file and of end_of_process, and
      // the last one leaves the loop.
      const std::string last = Engine.LastJob(static_cast<uint32_t>(n));
      Fire(n, DL_STATUS_DONE);
      if (last.rfind("end_of_process", 0) == 0 || last.rfind("force_target_reset", 0) == 0) return;
    }
    ADD_FAILURE() << "the run did not end";
  }

  TempDir Dir;
  RecordingSeams Boxes;
  FakeEngine Engine;
  // Declared last and so destroyed first, while the engine and the message box seams it uses are
  // still there.
  std::unique_ptr<TTestDownload> Window;
};

// One row of the selection table: what the operator chose, and the exact job calls that must
// follow from it.
struct Selection {
  const char* Name;
  // Gets the fixture as an argument because it runs after SetUp and may create files in the test's
  // folder.
  std::function<void(Download&)> Setup;
  int Channel;
  // The channel's job calls from the boot to the end; "$" stands for the test's folder.
  std::vector<std::string> Jobs;
};

// Puts the folder in place of each "$": with the folder "/tmp/t", "$/d.dep" becomes
// "/tmp/t/d.dep".
std::string Expand(const std::string& s, const std::string& dir) {
  std::string out;
  for (char c : s) out += c == '$' ? dir : std::string(1, c);
  return out;
}

TEST_F(Download, EachSelectionMakesItsEngineCallsInOrderAndEndsInSuccess) {
  const std::vector<Selection> table = {
      {"every file step",
       [](Download& t) {
         // With NAND on, the boot uses the PSI file and not the FLS file, and the PSI and SLB
         // files are then downloaded ahead of the FLS file.
         Info->DownloadNAND = true;
         Info->NANDFile1 = t.File("psi.fls");
         Info->NANDFile2 = t.File("slb.fls");
         Info->DownloadEEP = Info->DL_EEP = Info->PhoneStartMode = true;
         Info->EEP = t.File("a.eep");
         Info->UpdateEEP = true;
         Info->EEPUpdateDEP = "$/d.dep";
         Info->EEPUpdatePrefix = "pre";
         Info->EEPUpdateRef = "$/ref.eep";
         Info->DownloadDSP = true;
         Info->DSP = "$/dsp.fls";
         Info->DownloadDFFS = true;
         Info->DFFS_sections = 4;
         Info->D_FFS = "$/fs.dfat";
         Info->DownloadCust = true;
         Info->CUST = {"$/c1.cust", "$/c2.cust", "$/c3.cust"};
         Info->DownloadAddOns = true;
         Info->ADDONS = {"$/a1.add"};
         // Info must hold real paths, as the expected calls are expanded with the same folder
         // before they are compared.
         for (std::string* s : {&Info->EEPUpdateDEP, &Info->EEPUpdateRef, &Info->DSP, &Info->D_FFS})
           *s = Expand(*s, t.Dir.Path());
         for (int i = 0; i < Info->CUST.Count(); ++i) Info->CUST[i] = Expand(Info->CUST[i], t.Dir.Path());
         Info->ADDONS[0] = Expand(Info->ADDONS[0], t.Dir.Path());
       },
       1,
       {"boot_target($/psi.fls,signals)", "download_fls_file($/psi.fls)", "download_fls_file($/slb.fls)",
        "download_fls_file($/app.fls)", "download_eep_file($/a.eep,1)",
        "update_static_eeprom($/d.dep,pre,$/ref.eep)", "download_cust_file($/dsp.fls)",
        "download_dffs_file($/fs.dfat,4)", "download_cust_file($/c1.cust)", "download_cust_file($/c2.cust)",
        "download_cust_file($/c3.cust)", "download_cust_file($/a1.add)", "end_of_process()"}},
      {"late update after the customization, reset at the end",
       [](Download& t) {
         // With FLS and DL_EEP off, the reference EEP is the file to boot with. DEPLast moves the
         // update behind the customization file, and ResetAfterDl puts force_target_reset in the
         // place of end_of_process.
         Info->DownloadFLS = false;
         Info->DownloadEEP = Info->UpdateEEP = Info->DEPLast = true;
         Info->DL_EEP = false;
         Info->EEPUpdateRef = t.File("ref.eep");
         Info->EEPUpdateDEP = "d.dep";
         Info->EEPUpdatePrefix = "";
         Info->DownloadCust = true;
         Info->CUST = {t.File("c.cust")};
         Info->ResetAfterDl = true;
       },
       1,
       {"boot_target($/ref.eep,signals)", "download_cust_file($/c.cust)", "update_static_eeprom(d.dep,,$/ref.eep)",
        "force_target_reset(1,16,17,0)"}},
      {"no step selected: boot, then the end",
       [](Download& t) {
         // DownloadEEP alone still supplies the boot file, but with both of its steps off nothing
         // is downloaded.
         Info->DownloadFLS = false;
         Info->DownloadEEP = true;
         Info->DL_EEP = Info->UpdateEEP = false;
         Info->EEP = t.File("only.eep");
       },
       1,
       {"boot_target($/only.eep,signals)", "end_of_process()"}},
      {"binary download with row 0",
       [](Download&) {
         // Project picks the built-in boot header: row 0 has chipset 1 and 2500 bytes. The start
         // 0x1000 reaches the engine as 4096, and a length of 0 is passed on as 0.
         Info->NormalMode = false;
         Info->ActivePage = 0;
         Info->Project = 0;
         Info->Bin = "/b/image.bin";
         Info->BinStart = 0x1000;
         Info->BinLength = 0;
         Info->BinOffset = 16;
       },
       1,
       {"boot_bin_target(chipset 1,length 2500)", "download_bin_image(4096,0,16,/b/image.bin,(null))",
        "end_of_process()"}},
      {"upload on channel 3 of three",
       [](Download&) {
         // The channel number is added to the upload file's name, so /u/dump.bin becomes
         // /u/dump.bin3 for channel 3 and channels uploading side by side do not write over each
         // other's file.
         Info->NormalMode = false;
         Info->NumberOfPorts = 3;
         Info->ActivePage = 1;
         Info->Project = 3;
         Info->UploadFile = "/u/dump.bin";
         Info->UploadStart = 0x2000;
         Info->UploadLength = 0x100;
       },
       3,
       {"boot_bin_target(chipset 8,length 2500)", "upload_bin_image(8192,256,/u/dump.bin3,0)", "end_of_process()"}},
      {"erase",
       [](Download&) {
         // Row 1 is one of the two shorter headers, chipset 5 with 2468 bytes. The length 0x20000
         // arrives as 131072.
         Info->NormalMode = false;
         Info->ActivePage = 2;
         Info->Project = 1;
         Info->EraseStart = 0;
         Info->EraseLength = 0x20000;
       },
       1,
       {"boot_bin_target(chipset 5,length 2468)", "erase_image(0,131072,0)", "end_of_process()"}},
  };
  for (const Selection& s : table) {
    SCOPED_TRACE(s.Name);
    // gtest calls SetUp once per test, so each row renews Info and the window by hand. The engine
    // and the recorded boxes live on through all rows.
    TearDown();
    SetUp();
    // Comes after TearDown, because closing the previous row's window makes engine calls too, and
    // these must not count for this row.
    Engine.ClearCalls();
    s.Setup(*this);
    Open();
    Click(s.Channel);
    RunToEnd(s.Channel);
    std::vector<std::string> want;
    for (const std::string& j : s.Jobs) want.push_back(Expand(j, Dir.Path()));
    EXPECT_EQ(Engine.Jobs(static_cast<uint32_t>(s.Channel)), want);
    TChannel& c = Ch(s.Channel);
    EXPECT_EQ(c.LastStatus, "Success");
    EXPECT_EQ(c.State, csIdle);
    EXPECT_EQ(c.GaugeMode, gmSuccess);
    EXPECT_EQ(c.Picture, spOK);
    EXPECT_NE(PlainLog(c).find("Please reboot the module if you want to run in application mode."), std::string::npos);
    // ASSERT and not EXPECT, as the next line reads the first entry.
    ASSERT_EQ(Window->LogFiles.size(), 1u);
    EXPECT_EQ(Window->LogFiles[0].Text, "Success\n");
    // The messages are not cleared between rows, so this also covers the rows before.
    EXPECT_TRUE(Boxes.Messages.empty());
  }
}

TEST_F(Download, AProjectOutsideTheSixRowsIsToldAndBootsRowZero) {
  Info->NormalMode = false;
  Info->ActivePage = 2;
  // The valid rows are 0 to 5. The box is told once, and the start then goes on with row 0 instead
  // of giving up.
  Info->Project = 7;
  Open();
  Click();
  ASSERT_EQ(Boxes.Messages.size(), 1u);
  EXPECT_EQ(Boxes.Messages[0].Text, "Error in project index. Using index 0");
  EXPECT_EQ(Boxes.Messages[0].Caption, "Kestrion");
  EXPECT_EQ(Engine.LastJob(1), "boot_bin_target(chipset 1,length 2500)");
  // No status has come from the engine yet, so the channel is still at its boot.
  EXPECT_EQ(Ch().LastStatus, "Booting...");
}

TEST_F(Download, EachStateFailsWithItsTextAndTheReasonInRedBold) {
  // The file chain with every step, failed after k steps ended well.
  auto everyStep = [this] {
    // The order of the jobs is boot, PSI, SLB, FLS, EEP, EEP update, DSP, DFFS, customization,
    // add-on. DoneBefore counts the ones that end well first, so 0 fails the boot and 9 fails the
    // add-on.
    Info->DownloadNAND = true;
    Info->NANDFile1 = File("psi.fls");
    Info->NANDFile2 = File("slb.fls");
    Info->DownloadEEP = Info->DL_EEP = Info->UpdateEEP = true;
    Info->EEP = File("a.eep");
    Info->DownloadDSP = true;
    Info->DownloadDFFS = true;
    Info->DFFS_sections = 1;
    Info->DownloadCust = true;
    Info->CUST = {"c.cust"};
    Info->DownloadAddOns = true;
    Info->ADDONS = {"a.add"};
  };
  struct Case {
    std::function<void()> Setup;
    int DoneBefore;
    const char* Status;
  };
  // Makes a setup for one of the binary pages. These runs have a single step after the boot, which
  // is why their rows fail after one DONE.
  auto binary = [](int page) {
    return [page] {
      Info->NormalMode = false;
      Info->ActivePage = page;
    };
  };
  const std::vector<Case> table = {
      {everyStep, 0, "Boot Failed"},          {everyStep, 1, "Failed (NAND PSI)"},
      {everyStep, 2, "Failed (NAND SLB)"},    {everyStep, 3, "Failed (FLS)"},
      {everyStep, 4, "Failed (EEP)"},         {everyStep, 5, "Failed (EEP update)"},
      {everyStep, 6, "Failed (DSP)"},         {everyStep, 7, "Failed (DFFS)"},
      {everyStep, 8, "Failed (Cust.)"},       {everyStep, 9, "Failed (Addon)"},
      {binary(0), 1, "Failed (Bin)"},         {binary(1), 1, "Failed (upload)"},
      {binary(2), 1, "Failed (Erase)"},
      {[] {
         // The late update has a failure path of its own. No customization is selected, so it
         // comes right after the boot.
         Info->DownloadFLS = false;
         Info->DownloadEEP = Info->UpdateEEP = Info->DEPLast = true;
         Info->EEPUpdateRef = Info->FLS;
         WriteFileText(Info->FLS, "x");
       },
       1, "Failed (EEP update)"},
      {[] {
         // Four sections name the step DFAT in the failure text, where the one section of
         // everyStep gives DFFS. The two DONEs before it are the boot and the FLS file.
         Info->DownloadDFFS = true;
         Info->DFFS_sections = 4;
       },
       2, "Failed (DFAT)"},
  };
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].Status + std::string(" after ") + std::to_string(table[i].DoneBefore));
    TearDown();
    SetUp();
    File("app.fls");
    table[i].Setup();
    Open();
    Click();
    for (int k = 0; k < table[i].DoneBefore; ++k) Fire(1, DL_STATUS_DONE);
    // The reason comes from the engine, while the status text comes from the step the channel was
    // in.
    Fire(1, DL_STATUS_FAILED, "The phone said no.");
    TChannel& c = Ch();
    EXPECT_EQ(c.LastStatus, table[i].Status);
    EXPECT_EQ(c.State, csIdle);
    EXPECT_EQ(c.GaugeMode, gmFailed);
    EXPECT_EQ(c.Picture, spError);
    EXPECT_EQ(c.Button->text().toStdString(), "Start COM1");
    EXPECT_TRUE(RedBoldInLog(c.Log, "The phone said no."));
    EXPECT_TRUE(RedBoldInLog(c.DetailLog, "The phone said no."));
    ASSERT_EQ(Window->LogFiles.size(), 1u);
    EXPECT_EQ(Window->LogFiles[0].Text, std::string(table[i].Status) + "\n");
    // A failed run stops where it is and does not send the end of process.
    EXPECT_EQ(Engine.Count("end_of_process"), 0u);
  }
}

TEST_F(Download, AFailureAfterProgressLogsWhereItStopped) {
  Open();
  Click();
  Fire(1, DL_STATUS_DONE);
  // The progress comes as text and is read as a number for the gauge.
  Fire(1, DL_STATUS_PROGRESS, "42");
  EXPECT_EQ(Ch().GaugeMode, gmProgress);
  EXPECT_EQ(Ch().Gauge->Progress(), 42);
  EXPECT_TRUE(Ch().Gauge->ShowText());
  Fire(1, DL_STATUS_FAILED, "Timeout occured during packet reception");
  // The whole log is compared, so this also shows that the DONE and the progress write no line of
  // their own. The place of the stop stands before the reason.
  EXPECT_EQ(PlainLog(Ch()), "Stopped at 42%\nTimeout occured during packet reception\n");
  EXPECT_EQ(Ch().LastStatus, "Failed (FLS)");
}

TEST_F(Download, AStepOrBootRefusedAtOnceFailsAsThatStep) {
  // A refusal is the call itself returning an error. No failure status follows, so the window must
  // end the run from the return value.
  Engine.Refuse("download_fls_file", "The file header version is wrong.");
  Open();
  Click();
  Fire(1, DL_STATUS_DONE);
  EXPECT_EQ(Ch().LastStatus, "Failed (FLS)");
  EXPECT_TRUE(RedBoldInLog(Ch().Log, "The file header version is wrong."));
  EXPECT_EQ(Ch().State, csIdle);

  // The failed channel is idle again and can be started, and this time the boot call is refused.
  Engine.Refuse("boot_target", "Channel 1 is busy.");
  Click();
  EXPECT_EQ(Ch().LastStatus, "Boot Failed");
  EXPECT_TRUE(RedBoldInLog(Ch().Log, "Channel 1 is busy."));
  ASSERT_EQ(Window->LogFiles.size(), 2u);
  EXPECT_EQ(Window->LogFiles[1].Text, "Boot Failed\n");
}

TEST_F(Download, TheEndOfAFinishingRunIsSuccessEvenWhenItFailsOrIsRefused) {
  Open();
  Click();
  Fire(1, DL_STATUS_DONE);
  // The DONE of the FLS file, the last step. The window now sends end_of_process and waits in
  // csFinishing.
  Fire(1, DL_STATUS_DONE);
  EXPECT_EQ(Ch().State, csFinishing);
  EXPECT_EQ(Ch().LastStatus, "Done");
  // The files are already in the target by now, so a failure of the end itself does not turn the
  // run into a failed one.
  Fire(1, DL_STATUS_FAILED, "no answer to the end");
  EXPECT_EQ(Ch().LastStatus, "Success");
  EXPECT_EQ(Ch().State, csIdle);
  ASSERT_EQ(Window->LogFiles.size(), 1u);
  EXPECT_EQ(Window->LogFiles[0].Text, "Success\n");

  // The end refused at once: the channel waits in its finishing state until the button is pressed.
  Engine.Refuse("end_of_process", "refused");
  Click();
  Fire(1, DL_STATUS_DONE);
  Fire(1, DL_STATUS_DONE);
  EXPECT_EQ(Ch().State, csFinishing);
  EXPECT_TRUE(Ch().Button->isEnabled());
  EXPECT_EQ(Ch().Button->text().toStdString(), "Start COM1");
  // Counted before the press, to show that a press in csFinishing completes the waiting run and
  // boots nothing. The log file of that run is written only then.
  const size_t boots = Engine.Count("boot_target");
  Click();
  EXPECT_EQ(Ch().State, csIdle);
  EXPECT_EQ(Ch().LastStatus, "Success");
  EXPECT_EQ(Engine.Count("boot_target"), boots);
  EXPECT_EQ(Window->LogFiles.size(), 2u);
}

TEST_F(Download, ARefusedResetLeavesTheButtonDisabled) {
  Info->ResetAfterDl = true;
  Engine.Refuse("force_target_reset", "refused");
  Open();
  Click();
  Fire(1, DL_STATUS_DONE);
  // After a refused end_of_process the button can still complete the run. After a refused reset it
  // stays disabled and the status stays at the reset.
  Fire(1, DL_STATUS_DONE);
  EXPECT_EQ(Ch().LastStatus, "Resetting target...");
  EXPECT_EQ(Ch().State, csFinishing);
  EXPECT_FALSE(Ch().Button->isEnabled());
}

TEST_F(Download, APauseAfterTheBootWaitsForResume) {
  Info->PauseAfterBoot = true;
  Open();
  Click();
  Fire(1, DL_STATUS_DONE);
  EXPECT_EQ(Ch().Button->text().toStdString(), "Resume");
  EXPECT_EQ(Ch().State, csPaused);
  // Only the boot was sent. The first step is held back until the press on Resume.
  EXPECT_EQ(Engine.JobCount(1), 1u);
  Click();
  EXPECT_EQ(Engine.LastJob(1), "download_fls_file(" + Dir.File("app.fls") + ")");
  EXPECT_EQ(Ch().LastStatus, "Downloading FLS");
  EXPECT_EQ(Ch().Button->text().toStdString(), "Stop");
}

TEST_F(Download, StopAbortsAndNoStatusOfTheAbortedJobChangesTheChannel) {
  Open();
  Click();
  Fire(1, DL_STATUS_DONE);
  ASSERT_EQ(Ch().Button->text().toStdString(), "Stop");
  // Statuses the engine sent before the abort, still waiting for the GUI thread.
  auto cb = Engine.Callback();
  // Called from another thread, the callback can only queue its statuses for the GUI thread. The
  // join makes sure that all three are waiting before the press.
  std::thread([cb] {
    cb(1, DL_STATUS_MESSAGE, "a late line");
    cb(1, DL_STATUS_PROGRESS, "50");
    cb(1, DL_STATUS_FAILED, "a late failure");
  }).join();
  // The click acts on the window directly and so overtakes the queue. Settle then delivers the
  // three old statuses, which must be dropped.
  QTest::mouseClick(Ch().Button, Qt::LeftButton);
  Settle();
  EXPECT_EQ(Engine.Count("abort_process"), 1u);
  TChannel& c = Ch();
  EXPECT_EQ(c.LastStatus, "Ready");
  EXPECT_EQ(c.State, csIdle);
  // The late failure and the late progress would both have changed the gauge, and the message
  // would have left a line in the log.
  EXPECT_EQ(c.GaugeMode, gmRunning);
  EXPECT_EQ(c.Picture, spNone);
  EXPECT_EQ(PlainLog(c), "");
  EXPECT_EQ(c.Button->text().toStdString(), "Start COM1");
  // A stopped run is not handed to the log file.
  EXPECT_TRUE(Window->LogFiles.empty());
}

TEST_F(Download, StatusRouting) {
  Info->DetailedLog = false;
  Open();
  // An unknown code is reported in both logs and not dropped. Messages and AT data go to both logs
  // as well, while a detail goes to the detail log only, even with DetailedLog off.
  Fire(1, 5, "");
  Fire(1, DL_STATUS_MESSAGE, "<b>not bold</b>");
  Fire(1, DL_STATUS_DETAIL, "a detail");
  Fire(1, DL_STATUS_AT_DATA, "OK");
  // There is no panel for channel 0 or 33, so these statuses must be dropped before the number is
  // used as an index.
  Fire(0, DL_STATUS_MESSAGE, "channel 0");
  Fire(33, DL_STATUS_MESSAGE, "channel 33");
  EXPECT_EQ(PlainLog(Ch()), "Unknown status from Download DLL: 5\n<b>not bold</b>\nOK\n");
  EXPECT_EQ(Ch().DetailLog->toPlainText().toStdString(),
            "Unknown status from Download DLL: 5\n<b>not bold</b>\na detail\nOK\n");
}

TEST_F(Download, TheFirstMessageOfARunClearsTheLogsAndOnlyAnInfoResetsTheGauge) {
  Open();
  TChannel& c = Ch();
  Fire(1, DL_STATUS_MESSAGE, "old run");
  // Set by hand to what a finished continuous run leaves behind: a green gauge, and logs that wait
  // for the first message before they are cleared.
  Window->SetGaugeMode(c, gmSuccess);
  c.ClearLogsOnFirstMessage = true;
  // Any first text clears both logs, but a detail leaves the gauge green. The DL_STATUS_MESSAGE
  // further down also sets it back to running.
  Fire(1, DL_STATUS_DETAIL, "first detail");
  EXPECT_EQ(c.GaugeMode, gmSuccess);
  EXPECT_EQ(c.DetailLog->toPlainText().toStdString(), "first detail\n");
  EXPECT_EQ(PlainLog(c), "");
  c.ClearLogsOnFirstMessage = true;
  Fire(1, DL_STATUS_MESSAGE, "first line");
  EXPECT_EQ(c.GaugeMode, gmRunning);
  EXPECT_EQ(PlainLog(c), "first line\n");
  EXPECT_FALSE(c.ClearLogsOnFirstMessage);
}

TEST_F(Download, StatusesFromSeveralThreadsKeepTheirOrderPerChannel) {
  Info->NumberOfPorts = 4;
  Open();
  auto cb = Engine.Callback();
  std::vector<std::thread> threads;
  // One thread per channel, each sending the numbers 0 to 199. The check is on the order within a
  // channel; between channels there is no fixed order.
  for (uint8_t ch = 1; ch <= 4; ++ch)
    threads.emplace_back([cb, ch] {
      for (int i = 0; i < 200; ++i) cb(ch, DL_STATUS_MESSAGE, std::to_string(i).c_str());
    });
  // The GUI thread takes statuses while they come.
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
  for (auto& t : threads) t.join();
  Settle();
  std::string want;
  for (int i = 0; i < 200; ++i) want += std::to_string(i) + "\n";
  for (int ch = 1; ch <= 4; ++ch) EXPECT_EQ(PlainLog(Ch(ch)), want) << "channel " << ch;
}

TEST_F(Download, APressDuringTheLastStepsEndIsTheFinishingPressNotANewBoot) {
  Open();
  Click();
  Fire(1, DL_STATUS_DONE);
  // A press that waits behind the FLS's end: it comes after the end of process was sent, so it
  // completes the run and starts no boot that the end of process would cancel.
  Engine.Fire(1, DL_STATUS_DONE);
  // The queued call goes to the back of the queue, so the window handles the DONE first and sends
  // end_of_process. The press then finds the channel in csFinishing.
  QMetaObject::invokeMethod(
      Window.get(), [this] { Window->ChannelButtonClick(1); }, Qt::QueuedConnection);
  Settle();
  EXPECT_EQ(Engine.Jobs(1), (std::vector<std::string>{"boot_target(" + Dir.File("app.fls") + ",signals)",
                                                      "download_fls_file(" + Dir.File("app.fls") + ")",
                                                      "end_of_process()"}));
  EXPECT_EQ(Ch().LastStatus, "Success");
}

TEST_F(Download, APressInsideABoxOfTheChannelsStartWaitsUntilTheStartHasEnded) {
  Info->NormalMode = false;
  Info->ActivePage = 2;
  // An index outside the rows brings up the box in the middle of the start, which gives the second
  // press its chance to come in.
  Info->Project = -1;
  Open();
  // Starts at -1, so the later check for 0 also proves that the box came up.
  int boots = -1;
  // Presses again from inside the box, while the first ChannelButtonClick is still on the stack.
  // Acting on it at once would start a second boot within the first.
  Seams().MessageBox = [&](QWidget*, const TMessageRequest&) {
    // The operator presses the button again while the box is up.
    Window->ChannelButtonClick(1);
    boots = static_cast<int>(Engine.Count("boot_bin_target"));
    return maOK;
  };
  Click();
  EXPECT_EQ(boots, 0);
  EXPECT_EQ(Engine.Count("boot_bin_target"), 1u);
  // The press waited and then acted on the booting channel: a stop.
  EXPECT_EQ(Engine.Count("abort_process"), 1u);
  EXPECT_EQ(Ch().LastStatus, "Ready");
}

TEST_F(Download, ContinuousRunsStartAgainAfterTheLogFileAndNotAfterAnEarlyFailure) {
  // With this value the runs start by themselves, so the test never clicks the button.
  Info->ActionDSR = 2;
  Open();
  // Every enabled button is pressed once the ports are open.
  ASSERT_EQ(Engine.Count("boot_target"), 1u);
  Fire(1, DL_STATUS_MESSAGE, "run one");
  RunToEnd();
  ASSERT_EQ(Window->LogFiles.size(), 1u);
  EXPECT_EQ(Window->LogFiles[0].Text, "Success\n");
  // The entry still has the line of run one, which shows that the log file is handed over before
  // the next run can clear the log.
  EXPECT_NE(Window->LogFiles[0].Log.find("run one"), std::string::npos);
  // The next run started from the event loop, keeping the green gauge until its first message.
  EXPECT_EQ(Engine.Count("boot_target"), 2u);
  EXPECT_EQ(Ch().GaugeMode, gmSuccess);
  EXPECT_TRUE(Ch().ClearLogsOnFirstMessage);
  EXPECT_GE(Ch().StartTime, Window->LogFiles[0].StartTime);

  // A boot refused at once is not tried again and again.
  Engine.Fire(1, DL_STATUS_FAILED, "lost");
  Settle();
  EXPECT_EQ(Engine.Count("boot_target"), 3u);
  Engine.Refuse("boot_target", "The file header version is wrong.", 5);
  // The failure brings the fourth boot, which is refused at once. A retry would raise the count
  // above 4, and the second Settle gives it more time to show.
  Engine.Fire(1, DL_STATUS_FAILED, "lost again");
  Settle();
  Settle();
  EXPECT_EQ(Engine.Count("boot_target"), 4u);
  EXPECT_EQ(Ch().LastStatus, "Boot Failed");
  EXPECT_EQ(Ch().State, csIdle);
  EXPECT_EQ(Ch().GaugeMode, gmFailed);
  EXPECT_TRUE(RedBoldInLog(Ch().Log, "The file header version is wrong."));
}

TEST_F(Download, ARunFailingBeforeItsBootLogsItsOwnStartTime) {
  Engine.Refuse("boot_target", "refused");
  Open();
  const double before = NowDateTime();
  Click();
  ASSERT_EQ(Window->LogFiles.size(), 1u);
  // Times are counted in days, so 1.0 / 86400 is one second of tolerance. The start time must be
  // this run's own although the boot never got going.
  EXPECT_GE(Window->LogFiles[0].StartTime, before - 1.0 / 86400);
  EXPECT_LE(Window->LogFiles[0].StartTime, NowDateTime() + 1.0 / 86400);
}

TEST_F(Download, PortsThatDoNotOpenAndTheSetupErrorBeforeTheBoot) {
  Info->NumberOfPorts = 2;
  // Channel 1 gets COM7 and channel 2 gets COM8. Only the first open is refused, so one port's
  // failure must not hold up the other.
  Info->FirstPort = 7;
  Engine.Refuse("open_comm_port", "Port COM7 does not exist.");
  Open();
  EXPECT_EQ(Ch(1).LastStatus, "Can't open COM7");
  EXPECT_EQ(Ch(1).State, csPortFailed);
  EXPECT_FALSE(Ch(1).Button->isEnabled());
  EXPECT_EQ(Ch(1).GaugeMode, gmFailed);
  EXPECT_EQ(Ch(2).LastStatus, "Ready");
  EXPECT_EQ(Ch(2).Button->text().toStdString(), "Start COM8");
  // The focus goes to a channel that can be started, not to the disabled button of channel 1.
  EXPECT_TRUE(Ch(2).Button->hasFocus());
  // A stop of a port that never opened does nothing.
  Window->ChannelEvent(ceStop, 1, "");
  EXPECT_EQ(Engine.Count("abort_process"), 0u);

  // The boot file is missing, so the start fails before the engine is called. Such a run leaves no
  // log file entry and the channel goes back to idle.
  std::remove(Info->FLS.c_str());
  Click(2);
  EXPECT_EQ(Ch(2).LastStatus, "Setup error. Can't boot");
  EXPECT_EQ(Ch(2).State, csIdle);
  EXPECT_EQ(Ch(2).GaugeMode, gmFailed);
  EXPECT_TRUE(Window->LogFiles.empty());
  EXPECT_EQ(Engine.Count("boot_target"), 0u);
  File("app.fls");
  // With the file back, the same channel starts without a new window.
  Click(2);
  EXPECT_EQ(Engine.Count("boot_target"), 1u);
}

TEST_F(Download, TheEngineIsSetUpInItsOrderAndAWholeChipEraseRefusalIsTold) {
  Info->EraseWholeFLASH = Info->DownloadTools = true;
  Info->TimeoutBoot = 1234;
  Info->TimeoutComm = 567;
  // Only the answer to the erase mode is an error. The operator is told, and the rest of the setup
  // still goes through.
  Engine.ParameterResult[DL_PARAM_ERASE_MODE] = DL_ERROR;
  Open();
  std::vector<std::string> params;
  for (const FakeCall& c : Engine.Calls())
    if (c.Name == "set_dll_parameter" || c.Name == "init_callback") params.push_back(c.Text());
  // The order counts as well as the values: the callback comes first, so that the engine can
  // report from then on. The two timeouts end the list, 567 under parameter 2 and 1234 under
  // parameter 1.
  const std::vector<std::string> want = {
      "init_callback(set)",      "set_dll_parameter(0,0)",  "set_dll_parameter(6,1)",    "set_dll_parameter(5,1)",
      "set_dll_parameter(8,1)",  "set_dll_parameter(3,0)",  "set_dll_parameter(12,0)",   "set_dll_parameter(9,1)",
      "set_dll_parameter(7,0)",  "set_dll_parameter(10,0)", "set_dll_parameter(11,1)",   "set_dll_parameter(2,567)",
      "set_dll_parameter(1,1234)"};
  EXPECT_EQ(params, want);
  ASSERT_EQ(Boxes.Messages.size(), 1u);
  EXPECT_EQ(Boxes.Messages[0].Text, "The current Download DLL does not support whole chip erase. Action ignored");
  // The port is opened last, when the parameters are all set. The escaped text stands for
  // \\.\COM1, the Windows device path of the port.
  EXPECT_EQ(Engine.Calls().back().Name, "open_comm_port");
  EXPECT_EQ(Engine.Calls().back().Args, "\\\\.\\COM1,\\\\.\\COM1,115200");
}

TEST_F(Download, ThePanelsOfTheWindow) {
  Info->NumberOfPorts = 2;
  Info->UseBigChannelNumbers = false;
  // The folder name has a dot of its own. The channel number must go before the dot of the file
  // name, giving ZQYLog2.txt, and leave the folder as it is.
  Info->LogFile = "/var/log/line.one/ZQYLog.txt";
  Open();
  TChannel& c = Ch(2);
  EXPECT_EQ(c.LogFileName, "/var/log/line.one/ZQYLog2.txt");
  EXPECT_FALSE(c.Status->SimplePanel());
  EXPECT_EQ(c.Status->SecondText(), "2");
  EXPECT_EQ(c.BigNumber, nullptr);
  EXPECT_EQ(c.Button->property("Tag").toInt(), 2);
  // The raw bytes of the struct: a new channel starts with 0xFF in the first six.
  const uint8_t* line = reinterpret_cast<const uint8_t*>(&c.LineState);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(line[i], 0xFF);
  EXPECT_EQ(Window->LVersion->text().toStdString().rfind(" v.2.18  DLL v.", 0), 0u);
  EXPECT_FALSE(Window->BReturnSetup->isVisible());
  EXPECT_FALSE(Window->BShowLog->isVisible());
  // A step disables the shared AT actions; the end of the run gives them back.
  Click(2);
  // The DONE of the boot starts the first step. The AT actions belong to the window and not to one
  // channel, so a step on channel 2 is enough to disable them.
  Fire(2, DL_STATUS_DONE);
  EXPECT_FALSE(Window->BeginATMode1->isEnabled());
  RunToEnd(2);
  EXPECT_TRUE(Window->EndATMode1->isEnabled());
}

TEST_F(Download, EnterAndEscPressNothing) {
  Open();
  // A key that the log does not use goes up to its parent, so the keys are sent both to the log
  // and to the window.
  Ch().Log->setFocus();
  QTest::keyClick(Ch().Log, Qt::Key_Return);
  QTest::keyClick(Window.get(), Qt::Key_Enter);
  QTest::keyClick(Ch().Log, Qt::Key_Escape);
  Settle();
  EXPECT_EQ(Engine.Count("boot_target"), 0u);
  EXPECT_TRUE(Window->isVisible());
  for (QPushButton* b : Window->findChildren<QPushButton*>()) {
    // In a Qt dialog, Enter presses the default button or one with autoDefault, so each button
    // must have both turned off.
    EXPECT_FALSE(b->autoDefault()) << b->objectName().toStdString();
    EXPECT_FALSE(b->isDefault()) << b->objectName().toStdString();
  }
}

TEST_F(Download, TheCloseBoxAbortsBusyChannelsClosesThePortsAndSavesTheDetailsHeight) {
  Info->NumberOfPorts = 2;
  Info->DlDetailsHeight = 120;
  Open();
  // Channel 1 is now booting and channel 2 is idle. That is why closing gives one abort but closes
  // two ports.
  Click(1);
  Window->close();
  Settle();
  EXPECT_FALSE(Window->isVisible());
  EXPECT_EQ(Engine.Count("abort_process"), 1u);
  EXPECT_EQ(Engine.Count("close_comm_port"), 2u);
  EXPECT_TRUE(Window->Closing);
  // The close box only leaves this window. Button1Click is what asks for the program's end, as the
  // next test shows.
  EXPECT_FALSE(Window->ExitOnClose);
  EXPECT_EQ(Info->DlDetailsHeight, 120);
}

TEST_F(Download, SetupButtonReturnsAndCloseEndsWithExitFromDl) {
  Info->ExitFromDl = true;
  Open();
  EXPECT_TRUE(Window->BReturnSetup->isVisible());
  QTest::mouseClick(Window->BReturnSetup, Qt::LeftButton);
  EXPECT_FALSE(Window->isVisible());
  EXPECT_FALSE(Window->ExitOnClose);
  // The first window is closed for good, so the second half needs a new one. Info keeps ExitFromDl
  // for it.
  Window.reset();
  Open();
  Window->Button1Click();
  EXPECT_FALSE(Window->isVisible());
  EXPECT_TRUE(Window->ExitOnClose);
}

TEST_F(Download, DetailsBelow25Collapse) {
  Info->DlDetailsHeight = 20;
  Open();
  EXPECT_TRUE(Window->PDownloadMenu->isHidden());
  EXPECT_FALSE(Window->Splitter1->isEnabled());
  Window->close();
  // A height under the limit is saved as 0 and not as the 20 that was set, so the details stay
  // collapsed next time.
  EXPECT_EQ(Info->DlDetailsHeight, 0);
}

// The first five fields are the input: channel count, work area, view and details height. The last
// four are the grid and panel size expected from it.
struct GridCase {
  int Channels, W, H;
  bool Minimal;
  int Details;
  int Columns, Rows, Width, Height;
};

TEST_F(Download, ComputeGrid) {
  // The work area decides the shape too: 16 channels make 8 columns by 2 rows on 1280x1024, but 4
  // by 4 on 1024x768.
  const std::vector<GridCase> table = {
      {1, 1280, 1024, false, 156, 1, 1, 450, 400},
      {5, 1280, 1024, false, 156, 4, 2, 307, 394},
      {16, 1280, 1024, false, 156, 8, 2, 153, 229},
      {16, 1024, 768, false, 156, 4, 4, 243, 133},
      {32, 800, 600, false, 156, 4, 8, 187, 45},
      {8, 1280, 1024, true, 156, 4, 2, 155, 70},
      // The 3/2 rule cuts the height, which then stays at least 100.
      {4, 200, 1024, false, 156, 4, 1, 37, 100},
      // A height the rows alone limit may be below 100.
      {8, 1280, 250, false, 0, 4, 2, 307, 85},
      // A work area too small for the rules still gives every panel a size.
      {8, 40, 40, false, 156, 4, 2, 1, 1},
  };
  for (const GridCase& g : table) {
    SCOPED_TRACE(std::to_string(g.Channels) + " channels on " + std::to_string(g.W) + "x" + std::to_string(g.H));
    Boxes.WorkWidth = g.W;
    Boxes.WorkHeight = g.H;
    Info->MinimalView = g.Minimal;
    Info->DlDetailsHeight = g.Details;
    Info->NumberOfPorts = g.Channels;
    // Made after the Info and work area values are set, and never shown: the grid is worked out
    // without opening a port.
    TTestDownload w;
    int columns = 0, rows = 0, width = 0, height = 0;
    w.ComputeGrid(g.Channels, columns, rows, width, height);
    EXPECT_EQ(columns, g.Columns);
    EXPECT_EQ(rows, g.Rows);
    EXPECT_EQ(width, g.Width);
    EXPECT_EQ(height, g.Height);
    // The window keeps the grid it worked out. With 5 channels in 4 columns and 2 rows, cells 0 to
    // 4 hold a panel and cells 5 to 7 are null.
    EXPECT_EQ(w.GridColumns, g.Columns);
    EXPECT_EQ(w.GridRows, g.Rows);
    // The last row's empty cells hold no panel.
    for (int i = 0; i < static_cast<int>(w.PanelGrid.size()); ++i)
      EXPECT_EQ(w.PanelGrid[static_cast<size_t>(i)] != nullptr, i < g.Channels);
    if (g.Minimal) {
      EXPECT_TRUE(w.Channels[1]->LogBox->isHidden());
    }
  }
}

TEST_F(Download, StatusesWhileWindowsAreMadeAndDestroyedReachOnlyALiveWindow) {
  std::atomic<bool> stop{false};
  std::thread firing([&] {
    int i = 0;
    while (!stop) {
      // Calls the driver's callback without asking whether a window exists, in turn for channels 1
      // and 2. It meets windows under construction, running and half destroyed.
      DllStatusCallback(static_cast<uint8_t>(1 + i++ % 2), DL_STATUS_MESSAGE, "line");
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  Info->NumberOfPorts = 2;
  for (int round = 0; round < 20; ++round) {
    auto w = std::make_unique<TTestDownload>();
    w->show();
    for (int k = 0; k < 5; ++k) QCoreApplication::processEvents();
    // The window goes while statuses for it may still be queued. The events processed right after
    // must not reach the dead window.
    w.reset();
    QCoreApplication::processEvents();
  }
  // The thread uses this flag by reference, so it must be stopped and joined before the function
  // returns.
  stop = true;
  firing.join();
  Settle();
  // There is no value to compare: the test passes when it gets here without a crash or a hang.
  SUCCEED();
}

TEST(BuiltInBootHeaders, TheRowsCarryTheirFields) {
  const auto& rows = BuiltInBootHeaders();
  ASSERT_EQ(rows.size(), 6u);
  // Reads four bytes with the lowest first: C4 09 00 00 gives 0x09C4, which is 2500. The top byte
  // is cast before its shift, as a value of 0x80 or more would not fit a signed int.
  auto word = [](const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
  };
  // Reads a text field of fixed width and cuts it at the first zero byte. A field filled to its
  // end has no zero byte and is returned whole.
  auto text = [](const std::vector<uint8_t>& b, size_t at, size_t n) {
    std::string s(reinterpret_cast<const char*>(&b[at]), n);
    return s.substr(0, s.find('\0'));
  };
  const size_t lengths[] = {2500, 2468, 2468, 2500, 2500, 2500};
  const uint32_t chipsets[] = {1, 5, 5, 8, 8, 8};
  const char* projects[] = {"RQ72", "Rovuro", "Rovuro", "pellarvoice32", "PellarVoice16_QLM5", "PellarVoice64_QLM5"};
  const char* variants[] = {"1x256M", "ZKU9", "ZKU9", "PrgVersion", "8kDyn_EraseIMEI_1.0", "8kDyn_EraseIMEI_1.0"};
  for (size_t r = 0; r < 6; ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    const auto& b = rows[r];
    // ASSERT, because the reads below go up to offset 2336 and need the full length. The header
    // also carries its own length at offset 28.
    ASSERT_EQ(b.size(), lengths[r]);
    EXPECT_EQ(word(b, 0), 0x80000003u);
    EXPECT_EQ(word(b, 28), lengths[r]);
    EXPECT_EQ(word(b, 56), 115200u);
    EXPECT_EQ(word(b, 48), chipsets[r]);
    EXPECT_EQ(text(b, 136, 20), projects[r]);
    EXPECT_EQ(text(b, 220, 20), variants[r]);
    // Row 0 numbers its delta files with three digits, the other rows with five. Each name stands
    // in the header twice, 196 bytes apart.
    const std::string delta = r == 0 ? "xxxx_delta%03d.%03d.dep" : "xxxx_delta%05d.%03d.dep";
    EXPECT_EQ(text(b, 156, 32), delta);
    EXPECT_EQ(text(b, 352, 32), delta);
    EXPECT_EQ(text(b, 188, 32), "xxxx_eep%03d.cfg");
    EXPECT_EQ(text(b, 384, 32), "xxxx_eep%03d.cfg");
    // Comparing two truth values checks both ways: rows 1 and 2 must have the mark, and the other
    // four must not.
    EXPECT_EQ(word(b, 64) == 1, r == 1 || r == 2);
    EXPECT_EQ(word(b, 2336) == 0x01FEDABEu, r == 1 || r == 2);
  }
  // Both texts are compared with their padding, in row 0 only. The second starts 30 bytes after
  // the first.
  const std::string version = " Brambleth 07.40.00 \n        ", none = "  <no info> \n        ";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rows[0][936]), version.size()), version);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rows[0][966]), none.size()), none);
}

}  // namespace

// ---- Paths of the step machine that the tests above pass by ------------------------------------

namespace {

// The file chain with every step (the DFFS step of the given parts), as the failure table has it.
void EveryFileStep(Download& t, int dffsSections) {
  Info->DownloadNAND = true;
  Info->NANDFile1 = t.File("psi.fls");
  Info->NANDFile2 = t.File("slb.fls");
  Info->DownloadEEP = Info->DL_EEP = Info->UpdateEEP = true;
  Info->EEP = t.File("a.eep");
  Info->DownloadDSP = true;
  Info->DownloadDFFS = true;
  Info->DFFS_sections = dffsSections;
  Info->DownloadCust = true;
  Info->CUST = {"c.cust"};
  Info->DownloadAddOns = true;
  Info->ADDONS = {"a.add"};
}

TEST_F(Download, EveryStepShowsItsOwnStatusText) {
  struct Case {
    const char* Text;
    uint8_t State;
    std::function<void(Download&)> Setup;
    int DoneBefore;  // jobs that ended well before the step's own
  };
  auto chain = [](int sections) { return [sections](Download& t) { EveryFileStep(t, sections); }; };
  auto binary = [](int page) {
    return [page](Download&) {
      Info->NormalMode = false;
      Info->ActivePage = page;
    };
  };
  const std::vector<Case> table = {
      {"Downloading NAND PSI", csNandPsi, chain(1), 1},
      {"Downloading NAND SLB", csNandSlb, chain(1), 2},
      {"Downloading FLS", csFls, chain(1), 3},
      {"Downloading EEPROM", csEep, chain(1), 4},
      {"Updating EEPROM", csEepUpdate, chain(1), 5},
      {"Downloading DSP", csDsp, chain(1), 6},
      {"Downloading DFFS", csDffs, chain(3), 7},
      {"Downloading DFAT", csDffs, chain(4), 7},
      {"Downloading Customization", csCust, chain(1), 8},
      {"Downloading AddOns", csAddOn, chain(1), 9},
      {"Updating EEPROM", csEepUpdateLast,
       [](Download&) {
         Info->DownloadFLS = false;
         Info->DownloadEEP = Info->UpdateEEP = Info->DEPLast = true;
         Info->EEPUpdateRef = Info->FLS;
       },
       1},
      {"Downloading Binary", csBinDownload, binary(0), 1},
      {"Uploading", csUpload, binary(1), 1},
      {"Erasing", csErase, binary(2), 1},
  };
  for (const Case& k : table) {
    SCOPED_TRACE(std::string(k.Text) + " in state " + std::to_string(k.State));
    TearDown();
    SetUp();
    k.Setup(*this);
    Open();
    Click();
    for (int i = 0; i < k.DoneBefore; ++i) Fire(1, DL_STATUS_DONE);
    TChannel& c = Ch();
    EXPECT_EQ(c.State, k.State);
    EXPECT_EQ(c.LastStatus, k.Text);
    EXPECT_EQ(c.Status->Text(), k.Text);  // what the operator reads
    EXPECT_EQ(c.Button->text().toStdString(), "Stop");
  }
}

TEST_F(Download, TheEepromIsWrittenInTheStartModeOfTheSettings) {
  for (bool testMode : {false, true}) {
    SCOPED_TRACE(testMode ? "test mode" : "normal mode");
    TearDown();
    SetUp();
    Info->DownloadEEP = Info->DL_EEP = true;
    Info->PhoneStartMode = testMode;
    Info->EEP = File("a.eep");
    Open();
    Click();
    Fire(1, DL_STATUS_DONE);
    Fire(1, DL_STATUS_DONE);
    EXPECT_EQ(Engine.LastJob(1), "download_eep_file(" + Info->EEP + (testMode ? ",1)" : ",0)"));
  }
}

TEST_F(Download, AnUploadOnTheOnlyChannelWritesTheFileItself) {
  Info->NormalMode = false;
  Info->NumberOfPorts = 1;
  Info->ActivePage = 1;
  Info->UploadFile = Dir.File("dump.bin");
  Info->UploadStart = 0x2000;
  Info->UploadLength = 0x100;
  Open();
  Click();
  Fire(1, DL_STATUS_DONE);
  EXPECT_EQ(Engine.LastJob(1), "upload_bin_image(8192,256," + Dir.File("dump.bin") + ",0)");
}

TEST_F(Download, TheEndOfAResetGivesTheFocusBackOnlyToAButtonThatHadIt) {
  for (bool hadFocus : {true, false}) {
    SCOPED_TRACE(hadFocus ? "the button had the focus" : "the log had the focus");
    TearDown();
    SetUp();
    Info->NumberOfPorts = 2;
    Info->ResetAfterDl = true;
    Open();
    Click(1);
    ASSERT_TRUE(Ch(1).Button->hasFocus());
    if (!hadFocus) Ch(1).Log->setFocus();
    Fire(1, DL_STATUS_DONE);
    Fire(1, DL_STATUS_DONE);
    ASSERT_EQ(Ch(1).LastStatus, "Resetting target...");
    ASSERT_FALSE(Ch(1).Button->isEnabled());
    EXPECT_FALSE(Ch(1).Button->hasFocus());  // a disabled button passes the focus on
    Fire(1, DL_STATUS_DONE);
    EXPECT_EQ(Ch(1).State, csIdle);
    EXPECT_EQ(Ch(1).LastStatus, "Success");
    EXPECT_TRUE(Ch(1).Button->isEnabled());
    EXPECT_EQ(Ch(1).Button->hasFocus(), hadFocus);
    if (!hadFocus) {
      EXPECT_TRUE(Ch(1).Log->hasFocus());
    }
  }
}

}  // namespace

// A press that waits for the channel's handler leaves the event loop of the handler's box idle: the
// box waits for the operator without spinning, and the press acts once the handler has ended.
TEST_F(Download, APressWhileABoxOfTheChannelIsOpenLetsTheBoxWaitIdle) {
  Info->NormalMode = false;
  Info->ActivePage = 2;
  Info->Project = -1;  // the start shows the project index box
  Open();
  int passes = 0;
  bool idle = false;
  Seams().MessageBox = [&](QWidget*, const TMessageRequest&) {
    // The operator presses the button again while the box is up.
    QTest::mouseClick(Ch().Button, Qt::LeftButton);
    // The box's own event loop, until it has nothing left to do and would sleep (or has turned a
    // thousand times without that).
    QEventLoop loop;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    const auto awake = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&] {
      if (++passes >= 1000) loop.quit();
    });
    const auto block = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] {
      idle = true;
      loop.quit();
    });
    loop.exec();
    QObject::disconnect(awake);
    QObject::disconnect(block);
    return maOK;
  };
  Click();
  EXPECT_TRUE(idle);
  EXPECT_LT(passes, 1000);
  // The press acted once the start had ended: a stop of the booting channel.
  EXPECT_EQ(Engine.Count("boot_bin_target"), 1u);
  EXPECT_EQ(Engine.Count("abort_process"), 1u);
  EXPECT_EQ(Ch().LastStatus, "Ready");
}
