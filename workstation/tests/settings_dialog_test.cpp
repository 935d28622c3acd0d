// The settings dialog: the filter-entry texts, what it shows of the settings record and what OK and
// Cancel write back, the engine options it offers, the modem-line actions, the skin and its colours,
// the add-on file types, help and the log file dialog.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTest>

#include "EngineApi.h"
#include "HotPanels.h"
#include "Info.h"
#include "MainWindowFixture.h"
#include "Settings.h"
#include "Skins.h"
#include "StrUtils.h"
#include "Utils.h"
#include "WsTest.h"

namespace {

// One call of the engine's set_dll_parameter. The defaulted comparison lets a test compare whole
// lists, and with them the order of the calls.
struct Offer {
  DllParameterId id;
  uint32_t value;
  bool operator==(const Offer&) const = default;
};
// Global because FakeSetParameter() is a plain function and has no object to keep state in.
std::vector<Offer> Offers;
// (id, value) pairs the fake engine refuses; a value of -1 refuses every value of the id.
std::vector<std::pair<DllParameterId, int64_t>> Refusals;

int32_t FakeSetParameter(DllParameterId id, uint32_t value) {
  // Recorded before the refusal is decided, so refused offers are in the list too.
  Offers.push_back({id, value});
  // A uint32_t widened to int64_t cannot be negative, so -1 can stand for the whole range without
  // hiding a real value such as 0xFFFFFFFF.
  for (const auto& [rid, rvalue] : Refusals)
    if (rid == id && (rvalue < 0 || rvalue == value)) return 1;
  return 0;
}

// Brings the control's tab to the front and clicks it as the operator does.
void ClickIn(TFSettings& d, QWidget* w, QPoint at = QPoint()) {
  // A control that lies on no tab matches none of the pages and leaves the current tab in place.
  for (int tab = 0; tab < d.PageControl1->count(); ++tab)
    if (d.PageControl1->widget(tab)->isAncestorOf(w)) d.PageControl1->setCurrentIndex(tab);
  QApplication::processEvents();
  // A check box or radio button takes a click on its box or caption only, at its left.
  if (at.isNull())
    at = qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w) ? QPoint(6, w->height() / 2) : w->rect().center();
  QTest::mouseClick(w, Qt::LeftButton, {}, at);
}

// A settings record read from the test's own settings text, made the program's record for the test,
// recording seams and an engine that takes every option but the refused ones.
struct DialogFixture {
  TempDir Dir;
  RecordingSeams Seams;
  ScopedEngineApi Engine;
  TInfo Record;
  TInfo* SavedInfo;
  // Skins is a table of the whole program and OK may store the user's colours in it, so the
  // fixture keeps a copy and puts it back.
  TSkin SavedSkins[SkinCount];
  std::unique_ptr<TFSettings> Dialog;

  explicit DialogFixture(const std::string& ini = "") : SavedInfo(Info) {
    std::copy(std::begin(Skins), std::end(Skins), std::begin(SavedSkins));
    WriteFileText(Dir.File("Kestrion.ini"), ini);
    Record.Load(Dir.File("Kestrion.ini"), true);
    // OK creates the log file's folder, so the path is kept inside the test's own folder.
    Record.LogFile = Dir.File("log.txt");
    Info = &Record;
    Offers.clear();
    Refusals.clear();
    EngineApi().set_dll_parameter = FakeSetParameter;
  }
  ~DialogFixture() {
    // The dialog goes while Info still points to the record it was opened on.
    Dialog.reset();
    Info = SavedInfo;
    std::copy(std::begin(SavedSkins), std::end(SavedSkins), std::begin(Skins));
  }

  // Makes a fresh dialog and drops the one before, so a reference from an earlier call is dead
  // afterwards.
  TFSettings& Open() {
    Dialog = std::make_unique<TFSettings>(nullptr);
    Dialog->HelpFile = Dir.File("Kestrion.chm");
    Dialog->show();
    QApplication::processEvents();
    return *Dialog;
  }
  TFSettings& D() { return *Dialog; }

  void Click(QWidget* w, QPoint at = QPoint()) { ClickIn(D(), w, at); }
  void ClickItem(QButtonGroup* group, int item) { Click(group->button(item)); }
  // Qt emits activated for a choice by the user but not for setCurrentIndex(), so the signal is
  // sent by hand, after the index the handler will read is in place.
  void Choose(QComboBox* combo, int index) {
    combo->setCurrentIndex(index);
    emit combo->activated(index);
  }
  void ClickLine(const std::string& text) {
    // Lines are found by text, since the list is sorted and a row says nothing about the position
    // in the record. The click goes to the viewport because visualItemRect() gives its
    // coordinates.
    QList<QListWidgetItem*> items = D().LAddons->findItems(QString::fromStdString(text), Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1) << text;
    Click(D().LAddons->viewport(), D().LAddons->visualItemRect(items[0]).center());
  }
  // Typing over the selection replaces the old text. An empty text sends no keys and would leave
  // the field as it was, so the selection is deleted instead.
  void Type(QLineEdit* edit, const std::string& text) {
    edit->selectAll();
    if (text.empty())
      QTest::keyClick(edit, Qt::Key_Delete);
    else
      QTest::keyClicks(edit, QString::fromStdString(text));
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (int i = 0; i < D().LAddons->count(); ++i) out.push_back(D().LAddons->item(i)->text().toStdString());
    return out;
  }
  std::vector<std::string> MessageTexts() {
    std::vector<std::string> out;
    for (const TMessageRequest& m : Seams.Messages) out.push_back(m.Text);
    return out;
  }
  // The record as the settings file would hold it.
  std::string Saved(const TInfo& info) {
    // Writes a copy to a file that was just removed: the record itself is untouched by the saving,
    // and no key of an earlier call can remain. Two records are equal for the tests when these
    // texts are equal.
    const std::string path = Dir.File("compare.ini");
    std::filesystem::remove(path);
    TInfo copy = info;
    EXPECT_TRUE(copy.Save(path, true));
    return ReadFileText(path);
  }
};

