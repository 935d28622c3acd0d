// The operator's road with the real engine and simulated phones on pseudo-terminals: the main window
// made as the program makes it, a configuration file on its command line, Start, each channel's
// button, both phones flashed; a busy channel aborted by the close box and the ports opened again;
// a raw image downloaded in binary mode with the first built-in boot header.
#include <gtest/gtest.h>

#include <phonesim/phonesim.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include "Download.h"
#include "FakeEngine.h"
#include "Gauge.h"
#include "Info.h"
#include "Paths.h"
#include "SampleFiles.h"
#include "Setup.h"
#include "WsTest.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes downloads from the settings to a byte-for-byte comparison of the phone's flash. The first
// test goes through the main window, with a driver function in place of the modal loop; the second
// fixture fills Info itself and opens the download window directly. Either way the phones run
// first, the window opens next, and a channel's button is clicked once the channel is "Ready". A
// run counts as finished when the status is "Success" and the channel is idle.
std::string PlainLog(const TChannel& c) { return c.Log->toPlainText().toStdString(); }

// Checks channels 1 to ChannelCount and stops at the first that differs. A window without channels
// would give true.
bool AllIn(TFDownload& w, const std::string& status) {
  for (int n = 1; n <= w.ChannelCount; ++n)
    if (w.Channels[static_cast<size_t>(n)]->LastStatus != status) return false;
  return true;
}

class E2eDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    Sim.add_phone(Phone(1));
    Sim.add_phone(Phone(2));
    Sim.start();
  }
  static phonesim::PhoneConfig Phone(unsigned number, uint32_t chipset = 5) {
    phonesim::PhoneConfig c;
    c.number = number;
    c.chipset = chipset;
    return c;
  }
  // Counts from 0 in the order of adding, unlike ports and channels: PhoneAt(0) is the phone on
  // COM1.
  phonesim::Phone& PhoneAt(size_t i) { return *Sim.phones()[i]; }

  TempDir Dir;
  TempDir Ports;
  // Ports stands above this line and Sim because both take its path when they are built.
  ScopedEnv PortDir{"ZELK_PORT_DIR", Ports.Path().c_str()};
  // Points the user's data directory to the test's own, so that files written there do not land in
  // the real home.
  ScopedEnv Data{"XDG_DATA_HOME", Dir.Path().c_str()};
  phonesim::Simulator Sim{Ports.Path()};
};

TEST_F(E2eDownload, TheMainRoadFlashesTwoPhones) {
  const Bytes image = prgfixture::Pattern(0x6000, 3);
  const std::string fls = prgfixture::WriteBootableFls(Dir.File("phone.fls"), 5, image);
  const std::string spk = Dir.File("line.spk");
  WriteFileText(spk, "[Files]\nFLS=" + fls + "\n[Flags]\nDownloadFLS=1\nDownloadEEP=0\nDownloadCust=0\n"
                     "[Ports]\nFirstPort=COM1\nNumberOfPorts=2\nSpeed=115200\n");
  const std::string ini = Dir.File("Kestrion.ini");
  // Set before the main window is made, so that settings are kept in the test's file, which is
  // read back at the end.
  ScopedEnv settings(SettingsFileEnv, ini.c_str());
  RecordingSeams boxes;

  // The checks in the driver count for nothing if it is never called; this flag proves that the
  // button led to it.
  bool ran = false;
  Seams().RunModal = [&](QDialog& dialog) {
    // The driver in place of the modal loop: the window shown, the operator at work in it.
    auto& w = dynamic_cast<TFDownload&>(dialog);
    w.show();
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function must return an
    // int.
    EXPECT_TRUE(WaitFor([&] { return w.Activated && AllIn(w, "Ready"); }));
    for (int n = 1; n <= 2; ++n) {
      EXPECT_EQ(w.Channels[static_cast<size_t>(n)]->Button->text().toStdString(), "Start COM" + std::to_string(n));
      QTest::mouseClick(w.Channels[static_cast<size_t>(n)]->Button, Qt::LeftButton);
    }
    // Both channels were started before this wait, so the two downloads may overlap.
    EXPECT_TRUE(WaitFor([&] { return AllIn(w, "Success") && w.Channels[1]->State == csIdle &&
                                     w.Channels[2]->State == csIdle; },
                        60000));
    for (int n = 1; n <= 2; ++n) {
      SCOPED_TRACE("channel " + std::to_string(n));
      TChannel& c = *w.Channels[static_cast<size_t>(n)];
      EXPECT_EQ(c.GaugeMode, gmSuccess);
      EXPECT_EQ(c.Gauge->ForeColor(), clGreen);
      EXPECT_EQ(c.Status->Text(), "Success");
      const std::string log = PlainLog(c);
      EXPECT_GT(log.size(), 80u) << log;  // the engine's own lines
      EXPECT_NE(log.find("Please reboot the module if you want to run in application mode."), std::string::npos)
          << log;
    }
    ran = true;
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    return 0;
  };

  // As the program's main() makes it.
  QApplication::setQuitOnLastWindowClosed(false);
  FSetup = new TFSetup({spk});
  FSetup->show();
  // The button must wait for this: clicked earlier, it would open the download window without the
  // two ports of the file.
  ASSERT_TRUE(WaitFor([] { return Info->NumberOfPorts == 2; }));  // the configuration is loaded
  QTest::mouseClick(FSetup->BDownload, Qt::LeftButton);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(FSetup->isVisible());  // "Close" brings the main window back
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(PhoneAt(i).read_flash(prgfixture::FlashBase, 0x6000), image);
  // Closed and deleted before the settings file is read, so that whatever is saved on the way out
  // is in it.
  FSetup->close();
  delete FSetup;
  FSetup = nullptr;
  const std::string saved = ReadFileText(ini);
  EXPECT_NE(saved.find("NumberOfPorts=2"), std::string::npos) << saved;
  EXPECT_NE(saved.find(fls), std::string::npos);
}

