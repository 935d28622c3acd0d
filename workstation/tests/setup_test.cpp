// The main window: Start with its checks and the hand-over to the download window, the command line,
// the copy between the controls and the settings record, the file and number fields, the port and
// driver fields, the customization list, closing, configurations and help.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include "Download.h"
#include "EngineApi.h"
#include "Fields.h"
#include "HotPanels.h"
#include "IniFile.h"
#include "MainWindowFixture.h"
#include "StrUtils.h"
#include "Utils.h"

namespace {

std::string Tip(QWidget* w) { return w->toolTip().toStdString(); }
// Takes a focused child as well as the control itself, because an editable combo box passes its
// focus on to the line edit inside it. The window's own focusWidget() is asked, and not the
// application's, so the answer does not depend on the window being active on the desktop.
bool Focused(TFSetup& w, QWidget* control) {
  QWidget* f = w.focusWidget();
  return f && (f == control || control->isAncestorOf(f));
}
// setCurrentIndex() on its own does not send activated(), the signal Qt keeps for a choice made by
// the user, so the helper sends it afterwards. The index has to be set first, since the handlers
// then read the combo's new text.
void Choose(QComboBox* combo, int index) {
  combo->setCurrentIndex(index);
  emit combo->activated(index);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Start

TEST(Start, EachCheckShowsItsTextSwitchesItsSectionOnAndFocusesItsField) {
  using Prepare = void (*)(TFSetup&);
  // Each row builds its own window, so the table cannot hold pointers to controls. It keeps
  // pointers to members and captureless lambdas instead, which are applied to the window once it
  // exists.
  struct Case {
    const char* name;
    std::string ini;
    Prepare prepare;              // what the operator changed before Start, or null
    const char* text;
    THotPanels* TFSetup::*stack;  // the section switched on, or null
    int section;
    QWidget* (*focus)(TFSetup&);  // the field focused, or null
    // The two rows that use this start on the opposite page: the reference file row is put on page
    // 0 and must end on 1, the extension row is put on page 1 and must end on 0. A page that
    // merely stayed where it was would fail.
    int eepPage;                  // the EEPROM page shown afterwards, or -1
  };
  // Ends inside [Files], so a row can append further file keys before it opens [Flags] itself. The
  // name a.bin matters too: it is the one the extension check refuses.
  const std::string files = "[Files]\nEEP=a.bin\n";
  const Case cases[] = {
      {"usb with endless auto start", "[Flags]\nUSBHandling=1\nActionDSR=2\n", nullptr,
       "Auto start with no time out is only for COM ports.\n\nEither use a COM driver or change auto start in "
       "settings\n(Ctrl+T and select \"Autostart\" tab)",
       &TFSetup::CommPanels, 0, [](TFSetup& w) -> QWidget* { return w.CBUSBHandling; }, -1},
      {"no port", "", [](TFSetup& w) { SetComboTextQuiet(w.CBCom, ""); }, "Invalid COM port specified",
       &TFSetup::CommPanels, 0, [](TFSetup& w) -> QWidget* { return w.CBCom; }, -1},
      {"no fls", "[Files]\nFLS=/nowhere/phone.fls\n[Flags]\nDownloadFLS=1\n", nullptr,
       "Please specify a valid FLS file.", &TFSetup::DownloadPanels, 0,
       [](TFSetup& w) -> QWidget* { return w.CBFLS; }, -1},
      {"eeprom without action", files + "[Flags]\nDownloadEEP=1\n",
       [](TFSetup& w) { SetCheckedQuiet(w.CBEEPDownload, false); }, "Please select Download and/or update EEPROM.",
       &TFSetup::DownloadPanels, 1, nullptr, -1},
      {"no reference file", files + "EEPUpdateRef=/nowhere/ref.eep\n[Flags]\nDownloadEEP=1\nUpdateEEP=1\n",
       [](TFSetup& w) { w.SelectEepPage(0); }, "Please specify a valid EEPROM reference file.",
       &TFSetup::DownloadPanels, 1, nullptr, 1},
      {"eeprom not .eep", files + "[Flags]\nDownloadEEP=1\nDL_EEP=1\n", [](TFSetup& w) { w.SelectEepPage(1); },
       "EEPROM file name must have an \".eep\" extension.", &TFSetup::DownloadPanels, 1,
       [](TFSetup& w) -> QWidget* { return w.CBEEP; }, 0},
      {"nothing checked", "[Flags]\nDownloadFLS=0\nDownloadEEP=0\nDownloadCust=0\n", nullptr,
       "Nothing selected to download.", nullptr, 0, nullptr, -1},
      {"empty customization list", "[Flags]\nDownloadCust=1\n", nullptr, "Nothing selected to download.", nullptr, 0,
       nullptr, -1},
      {"binary mode without an action page", "[Flags]\nNormalMode=0\nEnableBinaryMode=1\nActivePage=2\n", nullptr,
       "Nothing selected to download.", nullptr, 0, nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainWindowFixture f(c.ini);
    TFSetup& w = f.W();
    if (c.prepare) c.prepare(w);
    // Switched off after the settings were loaded, so that finding the section on at the end can
    // only be the work of Start. The focus is parked on the button below for the same reason.
    if (c.stack) (w.*c.stack)->SetPanelOn(c.section, false);
    w.BDownload->setFocus();
    QTest::mouseClick(w.BDownload, Qt::LeftButton);
    // The reads of Messages[0] that follow need exactly one entry. An ASSERT leaves the whole test
    // function, so a row that fails here also ends the rows after it, whereas a failed EXPECT lets
    // them go on.
    ASSERT_EQ(f.Seams.Messages.size(), 1u);
    EXPECT_EQ(f.Seams.Messages[0].Caption, "Error");
    EXPECT_EQ(f.Seams.Messages[0].Text, c.text);
    EXPECT_EQ(f.Seams.Messages[0].Icon, miWarning);
    EXPECT_EQ(f.Seams.Messages[0].Buttons, mbOK);
    if (c.stack) {
      EXPECT_TRUE((w.*c.stack)->IsOn(c.section));
    }
    if (c.focus) {
      EXPECT_TRUE(Focused(w, c.focus(w)));
    }
    if (c.eepPage >= 0) {
      EXPECT_EQ(w.PageControlEEP->currentIndex(), c.eepPage);
    }
    // A refused Start must leave things as they were: no dialog was opened, and the main window
    // was not hidden as it is for a run.
    EXPECT_TRUE(f.Seams.ModalWindows.empty());
    EXPECT_TRUE(w.isVisible());
  }
}

TEST(Start, PassingChecksHandsOverToTheDownloadWindow) {
  struct Case {
    const char* name;
    std::string ini;
  };
  TempDir data;
  // These files really exist because the checks look for them on disk. The row for an EEPROM
  // download names a path that does not exist, and its extension is in capitals, so it covers both
  // the missing file and the case of ".EEP".
  const std::string fls = data.File("phone.fls"), ref = data.File("ref.eep"), cust = data.File("a.cust");
  WriteProgramFile(fls, 3);
  WriteProgramFile(ref, 3);
  WriteFileText(cust, "x");
  const Case cases[] = {
      {"fls", "[Files]\nFLS=" + fls + "\n[Flags]\nDownloadFLS=1\n"},
      {"native usb passes the port check whatever the combo holds",
       "[Files]\nFLS=" + fls + "\n[Flags]\nDownloadFLS=1\nUSBHandling=1\n[Ports]\nFirstPort=COM0\n"},
      {"eeprom download of a .EEP name that need not exist",
       "[Files]\nEEP=/nowhere/X.EEP\n[Flags]\nDownloadEEP=1\nDL_EEP=1\n"},
      {"eeprom update", "[Files]\nEEPUpdateRef=" + ref + "\n[Flags]\nDownloadEEP=1\nUpdateEEP=1\n"},
      {"customization", "[Files]\nCUST=" + cust + "\n[Flags]\nDownloadCust=1\n"},
      {"binary mode checks no file", "[Flags]\nNormalMode=0\nEnableBinaryMode=1\nActivePage=0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No answers are queued and RunModal is left as the fixture set it, which notes the dialog's
    // object name and returns. The list must hold just the download window, so a wizard or other
    // dialog opened on the way would fail the row.
    MainWindowFixture f(c.ini);
    QTest::mouseClick(f.W().BDownload, Qt::LeftButton);
    EXPECT_TRUE(f.Seams.Messages.empty()) << (f.Seams.Messages.empty() ? "" : f.Seams.Messages[0].Text);
    EXPECT_EQ(f.Seams.ModalWindows, std::vector<std::string>{"FDownload"});
  }
}

TEST(Start, ExitOnCloseDecidesWhatFollowsARun) {
  for (bool exit : {true, false}) {
    SCOPED_TRACE(exit);
    TempDir data;
    const std::string fls = data.File("phone.fls");
    WriteProgramFile(fls, 3);
    MainWindowFixture f("[Files]\nFLS=" + fls + "\n[Flags]\nDownloadFLS=1\n");
    TFSetup& w = f.W();
    bool hiddenDuringRun = false;
    // Runs in place of the dialog's own event loop, inside the click, so it sees the main window
    // as it stands during a run: hidden, but still enabled. Both cases return 0, so it is not the
    // dialog's result that tells them apart but what the return button's handler did to the
    // download window.
    Seams().RunModal = [&](QDialog& d) {
      hiddenDuringRun = !w.isVisible() && w.isEnabled();
      auto& download = dynamic_cast<TFDownload&>(d);
      EXPECT_TRUE(download.ExitOnClose);
      if (!exit) download.BReturnSetupClick();
      return 0;
    };
    QTest::mouseClick(w.BDownload, Qt::LeftButton);
    EXPECT_TRUE(hiddenDuringRun);
    EXPECT_EQ(w.isVisible(), !exit);
    // Closing saved the settings; coming back did not.
    EXPECT_EQ(ReadFileText(f.Ini).find("[History]") != std::string::npos, exit);
  }
}

TEST(Start, UsbDriverXRunsOneChannelAndTheMapQuestionCanEndStart) {
  TempDir data;
  const std::string fls = data.File("phone.fls");
  WriteProgramFile(fls, 3);
  // Ends inside [Flags], so the USBHandling and ActionDSR keys appended by the cases below land in
  // that section before they open [Ports].
  const std::string base = "[Files]\nFLS=" + fls + "\n[Flags]\nDownloadFLS=1\n";
  {
    MainWindowFixture f(base + "USBHandling=2\n[Ports]\nNumberOfPorts=4\n");
    int channels = 0;
    Seams().RunModal = [&](QDialog& d) {
      // Replacing RunModal also drops the fixture's recording, so the name is noted by hand here.
      f.Seams.ModalWindows.push_back(d.objectName().toStdString());
      // Read while the run is on, because the cut to one channel is meant for the run. The
      // settings ask for 4, the record must say 1 at this point, and the field must still show 4
      // afterwards, so the operator's number is not lost.
      channels = Info->NumberOfPorts;
      dynamic_cast<TFDownload&>(d).ExitOnClose = false;
      return 0;
    };
    QTest::mouseClick(f.W().BDownload, Qt::LeftButton);
    ASSERT_EQ(f.Seams.Messages.size(), 1u);
    EXPECT_EQ(f.Seams.Messages[0].Caption, "Kestrion");
    EXPECT_EQ(f.Seams.Messages[0].Text,
              "Multichannel download is not currently supported when using USB Driver X.\nUsing 1 channel.");
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(f.W().ENOFChannels->text(), "4");
    EXPECT_EQ(f.Seams.ModalWindows.size(), 1u);
  }
  for (TMsgAnswer answer : {maYes, maNo}) {
    MainWindowFixture f(base + "USBHandling=1\nActionDSR=1\n[Ports]\nNumberOfPorts=4\n");
    // The question is asked during the click, which does not return until Start is done, so the
    // answer has to be waiting beforehand.
    f.Seams.Answers.push_back(answer);
    QTest::mouseClick(f.W().BDownload, Qt::LeftButton);
    ASSERT_EQ(f.Seams.Messages.size(), 1u);
    EXPECT_EQ(f.Seams.Messages[0].Caption, "Kestrion");
    EXPECT_EQ(f.Seams.Messages[0].Buttons, mbYesNo);
    EXPECT_EQ(f.Seams.Messages[0].Icon, miQuestion);
    EXPECT_EQ(f.Seams.Messages[0].Text,
              "Do you want to run the USB Map wizard to ensure that the USB ports map to the same physical port "
              "everytime?\nIf you answer \"No\" the port order may seem random.");
    // Yes runs the wizard in place of the download.
    EXPECT_EQ(f.Seams.ModalWindows, std::vector<std::string>{answer == maYes ? "FUSBMap" : "FDownload"});
  }
}

TEST(Start, ProgramFormatWarning) {
  TempDir dir;
  const std::string w1000 = dir.File("w1000.fls"), w999 = dir.File("w999.fls"), one = dir.File("one.fls");
  WriteProgramFile(w1000, 1000);
  WriteProgramFile(w999, 999);
  WriteFileText(one, "x");
  const std::string missing = dir.File("missing.fls");
  struct Case {
    bool legacy;
    std::string path;
    bool warns;
  };
  // The two engines want opposite files: 1000 passes the new one and is warned about by the legacy
  // one, 999 the other way round. A file of one byte is warned about under both. A missing file
  // gets no warning under either; Start has its own message for that.
  const Case cases[] = {
      {false, w1000, false}, {false, w999, true}, {true, w1000, true}, {true, w999, false},
      {false, missing, false}, {true, missing, false}, {false, one, true}, {true, one, true},
  };
  const bool savedLegacy = LegacyEngine;
  for (const Case& c : cases) {
    for (TMsgAnswer answer : {maYes, maNo}) {
      SCOPED_TRACE(c.path + (c.legacy ? " legacy" : " new") + (answer == maYes ? " yes" : " no"));
      // No window is needed here, as ConfirmPrgFormat is called directly. A fresh recorder for
      // each pass keeps the message count at 0 or 1 and drops an answer that a row without a
      // warning left unused.
      RecordingSeams seams;
      seams.Answers.push_back(answer);
      LegacyEngine = c.legacy;
      bool stop = ConfirmPrgFormat(c.path);
      // The function returns true to stop. That takes both a warning and the answer No; Yes, or no
      // warning at all, returns false and lets the caller carry on.
      EXPECT_EQ(stop, c.warns && answer == maNo);
      ASSERT_EQ(seams.Messages.size(), c.warns ? 1u : 0u);
      if (!c.warns) continue;
      const TMessageRequest& m = seams.Messages[0];
      EXPECT_EQ(m.Caption, "WARNING");
      EXPECT_EQ(m.Buttons, mbYesNo);
      EXPECT_EQ(m.Icon, miQuestion);
      EXPECT_EQ(m.Text, "The file:\n" + c.path +
                            (c.legacy ? "\nseems to be using a new PrgFormat, and will most likely not work (using a "
                                        "newer Kestrion version may help).\n\nDo you want to continue anyway?"
                                      : "\nseems to be using an old PrgFormat, and will most likely not work.\n\nDo "
                                        "you want to continue anyway?"));
    }
  }
  // Put back before the part below, which picks its file by the engine that is really in use.
  // LegacyEngine is global, so a value left over from the table would also reach the tests that
  // run later.
  LegacyEngine = savedLegacy;

  // Through Start: No ends it, Yes goes on to the next check.
  for (TMsgAnswer answer : {maNo, maYes}) {
    MainWindowFixture f;
    const std::string fls = f.File("odd.fls");
    // Chooses the number the current engine objects to: 1000 for the legacy one, 999 for the new
    // one.
    WriteProgramFile(fls, LegacyEngine ? 1000 : 999);
    // The settings name a file in the fixture's own folder, so they can only be written once the
    // fixture exists. Make() then builds a window that reads them.
    WriteFileText(f.Ini, "[Files]\nFLS=" + fls + "\n[Flags]\nDownloadFLS=1\nDownloadEEP=1\n");
    f.Make();
    // With DownloadEEP on and no EEPROM action ticked, the check after the format question is
    // bound to fail. After Yes there are therefore two messages, which shows that Start went on,
    // and in neither case does a dialog open.
    SetCheckedQuiet(f.W().CBEEPDownload, false);
    f.Seams.Answers.push_back(answer);
    QTest::mouseClick(f.W().BDownload, Qt::LeftButton);
    ASSERT_EQ(f.Seams.Messages.size(), answer == maNo ? 1u : 2u);
    EXPECT_EQ(f.Seams.Messages[0].Caption, "WARNING");
    if (answer == maYes) {
      EXPECT_EQ(f.Seams.Messages[1].Text, "Please select Download and/or update EEPROM.");
    }
    EXPECT_TRUE(f.Seams.ModalWindows.empty());
  }
}

// ---------------------------------------------------------------------------------------------------
// Command line and first activation

TEST(CommandLine, AutoStartSwitchesPressStartOnceAndSkipTheStartUpChecks) {
  struct Case {
    const char* arg;
    bool starts;
  };
  // One dash or slash followed by F in either case is accepted, and blanks around it do not
  // matter. Two dashes, a bare F or another letter do not start anything.
  const Case cases[] = {{"-f", true}, {"/F", true}, {" -F ", true}, {"-x", false}, {"--F", false}, {"F", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    TempDir data;
    const std::string fls = data.File("phone.fls");
    WriteProgramFile(fls, 3);
    // The 700 is low enough to bring up the screen resolution message in an ordinary start. The
    // stored position 321, 123 is the second trace: the rows that start by themselves must show
    // neither the message nor the move to that position.
    MainWindowFixture f("[Files]\nFLS=" + fls + "\n[Flags]\nDownloadFLS=1\n[Sizes]\nSetupFormLeft=321\nSetupFormTop=123\n",
                        {c.arg}, 700);
    Seams().RunModal = [&](QDialog& d) {
      f.Seams.ModalWindows.push_back(d.objectName().toStdString());
      dynamic_cast<TFDownload&>(d).ExitOnClose = false;
      return 0;
    };
    if (c.starts) {
      // The start comes by way of the event loop and may not have happened when the constructor
      // returns, so the count is polled instead of read once.
      QTRY_COMPARE(f.Seams.ModalWindows.size(), 1u);
      EXPECT_TRUE(f.Seams.Messages.empty());
      EXPECT_NE(f.W().pos(), QPoint(321, 123));
      EXPECT_TRUE(Info->ShowIconsSetup);
    } else {
      EXPECT_FALSE(f.W().Timer1->isActive());
      ASSERT_EQ(f.Seams.Messages.size(), 1u);
      EXPECT_EQ(f.Seams.Messages[0].Text,
                "You are running at a very low screen resolution.\nThe \"Show Icons\" option will now be turned off "
                "to make this window take up less space.");
      EXPECT_FALSE(Info->ShowIconsSetup);
      EXPECT_EQ(f.W().pos(), QPoint(321, 123));
    }
    // Gives a second start time to show itself. ExitOnClose was cleared in the handler, so the
    // main window has come back and a repeated start would add another entry to the list.
    QTest::qWait(30);
    EXPECT_EQ(f.Seams.ModalWindows.size(), c.starts ? 1u : 0u);
    EXPECT_EQ(f.W().windowTitle(), "Veltrano Customer Flashing Tool");
  }
}

// The same stored rate is used with and without the switch. Without it 1295000 is not among the 5
// entries, the combo falls to its last one, 921600, and StoreToInfo() then writes that rate into
// the record. With it there are 6 entries and the rate survives.
TEST(CommandLine, PauseSwitchAddsTheFastRate) {
  for (bool pause : {false, true}) {
    MainWindowFixture f("[Ports]\nSpeed=1295000\n", pause ? std::vector<std::string>{"-d"} : std::vector<std::string>{});
    EXPECT_EQ(f.W().CBBaud->count(), pause ? 6 : 5);
    EXPECT_EQ(Info->PauseAfterBoot, pause);
    EXPECT_EQ(ComboText(f.W().CBBaud), pause ? "1295000" : "921600");
    f.W().StoreToInfo();
    EXPECT_EQ(Info->Speed, pause ? 1295000 : 921600);
  }
}

TEST(CommandLine, ConfigurationFilesLoadAndTheLastWins) {
  TempDir data;
  const std::string a = data.File("a.spk"), b = data.File("b.spk");
  // The count of 3 is there to be lost. A later file replaces the settings as a whole and is not
  // merged into them, so neither this value nor the main settings file's FLS may show through once
  // b has been loaded.
  WriteFileText(a, "[Files]\nFLS=/from/a.fls\n[Ports]\nNumberOfPorts=3\n");
  WriteFileText(b, "[Files]\nFLS=/from/b.fls\n");
  MainWindowFixture f("[Files]\nFLS=/mine.fls\n", {a, b});
  EXPECT_EQ(ComboText(f.W().CBFLS), "/from/b.fls");
  EXPECT_EQ(f.W().ENOFChannels->text(), "1");  // b holds no count: its default
  EXPECT_TRUE(f.Seams.Messages.empty());
}

TEST(CommandLine, OtherFilesAndFoldersAreRefused) {
  TempDir data;
  const std::string fls = data.File("phone.fls");
  WriteProgramFile(fls, 3);
  // Both arguments exist on disk, so it is not a missing path that gets them refused. The refusal
  // must leave the operator's own settings loaded: the FLS name and the count of 5 come from the
  // settings file.
  for (const std::string& arg : {fls, data.Path()}) {
    SCOPED_TRACE(arg);
    MainWindowFixture f("[Files]\nFLS=/mine.fls\n[Ports]\nNumberOfPorts=5\n", {arg});
    ASSERT_EQ(f.Seams.Messages.size(), 1u);
    EXPECT_EQ(f.Seams.Messages[0].Text, "Not a configuration file: " + arg);
    EXPECT_EQ(f.Seams.Messages[0].Caption, "Kestrion");
    EXPECT_EQ(ComboText(f.W().CBFLS), "/mine.fls");
    EXPECT_EQ(Info->NumberOfPorts, 5);
  }
}

TEST(FirstActivation, RunsOnceOverShowHideShow) {
  MainWindowFixture f("", {}, 700);
  ASSERT_EQ(f.Seams.Messages.size(), 1u);
  // The new title is a mark. A second pass through the first activation would show as another
  // message, or as this title being overwritten. The short wait below lets pending show and
  // activation events arrive before the check.
  f.W().setWindowTitle("again?");
  f.W().hide();
  f.W().show();
  f.W().activateWindow();
  QTest::qWait(20);
  EXPECT_EQ(f.Seams.Messages.size(), 1u);
  EXPECT_EQ(f.W().windowTitle(), "again?");
}

TEST(FirstActivation, ReadOnlySetUpKeepsIcons) {
  {
    // Lives in its own block so that it is gone before the next fixture is built, as both work
    // through the global Info record. The height is the same 768 for both: the ordinary set-up
    // below gets the message and loses its large headers, the read-only one keeps its icons in
    // silence.
    MainWindowFixture f("[Flags]\nreadonlyMMI=1\n", {}, 768);
    EXPECT_TRUE(f.Seams.Messages.empty());
    EXPECT_TRUE(Info->ShowIconsSetup);
  }
  MainWindowFixture g("", {}, 768);
  EXPECT_EQ(g.Seams.Messages.size(), 1u);
  EXPECT_FALSE(g.W().DownloadPanels->LargeHeaders());
}

// ---------------------------------------------------------------------------------------------------
// Controls and the settings record

TEST(Fields, RoundTripThroughTheRecordRunsNoHandler) {
  TempDir data;
  const std::string fls = data.File("phone.fls");
  WriteProgramFile(fls, 3);
  // The numbers are written in both notations on purpose: BinStart in hex, BinOffset in decimal.
  // BinLength=0 stands for the automatic length, so the box must come up ticked and the length
  // field disabled. The first customization key carries no number and the second is CUST1.
  const std::string ini = "[Files]\nFLS=" + fls + "\nEEP=/e/x.eep\nEEPUpdateDEP=/e/u.dep\nEEPUpdateRef=/e/r.eep\n"
                          "EEPUpdatePrefix=PFX\nBin=/b/i.bin\nD_FFS=/d/f.dffs\nCUST=/c/1.cust\nCUST1=/c/2.cust\n"
                          "[Flags]\nDownloadFLS=1\nDownloadEEP=0\nDownloadCust=1\nDL_EEP=1\nUpdateEEP=1\n"
                          "USBHandling=2\nDFFS_sections=3\nEraseWholeFLASH=1\nProject=3\n[Ports]\nFirstPort=COM7\n"
                          "Speed=230400\nNumberOfPorts=6\n[Sizes]\nBinStart=0x100\nBinLength=0\nBinOffset=16\n";
  MainWindowFixture f(ini);
  TFSetup& w = f.W();
  EXPECT_EQ(ComboText(w.CBFLS), fls);
  EXPECT_EQ(ComboText(w.CBBaud), "230400");
  EXPECT_EQ(ComboText(w.CBCom), "7");
  EXPECT_EQ(w.CBProject->currentIndex(), 3);
  EXPECT_EQ(ComboText(w.CBBinStart), "0x00000100");
  EXPECT_TRUE(w.CBBinDlAuto->isChecked());
  EXPECT_FALSE(w.CBBinLength->isEnabled());
  EXPECT_EQ(w.LCust->count(), 2);
  EXPECT_EQ(w.PageControlEEP->currentIndex(), 1);
  EXPECT_TRUE(w.DownloadPanels->IsOn(0));
  EXPECT_FALSE(w.DownloadPanels->IsOn(1));

  // Filling again runs no handler: none of the signals the handlers sit on is sent.
  std::vector<std::unique_ptr<QSignalSpy>> spies;
  // activated, textEdited and clicked are sent by Qt for actions of the user and not for values
  // set from code. A count above 0 would mean the fill went through a handler, which could change
  // other fields halfway through loading. A combo that is not editable has no line edit, hence the
  // test for null.
  for (QComboBox* c : w.findChildren<QComboBox*>()) {
    spies.push_back(std::make_unique<QSignalSpy>(c, &QComboBox::activated));
    if (c->lineEdit()) spies.push_back(std::make_unique<QSignalSpy>(c->lineEdit(), &QLineEdit::textEdited));
  }
  for (QAbstractButton* b : w.findChildren<QAbstractButton*>())
    spies.push_back(std::make_unique<QSignalSpy>(b, &QAbstractButton::clicked));
  spies.push_back(std::make_unique<QSignalSpy>(w.ENOFChannels, &QLineEdit::textEdited));
  spies.push_back(std::make_unique<QSignalSpy>(w.LCust, &QListWidget::itemClicked));
  w.LoadFromInfo(true);
  for (const auto& spy : spies) EXPECT_EQ(spy->count(), 0);

  // StoreToInfo() writes over the global record, so a copy is taken first to compare with. Storing
  // right after loading must give back the same values, which is what lets an operator open and
  // close the window without changing the settings.
  TInfo before = *Info;
  w.StoreToInfo();
  const TInfo& i = *Info;
  EXPECT_EQ(i.FLS, before.FLS);
  EXPECT_EQ(i.EEP, "/e/x.eep");
  EXPECT_EQ(i.EEPUpdatePrefix, "PFX");
  EXPECT_EQ(i.Bin, "/b/i.bin");
  EXPECT_EQ(i.CUST, (TStringList{"/c/1.cust", "/c/2.cust"}));
  EXPECT_TRUE(i.DownloadFLS && !i.DownloadEEP && i.DownloadCust && i.DL_EEP && i.UpdateEEP);
  EXPECT_FALSE(i.DownloadDFFS || i.DownloadAddOns || i.DownloadTools || i.DownloadNAND || i.DownloadDSP);
  EXPECT_EQ(i.USBHandling, 2);
  EXPECT_EQ(i.FirstPort, 7);
  EXPECT_EQ(i.Speed, 230400);
  EXPECT_EQ(i.NumberOfPorts, 6);
  EXPECT_EQ(i.Project, 3);
  EXPECT_EQ(i.DFFS_sections, 3);
  EXPECT_TRUE(i.EraseWholeFLASH);
  EXPECT_EQ(i.BinStart, 0x100);
  EXPECT_EQ(i.BinLength, 0);
  EXPECT_EQ(i.BinOffset, 16);
  // Storing also puts the fields into their histories. The number history takes the text as the
  // combo shows it, so 0x100 from the settings becomes 0x00000100 here.
  EXPECT_EQ(i.HistoryFLS[0], fls);
  EXPECT_EQ(i.HistoryBINSTART[0], "0x00000100");
}

TEST(Fields, StoredValuesAreBoundedAndTrimmed) {
  MainWindowFixture f;
  TFSetup& w = f.W();
  // The count is held between 1 and 32: empty and 0 give 1, 40 gives 32, and 7 stays. The
  // corrected number is also written back to the field, so what is shown and what is stored agree.
  const std::pair<const char*, int> counts[] = {{"", 1}, {"0", 1}, {"40", 32}, {"7", 7}};
  for (const auto& [text, stored] : counts) {
    SetEditTextQuiet(w.ENOFChannels, text);
    w.StoreToInfo();
    EXPECT_EQ(Info->NumberOfPorts, stored) << text;
    EXPECT_EQ(w.ENOFChannels->text().toStdString(), IntToStr(stored));
  }
  SetComboTextQuiet(w.CBFLS, "  /f/phone.fls  ");
  SetComboTextQuiet(w.CBEEPUpdateRef, "/f/ref.eep ");
  // A .dfat file, in whatever case its extension is written, stores 4 for the sections even though
  // the static box is ticked. After the change handler has run for this field both part boxes are
  // disabled, since they have no say for such a file.
  SetComboTextQuiet(w.CBDFFS, "/f/System.DFAT");
  SetCheckedQuiet(w.CBDFFS_static, true);
  w.StoreToInfo();
  EXPECT_EQ(Info->FLS, "/f/phone.fls");
  EXPECT_EQ(Info->EEPUpdateRef, "/f/ref.eep");
  EXPECT_EQ(Info->DFFS_sections, 4);
  w.CBFLSChange(w.CBDFFS);
  EXPECT_FALSE(w.CBDFFS_dyn->isEnabled());
  EXPECT_FALSE(w.CBDFFS_static->isEnabled());
  // A digit-only channel count and port.
  w.ENOFChannels->clear();
  // Typed key by key so that the field's own input filter works on each character; setting the
  // text from code could pass it by. The letter is dropped and "1a2" leaves "12". In the port
  // field below, "x4-" leaves "4".
  QTest::keyClicks(w.ENOFChannels, "1a2");
  EXPECT_EQ(w.ENOFChannels->text(), "12");
  w.CBCom->lineEdit()->clear();
  QTest::keyClicks(w.CBCom->lineEdit(), "x4-");
  EXPECT_EQ(ComboText(w.CBCom), "4");
}

TEST(Fields, BinaryPageOfAnUploadOrEraseShowsNoPageAndStoresNone) {
  // Stored pages 1 and 2 are the ones that no longer have a page to show: they give -1, hide the
  // download group and are stored again as -1. Page 0 gives 0, and so does 7, a number out of
  // range. Binary mode itself stays on in all four cases.
  for (int stored : {0, 1, 2, 7}) {
    MainWindowFixture f("[Flags]\nNormalMode=0\nEnableBinaryMode=1\nActivePage=" + IntToStr(stored) + "\n");
    const bool none = stored == 1 || stored == 2;
    EXPECT_EQ(f.W().BinaryPage(), none ? -1 : 0) << stored;
    EXPECT_EQ(f.W().PBinDownload->isVisible(), !none);
    f.W().StoreToInfo();
    EXPECT_EQ(Info->ActivePage, none ? -1 : 0);
    EXPECT_FALSE(Info->NormalMode);
    if (none) {
      // The operator picks the Download page again.
      QTest::mouseClick(f.W().RBBinDownloadTab, Qt::LeftButton);
      EXPECT_EQ(f.W().BinaryPage(), 0);
    }
  }
}

TEST(Fields, FileHints) {
  MainWindowFixture f("[Flags]\nDownloadFLS=1\nDownloadEEP=1\n");
  TFSetup& w = f.W();
  struct Case {
    uint32_t checksum;
    const char* shown;
  };
  // The hint shows checksums of up to 16 bits: 0xFFFF is the last one printed, 0x10000 is one too
  // many and reads "unknown". Zero is an ordinary value and is printed as 0x0000.
  const Case cases[] = {{0x1A2B, "0x1A2B"}, {0xFFFF, "0xFFFF"}, {0x10000, "unknown"}, {0, "0x0000"}};
  const std::string path = f.File("phone.fls");
  for (const Case& c : cases) {
    WriteProgramFile(path, 3, c.checksum, 5000);
    SetComboTextQuiet(w.CBFLS, path);
    // The quiet setter runs no handler, so the change handler is called by hand. The file was
    // rewritten just before under the same name, so the hint must come from the file as it is now
    // and not from an earlier reading.
    w.CBFLSChange(w.CBFLS);
    EXPECT_EQ(Tip(w.CBFLS), path + "\nSize: 5,000 bytes\nDate: " + FileDateText(path) + "\nChecksum: " + c.shown);
  }
  // Typing runs it; a missing file gives no hint.
  w.CBFLS->lineEdit()->clear();
  QTest::keyClicks(w.CBFLS->lineEdit(), "/nowhere");
  EXPECT_EQ(Tip(w.CBFLS), "");
  // Entering a combo refreshes it.
  SetComboTextQuiet(w.CBEEP, path);
  w.activateWindow();
  // A focus-in event reaches a control only in an active window, and that event is what refreshes
  // the hint here. The checksum expected below is 0x0000 because the last row of the table left
  // the file that way.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  w.CBEEP->setFocus(Qt::TabFocusReason);
  EXPECT_NE(Tip(w.CBEEP).find("\nChecksum: 0x0000"), std::string::npos);
  {
    ScopedEngineApi engine;
    // Makes the engine's query fail. The hint then drops the checksum line altogether, unlike the
    // "unknown" of a value that is too large, and keeps the size and date, which do not come from
    // the engine.
    EngineApi().dll_get_parameter = [](uint32_t, uint32_t*, const char*) -> int32_t { return DL_ERROR; };
    w.CBFLSChange(w.CBEEP);
    EXPECT_EQ(Tip(w.CBEEP), path + "\nSize: 5,000 bytes\nDate: " + FileDateText(path));
  }
}

TEST(Fields, FileFacts) {
  TempDir dir;
  const std::string path = dir.File("f.bin");
  WriteFileText(path, std::string(1234567, 'x'));
  EXPECT_EQ(FileSizeText(path), "1,234,567");
  EXPECT_EQ(FileSizeText(dir.File("missing")), "0");
  EXPECT_EQ(FileDateText(dir.File("missing")), "-");
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(FileDateText(path), DateTimeText(st.st_mtime));
  // Sizes past 4 GiB: a sparse file.
  const std::string big = dir.File("big.bin");
  WriteFileText(big, "");
  // Extends the empty file to 5 GiB and 3 bytes without writing data, so it takes hardly any disk
  // space. The ll suffix is needed because 5 shifted by 30 does not fit a 32-bit int. A size cut
  // to 32 bits would come out as 1,073,741,827 in place of 5,368,709,123.
  ASSERT_EQ(truncate(big.c_str(), (5ll << 30) + 3), 0);
  EXPECT_EQ(FileSizeOf(big), (5ull << 30) + 3);
  EXPECT_EQ(FileSizeText(big), "5,368,709,123");
}

TEST(Fields, HistoryTables) {
  struct Case {
    bool numbers;
    TStringList list;
    const char* text;
    TStringList expected;
  };
  // Names are compared without regard to case and numbers by value. A match moves to the front in
  // its old spelling: typing "0x20" over 1, 2, 32 gives 32, 1, 2, and "16" finds the entry "0x10".
  // New text is trimmed before it goes in, and blank text changes nothing.
  const Case cases[] = {
      {false, {"c:\\a.fls", "b"}, "C:\\A.FLS", {"c:\\a.fls", "b"}},
      {false, {"x", "y", "C:\\A.FLS"}, "c:\\a.fls", {"C:\\A.FLS", "x", "y"}},
      {false, {"x"}, "   ", {"x"}},
      {false, {"x"}, " new ", {"new", "x"}},
      {true, {"0x10", "5"}, "16", {"0x10", "5"}},
      {true, {"1", "2", "32"}, "0x20", {"32", "1", "2"}},
      {true, {"1"}, "  ", {"1"}},
      {true, {"1"}, " 0x7 ", {"0x7", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QComboBox combo;
    combo.setEditable(true);
    combo.setEditText(c.text);
    TStringList list = c.list;
    if (c.numbers)
      PushNumberHistory(&combo, list);
    else
      PushHistory(&combo, list);
    EXPECT_EQ(list, c.expected);
    ASSERT_EQ(combo.count(), c.expected.Count());
    for (int i = 0; i < combo.count(); ++i) EXPECT_EQ(combo.itemText(i).toStdString(), c.expected[i]);
    // Filling the drop-down again must not touch what the operator typed. The text stays as it
    // was, blanks and case included, even where the list took a trimmed or older spelling.
    EXPECT_EQ(combo.currentText().toStdString(), c.text);
  }
  // Unbounded while running: 20 entries stay.
  QComboBox combo;
  combo.setEditable(true);
  TStringList list;
  for (int i = 0; i < 20; ++i) {
    combo.setEditText(QString::number(i));
    PushHistory(&combo, list);
  }
  EXPECT_EQ(list.Count(), 20);
  // A drop-down list: a rate not among its entries selects the last one.
  QComboBox baud;
  baud.addItems({"57600", "921600"});
  SetComboTextQuiet(&baud, "1295000");
  EXPECT_EQ(baud.currentIndex(), 1);
  SetComboTextQuiet(&baud, "57600");
  EXPECT_EQ(baud.currentIndex(), 0);
  // The drop-down is widened to its widest entry.
  QComboBox wide;
  wide.resize(40, 22);
  wide.addItem(QString(60, 'W'));
  FitComboDropWidth(&wide);
  // The combo is only 40 pixels wide and the entry has 60 wide letters. Five pixels a letter is a
  // low estimate that holds across fonts, so the view must ask for more than 300.
  EXPECT_GT(wide.view()->minimumWidth(), 60 * 5);
}

TEST(Fields, NumberCombos) {
  MainWindowFixture f("[Flags]\nEnableBinaryMode=1\nNormalMode=0\n");
  TFSetup& w = f.W();
  w.SetNumberCombo(w.CBBinStart, 16);
  EXPECT_EQ(ComboText(w.CBBinStart), "0x00000010");
  EXPECT_EQ(Tip(w.CBBinStart), "Dec: 16\nHex: 0x00000010");
  // Values are shown as unsigned 32-bit numbers, so -1 reads 0xFFFFFFFF in the field and
  // 4294967295 in the hint, without a minus sign.
  w.SetNumberCombo(w.CBOffset, -1);
  EXPECT_EQ(ComboText(w.CBOffset), "0xFFFFFFFF");
  EXPECT_EQ(Tip(w.CBOffset), "Dec: 4294967295\nHex: 0xFFFFFFFF");
  w.CBBinStart->lineEdit()->clear();
  QTest::keyClicks(w.CBBinStart->lineEdit(), "0x1F");
  EXPECT_EQ(Tip(w.CBBinStart), "Dec: 31\nHex: 0x0000001F");
  // Unticked quietly so that the first click is sure to tick the box. Ticking writes a length of
  // zero and locks the field; the second click unlocks it again.
  SetCheckedQuiet(w.CBBinDlAuto, false);
  QTest::mouseClick(w.CBBinDlAuto, Qt::LeftButton);
  EXPECT_EQ(ComboText(w.CBBinLength), "0x00000000");
  EXPECT_FALSE(w.CBBinLength->isEnabled());
  QTest::mouseClick(w.CBBinDlAuto, Qt::LeftButton);
  EXPECT_TRUE(w.CBBinLength->isEnabled());
}

TEST(Ports, APortNotInTheListColoursTheCombo) {
  TempDir ports;
  // A link to /dev/null with a port's name stands in for a serial port, so the test needs no
  // hardware. The folder and the variable that points to it must be in place before the window is
  // built, since the port is already looked up while the settings are loaded.
  ASSERT_EQ(symlink("/dev/null", ports.File("COM3").c_str()), 0);
  ScopedEnv dir("ZELK_PORT_DIR", ports.Path().c_str());
  MainWindowFixture f("[Ports]\nFirstPort=COM3\n");
  TFSetup& w = f.W();
  const QColor error(0xFF, 0x8A, 0x8A);
  EXPECT_EQ(Tip(w.CBCom), "COM3");
  EXPECT_NE(w.CBCom->palette().color(QPalette::Base), error);
  w.CBCom->lineEdit()->clear();
  QTest::keyClicks(w.CBCom->lineEdit(), "9");
  EXPECT_EQ(Tip(w.CBCom), "Drop down list to see available ports");
  EXPECT_EQ(w.CBCom->palette().color(QPalette::Base), error);
  // The drop-down lists the ports; choosing one leaves its bare number.
  w.CBComDropDown();
  ASSERT_EQ(w.CBCom->count(), 1);
  EXPECT_EQ(w.CBCom->itemText(0), "COM3");
  Choose(w.CBCom, 0);
  EXPECT_EQ(ComboText(w.CBCom), "3");
  EXPECT_EQ(w.CBCom->palette().color(QPalette::Base), ToQColor(clWindow));
  // A disabled combo is never marked.
  w.CBCom->setEnabled(false);
  // Port 0 is not in the list either, so an enabled combo would turn red here. The native USB
  // driver disables the combo, and a field the operator cannot change should not be shown as an
  // error.
  SetComboTextQuiet(w.CBCom, "0");
  w.CBComChange();
  EXPECT_EQ(w.CBCom->palette().color(QPalette::Base), ToQColor(clWindow));
}

TEST(Ports, DriverSwitchedThereAndBackTwiceKeepsThePort) {
  MainWindowFixture f("[Ports]\nFirstPort=COM7\n");
  TFSetup& w = f.W();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Choose(w.CBUSBHandling, 1);
    EXPECT_EQ(w.GBCom->title(), "USB Port");
    EXPECT_EQ(ComboText(w.CBCom), "1");
    EXPECT_FALSE(w.CBCom->isEnabled());
    EXPECT_FALSE(w.CBBaud->isEnabled());
    // Choosing the driver that is already set must not save the port text a second time: the combo
    // shows "1" by now, and that would replace the remembered "7". Going back to driver 0 restores
    // the 7 and empties SavedComText, which is why a second round works like the first.
    Choose(w.CBUSBHandling, 1);  // the same driver again
    Choose(w.CBUSBHandling, 0);
    EXPECT_EQ(w.GBCom->title(), "COM Port");
    EXPECT_EQ(ComboText(w.CBCom), "7");
    EXPECT_TRUE(w.CBCom->isEnabled());
    EXPECT_TRUE(w.SavedComText.empty());
  }
  // Closing with the native driver chosen stores the COM port chosen before it.
  Choose(w.CBUSBHandling, 1);
  w.close();
  TInfo back;
  back.Load(f.Ini, false);
  EXPECT_EQ(back.FirstPort, 7);
  EXPECT_EQ(back.USBHandling, 1);
}

// ---------------------------------------------------------------------------------------------------
// Customization list

TEST(Customization, RemovingTheMiddleOfThreeSurvivesARestart) {
  MainWindowFixture f("[Files]\nCUST=/c/a.cust\nCUST1=/c/b.cust\nCUST2=/c/c.cust\n[Flags]\nDownloadCust=1\n");
  TFSetup& w = f.W();
  ASSERT_EQ(w.LCust->count(), 3);
  EXPECT_FALSE(w.BRemoveCust->isEnabled());
  // List items are painted and are not widgets, so the click goes to the viewport at the centre of
  // row 1. The selection it makes is what enables the Remove button.
  QTest::mouseClick(w.LCust->viewport(), Qt::LeftButton, {}, w.LCust->visualItemRect(w.LCust->item(1)).center());
  EXPECT_TRUE(w.BRemoveCust->isEnabled());
  QTest::mouseClick(w.BRemoveCust, Qt::LeftButton);
  EXPECT_EQ(w.LCust->count(), 2);
  w.close();
  // Builds a second window from the file that closing has just written. Exactly two entries must
  // come back: the old CUST2 key must not survive beside the list that has moved up by one.
  f.Make();
  ASSERT_EQ(f.W().LCust->count(), 2);
  EXPECT_EQ(f.W().LCust->item(0)->text(), "/c/a.cust");
  EXPECT_EQ(f.W().LCust->item(1)->text(), "/c/c.cust");
}

TEST(Customization, AddRefusesADuplicateAndRemoveAllDeletesTheKeysAtOnce) {
  MainWindowFixture f("[Files]\nCUST=C:\\X.CUST\n[Flags]\nDownloadCust=1\n");
  TFSetup& w = f.W();
  // The dialogs take these names in turn. The first differs from the entry already in the list by
  // case alone and must be refused, so the list reaches 2 only with the second.
  f.Seams.FileNames = {"c:\\x.cust", "/c/new.cust"};
  QTest::mouseClick(w.BAddCust, Qt::LeftButton);
  ASSERT_EQ(f.Seams.Messages.size(), 1u);
  EXPECT_EQ(f.Seams.Messages[0].Text, "That file is already added.");
  EXPECT_EQ(f.Seams.Messages[0].Caption, "Error");
  EXPECT_EQ(f.Seams.FileDialogs[0].Title, "Load Customization File");
  EXPECT_EQ(f.Seams.FileDialogs[0].Filter, "Customization File (*.cust)|*.cust|Any File (*.*)|*.*");
  QTest::mouseClick(w.BAddCust, Qt::LeftButton);
  ASSERT_EQ(w.LCust->count(), 2);
  EXPECT_EQ(w.LCust->currentRow(), 1);
  EXPECT_TRUE(w.BRemoveAllCust->isEnabled());

  // Puts more keys into the file than the list has entries, behind the window's back. The file is
  // read again straight after the click and without closing the window, so the removal has to
  // reach the disk at once and cannot wait for the save on closing.
  WriteFileText(f.Ini, "[Files]\nCUST=a\nCUST1=b\nCUST2=c\nCUST3=d\nFLS=keep\n");
  QTest::mouseClick(w.BRemoveAllCust, Qt::LeftButton);
  EXPECT_EQ(w.LCust->count(), 0);
  EXPECT_FALSE(w.BRemoveCust->isEnabled());
  EXPECT_FALSE(w.BRemoveAllCust->isEnabled());
  // Two entries: CUST, CUST1 and CUST2 go; CUST3 stays, and every other key.
  EXPECT_EQ(ReadFileText(f.Ini), "[Files]\nCUST3=d\nFLS=keep\n");
}

TEST(Customization, ExpandAndCollapseRestoreTheBodyHeight) {
  MainWindowFixture f("[Flags]\nDownloadCust=1\n");
  TFSetup& w = f.W();
  // Both heights are measured beforehand because they depend on the style and fonts. The window
  // must grow by the same 80 pixels as the list, or the sections below would be squeezed, and it
  // must give back exactly that amount.
  const int height = w.PCust->height();
  const int client = w.ClientHeight();
  QTest::mouseClick(w.BCustExpandColapse, Qt::LeftButton);
  EXPECT_EQ(w.PCust->height(), height + 80);
  EXPECT_EQ(Tip(w.BCustExpandColapse), "Collapse List");
  EXPECT_EQ(w.ClientHeight(), client + 80);
  QTest::mouseClick(w.BCustExpandColapse, Qt::LeftButton);
  EXPECT_EQ(w.PCust->height(), height);
  EXPECT_EQ(Tip(w.BCustExpandColapse), "Expand List");
  EXPECT_EQ(w.ClientHeight(), client);
}

// ---------------------------------------------------------------------------------------------------
// Closing, configurations, help

TEST(Closing, SavesWithHistoryAndConfigurationsRoundTrip) {
  MainWindowFixture f("[Files]\nFLS=/f/first.fls\n");
  TFSetup& w = f.W();
  EXPECT_EQ(GuiScale, 1.0f);
  SetComboTextQuiet(w.CBFLS, "/f/second.fls");
  const std::string spk = f.File("set.spk");
  f.Seams.FileNames = {spk};
  w.SaveConfiguration1Click();
  ASSERT_EQ(f.Seams.FileDialogs.size(), 1u);
  EXPECT_TRUE(f.Seams.FileDialogs[0].Save);
  EXPECT_EQ(f.Seams.FileDialogs[0].Title, "Save Config File");
  EXPECT_EQ(f.Seams.FileDialogs[0].Filter, "Config File (*.spk)|*.spk");
  EXPECT_EQ(f.Seams.FileDialogs[0].DefaultExt, "spk");
  EXPECT_EQ(f.Seams.FileDialogs[0].InitialDir, "/f/");
  EXPECT_EQ(ReadFileText(spk).find("[History]"), std::string::npos);

  // Changes the field after the save, so that "/f/second.fls" can only come back from the
  // configuration file. That is also the name closing must store at the end, and it must stand
  // first in the history.
  SetComboTextQuiet(w.CBFLS, "/f/third.fls");
  f.Seams.FileNames = {spk};
  w.LoadConfiguration1Click();
  EXPECT_EQ(f.Seams.FileDialogs[1].Title, "Load Config File");
  EXPECT_EQ(ComboText(w.CBFLS), "/f/second.fls");

  // A configuration that cannot be written is shown, and what stood there stays.
  const std::string folder = f.File("folder.spk");
  // A folder under the chosen name makes the write fail for every user, root included, which
  // taking away write permission would not.
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  f.Seams.FileNames = {folder};
  w.SaveConfiguration1Click();
  ASSERT_EQ(f.Seams.Messages.size(), 1u);
  EXPECT_EQ(f.Seams.Messages[0].Caption, "Error");
  EXPECT_NE(f.Seams.Messages[0].Text.find("The configuration could not be saved."), std::string::npos);
  EXPECT_TRUE(DirectoryExists(folder));

  QTest::keyClick(&w, Qt::Key_F4, Qt::AltModifier);
  w.close();
  TInfo back;
  back.Load(f.Ini, true);
  EXPECT_EQ(back.FLS, "/f/second.fls");
  EXPECT_EQ(back.HistoryFLS[0], "/f/second.fls");
}

TEST(Help, F1TakesTheContextOfTheFocusedControlOrItsParents) {
  MainWindowFixture f("[Flags]\nDownloadFLS=1\nDownloadEEP=1\n");
  TFSetup& w = f.W();
  const std::string help = f.File("Kestrion.chm");
  WriteFileText(help, "x");
  w.HelpFile = help;
  w.activateWindow();
  // setFocus() gives real focus only in an active window, and the topic is looked up from the
  // focused control.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  w.CBFLS->setFocus();
  QTest::keyClick(&w, Qt::Key_F1);
  ASSERT_EQ(f.Seams.HelpCalls.size(), 1u);
  EXPECT_EQ(f.Seams.HelpCalls[0].Topic, "KESTR2.htm#Phone_Software");
  EXPECT_EQ(f.Seams.HelpCalls[0].File, help);
  const std::pair<QWidget*, const char*> cases[] = {
      {w.CBCom, "KESTR2.htm#Communication_Setup"},
      {w.BBrowseUpdateDEP, "KESTR2.htm#Prompts"},
      {w.BDownload, "KESTR2.htm#Setup_Window"},
  };
  // Turns to the page that holds the update file's Browse button. A control on a hidden page
  // cannot take the focus, and the topic would then come from whichever control had it before.
  w.SelectEepPage(1);
  for (const auto& [control, topic] : cases) {
    control->setFocus();
    w.Help2Click();
    EXPECT_EQ(f.Seams.HelpCalls.back().Topic, topic);
  }
  // The call reports success but opens no help: F1 made one call and the three rows above made one
  // each, so the count must still be 4.
  EXPECT_TRUE(w.AppHelp(99, 4));
  EXPECT_EQ(f.Seams.HelpCalls.size(), 4u);
}

TEST(Fields, BrowseDialogs) {
  MainWindowFixture f("[Files]\nFLS=/f/a.fls\nD_FFS=/d/x.dffs\n");
  TFSetup& w = f.W();
  struct Case {
    void (*run)(TFSetup&);
    const char* title;
    const char* filter;
    const char* ext;
    const char* folder;
    QComboBox* (*target)(TFSetup&);
  };
  const Case cases[] = {
      {[](TFSetup& w) { w.BFLSBrowseClick(); }, "Load Phone Software File", "Phone Software File (*.fls)|*.fls", "fls",
       "/f/", [](TFSetup& w) { return w.CBFLS; }},
      {[](TFSetup& w) { w.Button1Click(); }, "Load EEPROM File", "EEPROM File (*.eep)|*.eep", "eep", "/f/",
       [](TFSetup& w) { return w.CBEEP; }},
      {[](TFSetup& w) { w.BBrowseUpdateDEPClick(); }, "Load Update EEPROM File", "Update EEPROM File (*.dep)|*.dep",
       "dep", "/f/", [](TFSetup& w) { return w.CBEEPUpdateDEP; }},
      {[](TFSetup& w) { w.BBrowseUpdateEEPClick(); }, "Load Reference EEPROM File", "Ref EEPROM File (*.eep)|*.eep",
       "eep", "/f/", [](TFSetup& w) { return w.CBEEPUpdateRef; }},
      // An empty field sets no folder: the dialog keeps the one it had.
      {[](TFSetup& w) { w.BBinBrowseClick(); }, "Load Binary File", "Binary File (*.bin)|*.bin", "bin", "/f/",
       [](TFSetup& w) { return w.CBBin; }},
      {[](TFSetup& w) { w.BNAND1Click(w.BNAND2); }, "Load NAND Boot Software File", "Boot Software (*.flb)|*.flb",
       "flb", "/f/", [](TFSetup& w) { return w.CBNAND2; }},
      {[](TFSetup& w) { w.BBrowseDFFSClick(); }, "Load Flash File System",
       "Flash File System File (*.dffs;*.dfat)|*.dffs;*.dfat", "dffs", "/d/", [](TFSetup& w) { return w.CBDFFS; }},
      {[](TFSetup& w) { w.Button3Click(); }, "Load DSP Software File", "DSP Software File (*.dsp)|*.dsp", "dsp",
       "/d/", [](TFSetup& w) { return w.CBDSPFile; }},
  };
  // The order of the rows counts. The DSP field is empty and sets no folder, so its "/d/" is what
  // the file system row just before it left behind; the NAND row takes over "/f/" in the same way.
  // A row put in between could change the folder its neighbours expect.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    for (QComboBox* combo : {w.CBEEP, w.CBEEPUpdateDEP, w.CBEEPUpdateRef, w.CBBin, w.CBNAND2, w.CBDSPFile})
      SetComboTextQuiet(combo, "");
    SetComboTextQuiet(w.CBFLS, "/f/a.fls");
    SetComboTextQuiet(w.CBDFFS, "/d/x.dffs");
    QComboBox* target = c.target(w);
    const std::string before = ComboText(target);
    f.Seams.FileDialogs.clear();
    // No file name is queued yet, which stands for Cancel, so the field must keep its text. The
    // second run has one name queued and must put it into the same field.
    c.run(w);  // cancelled
    ASSERT_EQ(f.Seams.FileDialogs.size(), 1u);
    const TFileDialogRequest& r = f.Seams.FileDialogs[0];
    EXPECT_EQ(r.Title, c.title);
    EXPECT_EQ(r.Filter, c.filter);
    EXPECT_EQ(r.DefaultExt, c.ext);
    EXPECT_EQ(r.FilterIndex, 1);
    EXPECT_FALSE(r.Save);
    EXPECT_EQ(ComboText(target), before);
    f.Seams.FileNames = {"/picked/file." + std::string(c.ext)};
    c.run(w);
    EXPECT_EQ(f.Seams.FileDialogs[1].InitialDir, c.folder);
    EXPECT_EQ(ComboText(target), "/picked/file." + std::string(c.ext));
  }
  // The EEPROM dialog falls back from its own field to the phone software's, then to the file system's.
  SetComboTextQuiet(w.CBEEP, "");
  // A field of blanks counts as empty, so the search moves on to the file system's field and gives
  // "/d/". Once the EEPROM field holds a path of its own, that folder wins over both.
  SetComboTextQuiet(w.CBFLS, " ");
  SetComboTextQuiet(w.CBDFFS, "/d/x.dffs");
  w.Button1Click();
  EXPECT_EQ(f.Seams.FileDialogs.back().InitialDir, "/d/");
  SetComboTextQuiet(w.CBEEP, "/e/x.eep");
  w.Button1Click();
  EXPECT_EQ(f.Seams.FileDialogs.back().InitialDir, "/e/");
}

TEST(HiddenGroups, PartWarningAndAddOnList) {
  MainWindowFixture f("[Files]\nAddOnExt=UMTS Co-processor software (*.fwn)|*.fwn\n");
  TFSetup& w = f.W();
  const struct {
    bool dyn, stat;
    const char* text;
    bool visible, bold;
  } parts[] = {
      {true, false, "WARNING: This will overwrite all user data in the phone", true, true},
      {false, false, "(Nothing will be downloaded if no parts are selected)", true, false},
      {false, true, nullptr, false, false},
  };
  for (const auto& p : parts) {
    SetCheckedQuiet(w.CBDFFS_dyn, p.dyn);
    SetCheckedQuiet(w.CBDFFS_static, p.stat);
    w.CBDFFS_dynClick();
    // Asks whether the label would show if its group did. The group itself is hidden in this
    // window, so isVisible() would be false in all three cases and prove nothing.
    EXPECT_EQ(w.LDFFSWarning->isVisibleTo(w.PFFS), p.visible);
    if (p.text) {
      EXPECT_EQ(w.LDFFSWarning->text().toStdString(), p.text);
      EXPECT_EQ(w.LDFFSWarning->font().bold(), p.bold);
    }
  }
  f.Seams.FileNames = {"/a/co.fwn", "/A/CO.FWN"};
  w.BAddAddonClick();
  w.BAddAddonClick();
  ASSERT_EQ(f.Seams.Messages.size(), 1u);
  EXPECT_EQ(f.Seams.Messages[0].Text, "That file is already added.");
  EXPECT_EQ(f.Seams.FileDialogs[0].Title, "Load Add-one File");
  EXPECT_EQ(f.Seams.FileDialogs[0].Filter, "UMTS Co-processor software (*.fwn)|*.fwn");
  EXPECT_EQ(f.Seams.FileDialogs[0].DefaultExt, "*.*");
  ASSERT_EQ(w.LAddOnFiles->count(), 1);
  // The hidden group may never have been laid out, so fixed sizes are given to make the mouse
  // positions mean something. The centre of row 0 lies on the entry; the point 5, 60 is still
  // within the 72 pixels of the list but below its single row, where the hint must be cleared.
  w.PAddOn->resize(465, 100);
  w.LAddOnFiles->setGeometry(8, 18, 338, 72);
  w.LAddOnFilesMouseMove(w.LAddOnFiles->visualItemRect(w.LAddOnFiles->item(0)).center());
  EXPECT_EQ(Tip(w.LAddOnFiles), "UMTS Co-processor software (*.fwn)");
  w.LAddOnFilesMouseMove(QPoint(5, 60));
  EXPECT_EQ(Tip(w.LAddOnFiles), "");
  w.StoreToInfo();
  EXPECT_EQ(Info->ADDONS, (TStringList{"/a/co.fwn"}));
  // The list holds a file and is stored, yet the download flag stays off: having entries in a
  // hidden group does not switch its download on.
  EXPECT_FALSE(Info->DownloadAddOns);
  w.BRemoveAllAddonClick();
  EXPECT_EQ(w.LAddOnFiles->count(), 0);
  EXPECT_FALSE(w.BRemoveAllAddon->isEnabled());
}

// ---------------------------------------------------------------------------------------------------
// A configuration loaded while the native USB driver is shown

namespace {

// File > the item, clicked in the menu bar and in the menu.
void ClickFileMenu(TFSetup& w, QAction* item) {
  QMenuBar* bar = w.menuBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(w.File1->menuAction()).center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.File1->isVisible(); }));
  QTest::mouseClick(w.File1, Qt::LeftButton, {}, w.File1->actionGeometry(item).center());
  QApplication::processEvents();
}

}  // namespace

TEST(Ports, AConfigurationLoadedUnderTheUsbDriverBringsItsOwnComPort) {
  MainWindowFixture f("[Flags]\nUSBHandling=1\n[Ports]\nFirstPort=COM5\n");
  TFSetup& w = f.W();
  ASSERT_EQ(ComboText(w.CBCom), "1");
  ASSERT_EQ(w.SavedComText, "5");

  // With the native driver again: its COM port is the one kept for the COM driver.
  const std::string usb = f.File("usb.spk");
  WriteFileText(usb, "[Flags]\nUSBHandling=1\n[Ports]\nFirstPort=COM9\n");
  f.Seams.FileNames = {usb};
  ClickFileMenu(w, w.LoadConfiguration1);
  ASSERT_EQ(f.Seams.FileDialogs.size(), 1u);
  EXPECT_EQ(ComboText(w.CBCom), "1");
  EXPECT_EQ(w.SavedComText, "9");

  // With the COM driver: the field shows the configuration's port, not the one kept before.
  const std::string com = f.File("com.spk");
  WriteFileText(com, "[Flags]\nUSBHandling=0\n[Ports]\nFirstPort=COM8\n");
  f.Seams.FileNames = {com};
  ClickFileMenu(w, w.LoadConfiguration1);
  EXPECT_EQ(ComboText(w.CBCom), "8");
  EXPECT_TRUE(w.CBCom->isEnabled());
  EXPECT_TRUE(w.SavedComText.empty());

  // Back to the native driver's configuration, then closed: the settings file keeps its COM port.
  f.Seams.FileNames = {usb};
  ClickFileMenu(w, w.LoadConfiguration1);
  ClickFileMenu(w, w.Exit1);
  TInfo back;
  back.Load(f.Ini, false);
  EXPECT_EQ(back.USBHandling, 1);
  EXPECT_EQ(back.FirstPort, 9);
}
