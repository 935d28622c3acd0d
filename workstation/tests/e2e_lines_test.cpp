// The download window's control lines and Safety Close Ports, with the real engine and a simulated
// phone: the DTR and RTS levels read back from the port folder's line file as the engine wrote them
// at each point the window applies an action, and the port's lock, which the engine holds for as
// long as it has the port open.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include <phonesim/phonesim.h>

#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include "Download.h"
#include "DownloadWindow.h"
#include "FakeEngine.h"
#include "Gauge.h"
#include "Info.h"
#include "SampleFiles.h"
#include "WsTest.h"

namespace {

class Lines : public ::testing::Test {
 protected:
  void SetUp() override {
    Sim.add_phone(phonesim::PhoneConfig{});  // COM1
    Sim.start();
    Info = NewFlsOnlyInfo(prgfixture::WriteBootableFls(Dir.File("phone.fls"), 5, prgfixture::Pattern(0x2000, 5)));
    Info->LogFile = Dir.File("ZQYLog.txt");
    Info->BootDTR = Info->BootRTS = Info->DoneDTR = Info->DoneRTS = Info->OpenDTR = Info->OpenRTS = 0;
  }
  void TearDown() override { EndDownloadWindow(Window); }
  TFDownload& Open() {
    TFDownload& w = OpenDownloadWindow(Window);
    EXPECT_TRUE(WaitFor([&] { return Ch().LastStatus == "Ready"; })) << Ch().LastStatus;
    return w;
  }
  TChannel& Ch() { return *Window->Channels[1]; }
  phonesim::Phone& Phone() { return *Sim.phones()[0]; }
  // The lines as the engine last wrote them into the port folder.
  phonesim::ControlLines Levels() { return Phone().control(); }
  void Press() { QTest::mouseClick(Ch().Button, Qt::LeftButton); }
  bool Ended(const std::string& status) { return Ch().LastStatus == status && Ch().State == csIdle; }
  // The run is under way in its FLS step, stalled by the phone, after its boot.
  void StartStalled() {
    Phone().inject(phonesim::Fault::request(0x804, phonesim::FaultAction::Stall, 1));
    Press();
    ASSERT_TRUE(WaitFor([&] { return Ch().LastStatus == "Downloading FLS" && Ch().GaugeMode == gmProgress; }, 60000))
        << PlainLog(Ch());
  }
  // The engine keeps the port's lock while it has the port open.
  bool PortHeld() {
    const std::string device = Phone().device_path();
    EXPECT_FALSE(device.empty());
    int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0) << device;
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
  }

  TempDir Dir;
  TempDir Ports;
  ScopedEnv PortDir{"ZELK_PORT_DIR", Ports.Path().c_str()};
  phonesim::Simulator Sim{Ports.Path()};
  RecordingSeams Boxes;
  std::unique_ptr<TFDownload> Window;
};

// Actions of their own for each line, so that each application shows on its line: the open sets
// DTR, the done actions set RTS, the boot clears RTS.
void UseActions() {
  Info->OpenDTR = SIGNAL_SET_1;
  Info->DoneRTS = SIGNAL_SET_1;
  Info->BootRTS = SIGNAL_SET_0;
}

TEST_F(Lines, TheOpenActionsFollowTheOpenAndTheDoneActionsTheOpeningOfThePorts) {
  UseActions();
  Open();
  EXPECT_TRUE(Ch().PortOpen);
  EXPECT_TRUE(Levels().dtr);  // OnOpenCOMPort
  EXPECT_TRUE(Levels().rts);  // OnFinished, as after a run
}

TEST_F(Lines, EveryEndOfARunAppliesTheDoneActions) {
  UseActions();
  Open();
  // A run that ends well.
  Press();
  ASSERT_TRUE(WaitFor([&] { return Ended("Success"); }, 60000)) << PlainLog(Ch());
  EXPECT_TRUE(Levels().rts);

  // A stop: the boot had cleared RTS.
  StartStalled();
  EXPECT_FALSE(Levels().rts);
  Press();
  ASSERT_TRUE(Ended("Ready"));
  EXPECT_TRUE(Levels().rts);
  Phone().clear_faults();

  // A failure after the boot: an EEPROM file that is not there.
  Info->DownloadEEP = Info->DL_EEP = true;
  Info->EEP = Dir.File("missing.eep");
  Press();
  ASSERT_TRUE(WaitFor([&] { return Ended("Failed (EEP)"); }, 60000)) << PlainLog(Ch());
  EXPECT_TRUE(Levels().rts);
  EXPECT_TRUE(Ch().PortOpen);
}

TEST_F(Lines, SafetyClosePortsClosesThePortsOnceOpenedAndAfterAStopOrAFailure) {
  Info->SafeClosePort = true;
  Open();
  EXPECT_FALSE(Ch().PortOpen);
  EXPECT_FALSE(PortHeld());
  EXPECT_TRUE(Ch().Button->isEnabled());

  // Start opens the port again; a stop closes it.
  StartStalled();
  EXPECT_TRUE(Ch().PortOpen);
  EXPECT_TRUE(PortHeld());
  Press();
  ASSERT_TRUE(Ended("Ready"));
  EXPECT_FALSE(Ch().PortOpen);
  EXPECT_FALSE(PortHeld());
  Phone().clear_faults();

  // So does a failure.
  Info->DownloadEEP = Info->DL_EEP = true;
  Info->EEP = Dir.File("missing.eep");
  Press();
  ASSERT_TRUE(WaitFor([&] { return Ended("Failed (EEP)"); }, 60000)) << PlainLog(Ch());
  EXPECT_FALSE(Ch().PortOpen);
  EXPECT_FALSE(PortHeld());
}

}  // namespace
