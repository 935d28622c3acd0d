// The program's entry, run in a program of its own (tests/programs/entry_child.cpp): an exception
// is shown in the exception box, from a handler of the real main window as from the entry itself,
// and the program returns 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QProcess>

#include "Paths.h"
#include "Seams.h"
#include "WsTest.h"

namespace {

struct TChildRun {
  int ExitCode = -1;
  bool Crashed = true;
  std::vector<std::string> Lines;
};

TChildRun RunChild(const std::string& mode, const std::string& ini) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert(SettingsFileEnv, QString::fromStdString(ini));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(ENTRY_CHILD_PROGRAM, {QString::fromStdString(mode)});
  TChildRun run;
  if (!child.waitForStarted(-1) || !child.waitForFinished(-1)) return run;
  run.Crashed = child.exitStatus() != QProcess::NormalExit;
  run.ExitCode = child.exitCode();
  for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
    if (!line.isEmpty()) run.Lines.push_back(line.toStdString());
  return run;
}

std::string Box(const std::string& text) { return "box Kestrion|" + std::to_string(miError) + "|" + text; }

}  // namespace

TEST(Entry, AnExceptionFromAHandlerIsShownAndTheWindowGoesOn) {
  TempDir dir;
  const TChildRun run = RunChild("handler", dir.File("Kestrion.ini"));
  EXPECT_FALSE(run.Crashed);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Lines, (std::vector<std::string>{Box("The about box is out of order."), Box("int"), "window shown"}));
  // The window closed as always: the settings were saved.
  EXPECT_NE(ReadFileText(dir.File("Kestrion.ini")).find("[Ports]"), std::string::npos);
}

TEST(Entry, AnExceptionThatEscapesTheEntryIsShownAndTheProgramReturnsZero) {
  TempDir dir;
  const TChildRun run = RunChild("make", dir.File("Kestrion.ini"));
  EXPECT_FALSE(run.Crashed);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Lines, (std::vector<std::string>{Box("The main window cannot be made.")}));
}
