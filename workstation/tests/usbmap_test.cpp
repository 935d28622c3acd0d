// The USB map wizard: its pages and texts, the detection of phones plugged into sockets one after
// another (the test runs the detection timer's ticks), and how it closes.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "FakeDevices.h"
#include "Info.h"
#include "Paths.h"
#include "Setup.h"
#include "Usbmap.h"
#include "Utils.h"
#include "WsTest.h"
#include "os/Devices.h"
#include "os/Sound.h"

#ifdef KESTRION_HAVE_PHONESIM
#include "phonesim/phonesim.h"
#endif

namespace {

// Drives the USB map wizard over a fake device tree: a test plugs and unplugs sockets, calls
// Timer1Timer itself as a detection tick, and checks the list, the buttons, the timer and
// DetectedDevices. The Wizard fixture gives each of its tests a new tree, port folder and seams
// around the utility unit. Two tests open the wizard from the main window, through the OnModal
// seam, to see what becomes of the saved USB list. The last ones repeat the detection with
// simulated phones, where these are built in, and check the bytes of the notification sound.
std::vector<std::string> Lines(const TFUSBMap& w) {
  std::vector<std::string> lines;
  for (int i = 0; i < w.ListBox1->count(); ++i) lines.push_back(w.ListBox1->item(i)->text().toStdString());
  return lines;
}

// Numbered(2) gives the lines "#1 Phone detected..." and "#2 Phone detected..."; 0 gives none. The
// number is the line's place in the list, not a port or socket.
std::vector<std::string> Numbered(int count) {
  std::vector<std::string> lines;
  for (int k = 1; k <= count; ++k) lines.push_back("#" + std::to_string(k) + " Phone detected. Connect the next, or press \"Done\"");
  return lines;
}

// The detector's last scan: instance and USB port number.
std::vector<std::pair<std::string, int>> EntriesOfUsb() {
  std::vector<std::pair<std::string, int>> entries;
  for (int i = 0; i < UsbDeviceList->Count(); ++i) entries.emplace_back((*UsbDeviceList)[i], UsbDeviceList->Objects(i));
  return entries;
}

// Sends mouse events instead of calling click(), so the click takes the path a user's does.
void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

// Phones of the phone's identity plugged into sockets of a fake device tree, the utility unit, and
// seams that record sounds.
class Wizard : public testing::Test {
 protected:
  // The members are made before this body, so the tree, port folder and seams are in place when
  // UtilsInit runs. UtilsDone likewise runs in the destructor's body, before they go.
  Wizard() { UtilsInit(); }
  ~Wizard() override { UtilsDone(); }

  void Plug(const std::string& socket) {
    sysfs.AddUsbDevice(socket, "f055", "0001", "Phone");
    // Each plugging gets a new tty, ttyACM81, then ttyACM82, even in a socket used before. A test
    // that expects no second line for a socket thus also shows that a changed tty name does not
    // count as a new phone.
    sysfs.AddTty("ttyACM" + std::to_string(++ttys + 80), socket, "Phone Flashing");
  }
  void Unplug(const std::string& socket) { sysfs.RemoveUsbDevice(socket); }

  PortFolder ports;
  FakeSysfs sysfs;
  RecordingSeams seams;
  int ttys = 0;
};

}  // namespace

