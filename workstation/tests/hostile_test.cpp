// Crafted settings files, configurations and folders: every size, position, count, rate and time-out
// read from a file is in its range before a window or the engine takes it.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "Download.h"
#include "FakeEngine.h"
#include "Info.h"
#include "MainWindowFixture.h"
#include "StrUtils.h"

namespace {

void Settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

// The value the engine was last given for a parameter, as its decimal text; empty when never.
std::string LastParameter(const FakeEngine& engine, DllParameterId id) {
  std::string value;
  const std::string prefix = IntToStr(id) + ",";
  for (const FakeCall& c : engine.Calls())
    if (c.Name == "set_dll_parameter" && c.Args.rfind(prefix, 0) == 0) value = c.Args.substr(prefix.size());
  return value;
}

// Whether the window's top left corner lies on an available screen.
bool CornerOnAScreen(const QWidget& w) {
  for (const QScreen* s : QGuiApplication::screens())
    if (s->availableGeometry().contains(w.frameGeometry().topLeft())) return true;
  return false;
}

}  // namespace

// A settings file crafted by hand, through the main window's Start into the download window: the
// window is sized and placed, and its channels and the engine are set up, within the work area's and
// the engine's ranges.
TEST(CraftedSettings, SizesPositionsPortsAndTimeOutsReachTheWindowsBounded) {
  struct Case {
    const char* name;
    std::string flags, ports, sizes;
    int details;  // the details panel's height in the download window
    int firstPort, lastPort;  // the ports of the first and the last channel
    const char* bootTimeout;
    const char* answerTimeout;
  };
  // The fixture's work area is 1280 x 1024: the details keep the bottom bar, the splitter and one row
  // of panels 100 high.
  constexpr int tallest = 1024 - 29 - 5 - 100;
  const Case cases[] = {
      {"largest details height", "", "", "DlDetailsHeight=2147483647\n", tallest, 1, 1, "30000", "30000"},
      {"details taller than the screen", "", "", "DlDetailsHeight=100000\n", tallest, 1, 1, "30000", "30000"},
      {"a details height that fits stays", "", "", "DlDetailsHeight=300\n", 300, 1, 1, "30000", "30000"},
      {"most negative details height collapses", "", "", "DlDetailsHeight=-2147483648\n", 0, 1, 1, "30000",
       "30000"},
      {"positions far right and down", "", "", "SetupFormLeft=2147483647\nSetupFormTop=2147483647\n", 156, 1, 1,
       "30000", "30000"},
      {"positions far left and up", "", "", "SetupFormLeft=-2147483647\nSetupFormTop=-9999\n", 156, 1, 1, "30000",
       "30000"},
      {"largest first port", "", "FirstPort=COM2147483647\nNumberOfPorts=2\n", "", 156, 255, 256, "30000", "30000"},
      {"first port above the port names", "", "FirstPort=COM300\nNumberOfPorts=3\n", "", 156, 255, 257, "30000",
       "30000"},
      {"largest channel count", "", "NumberOfPorts=2147483647\n", "", 156, 1, 32, "30000", "30000"},
      {"negative time-outs", "TimeoutBoot=-1\nTimeoutComm=-2147483648\n", "", "", 156, 1, 1, "30000", "30000"},
      {"time-outs that fit stay", "TimeoutBoot=0\nTimeoutComm=2147483647\n", "", "", 156, 1, 1, "0", "2147483647"},
  };
  TempDir data;
  const std::string fls = data.File("phone.fls");
  WriteProgramFile(fls, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine engine;
    MainWindowFixture f("[Files]\nFLS=" + fls + "\n[Flags]\nDownloadFLS=1\n" + c.flags + "[Ports]\n" + c.ports +
                        "[Sizes]\n" + c.sizes);
    TFSetup& w = f.W();
    EXPECT_TRUE(CornerOnAScreen(w)) << w.x() << "," << w.y();
    bool ran = false;
    f.Seams.OnModal = [&](QDialog& d) {
      auto& download = dynamic_cast<TFDownload&>(d);
      download.show();
      EXPECT_TRUE(WaitFor([&] { return download.Activated; }));
      Settle();
      ran = true;
      EXPECT_EQ(download.PDownloadMenu->isHidden() ? 0 : download.PDownloadMenu->height(), c.details);
      EXPECT_LE(download.height(), 1024);
      EXPECT_LE(download.width(), 1280);
      EXPECT_EQ(download.Channels[1]->Port, c.firstPort);
      EXPECT_EQ(download.Channels[static_cast<size_t>(download.ChannelCount)]->Port, c.lastPort);
      EXPECT_EQ(LastParameter(engine, DL_PARAM_BOOT_TIMEOUT), c.bootTimeout);
      EXPECT_EQ(LastParameter(engine, DL_PARAM_ANSWER_TIMEOUT), c.answerTimeout);
      download.BReturnSetupClick();
      return 0;
    };
    QTest::mouseClick(w.BDownload, Qt::LeftButton);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(f.Seams.Messages.empty()) << (f.Seams.Messages.empty() ? "" : f.Seams.Messages[0].Text);
  }
}

