// The operator's road with the real engine and simulated phones on pseudo-terminals: the main window
// made as the program makes it, a configuration file on its command line, Start, each channel's
// button, both phones flashed and their logs showing the image's checksum; a busy channel aborted by
// the close box and the ports opened again; a raw image downloaded in binary mode with the first
// built-in boot header. And the sample images' checksums, which those runs rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <phonesim/phonesim.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include "Download.h"
#include "DownloadWindow.h"
#include "FakeEngine.h"
#include "Gauge.h"
#include "Info.h"
#include "Paths.h"
#include "SampleFiles.h"
#include "Setup.h"
#include "WsTest.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The image's checksum as the phone and the file header give it: XOR of its 16-bit words, each
// read low byte first (or high byte first, for the other order); an odd last byte does not count.
uint16_t Xor16(const Bytes& data, bool low_first = true) {
  uint16_t x = 0;
  for (size_t i = 0; i + 1 < data.size(); i += 2)
    x ^= static_cast<uint16_t>(low_first ? data[i] | data[i + 1] << 8 : data[i] << 8 | data[i + 1]);
  return x;
}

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
  // The phone's checksum of what it stored, equal to the header's: a sum that is 0 or has its bytes
  // swapped would show here.
  char checksum_ok[32];
  std::snprintf(checksum_ok, sizeof checksum_ok, "Checksum OK (0x%04X)", unsigned{Xor16(image)});
  const std::string spk = Dir.File("line.spk");
  WriteFileText(spk, "[Files]\nFLS=" + fls + "\n[Flags]\nDownloadFLS=1\nDownloadEEP=0\nDownloadCust=0\n"
                     "[Ports]\nFirstPort=COM1\nNumberOfPorts=2\nSpeed=115200\n");
  const std::string ini = Dir.File("Kestrion.ini");
  ScopedEnv settings(SettingsFileEnv, ini.c_str());
  RecordingSeams boxes;

  bool ran = false;
  Seams().RunModal = [&](QDialog& dialog) {
    // The driver in place of the modal loop: the window shown, the operator at work in it.
    auto& w = dynamic_cast<TFDownload&>(dialog);
    w.show();
    EXPECT_TRUE(WaitFor([&] { return w.Activated && AllIn(w, "Ready"); }));
    for (int n = 1; n <= 2; ++n) {
      EXPECT_EQ(w.Channels[static_cast<size_t>(n)]->Button->text().toStdString(), "Start COM" + std::to_string(n));
      QTest::mouseClick(w.Channels[static_cast<size_t>(n)]->Button, Qt::LeftButton);
    }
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
      EXPECT_NE(log.find(checksum_ok), std::string::npos) << log;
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
  ASSERT_TRUE(WaitFor([] { return Info->NumberOfPorts == 2; }));  // the configuration is loaded
  QTest::mouseClick(FSetup->BDownload, Qt::LeftButton);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(FSetup->isVisible());  // "Close" brings the main window back
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(PhoneAt(i).read_flash(prgfixture::FlashBase, 0x6000), image);
  FSetup->close();
  delete FSetup;
  FSetup = nullptr;
  const std::string saved = ReadFileText(ini);
  EXPECT_NE(saved.find("NumberOfPorts=2"), std::string::npos) << saved;
  EXPECT_NE(saved.find(fls), std::string::npos);
}

// Every length and seed that the workstation's tests, the sample files and the download picture
// take, and the benchmark's (any whole number of KiB from 64 KiB to 4 MiB, seed 7): a checksum of 0,
// or one that reads the same in either byte order, would let a wrong sum pass for a right one.
TEST(SamplePattern, TheChecksumIsNeitherZeroNorTheSameInTheOtherByteOrder) {
  struct Use {
    size_t length;
    uint32_t seed;
  };
  const Use uses[] = {{0x6000, 3}, {0x40000, 9}, {0x3000, 4}, {0x4000, 5}, {0x2000, 5}, {0x40000, 1}, {0x60000, 2}};
  for (const Use& u : uses) {
    SCOPED_TRACE(std::to_string(u.length) + " bytes, seed " + std::to_string(u.seed));
    const Bytes image = prgfixture::Pattern(u.length, u.seed);
    ASSERT_EQ(image.size(), u.length);
    EXPECT_NE(Xor16(image), 0);
    EXPECT_NE(Xor16(image), Xor16(image, false));
  }
  EXPECT_NE(prgfixture::Pattern(0x4000, 5), prgfixture::Pattern(0x4000, 4));

  // The benchmark's lengths, as the starts of the longest: a shorter image is the start of a longer.
  const Bytes longest = prgfixture::Pattern(4096 * 1024, 7);
  const Bytes quarter = prgfixture::Pattern(1024 * 1024, 7);
  EXPECT_TRUE(std::equal(quarter.begin(), quarter.end(), longest.begin()));
  uint16_t low_first = 0, high_first = 0;
  for (size_t i = 0; i < longest.size(); i += 2) {
    low_first ^= static_cast<uint16_t>(longest[i] | longest[i + 1] << 8);
    high_first ^= static_cast<uint16_t>(longest[i] << 8 | longest[i + 1]);
    const size_t length = i + 2;
    if (length % 1024 == 0 && length >= 64 * 1024 && (low_first == 0 || low_first == high_first))
      ADD_FAILURE() << length / 1024 << " KiB: checksum 0x" << std::hex << low_first;
  }
}

class E2eWindow : public E2eDownload {
 protected:
  void SetUp() override {
    E2eDownload::SetUp();
    Info = NewFlsOnlyInfo("");  // a test gives the files it downloads
    Info->NumberOfPorts = 2;
    Info->LogFile = Dir.File("ZQYLog.txt");
  }
  void TearDown() override { EndDownloadWindow(Window); }
  TFDownload& Open() { return OpenDownloadWindow(Window); }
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