TEST_F(Wizard, PagesTextsAndControls) {
  TFUSBMap w(nullptr);
  EXPECT_EQ(w.objectName(), "FUSBMap");
  EXPECT_EQ(w.windowTitle(), "USB Port Map Calibration");
  EXPECT_EQ(w.size(), QSize(507, 526));
  EXPECT_EQ(w.BBack->text(), "< &Back");
  EXPECT_FALSE(w.BBack->isEnabled());
  EXPECT_EQ(w.BNext->text(), "&Next >");
  EXPECT_TRUE(w.BNext->isEnabled());
  EXPECT_EQ(w.BNext->size(), QSize(80, 25));
  EXPECT_EQ(w.Panel1->height(), 41);
  EXPECT_EQ(w.Label1->text(), "USB Map Wizard");
  EXPECT_TRUE(w.Label1->font().bold() && w.Label1->font().italic());
  EXPECT_EQ(w.Label1->font().pixelSize(), 24);
  EXPECT_EQ(w.GroupBox1->title(), "Detected USB Ports");
  EXPECT_EQ(w.Timer1->interval(), 55);
  EXPECT_FALSE(w.Timer1->isActive());
  EXPECT_EQ(w.RichEdit1->toPlainText().toStdString(),
            "This configures which USB ports map to which channels during an auto start USB download.\n"
            "\n"
            "Any previous settings will be erased if you continue.\n"
            "This ensures that the same USB port is assigned to the same channel number each time.\n"
            "\n"
            "Please unplug all phones, and press the \"Next\" button.");
  EXPECT_EQ(w.RichEdit2->toPlainText().toStdString(),
            "Now plug in a phone in the first wanted USB port, and power up the phone.\n"
            "When the phone is detected it will be shown in the list.\n"
            "\n"
            "If the phone has never been connected to that USB port before, you may be asked to install a "
            "driver. When this is done you will need to power the phone off and on to get it detected.\n"
            "\n"
            "Then move on the the next USB port and repeat until all wanted USB ports have been detected.\n"
            "You may used the same phone in the different USB ports if you want.\n"
            "\n"
            "Press the \"Done\" button when all ports have been detected.");
  EXPECT_TRUE(w.RichEdit1->isReadOnly());
  EXPECT_EQ(w.DetectedDevices->Count(), 0);

  // Set to the second page first, so that the check after show() proves the wizard goes back to
  // the introduction.
  w.PageControl1->setCurrentIndex(1);
  w.show();
  EXPECT_FALSE(w.PageControl1->tabBar()->isVisible());
  EXPECT_EQ(w.PageControl1->currentIndex(), 0);  // showing starts on the introduction
  EXPECT_FALSE(w.Timer1->isActive());

  HidePageTabs(w.PageControl1);
  EXPECT_EQ(w.PageControl1->currentIndex(), 0);
}

TEST_F(Wizard, ThreePhonesInThreeSocketsThenDone) {
  TFUSBMap w(nullptr);
  w.show();
  w.Timer1Timer();  // on the introduction nothing is plugged yet
  Click(w.BNext);
  EXPECT_EQ(w.PageControl1->currentIndex(), 1);
  EXPECT_TRUE(w.BBack->isEnabled());
  EXPECT_EQ(w.BNext->text(), "&Done");
  EXPECT_FALSE(w.BNext->isEnabled());
  EXPECT_TRUE(w.Timer1->isActive());

  w.Timer1Timer();
  EXPECT_TRUE(Lines(w).empty());
  EXPECT_FALSE(w.BNext->isEnabled());  // Done waits for the first phone

  // Not in the order of their names, so the final comparison can tell plugging order from sorted
  // order.
  const char* sockets[] = {"1-4.2", "1-4.1", "1-3"};
  for (int i = 0; i < 3; ++i) {
    // At each tick one phone at most is plugged in, yet the list keeps a line for every socket
    // seen: in the second round 1-4.2 is gone, 1-4.1 is there, and two lines are expected.
    if (i > 0) Unplug(sockets[i - 1]);
    Plug(sockets[i]);
    w.Timer1Timer();
    w.Timer1Timer();  // a phone that stays adds no second line
    EXPECT_EQ(Lines(w), Numbered(i + 1));
    EXPECT_TRUE(w.BNext->isEnabled());
    EXPECT_TRUE(w.Timer1->isActive());
  }
  EXPECT_EQ(*w.DetectedDevices, (TStringList{"1-4.2", "1-4.1", "1-3"}));
  // Six ticks ran with a phone present, but only the three that found a new socket started the
  // sound.
  EXPECT_EQ(seams.SoundsStarted, 3);

  Click(w.BNext);
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.result(), QDialog::Accepted);
  EXPECT_TRUE(w.Closing);
  EXPECT_FALSE(w.Timer1->isActive());
  w.Timer1Timer();  // a tick already on its way starts no timer
  EXPECT_FALSE(w.Timer1->isActive());
}