class E2eWindow : public E2eDownload {
 protected:
  // The base starts the two phones; only the settings and the window are added here.
  void SetUp() override {
    E2eDownload::SetUp();
    Info = new TInfo();
    Info->NumberOfPorts = 2;
    Info->Speed = 115200;
    Info->NormalMode = true;
    Info->DownloadFLS = true;
    Info->LogFile = Dir.File("ZQYLog.txt");
  }
  void TearDown() override {
    // The window must go before the Info its channels work with.
    Window.reset();
    delete Info;
    Info = nullptr;
  }
  TFDownload& Open() {
    Window = std::make_unique<TFDownload>();
    Window->show();
    EXPECT_TRUE(WaitFor([&] { return Window->Activated; }));
    return *Window;
  }
  TChannel& Ch(int n) { return *Window->Channels[static_cast<size_t>(n)]; }

  RecordingSeams Boxes;
  std::unique_ptr<TFDownload> Window;
};

TEST_F(E2eWindow, TheCloseBoxAbortsABusyChannelAndTheNextStartOpensThePortsAgain) {
  // 0x40000 bytes, far more than in the other tests, so that the third data request still falls
  // inside the image.
  const Bytes image = prgfixture::Pattern(0x40000, 9);
  Info->FLS = prgfixture::WriteBootableFls(Dir.File("big.fls"), 5, image);
  // The first phone stops answering in the middle of the image: its channel stays busy.
  PhoneAt(0).inject(phonesim::Fault::request(0x804, phonesim::FaultAction::Stall, 3));
  Open();
  QTest::mouseClick(Ch(1).Button, Qt::LeftButton);
  // Waits until the progress display is running, so that the close meets a channel in the middle
  // of its download.
  ASSERT_TRUE(WaitFor([&] { return Ch(1).LastStatus == "Downloading FLS" && Ch(1).GaugeMode == gmProgress; }));
  Window->close();
  EXPECT_FALSE(Window->isVisible());
  // The old window must be gone before the next one opens, as both use the same two ports.
  Window.reset();
  // Only now may the phone answer again; cleared earlier, the stalled run could have continued and
  // the close would have met no stuck channel.
  PhoneAt(0).clear_faults();

  TFDownload& w = Open();
  ASSERT_TRUE(WaitFor([&] { return Ch(1).LastStatus == "Ready" && Ch(2).LastStatus == "Ready"; }));
  EXPECT_TRUE(Ch(1).PortOpen);
  QTest::mouseClick(Ch(1).Button, Qt::LeftButton);
  EXPECT_TRUE(WaitFor([&] { return Ch(1).LastStatus == "Success" && Ch(1).State == csIdle; }, 60000))
      << PlainLog(Ch(1));
  // The whole image is compared, so nothing of the aborted first attempt may show through.
  EXPECT_EQ(PhoneAt(0).read_flash(prgfixture::FlashBase, 0x40000), image);
  (void)w;
}

TEST_F(E2eWindow, ABinaryImageGoesToAChipsetOnePhoneWithTheFirstBuiltInHeader) {
  // Added while the simulator is already running. It is the third phone, hence index 2 in the last
  // check.
  Sim.add_phone(Phone(3, 1));
  Info->NumberOfPorts = 1;
  // One channel from port 3: channel 1 works on COM3 and the two phones of the base fixture are
  // left out.
  Info->FirstPort = 3;
  Info->NormalMode = false;
  Info->ActivePage = 0;
  Info->Project = 0;
  const Bytes raw = prgfixture::Pattern(0x3000, 4);
  Info->Bin = Dir.File("image.bin");
  // Built from the iterator range, so zero bytes in the pattern do not cut the file short.
  WriteFileText(Info->Bin, std::string(raw.begin(), raw.end()));
  // The field is a signed 32-bit number, hence the cast; an address of 0x80000000 or more would be
  // held as a negative value.
  Info->BinStart = static_cast<int32_t>(prgfixture::FlashBase + 0x200000);
  // With length and offset both 0 the whole file is sent: the last check finds all 0x3000 bytes at
  // the start address.
  Info->BinLength = 0;
  Info->BinOffset = 0;
  Open();
  ASSERT_TRUE(WaitFor([&] { return Ch(1).LastStatus == "Ready"; }));
  QTest::mouseClick(Ch(1).Button, Qt::LeftButton);
  EXPECT_TRUE(WaitFor([&] { return Ch(1).LastStatus == "Success" && Ch(1).State == csIdle; }, 60000))
      << PlainLog(Ch(1));
  EXPECT_EQ(Sim.phones()[2]->read_flash(prgfixture::FlashBase + 0x200000, 0x3000), raw);
}

}  // namespace
