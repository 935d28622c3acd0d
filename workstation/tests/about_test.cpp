// The about box and the main window's frame: the versions it shows, and the settings the main
// window loads when it is made and saves when it closes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QLabel>
#include <QPushButton>

#include "About.h"
#include "Info.h"
#include "Paths.h"
#include "Setup.h"
#include "StrUtils.h"
#include "Utils.h"
#include "WsTest.h"

namespace {
// The spaces and the second entry are there to be dropped: the about box is expected to show just
// "7.1-rc", the part before the comma, trimmed.
const char* OddVersion() { return " 7.1-rc , 9.9 "; }
const char* NoVersion() { return ""; }
}  // namespace

TEST(About, ShowsToolTitleAndEngineVersion) {
  ScopedEngineApi engine;
  // Set before the dialog is made, as the label is checked with no further call to refresh it.
  EngineApi().get_dll_version = OddVersion;
  TFAbout about(nullptr);
  EXPECT_EQ(about.windowTitle(), "About");
  EXPECT_EQ(about.size(), QSize(350, 238));
  EXPECT_EQ(about.Label1->text(), "Veltrano Customer Flashing Tool 2.18");
  EXPECT_EQ(about.LVersion->text(), "Download DLL version: 7.1-rc");
  EXPECT_FALSE(about.LVersion->isHidden());
  EXPECT_TRUE(about.LInterfaceVersion->isHidden());
  EXPECT_EQ(about.Button1->text(), "OK");
  EXPECT_TRUE(about.Button1->isDefault());
  about.show();
  about.Button1->click();
  EXPECT_FALSE(about.isVisible());
  EXPECT_EQ(about.result(), QDialog::Accepted);
}

TEST(About, NoEngineVersionNoVersionLine) {
  ScopedEngineApi engine;
  EngineApi().get_dll_version = NoVersion;
  TFAbout about(nullptr);
  EXPECT_TRUE(about.LVersion->isHidden());
}

// One round trip through the file: the values are read when the window is made, changed in memory,
// written at its close and read back by a separate TInfo.
TEST(MainWindow, LoadsAtStartAndSavesWithHistoryAtClose) {
  TempDir dir;
  std::string ini = dir.File("Kestrion.ini");
  WriteFileText(ini, "[Ports]\nSpeed=460800\n[History]\nFLS=/old.fls\n");
  // The override must be in force before the window is made, because the window takes its settings
  // path at that point.
  ScopedEnv over(SettingsFileEnv, ini.c_str());
  RecordingSeams seams;
  // Made on the heap so that it can be deleted in mid-test, and Info then be seen to be null.
  auto* w = new TFSetup();
  EXPECT_EQ(w->SettingsFile, ini);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->Speed, 460800);
  EXPECT_EQ(Info->HistoryFLS, (TStringList{"/old.fls"}));
  // The new entry goes to the front, so the file read back must list /new.fls before /old.fls.
  Info->HistoryFLS.Insert(0, "/new.fls");
  w->About1Click();
  EXPECT_EQ(seams.ModalWindows, std::vector<std::string>{"FAbout"});
  w->show();
  w->close();
  delete w;
  EXPECT_EQ(Info, nullptr);
  EXPECT_TRUE(seams.Messages.empty());
  TInfo back;
  back.Load(ini, true);
  EXPECT_EQ(back.HistoryFLS, (TStringList{"/new.fls", "/old.fls"}));
}

TEST(MainWindow, FailedSaveIsShownAndChangesNothing) {
  TempDir dir;
  std::string ini = dir.File("Kestrion.ini");
  // A directory under the settings file's name makes the save fail even for a superuser, whom file
  // permissions would not stop.
  ASSERT_EQ(mkdir(ini.c_str(), 0755), 0);
  ScopedEnv over(SettingsFileEnv, ini.c_str());
  RecordingSeams seams;
  {
    // The inner scope destroys the window before the messages are counted, so a second message
    // from its destruction would be noticed too.
    TFSetup w;
    w.show();
    w.close();
  }
  ASSERT_EQ(seams.Messages.size(), 1u);
  EXPECT_EQ(seams.Messages[0].Caption, "Error");
  // Just the fixed sentence and the path are looked for, which leaves the wording of the system's
  // reason open.
  EXPECT_NE(seams.Messages[0].Text.find("The settings could not be saved."), std::string::npos);
  EXPECT_NE(seams.Messages[0].Text.find(ini), std::string::npos);
  EXPECT_TRUE(DirectoryExists(ini));
}