int Mode(TFSettings& d) {
  if (d.RBNoControl->isChecked()) return 0;
  if (d.RBPreset1->isChecked()) return 1;
  return d.RBUser->isChecked() ? 2 : -1;
}

// Gives the six actions in the order of the dialog's Actions: two for each event, DTR before RTS.
// Event e has its DTR at 2 * e and its RTS at 2 * e + 1, so the RTS of the third event is at 5.
std::vector<int> ActionsOf(const TInfo& i) {
  return {i.BootDTR, i.BootRTS, i.DoneDTR, i.DoneRTS, i.OpenDTR, i.OpenRTS};
}
std::vector<int> ActionsOf(const TFSettings& d) { return {std::begin(d.Actions), std::end(d.Actions)}; }

std::string ActionsIni(const std::vector<int>& a) {
  return "[Flags]\nBootDTR=" + IntToStr(a[0]) + "\nBootRTS=" + IntToStr(a[1]) + "\nDoneDTR=" + IntToStr(a[2]) +
         "\nDoneRTS=" + IntToStr(a[3]) + "\nOpenDTR=" + IntToStr(a[4]) + "\nOpenRTS=" + IntToStr(a[5]) + "\n";
}

// The tests pick these by index, so the order must stay.
const char* const NewMessages[] = {
    "An empty description is not allowed.", "That description already exists. Nothing added",
    "An empty file extension is not allowed. Nothing added", "That extension already exists. Nothing added",
    "That item is already present. Nothing added"};

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Filter entries

TEST(FilterEntry, TextFunctions) {
  // Each "|" becomes a space, because that sign separates the parts of an entry, and blanks at the
  // ends are dropped: " a|b " gives "*.a b". A missing "*." is added, but a lone "*" stays, and
  // text with nothing left gives an empty pattern.
  const std::pair<const char*, const char*> patterns[] = {
      {"fwn", "*.fwn"}, {".fwn", "*.fwn"}, {"*.fwn", "*.fwn"}, {"*", "*"}, {"", ""}, {" a|b ", "*.a b"}, {"  |  ", ""},
  };
  for (const auto& [in, out] : patterns) EXPECT_EQ(ExtensionPattern(in), out) << in;

  EXPECT_EQ(MakeFilterEntry("  Foo ", "abc"), "Foo|*.abc");
  EXPECT_EQ(MakeFilterEntry("A|B", "x"), "A B|*.x");

  // An entry is cut at its first bar, and later bars stay in the pattern. Without a bar both parts
  // are empty.
  struct Split {
    const char* entry;
    const char* description;
    const char* pattern;
  } splits[] = {
      {" Any File (*.*) | *.* ", "Any File (*.*)", "*.*"},
      {"A|*.a|B|*.b", "A", "*.a|B|*.b"},
      {"no bar at all", "", ""},
      {"|*.x", "", "*.x"},
  };
  for (const Split& s : splits) {
    EXPECT_EQ(FilterDescription(s.entry), s.description) << s.entry;
    EXPECT_EQ(FilterPattern(s.entry), s.pattern) << s.entry;
  }

  EXPECT_EQ(ReplaceChar("a|b|c", '|', ' '), "a b c");
  EXPECT_EQ(TextAfter("*.fwn", 2), "fwn");
  EXPECT_EQ(TextAfter("*.", 2), "");
  EXPECT_EQ(TextAfter("*", 2), "");
}

// ---------------------------------------------------------------------------------------------------
// Filling and OK

TEST(SettingsDialog, FormAndTabs) {
  DialogFixture f("[Sizes]\nSkin=3\n");
  TFSettings& d = f.Open();
  EXPECT_EQ(d.windowTitle(), "Download Settings");
  EXPECT_EQ(d.size(), QSize(489, 350));
  EXPECT_TRUE(d.BOK->isDefault());
  const char* tabs[] = {"Setup", "Reset Control"};
  ASSERT_EQ(d.PageControl1->count(), 8);
  EXPECT_EQ(d.PageControl1->tabText(0), tabs[0]);
  EXPECT_EQ(d.PageControl1->tabText(4), tabs[1]);
  EXPECT_EQ(d.PageControl1->currentIndex(), 0);
  // Every tab fits the dialog's width: none is hidden behind scroll buttons.
  EXPECT_LE(d.TabBar->tabRect(7).right(), d.PageControl1->width());
  // The tab row and the form wear the skin's colour.
  QImage tabs_ = d.TabBar->grab().toImage();
  const QRect first = d.TabBar->tabRect(1);
  // Tab 1 is not the current one, and 3 pixels below its top edge the sample misses the caption
  // and takes the background.
  EXPECT_EQ(tabs_.pixelColor(first.center().x(), first.top() + 3), ToQColor(Skins[3].ColBG));
  EXPECT_EQ(d.PBottom->palette().color(QPalette::Window), ToQColor(Skins[3].ColBG));

  // Esc, like Cancel, ends the dialog without OK.
  QTest::keyClick(&d, Qt::Key_Escape);
  EXPECT_EQ(d.result(), QDialog::Rejected);
}