TEST_F(Wizard, PhonePresentWhenDetectionStartsIsLineOne) {
  Plug("1-2");
  Plug("1-1");
  TFUSBMap w(nullptr);
  w.show();
  Click(w.BNext);
  w.Timer1Timer();
  EXPECT_EQ(Lines(w), Numbered(2));
  // Both phones are found in one tick, and 1-1 comes first although 1-2 was plugged first:
  // plugging order holds between ticks, name order within one.
  EXPECT_EQ(*w.DetectedDevices, (TStringList{"1-1", "1-2"}));
}

TEST_F(Wizard, BackStartsTheListAfresh) {
  Plug("1-1");
  TFUSBMap w(nullptr);
  w.show();
  Click(w.BNext);
  w.Timer1Timer();
  ASSERT_EQ(Lines(w), Numbered(1));

  // Back must empty both the visible list and DetectedDevices. A socket still held there would
  // count as known, and the phone that stayed plugged in would not show again after Next.
  Click(w.BBack);
  EXPECT_EQ(w.PageControl1->currentIndex(), 0);
  EXPECT_FALSE(w.BBack->isEnabled());
  EXPECT_EQ(w.BNext->text(), "&Next >");
  EXPECT_TRUE(w.BNext->isEnabled());
  EXPECT_FALSE(w.Timer1->isActive());
  EXPECT_TRUE(Lines(w).empty());
  EXPECT_EQ(w.DetectedDevices->Count(), 0);

  Click(w.BNext);
  EXPECT_FALSE(w.BNext->isEnabled());
  w.Timer1Timer();
  EXPECT_EQ(Lines(w), Numbered(1));  // the phone still plugged in counts again
}

TEST_F(Wizard, SameSocketAgainAddsNothingNewSocketAddsOne) {
  TFUSBMap w(nullptr);
  w.show();
  Click(w.BNext);
  Plug("1-1");
  w.Timer1Timer();
  Unplug("1-1");
  // This tick lets the wizard see the socket empty, so the next one finds a phone that has
  // returned, not one that never left.
  w.Timer1Timer();
  Plug("1-1");  // the same phone back into the same socket
  w.Timer1Timer();
  EXPECT_EQ(Lines(w), Numbered(1));
  // Here the phone leaves one socket and enters the other between two ticks, with no empty scan in
  // between.
  Unplug("1-1");
  Plug("1-2");  // and into a new one
  w.Timer1Timer();
  EXPECT_EQ(Lines(w), Numbered(2));
  EXPECT_EQ(*w.DetectedDevices, (TStringList{"1-1", "1-2"}));
}

TEST_F(Wizard, SoundIsNotStartedAgainWhileItPlays) {
  TFUSBMap w(nullptr);
  w.show();
  Click(w.BNext);
  Plug("1-1");
  w.Timer1Timer();
  EXPECT_EQ(seams.SoundsStarted, 1);
  // The seam's StartSound only counts, so the test itself says when the sound plays and when it
  // has ended.
  seams.SoundPlays = true;
  Plug("1-2");
  Plug("1-3");
  // Two phones arrive while the sound plays: both get their lines, and the count of sounds stays
  // at 1. Only 1-4, found after the sound has ended, raises it to 2.
  w.Timer1Timer();
  EXPECT_EQ(seams.SoundsStarted, 1);
  EXPECT_EQ(Lines(w), Numbered(3));
  seams.SoundPlays = false;
  Plug("1-4");
  w.Timer1Timer();
  EXPECT_EQ(seams.SoundsStarted, 2);
}

