// Crafted settings files, configurations and folders: every size, position, count, rate and time-out
// read from a file is in its range before a window or the engine takes it; the settings save and the
// channel log files follow no link that another user could have planted; the device tree's attributes
// are read without blocking on a FIFO; a path too long for its field is refused, never cut.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "Download.h"
#include "FakeDevices.h"
#include "FakeEngine.h"
#include "Fields.h"
#include "Info.h"
#include "MainWindowFixture.h"
#include "PortList.h"
#include "Reports.h"
#include "StrUtils.h"
#include "os/Devices.h"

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

// Whether the whole window lies on an available screen.
bool WholeOnAScreen(const QWidget& w) {
  for (const QScreen* s : QGuiApplication::screens())
    if (s->availableGeometry().contains(w.frameGeometry())) return true;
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
  // The fixture's work area is 1280 x 1024: the details keep the bottom bar, the grid's margin and one
  // row of panels 100 high.
  constexpr int tallest = 1024 - 29 - 50 - 100;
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
    EXPECT_TRUE(WholeOnAScreen(w)) << w.x() << "," << w.y();
    bool ran = false;
    f.Seams.OnModal = [&](QDialog& d) {
      auto& download = dynamic_cast<TFDownload&>(d);
      download.show();
      EXPECT_TRUE(WaitFor([&] { return download.Activated; }));
      Settle();
      ran = true;
      EXPECT_EQ(download.PDownloadMenu->isHidden() ? 0 : download.PDownloadMenu->height(), c.details);
      EXPECT_LE(download.height(), 1024);
      EXPECT_GE(download.Channels[1]->Panel->height(), 100);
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

// ---------------------------------------------------------------------------------------------------
// Links another user planted: the settings save and the channel log files follow a link only when it
// belongs to this user or root and no other user can change its folder.

namespace {

constexpr uid_t Nobody = 65534;

// A folder of the test's own: a victim folder only root may enter, with a root-only file, beside
// folders where others may plant links.
struct LinkFolders {
  TempDir Dir;
  std::string Victim = Dir.File("victim");
  std::string Secret = Victim + "/secret";
  std::string Absent = Victim + "/created";
  std::string Shared = Dir.File("shared");  // sticky and world-writable, as /tmp
  std::string Open = Dir.File("open");      // world-writable, not sticky
  std::string Safe = Dir.File("safe");      // root's, writable by root alone
  std::string Theirs = Dir.File("theirs");  // sticky and world-writable, but another user's

  LinkFolders() {
    EXPECT_EQ(mkdir(Victim.c_str(), 0700), 0);
    WriteFileText(Secret, "root only\n");
    EXPECT_EQ(chmod(Secret.c_str(), 0600), 0);
    for (const auto& [folder, mode] : {std::pair{Shared, 01777}, {Open, 0777}, {Safe, 0755}, {Theirs, 01777}}) {
      EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
      EXPECT_EQ(chmod(folder.c_str(), static_cast<mode_t>(mode)), 0);
    }
    EXPECT_EQ(chown(Theirs.c_str(), Nobody, Nobody), 0);
  }
  // A link at folder/name to target, owned by owner.
  std::string Plant(const std::string& folder, const std::string& name, const std::string& target, uid_t owner) {
    const std::string link = folder + "/" + name;
    EXPECT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(lchown(link.c_str(), owner, owner), 0);
    return link;
  }
  bool IsLink(const std::string& path) const {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  bool Exists(const std::string& path) const { return access(path.c_str(), F_OK) == 0; }
};

struct LinkCase {
  const char* name;
  std::string LinkFolders::*folder;
  uid_t owner;
  bool followed;
};

const LinkCase LinkCases[] = {
    {"another user's link in a sticky shared folder", &LinkFolders::Shared, Nobody, false},
    {"another user's link in root's own folder", &LinkFolders::Safe, Nobody, false},
    {"root's link in a folder anyone may write", &LinkFolders::Open, 0, false},
    {"root's link in another user's sticky folder", &LinkFolders::Theirs, 0, false},
    {"root's link in a sticky shared folder", &LinkFolders::Shared, 0, true},
    {"root's link in root's own folder", &LinkFolders::Safe, 0, true},
};

}  // namespace

TEST(PlantedLinks, TheSettingsSaveFollowsOnlyLinksNoOtherUserCouldHaveMade) {
  if (geteuid() != 0) GTEST_SKIP() << "links of another user are made by root";
  for (const LinkCase& c : LinkCases) {
    SCOPED_TRACE(c.name);
    for (bool exists : {true, false}) {
      LinkFolders f;
      const std::string target = exists ? f.Secret : f.Absent;
      const std::string link = f.Plant(f.*c.folder, "Kestrion.ini", target, c.owner);
      TInfo r;
      std::string error;
      EXPECT_EQ(r.Save(link, true, {}, error), c.followed) << error;
      EXPECT_TRUE(f.IsLink(link));
      if (c.followed) {
        EXPECT_NE(ReadFileText(target).find("TimeoutComm=30000"), std::string::npos);
      } else {
        EXPECT_NE(error.find(link), std::string::npos) << error;
        if (exists)
          EXPECT_EQ(ReadFileText(f.Secret), "root only\n");
        else
          EXPECT_FALSE(f.Exists(f.Absent));
      }
    }
  }
}

TEST(PlantedLinks, ChannelLogFilesFollowOnlyLinksNoOtherUserCouldHaveMade) {
  if (geteuid() != 0) GTEST_SKIP() << "links of another user are made by root";
  for (const LinkCase& c : LinkCases) {
    SCOPED_TRACE(c.name);
    for (bool exists : {true, false}) {
      LinkFolders f;
      const std::string target = exists ? f.Secret : f.Absent;
      const std::string link = f.Plant(f.*c.folder, "ZQYLog1.txt", target, c.owner);
      EXPECT_EQ(WriteChannelLogFile(link, NowDateTime(), "Booting...\n", "Success\n"), c.followed);
      EXPECT_TRUE(f.IsLink(link));
      if (c.followed)
        EXPECT_NE(ReadFileText(target).find("Booting...\nSuccess\nEnd: "), std::string::npos);
      else if (exists)
        EXPECT_EQ(ReadFileText(f.Secret), "root only\n");
      else
        EXPECT_FALSE(f.Exists(f.Absent));
    }
  }
  // A FIFO in the log's place fails at once rather than wait for a reader.
  LinkFolders f;
  const std::string fifo = f.Shared + "/ZQYLog2.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  EXPECT_FALSE(WriteChannelLogFile(fifo, NowDateTime(), "log\n", "Success\n"));
}

// The main window closes over a settings file that another user replaced by a link in the program's
// sticky shared folder: the save refuses with its message and the file the link names is untouched.
TEST(PlantedLinks, ClosingTheMainWindowOverAPlantedLinkSaysTheSettingsWereNotSaved) {
  if (geteuid() != 0) GTEST_SKIP() << "links of another user are made by root";
  LinkFolders links;
  MainWindowFixture f("[Ports]\nSpeed=115200\n");
  ASSERT_EQ(chmod(f.Dir.Path().c_str(), 01777), 0);
  ASSERT_EQ(unlink(f.Ini.c_str()), 0);
  ASSERT_EQ(symlink(links.Secret.c_str(), f.Ini.c_str()), 0);
  ASSERT_EQ(lchown(f.Ini.c_str(), Nobody, Nobody), 0);
  f.W().close();
  ASSERT_EQ(f.Seams.Messages.size(), 1u);
  EXPECT_EQ(f.Seams.Messages[0].Caption, "Error");
  EXPECT_EQ(f.Seams.Messages[0].Text.rfind("The settings could not be saved.\n", 0), 0u) << f.Seams.Messages[0].Text;
  EXPECT_EQ(ReadFileText(links.Secret), "root only\n");
  EXPECT_TRUE(links.IsLink(f.Ini));
  ASSERT_EQ(chmod(f.Dir.Path().c_str(), 0700), 0);
}

// ---------------------------------------------------------------------------------------------------
// The device tree: its attributes are read as the port folder's line files are, regular files only.

TEST(HostileDeviceTree, AFifoInPlaceOfAnAttributeIsNotReadAndBlocksNothing) {
  PortFolder ports;
  FakeSysfs sysfs;
  TestPty a, b;
  ports.Link("COM1", a.Path);
  ports.Link("COM2", b.Path);
  const TUsbIdentity phone = PhoneUsbIdentity();
  sysfs.AddUsbDevice("1-1", "0403", "6001");
  sysfs.AddTty(TtyNameOf(a.Path), "1-1");
  sysfs.AddUsbDevice("1-2", "f055", "0001", "Phone");
  sysfs.AddTty(TtyNameOf(b.Path), "1-2", "Modem");
  const std::string intf = sysfs.Root() + "/devices/usb1/1-1/1-1:1.0/interface";
  const std::string product = sysfs.Root() + "/devices/usb1/1-1/product";
  const std::string vendor = sysfs.Root() + "/devices/usb1/1-2/idVendor";
  ASSERT_EQ(unlink(vendor.c_str()), 0);
  for (const std::string& fifo : {intf, product, vendor}) ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);

  {
    // FIFOs that hold a text, in blocks of a page for a reader that reads a page at a time, so that a
    // reader that takes them reads the text rather than wait.
    std::vector<int> writers;
    const std::string texts[] = {"Planted\n", "Planted\n", "f055\n"};
    for (int i = 0; i < 3; ++i) {
      const std::string& fifo = i == 0 ? intf : i == 1 ? product : vendor;
      const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      writers.push_back(fd);
      std::string block = texts[i];
      block.resize(4096, 'x');
      std::string text;
      for (int n = 0; n < 8; ++n) text += block;
      ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    auto list = GetComPortList(true, false);
    ASSERT_EQ(list->Count(), 2);
    // A reader that took the FIFO would block on the empty ones below: the test ends here.
    ASSERT_EQ((*list)[0], "COM1");
    EXPECT_EQ((*list)[1], "COM2 (Modem)");
    EXPECT_TRUE(PhoneUsbDevices(phone).empty());
    for (int fd : writers) close(fd);
  }
  // Empty FIFOs with no writer, which a blocking open would wait on for good.
  auto list = GetComPortList(true, true);
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ((*list)[0], "COM1");
  EXPECT_TRUE(PhoneUsbDevices(phone).empty());
}

// ---------------------------------------------------------------------------------------------------
// A phone software path longer than its field holds (32,767 characters) is refused with the field's
// message, and the close stores no cut path in its place.

TEST(CraftedSettings, AnFlsPathLongerThanItsFieldIsRefusedNotCut) {
  {
    const std::string longPath = "/fw/" + std::string(40000, 'a') + ".fls";
    MainWindowFixture f("[Files]\nFLS=" + longPath + "\n[Flags]\nDownloadFLS=1\n");
    ASSERT_EQ(f.Seams.Messages.size(), 1u);
    EXPECT_EQ(f.Seams.Messages[0].Caption, "Error");
    EXPECT_EQ(f.Seams.Messages[0].Text, "Please specify a valid FLS file.");
    EXPECT_EQ(ComboText(f.W().CBFLS), "");
    f.W().close();
    const std::string saved = ReadFileText(f.Ini);
    EXPECT_EQ(saved.find("FLS=/fw/aaaa"), std::string::npos);
    EXPECT_NE(saved.find("\nFLS=\n"), std::string::npos);
  }
  // A path the field holds whole is taken as it stands.
  const std::string longest = "/fw/" + std::string(32767 - 8, 'b') + ".fls";
  MainWindowFixture g("[Files]\nFLS=" + longest + "\n");
  EXPECT_TRUE(g.Seams.Messages.empty());
  EXPECT_EQ(ComboText(g.W().CBFLS), longest);
}

// A FIFO put in the settings file's place: the record takes its defaults at once, and the save
// refuses rather than wait on it or replace it.
TEST(HostileFolders, AFifoInPlaceOfTheSettingsFileIsNotWaitedOn) {
  TempDir dir;
  const std::string ini = dir.File("Kestrion.ini");
  ASSERT_EQ(mkfifo(ini.c_str(), 0666), 0);
  TInfo r;
  r.Load(ini, true);
  EXPECT_EQ(r.Speed, 921600);
  std::string error;
  EXPECT_FALSE(r.Save(ini, true, {}, error));
  EXPECT_NE(error.find(ini), std::string::npos) << error;
  struct stat st;
  ASSERT_EQ(lstat(ini.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The largest port number typed into the port combo: the channels after the first do not wrap round
// to negative ports.
TEST(CraftedSettings, ALargeTypedPortDoesNotWrapRoundInTheChannelsAfterIt) {
  TempDir data;
  const std::string fls = data.File("phone.fls");
  WriteProgramFile(fls, 3);
  FakeEngine engine;
  MainWindowFixture f("[Files]\nFLS=" + fls + "\n[Flags]\nDownloadFLS=1\n[Ports]\nNumberOfPorts=3\n");
  TFSetup& w = f.W();
  w.CBCom->lineEdit()->clear();
  QTest::keyClicks(w.CBCom->lineEdit(), "2147483647");
  std::vector<int> ports;
  f.Seams.OnModal = [&](QDialog& d) {
    auto& download = dynamic_cast<TFDownload&>(d);
    for (int n = 1; n <= download.ChannelCount; ++n) ports.push_back(download.Channels[static_cast<size_t>(n)]->Port);
    download.BReturnSetupClick();
    return 0;
  };
  QTest::mouseClick(w.BDownload, Qt::LeftButton);
  EXPECT_EQ(ports, (std::vector<int>{INT_MAX, INT_MAX, INT_MAX}));
}

// A FIFO named as the phone software: its size and its format word are read without waiting for a
// writer, when the main window shows the field and when Start checks the file.
TEST(HostileFolders, AFifoNamedInAFileFieldIsNotWaitedOn) {
  TempDir data;
  const std::string fifo = data.File("phone.fls");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  EXPECT_EQ(FileSizeOf(fifo), 0u);
  EXPECT_FALSE(HasForeignPrgFormat(fifo));
  FakeEngine engine;
  MainWindowFixture f("[Files]\nFLS=" + fifo + "\n[Flags]\nDownloadFLS=1\n");
  TFSetup& w = f.W();
  EXPECT_EQ(ComboText(w.CBFLS), fifo);
  f.Seams.OnModal = [&](QDialog& d) {
    if (auto* download = dynamic_cast<TFDownload*>(&d)) download->BReturnSetupClick();
    return 0;
  };
  QTest::mouseClick(w.BDownload, Qt::LeftButton);
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