TEST(SettingsDialog, CheckBoxesShowTheRecordAndOkWritesThemBack) {
  // Pairs a check box with its field through member pointers, so the same table serves to fill the
  // record, to click and to compare. A new check box needs just a new row.
  struct Box {
    QCheckBox* TFSettings::*box;
    bool TInfo::*field;
  } boxes[] = {
      {&TFSettings::CBShowIcons, &TInfo::ShowIconsSetup},
      {&TFSettings::CBAutoHideComm, &TInfo::AutoHideCommDetail},
      {&TFSettings::CBBinaryMode, &TInfo::EnableBinaryMode},
      {&TFSettings::CBReadOnly, &TInfo::readonlyMMI},
      {&TFSettings::CBLargeCh, &TInfo::UseBigChannelNumbers},
      {&TFSettings::CBDetailedLog, &TInfo::DetailedLog},
      {&TFSettings::CBMinimalView, &TInfo::MinimalView},
      {&TFSettings::CBDlExit, &TInfo::ExitFromDl},
      {&TFSettings::CBAutoLog, &TInfo::AutoLog},
      {&TFSettings::CBDEPLast, &TInfo::DEPLast},
      {&TFSettings::CBSkipFF, &TInfo::SkipFF},
      {&TFSettings::CBFastCRC, &TInfo::FastCRC},
      {&TFSettings::CBMCLowCPU, &TInfo::MultiChLowCPUUsage},
      {&TFSettings::CBAltClosePorts, &TInfo::SafeClosePort},
      {&TFSettings::CBEnableFileSizeCheck, &TInfo::FileSizeCheck},
      {&TFSettings::CBPreerase, &TInfo::ForcePreerase},
      {&TFSettings::CBWholeAreaErase, &TInfo::ForceWholeAreaErase},
      {&TFSettings::CBVerifyErase, &TInfo::VerifyErase},
      {&TFSettings::CBDetailedDebug, &TInfo::TargetDebug},
      {&TFSettings::CBHWReset, &TInfo::ResetAfterDl},
  };
  for (bool start : {false, true}) {
    SCOPED_TRACE(start ? "all on" : "all off");
    DialogFixture f;
    // The fields are set before Open(), since the boxes take their state from the record when the
    // dialog is made. The fixture refuses no engine option here; a refused one would disable its
    // box.
    for (const Box& b : boxes) f.Record.*b.field = start;
    TFSettings& d = f.Open();
    for (const Box& b : boxes) {
      EXPECT_EQ((d.*b.box)->isChecked(), start) << (d.*b.box)->objectName().toStdString();
      f.Click(d.*b.box);
    }
    f.Click(d.BOK);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    for (const Box& b : boxes) EXPECT_EQ(f.Record.*b.field, !start) << (d.*b.box)->objectName().toStdString();
  }
}

TEST(SettingsDialog, AutoStartModeResetAndTimeouts) {
  DialogFixture f("[Flags]\nActionDSR=2\nResetMode=3\nResetp1=4\nResetp2=5\nResetp3=6\nTimeoutBoot=1000\nTimeoutComm=2000\n");
  TFSettings& d = f.Open();
  EXPECT_EQ(d.DSRItems->checkedId(), 2);
  EXPECT_EQ(d.EHWMode->text(), "3");
  EXPECT_EQ(d.EHWP3->text(), "6");
  EXPECT_EQ(d.ETimeOutBoot->text(), "1000");
  EXPECT_EQ(d.ETimeOutComm->text(), "2000");
  // The reset values are read-only while the reset is off.
  EXPECT_TRUE(d.EHWP1->isReadOnly());
  EXPECT_EQ(d.EHWP1->focusPolicy(), Qt::ClickFocus);
  // Turning the reset on is what makes the reset values editable for the typing below.
  f.Click(d.CBHWReset);
  EXPECT_FALSE(d.EHWP1->isReadOnly());
  EXPECT_EQ(d.EHWP1->palette().color(QPalette::Base), ToQColor(clWindow));

  f.ClickItem(d.DSRItems, 1);
  f.Click(d.BDefaultReset);
  // Joined without gaps, the defaults read 1, 16, 17 and 0.
  EXPECT_EQ(d.EHWMode->text() + d.EHWP1->text() + d.EHWP2->text() + d.EHWP3->text(), "116170");
  f.Click(d.BDefTimeOut);
  EXPECT_EQ(d.ETimeOutBoot->text() + d.ETimeOutComm->text(), "3000030000");

  // Reset values keep their low byte; text that is no integer gives each field its default.
  f.Type(d.EHWMode, "300");
  f.Type(d.EHWP1, "x");
  f.Type(d.EHWP2, "");
  // "$" marks a hexadecimal number: $1FF is 511, and its low byte is 255.
  f.Type(d.EHWP3, "$1FF");
  f.Type(d.ETimeOutBoot, "abc");
  f.Type(d.ETimeOutComm, "1234");
  f.Click(d.BOK);
  EXPECT_EQ(f.Record.ActionDSR, 1);
  // The low byte of 300 is 300 - 256 = 44.
  EXPECT_EQ(f.Record.ResetMode, 44);
  EXPECT_EQ(f.Record.Resetp1, 16);
  EXPECT_EQ(f.Record.Resetp2, 17);
  EXPECT_EQ(f.Record.Resetp3, 255);
  EXPECT_TRUE(f.Record.ResetAfterDl);
  EXPECT_EQ(f.Record.TimeoutBoot, 30000);
  EXPECT_EQ(f.Record.TimeoutComm, 1234);
}

TEST(SettingsDialog, LogFileFoldersAndBrowse) {
  DialogFixture f("[Flags]\nAutoLog=1\n");
  TFSettings& d = f.Open();
  const std::string folder = f.Dir.File("a/b");
  // One answer is queued. The second browse finds the queue empty, which counts as a cancelled
  // dialog.
  f.Seams.FileNames.push_back(folder + "/line.txt");
  d.ELogFile->setText(QString::fromStdString(f.Dir.File("old/x.txt")));
  f.Click(d.BLogBrowse);
  ASSERT_EQ(f.Seams.FileDialogs.size(), 1u);
  const TFileDialogRequest& r = f.Seams.FileDialogs[0];
  EXPECT_EQ(r.Title, "Specify Log File to append to");
  EXPECT_EQ(r.Filter, "Log File (*.txt)|*.txt");
  EXPECT_EQ(r.DefaultExt, "txt");
  EXPECT_FALSE(r.Save);
  EXPECT_FALSE(r.FileMustExist);
  EXPECT_EQ(r.InitialDir, f.Dir.File("old/"));
  EXPECT_EQ(d.ELogFile->text().toStdString(), folder + "/line.txt");
  // A cancelled dialog leaves the text.
  f.Click(d.BLogBrowse);
  EXPECT_EQ(d.ELogFile->text().toStdString(), folder + "/line.txt");

  d.ELogFile->setText(QString::fromStdString("  " + folder + "/line.txt "));
  f.Click(d.BOK);
  EXPECT_EQ(f.Record.LogFile, folder + "/line.txt");
  EXPECT_TRUE(DirectoryExists(folder));
}