TEST_F(Wizard, EscapeAndTheCloseBoxCancelThroughTheCloseQuery) {
  Plug("1-1");
  // The phone stays plugged in for both rounds, and each round makes a new wizard, so Escape and
  // the close box start from the same state with the timer running.
  for (bool closeBox : {false, true}) {
    TFUSBMap w(nullptr);
    w.show();
    Click(w.BNext);
    w.Timer1Timer();
    ASSERT_TRUE(w.Timer1->isActive());
    if (closeBox) {
      w.close();
    } else {
      QTest::keyClick(&w, Qt::Key_Escape);
    }
    EXPECT_FALSE(w.isVisible()) << closeBox;
    EXPECT_EQ(w.result(), QDialog::Rejected) << closeBox;
    EXPECT_TRUE(w.Closing) << closeBox;
    EXPECT_FALSE(w.Timer1->isActive()) << closeBox;
  }
}

TEST_F(Wizard, DoneReplacesTheUsbListWholeAndAShorterListIsSavedShort) {
  TempDir dir;
  const std::string ini = dir.File("Kestrion.ini");
  // Four old entries against two new ones: if saving only wrote over the first two keys, old-3 and
  // old-4 would come back on the next load.
  WriteFileText(ini, "[Files]\nUSBList=old-1\nUSBList1=old-2\nUSBList2=old-3\nUSBList3=old-4\n");
  // Must be set before the main window is made, which then finds the four entries checked below.
  ScopedEnv over(SettingsFileEnv, ini.c_str());
  {
    TFSetup main;
    main.show();
    ASSERT_EQ(Info->USBList.Count(), 4);
    // Runs inside USBMapWizard1Click, where the modal dialog would, and its return value stands
    // for the dialog's result.
    seams.OnModal = [&](QDialog& d) {
      // The cast to a reference throws if the main window opens some other dialog, so the test
      // cannot pass on the wrong one.
      auto& w = dynamic_cast<TFUSBMap&>(d);
      w.show();
      Click(w.BNext);
      for (const char* socket : {"1-3", "1-1"}) {
        // A tick after each phone fixes the order 1-3, 1-1; plugged together before one tick, they
        // would come sorted.
        Plug(socket);
        w.Timer1Timer();
      }
      Click(w.BNext);
      return w.result();
    };
    main.USBMapWizard1Click();
    EXPECT_EQ(seams.ModalWindows, std::vector<std::string>{"FUSBMap"});
    EXPECT_EQ(Info->USBList, (TStringList{"1-3", "1-1"}));
    main.close();
  }
  // A second record, loaded from the file after the main window has closed and gone, shows what
  // was saved and not what was still in memory.
  TInfo back;
  back.Load(ini, true);
  EXPECT_EQ(back.USBList, (TStringList{"1-3", "1-1"}));
}

TEST_F(Wizard, CancelledWizardKeepsTheOldUsbList) {
  TempDir dir;
  // The path is a temporary, which is enough here: setenv copies it before the statement ends.
  ScopedEnv over(SettingsFileEnv, dir.File("Kestrion.ini").c_str());
  TFSetup main;
  Info->USBList = {"old-1", "old-2"};
  seams.OnModal = [&](QDialog& d) {
    auto& w = dynamic_cast<TFUSBMap&>(d);
    w.show();
    Click(w.BNext);
    Plug("1-1");
    w.Timer1Timer();
    // The phone was detected before the cancel, so the unchanged list below shows that a result
    // was dropped, not that there was none.
    EXPECT_EQ(w.DetectedDevices->Count(), 1);
    w.close();  // the close box
    return w.result();
  };
  main.USBMapWizard1Click();
  EXPECT_EQ(Info->USBList, (TStringList{"old-1", "old-2"}));
}

