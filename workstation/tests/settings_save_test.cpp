// What reaches the settings file: the six power-control actions chosen in the settings dialog, each
// under its own key once the main window has saved them; and a settings file that the user may write
// but not read, which a save must leave as it was (run under an unprivileged user in a child process,
// since the tests run as root and root reads every file).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include "Info.h"
#include "IniFile.h"
#include "MainWindowFixture.h"
#include "Settings.h"
#include "StrUtils.h"

namespace {

// Brings the control's tab to the front and clicks it as the operator does.
void ClickIn(TFSettings& d, QWidget* w) {
  for (int tab = 0; tab < d.PageControl1->count(); ++tab)
    if (d.PageControl1->widget(tab)->isAncestorOf(w)) d.PageControl1->setCurrentIndex(tab);
  QApplication::processEvents();
  const bool box = qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w);
  QTest::mouseClick(w, Qt::LeftButton, {}, box ? QPoint(6, w->height() / 2) : w->rect().center());
}

void Choose(QComboBox* combo, int index) {
  combo->setCurrentIndex(index);
  emit combo->activated(index);
}

const char* const ActionKeys[] = {"BootDTR", "BootRTS", "DoneDTR", "DoneRTS", "OpenDTR", "OpenRTS"};

TEST(SettingsSave, EachPowerControlActionChosenInTheDialogIsSavedUnderItsOwnKey) {
  // Two rounds, so that any two keys hold different values in at least one of them.
  const std::vector<std::vector<int>> rounds = {{1, 2, 3, 4, 0, 1}, {4, 3, 2, 1, 0, 3}};
  MainWindowFixture f;
  for (const std::vector<int>& actions : rounds) {
    SCOPED_TRACE("actions " + IntToStr(actions[0]) + IntToStr(actions[1]) + IntToStr(actions[2]) +
                 IntToStr(actions[3]) + IntToStr(actions[4]) + IntToStr(actions[5]));
    Seams().RunModal = [&](QDialog& dialog) {
      auto& d = static_cast<TFSettings&>(dialog);
      ClickIn(d, d.RBUser);
      for (int event = 0; event < 3; ++event) {
        Choose(d.CBEvent, event);  // "OnBoot", "OnFinished", "OnOpenCOMPort"
        ClickIn(d, d.DTRItems->button(actions[static_cast<size_t>(2 * event)]));
        ClickIn(d, d.RTSItems->button(actions[static_cast<size_t>(2 * event + 1)]));
      }
      ClickIn(d, d.BOK);
      return d.result();
    };
    f.W().Settings1->trigger();
    f.W().close();  // the main window saves the settings as it closes
    TIniFile saved(f.Ini);
    for (size_t k = 0; k < 6; ++k)
      EXPECT_EQ(saved.ReadString("Flags", ActionKeys[k], "missing"), IntToStr(actions[k])) << ActionKeys[k];
    f.Make();
  }
}

// Loads and saves the settings file as the unprivileged user. Exit code: 0 the save was refused,
// 1 it wrote the file, 2 the user could not be taken on.
int LoadAndSaveAsNobody(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0 || geteuid() != 65534) _exit(2);
    TInfo record;
    record.Load(path, true);
    std::string error;
    _exit(record.Save(path, true, {}, error) ? 1 : 0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(SettingsSave, AFileThatCannotBeReadIsNotReplacedByDefaults) {
  TempDir dir;
  // A folder of the user's own, reached through the test's folder.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0711), 0);
  const std::string folder = dir.File("home");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  const std::string ini = folder + "/Kestrion.ini";
  const std::string text = "[Ports]\nSpeed=115200\nNumberOfPorts=4\n[Flags]\nBootDTR=3\n";
  struct Case {
    mode_t mode;
    int exitCode;
  } cases[] = {
      {0200, 0},  // write-only: the save is refused and the file keeps its bytes
      {0600, 1},  // readable: the same save goes through
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode 0" + std::to_string(c.mode >> 6) + "00");
    WriteFileText(ini, text);
    ASSERT_EQ(chown(ini.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(ini.c_str(), c.mode), 0);
    EXPECT_EQ(LoadAndSaveAsNobody(ini), c.exitCode);
    const std::string now = ReadFileText(ini);
    if (c.exitCode == 0) {
      EXPECT_EQ(now, text);
    } else {
      EXPECT_NE(now.find("NumberOfPorts=4"), std::string::npos) << now;
      EXPECT_NE(now.find("DlDetailsHeight="), std::string::npos) << now;
    }
    // No temporary file is left beside it.
    auto entries = std::filesystem::directory_iterator(folder);
    EXPECT_EQ(std::distance(begin(entries), end(entries)), 1);
    std::filesystem::remove(ini);
  }
}

}  // namespace