TEST(SettingsDialog, CancelKeepsTheRecordButThePromptsAndTheSkinCorrection) {
  DialogFixture f("[Flags]\nAutoLog=1\n[Sizes]\nPromptOn=5\n");
  // 9 is no row of the skin list. Opening the dialog puts 1 into the record at once, without
  // waiting for OK.
  f.Record.Skin = 9;
  f.Record.LogFile = f.Dir.File("missing/log.txt");
  // The expected record is the starting one with the two changes that Cancel does not take back:
  // the corrected skin and the prompt mask that its button clears directly.
  const std::string before = [&] {
    TInfo expected = f.Record;
    expected.Skin = 1;
    expected.PromptOn = 0;
    return f.Saved(expected);
  }();
  const TSkin userBefore = Skins[UserSkinRow];
  TFSettings& d = f.Open();
  EXPECT_EQ(d.CBSkin->currentIndex(), 1);
  EXPECT_EQ(f.Record.Skin, 1);
  // Mask 5 has some bits set and others clear, so there is something to enable and something to
  // disable.
  EXPECT_TRUE(d.BEnablePrompts->isEnabled());
  EXPECT_TRUE(d.BDisablePrompts->isEnabled());
  f.Click(d.BDisablePrompts);
  EXPECT_EQ(f.Record.PromptOn, 0u);
  EXPECT_FALSE(d.BDisablePrompts->isEnabled());

  f.Click(d.CBShowIcons);
  f.Click(d.CBMCLowCPU);
  f.Click(d.RBNoControl);
  f.Type(d.EHWMode, "7");
  f.Seams.ColorAnswers.push_back(0x123456);
  f.Click(d.PBG);
  f.Seams.InputAnswers = {"Foo", "abc"};
  f.Click(d.BNewAddOn);
  // Counted after opening, which makes offers of its own, so the comparison below covers Cancel
  // alone.
  const size_t offers = Offers.size();
  f.Click(d.BCancel);
  EXPECT_EQ(d.result(), QDialog::Rejected);
  EXPECT_EQ(f.Saved(f.Record), before);
  EXPECT_EQ(Skins[UserSkinRow].ColBG, userBefore.ColBG);
  EXPECT_EQ(Offers.size(), offers);
  EXPECT_FALSE(DirectoryExists(f.Dir.File("missing")));
}

TEST(SettingsDialog, PromptButtons) {
  // -1 sets all 32 bits, so nothing is left to enable; 0 leaves nothing to disable. The one live
  // button turns either mask into the other, and the record changes without OK.
  for (const char* mask : {"-1", "0"}) {
    DialogFixture f(std::string("[Sizes]\nPromptOn=") + mask + "\n");
    TFSettings& d = f.Open();
    const bool allOn = std::string(mask) == "-1";
    EXPECT_EQ(d.BEnablePrompts->isEnabled(), !allOn) << mask;
    EXPECT_EQ(d.BDisablePrompts->isEnabled(), allOn) << mask;
    f.Click(allOn ? d.BDisablePrompts : d.BEnablePrompts);
    EXPECT_EQ(f.Record.PromptOn, allOn ? 0u : 0xFFFFFFFFu);
  }
}

// ---------------------------------------------------------------------------------------------------
// Engine options

TEST(SettingsDialog, OffersTheEngineOptionsInOrderAndDisablesTheRefusedOnes) {
  DialogFixture f("[Flags]\nFastCRC=0\nSkipFF=1\nMultiChLowCPUUsage=1\nTargetDebug=1\nVerifyErase=0\nForcePreerase=1\n"
                  "ForceWholeAreaErase=0\nFileSizeCheck=1\n");
  // Both options are 1 in the record. A refusal unchecks and disables the box, and OK then stores
  // false.
  Refusals = {{DL_PARAM_TARGET_DEBUG, -1}, {DL_PARAM_FORCE_PREERASE, -1}};
  TFSettings& d = f.Open();
  // FileSizeCheck is in the settings text but not in this list: it is not offered to the engine.
  const std::vector<Offer> expected = {
      {DL_PARAM_FAST_CRC, 0},    {DL_PARAM_SKIP_EMPTY_BLOCKS, 1}, {DL_PARAM_LOW_CPU, 1},
      {DL_PARAM_TARGET_DEBUG, 1}, {DL_PARAM_VERIFY_ERASE, 0},      {DL_PARAM_FORCE_PREERASE, 1},
      {DL_PARAM_FORCE_WHOLE_AREA_ERASE, 0},
  };
  EXPECT_EQ(Offers, expected);
  for (QCheckBox* refused : {d.CBDetailedDebug, d.CBPreerase}) {
    EXPECT_FALSE(refused->isEnabled());
    EXPECT_FALSE(refused->isChecked());
  }
  EXPECT_TRUE(d.CBSkipFF->isEnabled());
  EXPECT_TRUE(d.CBSkipFF->isChecked());
  EXPECT_FALSE(d.CBFastCRC->isChecked());
  // Low CPU is set again only when it changed.
  f.Click(d.BOK);
  EXPECT_EQ(Offers, expected);
  EXPECT_FALSE(f.Record.TargetDebug);
  EXPECT_FALSE(f.Record.ForcePreerase);
  EXPECT_TRUE(f.Record.MultiChLowCPUUsage);
  EXPECT_TRUE(f.Seams.Messages.empty());
}