#ifdef KESTRION_HAVE_PHONESIM
TEST(WizardWithSimulatedPhones, EachSocketOnceInPluggingOrder) {
  PortFolder ports;
  TempDir tree;
  // The simulator below gets the same two folders that the environment names, so the workstation
  // sees its phones as it would see real ones.
  ScopedEnv env(SysfsRootEnv, tree.Path().c_str());
  RecordingSeams seams;
  UtilsInit();
  {
    phonesim::Simulator sim(ports.Path(), tree.Path());
    std::vector<phonesim::Phone*> phones;
    const char* sockets[] = {"1-4.2", "1-4.1", "1-4.3"};
    for (int i = 0; i < 3; ++i) {
      phonesim::PhoneConfig c;
      c.kind = phonesim::PortKind::Usb;
      c.number = static_cast<unsigned>(i + 1);
      // Added unplugged, so the order of the plug() calls below decides the order of detection.
      c.plugged = false;
      c.usb_socket = sockets[i];
      phones.push_back(&sim.add_phone(c));
    }
    TFUSBMap w(nullptr);
    w.show();
    Click(w.BNext);
    for (auto* phone : phones) {
      phone->plug();
      w.Timer1Timer();
    }
    phones[0]->unplug();
    w.Timer1Timer();
    phones[0]->plug();  // back into its socket
    w.Timer1Timer();
    EXPECT_EQ(Lines(w), Numbered(3));
    EXPECT_EQ(*w.DetectedDevices, (TStringList{"1-4.2", "1-4.1", "1-4.3"}));
    // The scan is sorted by socket while DetectedDevices keeps plugging order. The numbers are
    // those given to the phones above: 1-4.2 was the first and has 1, 1-4.1 the second and has 2.
    EXPECT_EQ(EntriesOfUsb(), (std::vector<std::pair<std::string, int>>{{"1-4.1", 2}, {"1-4.2", 1}, {"1-4.3", 3}}));
    w.done(QDialog::Rejected);
  }
  UtilsDone();
}
#endif

TEST(NotificationSound, ShortMonoWave) {
  QByteArray wave = NotificationWave();
  // Reads a little-endian number from its last byte down: 22 56 00 00 (hex) gives 0x5622, which is
  // 22050.
  auto le = [&](int at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(wave[at + i]);
    return v;
  };
  // Stops the test on a shorter array, since the reads below take fixed places in the 44-byte
  // header.
  ASSERT_GE(wave.size(), 44);
  EXPECT_EQ(wave.left(4), "RIFF");
  // The RIFF size leaves out the first 8 bytes, the tag and the size field itself.
  EXPECT_EQ(le(4, 4), static_cast<uint32_t>(wave.size() - 8));
  EXPECT_EQ(wave.mid(8, 8), "WAVEfmt ");
  EXPECT_EQ(le(20, 2), 1u);       // PCM
  EXPECT_EQ(le(22, 2), 1u);       // mono
  EXPECT_EQ(le(24, 4), 22050u);
  EXPECT_EQ(le(34, 2), 16u);
  EXPECT_EQ(wave.mid(36, 4), "data");
  // One channel of 16 bits makes two bytes a sample.
  uint32_t samples = le(40, 4) / 2;
  EXPECT_EQ(le(40, 4) + 44, static_cast<uint32_t>(wave.size()));
  // Allows 0.35 to 0.45 seconds, which is 7718 to 9922 samples.
  EXPECT_NEAR(samples / 22050.0, 0.4, 0.05);
  int peak = 0;
  // The cast restores the sign: the bytes FF FF read as 65535 and become -1, so the peak is a true
  // distance from zero.
  for (uint32_t i = 0; i < samples; ++i) peak = std::max(peak, std::abs(static_cast<int16_t>(le(44 + 2 * i, 2))));
  EXPECT_GT(peak, 8000);
  EXPECT_EQ(static_cast<int16_t>(le(44, 2)), 0);  // it fades in: no click
}