// The record as a settings or configuration file gives it: the counts, ports, rates and time-outs in
// their ranges, the reset bytes as the settings dialog keeps them (their low byte).
TEST(CraftedSettings, LoadKeepsCountsPortsRatesAndTimeOutsInRange) {
  struct Case {
    const char* key;
    const char* text;
    int32_t TInfo::*member;
    int32_t value;
  };
  const Case cases[] = {
      {"NumberOfPorts", "2147483647", &TInfo::NumberOfPorts, 32},
      {"NumberOfPorts", "33", &TInfo::NumberOfPorts, 32},
      {"NumberOfPorts", "32", &TInfo::NumberOfPorts, 32},
      {"NumberOfPorts", "0", &TInfo::NumberOfPorts, 1},
      {"NumberOfPorts", "-2147483648", &TInfo::NumberOfPorts, 1},
      {"FirstPort", "COM2147483647", &TInfo::FirstPort, 255},
      {"FirstPort", "COM256", &TInfo::FirstPort, 255},
      {"FirstPort", "USB255", &TInfo::FirstPort, 255},
      {"Speed", "-5", &TInfo::Speed, 921600},
      {"Speed", "0", &TInfo::Speed, 921600},
      {"Speed", "1295000", &TInfo::Speed, 1295000},
      {"TimeoutBoot", "-1", &TInfo::TimeoutBoot, 30000},
      {"TimeoutBoot", "0", &TInfo::TimeoutBoot, 0},
      {"TimeoutComm", "-2147483648", &TInfo::TimeoutComm, 30000},
      {"TimeoutComm", "2147483647", &TInfo::TimeoutComm, 2147483647},
  };
  TempDir dir;
  const std::string file = dir.File("crafted.spk");
  for (const Case& c : cases) {
    const bool port = std::string(c.key) == "FirstPort" || std::string(c.key) == "Speed" ||
                      std::string(c.key) == "NumberOfPorts";
    WriteFileText(file, std::string(port ? "[Ports]\n" : "[Flags]\n") + c.key + "=" + c.text + "\n");
    TInfo r;
    r.Load(file, false);
    EXPECT_EQ(r.*c.member, c.value) << c.key << "=" << c.text;
  }
  WriteFileText(file, "[Flags]\nResetMode=300\nResetp1=-1\nResetp2=256\nResetp3=2147483647\n");
  TInfo r;
  r.Load(file, false);
  EXPECT_EQ(r.ResetMode, 44);
  EXPECT_EQ(r.Resetp1, 255);
  EXPECT_EQ(r.Resetp2, 0);
  EXPECT_EQ(r.Resetp3, 255);
}

// A download window made straight over a loaded record, as a configuration leaves it: its channels,
// its panels and its size stay in range without the main window's copy.
TEST(CraftedSettings, ADownloadWindowOverALoadedRecordStaysInRange) {
  TempDir dir;
  RecordingSeams boxes;
  FakeEngine engine;
  const std::string file = dir.File("crafted.spk");
  WriteFileText(file, "[Ports]\nFirstPort=COM2147483647\nNumberOfPorts=2147483647\n[Sizes]\nDlDetailsHeight=2147483647\n");
  Info = new TInfo;
  Info->Load(file, false);
  {
    TFDownload window;
    window.show();
    EXPECT_TRUE(WaitFor([&] { return window.Activated; }));
    Settle();
    EXPECT_EQ(window.ChannelCount, 32);
    EXPECT_EQ(window.Channels[32]->Port, 255 + 31);
    EXPECT_LE(window.height(), 1024);
  }
  delete Info;
  Info = nullptr;
}