TEST(SettingsDialog, LowCpuChangedOnOk) {
  const char* const refusal = "Download DLL does not support setting Multi Channel Low CPU Usage.\nSetting ignored.";
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refused" : "taken");
    DialogFixture f;
    // Only the value 1 is refused. On opening the dialog offers 0, which is taken, so the box
    // stays enabled and the refusal comes with OK.
    if (refuse) Refusals = {{DL_PARAM_LOW_CPU, 1}};
    TFSettings& d = f.Open();
    ASSERT_TRUE(d.CBMCLowCPU->isEnabled());
    f.Click(d.CBMCLowCPU);
    Offers.clear();
    f.Click(d.BOK);
    EXPECT_EQ(Offers, (std::vector<Offer>{{DL_PARAM_LOW_CPU, 1}}));
    EXPECT_EQ(f.Record.MultiChLowCPUUsage, !refuse);
    EXPECT_EQ(f.MessageTexts(), refuse ? std::vector<std::string>{refusal} : std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------------------------------------------
// Modem-line actions

TEST(PowerControl, ModeShownForTheStoredActions) {
  // All zeros show as no control and the exact preset as the preset; anything else is user
  // defined. The last case differs from the preset in its sixth action alone.
  struct Case {
    std::vector<int> actions;
    int mode;
    int dtr, rts;  // shown for OnBoot
  } cases[] = {
      {{0, 0, 0, 0, 0, 0}, 0, 0, 0},
      {{2, 1, 1, 2, 0, 0}, 1, 2, 1},
      {{0, 2, 0, 0, 0, 0}, 2, 0, 2},  // the settings file's defaults
      {{2, 1, 1, 2, 0, 3}, 2, 2, 1},
  };
  for (const Case& c : cases) {
    DialogFixture f(ActionsIni(c.actions));
    TFSettings& d = f.Open();
    SCOPED_TRACE("mode " + IntToStr(c.mode));
    EXPECT_EQ(Mode(d), c.mode);
    EXPECT_EQ(ActionsOf(d), c.actions);
    EXPECT_EQ(d.DTRItems->checkedId(), c.dtr);
    EXPECT_EQ(d.RTSItems->checkedId(), c.rts);
    for (QWidget* w : std::initializer_list<QWidget*>{d.GBEvents, d.CBEvent, d.RGDTR, d.RGRTS})
      EXPECT_EQ(w->isEnabled(), c.mode != 0) << w->objectName().toStdString();
    EXPECT_EQ(d.CBEvent->palette().color(QPalette::Base), ToQColor(c.mode == 0 ? clBtnFace : clWindow));
  }
}

TEST(PowerControl, EditingTheActions) {
  DialogFixture f(ActionsIni({2, 1, 1, 2, 0, 0}));
  TFSettings& d = f.Open();
  // Choosing an event loads its pair into the two groups: OnDone holds 1 and 2 at positions 2 and
  // 3.
  f.Choose(d.CBEvent, 1);
  EXPECT_EQ(d.DTRItems->checkedId(), 1);
  EXPECT_EQ(d.RTSItems->checkedId(), 2);
  f.Choose(d.CBEvent, 0);
  f.ClickItem(d.DTRItems, 4);
  // One changed action is enough to leave the preset; the other five keep their values.
  EXPECT_EQ(Mode(d), 2);
  EXPECT_EQ(ActionsOf(d), (std::vector<int>{4, 1, 1, 2, 0, 0}));

  // Every action back to "Do nothing" stays user defined.
  for (int event = 0; event < 3; ++event) {
    f.Choose(d.CBEvent, event);
    f.ClickItem(d.DTRItems, 0);
    f.ClickItem(d.RTSItems, 0);
  }
  EXPECT_EQ(ActionsOf(d), std::vector<int>(6, 0));
  // The same six zeros read from a record show as mode 0. Here the operator is still editing, and
  // falling back to 0 would disable the groups in use.
  EXPECT_EQ(Mode(d), 2);
  EXPECT_TRUE(d.RGDTR->isEnabled());

  // The preset comes back whole and is shown; "No Power Control" clears all six.
  f.Choose(d.CBEvent, 0);
  f.Click(d.RBPreset1);
  EXPECT_EQ(ActionsOf(d), (std::vector<int>{2, 1, 1, 2, 0, 0}));
  EXPECT_EQ(d.DTRItems->checkedId(), 2);
  f.ClickItem(d.RTSItems, 4);
  f.Click(d.RBNoControl);
  EXPECT_EQ(ActionsOf(d), std::vector<int>(6, 0));
  EXPECT_FALSE(d.RGRTS->isEnabled());
  f.Click(d.RBUser);
  EXPECT_TRUE(d.RGRTS->isEnabled());
  EXPECT_EQ(ActionsOf(d), std::vector<int>(6, 0));
  f.Choose(d.CBEvent, 2);
  f.ClickItem(d.RTSItems, 3);
  f.Click(d.BOK);
  EXPECT_EQ(ActionsOf(f.Record), (std::vector<int>{0, 0, 0, 0, 0, 3}));
}

// ---------------------------------------------------------------------------------------------------
// Skin and colours

TEST(SkinColors, APresetIsShownAndAChangedColourMakesItUserDefined) {
  DialogFixture f("[Flags]\nColBG=$010101\nColGrad1=$020202\nColGrad2=$030303\nGradIndex=0\n");
  Skins[UserSkinRow] = {"User Defined", 0x010101, 0x020202, 0x030303, 0};
  TFSettings& d = f.Open();
  EXPECT_EQ(d.CBSkin->currentIndex(), 2);
  EXPECT_EQ(d.CBSkin->count(), SkinCount);
  f.Choose(d.CBSkin, 3);  // Sun
  EXPECT_EQ(d.PBG->Color(), Skins[3].ColBG);
  EXPECT_EQ(d.PG1->Color(), Skins[3].ColGrad1);
  EXPECT_EQ(d.PG2->Color(), Skins[3].ColGrad2);
  EXPECT_EQ(d.CBGradType->currentIndex(), 1);
  EXPECT_FALSE(d.ColorsChanged);

  f.Seams.ColorAnswers.push_back(0x00FF00);
  f.Click(d.PG1);
  EXPECT_EQ(f.Seams.ColorDialogs, std::vector<TColor>{Skins[3].ColGrad1});
  EXPECT_FALSE(d.PG1->BevelsLowered());
  EXPECT_EQ(d.PG1->Color(), 0x00FF00);
  // The user-defined row is selected without showing its stored colours.
  EXPECT_EQ(d.CBSkin->currentIndex(), UserSkinRow);
  // Showing the user row's own 0x010101 here would throw away the preset the operator started
  // from; the new colour joins Sun's others instead.
  EXPECT_EQ(d.PBG->Color(), Skins[3].ColBG);
  EXPECT_EQ(d.CBGradType->currentIndex(), 1);
  EXPECT_TRUE(d.ColorsChanged);

  f.Click(d.BOK);
  EXPECT_EQ(f.Record.Skin, UserSkinRow);
  // OK stores what the panels show: two colours and the pattern of Sun, and the new first gradient
  // colour.
  EXPECT_EQ(Skins[UserSkinRow].ColBG, Skins[3].ColBG);
  EXPECT_EQ(Skins[UserSkinRow].ColGrad1, 0x00FF00);
  EXPECT_EQ(Skins[UserSkinRow].ColGrad2, Skins[3].ColGrad2);
  EXPECT_EQ(Skins[UserSkinRow].GradIndex, 1);
  EXPECT_TRUE(d.ColorsChanged);
}

TEST(SkinColors, PanelsPatternAndSwap) {
  {
  // The block ends this fixture, and so restores Info and Skins, before the fixtures below save
  // them again.
  DialogFixture f("[Sizes]\nSkin=0\n");
  TFSettings& d = f.Open();
  EXPECT_EQ(d.CBGradType->currentIndex(), 0);
  // A cancelled colour dialog changes nothing.
  f.Click(d.PBG);
  EXPECT_FALSE(d.ColorsChanged);
  EXPECT_EQ(d.CBSkin->currentIndex(), 0);
  EXPECT_FALSE(d.PBG->BevelsLowered());

  f.Seams.ColorAnswers = {0x111111, 0x222222};
  f.Click(d.PBG);
  EXPECT_EQ(d.CBGradType->currentIndex(), 0);  // the background leaves "No Gradient"
  f.Click(d.PG2);
  // A gradient colour would not show without a gradient, so the pattern moves from 0 to 1.
  EXPECT_EQ(d.CBGradType->currentIndex(), 1);  // a gradient colour does not
  EXPECT_EQ(d.PBG->Color(), 0x111111);
  f.Click(d.Swap);
  // PG1 gets the colour just picked for PG2, and PG2 the preset's first gradient colour, which
  // nothing has changed so far.
  EXPECT_EQ(d.PG1->Color(), 0x222222);
  EXPECT_EQ(d.PG2->Color(), Skins[0].ColGrad1);
  }

  // A preset chosen by the user leaves the flag alone; a pattern chosen by the user makes the skin
  // user defined.
  for (int preset = 0; preset < UserSkinRow; ++preset) {
    DialogFixture g;
    TFSettings& e = g.Open();
    g.Choose(e.CBSkin, preset);
    EXPECT_FALSE(e.ColorsChanged) << preset;
    EXPECT_EQ(e.CBSkin->currentIndex(), preset);
    EXPECT_EQ(e.CBGradType->currentIndex(), Skins[preset].GradIndex);
  }
  DialogFixture g;
  TFSettings& e = g.Open();
  g.Choose(e.CBGradType, 2);
  EXPECT_EQ(e.CBSkin->currentIndex(), UserSkinRow);
  EXPECT_TRUE(e.ColorsChanged);
  // Back to a preset: OK leaves the user row and clears the flag.
  const TSkin user = Skins[UserSkinRow];
  // Choosing a preset discards the pattern picked above, so OK has no user colours to store.
  g.Choose(e.CBSkin, 4);
  g.Click(e.BOK);
  EXPECT_EQ(g.Record.Skin, 4);
  EXPECT_FALSE(e.ColorsChanged);
  EXPECT_EQ(Skins[UserSkinRow].GradIndex, user.GradIndex);
}

// ---------------------------------------------------------------------------------------------------
// Add-on file types

TEST(AddOns, ListAndEdits) {
  // The keys are AddOnExt, AddOnExt1 and so on. "hidden" has no bar and so no description, which
  // keeps it off the list, yet it must still be in the record after OK.
  DialogFixture f("[Files]\nAddOnExt=UMTS Co-processor software (*.fwn)|*.fwn\nAddOnExt1=Any File (*.*)|*.*\n"
                  "AddOnExt2=all|*\nAddOnExt3=hidden\nAddOnExt4=b lower|*.b\n");
  TFSettings& d = f.Open();
  // Sorted without regard to case: "all" comes before "Any", and "b lower" before "UMTS".
  EXPECT_EQ(f.Lines(), (std::vector<std::string>{"all", "Any File (*.*)", "b lower", "UMTS Co-processor software (*.fwn)"}));
  EXPECT_FALSE(d.BRemoveAddOn->isEnabled());
  struct Case {
    const char* line;
    // The edit field drops a leading "*." but shows "*.*" and "*" whole.
    const char* extension;
  } cases[] = {{"UMTS Co-processor software (*.fwn)", "fwn"}, {"Any File (*.*)", "*.*"}, {"all", "*"}};
  for (const Case& c : cases) {
    f.ClickLine(c.line);
    EXPECT_EQ(d.EAddOnDesc->text().toStdString(), c.line);
    EXPECT_EQ(d.EAddOneExt->text().toStdString(), c.extension);
    EXPECT_TRUE(d.BRemoveAddOn->isEnabled());
    EXPECT_FALSE(d.BApplyAddOn->isEnabled());
  }
  f.Type(d.EAddOneExt, "x");
  EXPECT_TRUE(d.BApplyAddOn->isEnabled());

  f.ClickLine("Any File (*.*)");
  f.Click(d.BRemoveAddOn);
  EXPECT_EQ(f.Lines(), (std::vector<std::string>{"all", "b lower", "UMTS Co-processor software (*.fwn)"}));
  f.Click(d.BOK);
  EXPECT_EQ(f.Record.AddOnExt, (TStringList{"UMTS Co-processor software (*.fwn)|*.fwn", "all|*", "hidden", "b lower|*.b"}));
}

TEST(AddOns, New) {
  DialogFixture f;
  TFSettings& d = f.Open();
  const TStringList defaults = f.Record.AddOnExt;
  f.Seams.InputAnswers = {" Foo ", "abc"};
  f.Click(d.BNewAddOn);
  EXPECT_EQ(f.MessageTexts(), (std::vector<std::string>{"Enter File Description:", "Enter File Extension, e.g. \"fwn\":"}));
  EXPECT_EQ(f.Seams.Messages[0].Caption, "Description");
  EXPECT_EQ(f.Seams.Messages[1].Caption, "Extension");
  ASSERT_EQ(d.AddOnList->Count(), defaults.Count() + 1);
  // The entry goes to the end of AddOnList, while on screen it is sorted in as the second line.
  EXPECT_EQ((*d.AddOnList)[defaults.Count()], "Foo|*.abc");
  EXPECT_EQ(f.Lines().front(), "Any File (*.*)");
  EXPECT_EQ(f.Lines()[1], "Foo");

  // A check that fails ends the questions, so the first three rows need one answer. In the last,
  // "foo" and "ABC" differ in case from the description and extension present and pass those
  // checks; the entry as a whole, "foo|*.ABC", is compared without regard to case and refused.
  struct Refusal {
    std::vector<std::string> answers;
    const char* text;
  } refusals[] = {
      {{"   "}, NewMessages[0]},
      {{" | "}, NewMessages[0]},  // a description of blanks once its "|" are blanks
      {{"Foo"}, NewMessages[1]},
      {{"Bar", " | "}, NewMessages[2]},
      {{"Bar", ".abc"}, NewMessages[3]},
      {{"foo", "ABC"}, NewMessages[4]},
  };
  for (const Refusal& r : refusals) {
    f.Seams.Messages.clear();
    f.Seams.InputAnswers = {r.answers.begin(), r.answers.end()};
    f.Click(d.BNewAddOn);
    // The input boxes are in the same list, so the refusal is the last message.
    EXPECT_EQ(f.Seams.Messages.back().Text, r.text) << r.answers[0];
    EXPECT_EQ(f.Seams.Messages.back().Caption, ApplicationTitle);
    EXPECT_EQ(d.AddOnList->Count(), defaults.Count() + 1) << r.answers[0];
  }
  // Cancelled at either box: nothing added, nothing said.
  for (size_t typed : {0u, 1u}) {
    f.Seams.Messages.clear();
    f.Seams.InputAnswers.clear();
    // No answer cancels the first box, giving one message; one answer gets as far as the second
    // box, giving two.
    if (typed) f.Seams.InputAnswers.push_back("Baz");
    f.Click(d.BNewAddOn);
    EXPECT_EQ(f.Seams.Messages.size(), typed + 1);
    EXPECT_EQ(d.AddOnList->Count(), defaults.Count() + 1);
  }
}

TEST(AddOns, NewOffersTheLastTypedAnswers) {
  DialogFixture f;
  TFSettings& d = f.Open();
  std::vector<std::string> offered;
  std::deque<std::string> answers = {"Typed", "xyz", "Other"};
  // Stands in for the recording seam, because the test needs the text each box offers: value comes
  // in with it and goes out with the answer.
  Seams().InputQuery = [&](QWidget*, const std::string&, const std::string&, std::string& value) {
    offered.push_back(value);
    if (answers.empty()) return false;
    value = answers.front();
    answers.pop_front();
    return true;
  };
  f.Click(d.BNewAddOn);
  f.Click(d.BNewAddOn);
  // A new dialog of the same program still offers them.
  f.Open();
  f.Click(f.D().BNewAddOn);
  // The first click takes both answers. The second is offered these, takes "Other" and is
  // cancelled at the extension; the third, in the new dialog, is offered "Other" and cancelled
  // there: 2 + 2 + 1 = 5. A description is thus remembered even when nothing was added. The first
  // two offers are not checked, as they depend on the tests run before.
  ASSERT_EQ(offered.size(), 5u);
  EXPECT_EQ(offered[2], "Typed");
  EXPECT_EQ(offered[3], "xyz");
  EXPECT_EQ(offered[4], "Other");
}

TEST(AddOns, ApplyChecksTheEntryAsNewDoes) {
  DialogFixture f("[Files]\nAddOnExt=Alpha|*.a\nAddOnExt1=Beta|*.b\nAddOnExt2=gamma|*.G\n");
  TFSettings& d = f.Open();
  const TStringList start = *d.AddOnList;
  struct Case {
    const char* description;
    const char* extension;
    const char* text;  // the refusal, or null when taken
  } cases[] = {
      {"", "a", NewMessages[0]},
      {" | ", "a", NewMessages[0]},
      {"Beta", "a", NewMessages[1]},
      {"Alpha", "", NewMessages[2]},
      {"Alpha", "*.b", NewMessages[3]},
      {"Gamma", "g", NewMessages[4]},
      {"Alpha", "a", nullptr},  // unchanged
      {" Alpha ", ".a", nullptr},
  };
  // The selected entry is left out of the comparison with the others, or "Alpha" with "a" would be
  // refused as its own duplicate. Blanks and the leading dot are cleaned first, so the last row is
  // no change either.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.description) + " / " + c.extension);
    f.Seams.Messages.clear();
    f.ClickLine("Alpha");
    f.Type(d.EAddOnDesc, c.description);
    f.Type(d.EAddOneExt, c.extension);
    ASSERT_TRUE(d.BApplyAddOn->isEnabled());
    f.Click(d.BApplyAddOn);
    EXPECT_EQ(f.MessageTexts(), c.text ? std::vector<std::string>{c.text} : std::vector<std::string>{});
    EXPECT_EQ(*d.AddOnList, start);
    EXPECT_EQ(f.Lines(), (std::vector<std::string>{"Alpha", "Beta", "gamma"}));
  }
  // A real change re-sorts the lines and selects the same line position.
  f.ClickLine("Alpha");
  f.Type(d.EAddOnDesc, "Zeta|new");
  f.Type(d.EAddOneExt, "z");
  f.Click(d.BApplyAddOn);
  EXPECT_TRUE(f.Seams.Messages.empty());
  // The entry keeps place 0 in the list, though its line moves to the end. The selected row stays
  // 0, now "Beta", whose place in the list is 1: that is what SelectedAddOn() returns, and not the
  // row.
  EXPECT_EQ((*d.AddOnList)[0], "Zeta new|*.z");
  EXPECT_EQ(f.Lines(), (std::vector<std::string>{"Beta", "gamma", "Zeta new"}));
  EXPECT_EQ(d.LAddons->currentRow(), 0);
  EXPECT_EQ(d.SelectedAddOn(), 1);
}

// ---------------------------------------------------------------------------------------------------
// Help

TEST(SettingsDialog, F1OpensTheTabsHelpTopic) {
  DialogFixture f;
  TFSettings& d = f.Open();
  WriteFileText(d.HelpFile, "x");
  d.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
  // One control for each tab, in tab order, so the key press comes from inside the tab whose topic
  // is expected.
  QWidget* focus[] = {d.CBShowIcons, d.ETimeOutBoot, d.CBEvent, d.DSRItems->button(0), d.EHWMode, d.LAddons, d.CBSkin, d.BDisablePrompts};
  for (int tab = 0; tab < 8; ++tab) {
    d.PageControl1->setCurrentIndex(tab);
    // The tab must be in front first; a hidden control does not get the focus.
    focus[tab]->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), focus[tab]) << tab;
    QTest::keyClick(focus[tab], Qt::Key_F1);
    ASSERT_EQ(f.Seams.HelpCalls.size(), static_cast<size_t>(tab + 1));
    EXPECT_EQ(f.Seams.HelpCalls.back().Topic, SettingsHelpTopicOf(tab));
    EXPECT_EQ(f.Seams.HelpCalls.back().File, d.HelpFile);
  }
  // Ctrl and Shift with F1 open nothing, so the count stays at 8; Alt with F1 does.
  QTest::keyClick(&d, Qt::Key_F1, Qt::ControlModifier);
  QTest::keyClick(&d, Qt::Key_F1, Qt::ShiftModifier);
  EXPECT_EQ(f.Seams.HelpCalls.size(), 8u);
  QTest::keyClick(&d, Qt::Key_F1, Qt::AltModifier);
  EXPECT_EQ(f.Seams.HelpCalls.size(), 9u);
}

// ---------------------------------------------------------------------------------------------------
// The main window's Settings item

TEST(SettingsItem, CtrlTOpensTheDialog) {
  MainWindowFixture f;
  TFSetup& w = f.W();
  EXPECT_TRUE(w.Settings1->isEnabled());
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier);
  EXPECT_EQ(f.Seams.ModalWindows, std::vector<std::string>{"FSettings"});
}

TEST(SettingsItem, AfterOkTheMainWindowAppliesExactlyWhatChanged) {
  struct Case {
    const char* name;
    std::string ini;
    void (*edit)(TFSettings&);
    bool skin, icons, binary, readOnly;  // applied again
  } cases[] = {
      {"nothing", "", [](TFSettings&) {}, false, false, false, false},
      {"a preset", "", [](TFSettings& d) {
         d.CBSkin->setCurrentIndex(4);
         emit d.CBSkin->activated(4);
       }, true, false, false, false},
      {"the user colours", "[Sizes]\nSkin=5\n", [](TFSettings& d) {
         Seams().ColorDialog = [](QWidget*, TColor& c) { c = 0x00FF00; return true; };
         ClickIn(d, d.PBG);
       }, true, false, false, false},
      {"icons", "", [](TFSettings& d) { ClickIn(d, d.CBShowIcons); }, false, true, false, true},
      {"binary mode", "", [](TFSettings& d) { ClickIn(d, d.CBBinaryMode); }, false, false, true, false},
      {"read-only", "", [](TFSettings& d) { ClickIn(d, d.CBReadOnly); }, false, false, false, true},
  };
  const QColor marker(0x12, 0x34, 0x56);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainWindowFixture f(c.ini);
    TFSetup& w = f.W();
    const bool icons = Info->ShowIconsSetup;
    std::vector<std::string> modal;
    Seams().RunModal = [&](QDialog& dialog) {
      modal.push_back(dialog.objectName().toStdString());
      auto& d = static_cast<TFSettings&>(dialog);
      c.edit(d);
      ClickIn(d, d.BOK);
      // Marks that each re-application would undo, now that the record holds the new values.
      QPalette p = w.Client->palette();
      p.setColor(QPalette::Window, marker);
      w.Client->setPalette(p);
      w.PDLBinFileTitle->resize(w.PDLBinFileTitle->width(), 25);
      // The tab row and the rich edit are set to the opposite of what the record asks, the
      // background and the title height to values that tell when they have been replaced.
      w.PageControl1->tabBar()->setVisible(!Info->EnableBinaryMode);
      w.RichEdit1->setVisible(!Info->readonlyMMI);
      return d.result();
    };
    w.Settings1->trigger();
    ASSERT_EQ(modal, std::vector<std::string>{"FSettings"});
    EXPECT_EQ(w.Client->palette().color(QPalette::Window) != marker, c.skin);
    EXPECT_EQ(w.PDLBinFileTitle->height() != 25, c.icons);
    EXPECT_EQ(Info->ShowIconsSetup != icons, c.icons);
    // isVisibleTo() asks whether the control would show if the given parent did, so the result
    // does not depend on what is showing further out. Equal to the record means the mark was
    // undone.
    EXPECT_EQ(w.PageControl1->tabBar()->isVisibleTo(w.PageControl1) == Info->EnableBinaryMode, c.binary);
    EXPECT_EQ(w.RichEdit1->isVisibleTo(w.Client) == Info->readonlyMMI, c.readOnly);
  }
}
