// The download window between its opening and each channel's start, with the real engine and
// simulated phones: the COM-to-USB switch, the AT dialogue and menu, and the COM and USB auto modes.
// Every duration of the window is shortened; the tests wait for states, never for a time.
#include <gtest/gtest.h>

#include <phonesim/phonesim.h>

#include <chrono>
#include <set>

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "Download.h"
#include "DownloadWindow.h"
#include "FakeDevices.h"
#include "FakeEngine.h"
#include "Info.h"
#include "Modem.h"
#include "SampleFiles.h"
#include "StrUtils.h"
#include "WsTest.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
int AtCommands(const phonesim::Phone& p) {
  int n = 0;
  for (const auto& r : p.received())
    if (r.kind == phonesim::Received::Kind::At) ++n;
  return n;
}

class AutoStart : public ::testing::Test {
 protected:
  void SetUp() override {
    SavedTimes = AutoTimes();
    TAutoTimes& t = AutoTimes();
    t.ATReplyMs = 400;
    t.FlashCommandPauseMs = 20;
    t.ResetCommandPauseMs = 10;
    t.SearchPauseMs = 20;
    t.DisconnectPauseMs = 5;
    t.ComTickMs = 10;
    t.UsbTickMs = 10;
    Info = NewFlsOnlyInfo("");  // UseImage gives it its FLS file
    Info->LogFile = Dir.File("ZQYLog.txt");
  }
  void TearDown() override {
    EndDownloadWindow(Window);
    AutoTimes() = SavedTimes;
  }
  static phonesim::PhoneConfig AtPhone(unsigned number) {
    phonesim::PhoneConfig c;
    c.number = number;
    c.start = phonesim::StartMode::At;
    c.echo_apart = true;
    c.usb_switch_delay_ms = 50;
    c.friendly_name = "Phone AT Port";
    return c;
  }
  void UseImage(size_t length = 0x4000) {
    Image = prgfixture::Pattern(length, 5);
    Info->FLS = prgfixture::WriteBootableFls(Dir.File("phone.fls"), 5, Image);
  }
  TFDownload& Open() {
    return OpenDownloadWindow(Window, [this](TFDownload&) {
      Seen.clear();
      // Every line channel 1's log ever showed: a run's start clears what the switch wrote.
      QTextEdit* log = Ch(1).Log;
      QObject::connect(log, &QTextEdit::textChanged, [this, log] {
        for (const QString& line : log->toPlainText().split('\n')) Seen.insert(line.toStdString());
      });
    });
  }
  TChannel& Ch(int n) { return *Window->Channels[static_cast<size_t>(n)]; }
  bool Flashed(const phonesim::Phone& p) { return p.read_flash(prgfixture::FlashBase, static_cast<uint32_t>(Image.size())) == Image; }

  // The system's part in the switch: once the phone shows its modem port, the port's device is
  // described by the modem's friendly name, as the kernel's tree would describe it.
  void AnnounceModemPort(phonesim::Phone& phone, const std::string& port) {
    // The timer ticks only while the event loop runs, so the port is announced during the waits of
    // the test.
    Announcer = std::make_unique<QTimer>();
    QObject::connect(Announcer.get(), &QTimer::timeout, [this, &phone, port] {
      const std::string dev = phone.device_path();
      // Nothing happens until the phone bears the new name and has a device. Each device path is
      // announced once, or the 5 ms ticks would add the same device again and again.
      if (phone.name() != port || dev.empty() || Announced.count(dev)) return;
      Announced.insert(dev);
      // The path is already in the set when the size is taken: the first device gets socket "9-1",
      // a second one "9-2".
      const std::string socket = "9-" + std::to_string(Announced.size());
      Sysfs.AddUsbDevice(socket, "f055", "0001", ModemNameStem);
      Sysfs.AddTty(TtyNameOf(dev), socket, ModemNameStem);
    });
    Announcer->start(5);
  }

  TAutoTimes SavedTimes;
  TempDir Dir;
  // Declared before PortDir and Sim, which take its path in their initialisers. Destruction runs
  // the other way, so the simulator ends before its directory goes.
  TempDir Ports;
  ScopedEnv PortDir{"ZELK_PORT_DIR", Ports.Path().c_str()};
  FakeSysfs Sysfs;
  phonesim::Simulator Sim{Ports.Path()};
  RecordingSeams Boxes;
  std::unique_ptr<TFDownload> Window;
  // Its handler holds a reference to a phone of Sim. As a later member it is destroyed before Sim.
  std::unique_ptr<QTimer> Announcer;
  std::set<std::string> Announced;
  std::set<std::string> Seen;
  Bytes Image;
};

// ---- The COM-to-USB switch ----------------------------------------------------------------------

TEST_F(AutoStart, AChargedPhoneIsSwitchedAndFlashedOnItsModemPort) {
  phonesim::Phone& phone = Sim.add_phone(AtPhone(1));
  Sim.start();
  // With 2 the channel is moved from its COM port to the phone's modem port before the run; 1
  // together with ActionDSR selects the USB auto mode tested below.
  Info->USBHandling = 2;
  UseImage();
  AnnounceModemPort(phone, "COM101");
  Open();
  // Both conditions are needed: the status text alone does not show that the channel has come to
  // rest.
  ASSERT_TRUE(WaitFor([&] { return Ch(1).LastStatus == "Success" && Ch(1).State == csIdle; }, 60000)) << PlainLog(Ch(1));
  for (const char* line : {"Please wait while setting up phone...", "+CBC: 0,45", "Ready."}) EXPECT_TRUE(Seen.count(line)) << line;
  EXPECT_FALSE(Seen.count("USB mode not set. Close window and try again"));
  EXPECT_EQ(Ch(1).Port, 101);
  EXPECT_EQ(phone.name(), "COM101");
  EXPECT_TRUE(Flashed(phone));
  std::vector<std::string> commands;
  for (const auto& r : phone.received())
    if (r.kind == phonesim::Received::Kind::At) commands.push_back(r.text);
  // The whole list is compared, so a repeated, additional or misplaced command fails too. The
  // battery is asked before anything that changes the phone.
  EXPECT_EQ(commands, (std::vector<std::string>{"AT+CBC", "AT+XUSBFLASH", "AT+CFUN=16"}));
}

TEST_F(AutoStart, ALowBatteryLeavesTheChannelUnswitched) {
  phonesim::PhoneConfig c = AtPhone(1);
  // Refused at 29, while the phone that reports 45 in the test above is accepted.
  c.charge_level = 29;
  phonesim::Phone& phone = Sim.add_phone(c);
  Sim.start();
  Info->USBHandling = 2;
  UseImage();
  Open();
  ASSERT_TRUE(WaitFor([&] { return Has(PlainLog(Ch(1)), "USB mode not set. Close window and try again"); })) << PlainLog(Ch(1));
  const std::string log = PlainLog(Ch(1));
  EXPECT_TRUE(Has(log, "Error: Battery level to low to proceed in USB mode")) << log;
  // The cause must stand before the consequence. If the first text were missing, find() would give
  // npos, the largest value, and this check would fail as well.
  EXPECT_LT(log.find("Error: Battery level"), log.find("USB mode not set"));
  EXPECT_FALSE(Ch(1).Button->isEnabled());
  EXPECT_EQ(phone.name(), "COM1");
  EXPECT_EQ(AtCommands(phone), 1);  // only AT+CBC
}

TEST_F(AutoStart, APhoneAlreadyInUsbModeGetsNoAtCommandAndIsFlashedOnItsModemPort) {
  for (bool comPortThere : {true, false}) {
    SCOPED_TRACE(comPortThere ? "its COM port is another phone's" : "its COM port is gone");
    // Each round has its own simulator on the same ports directory; the fixture's Sim gets no
    // phones in this test.
    phonesim::Simulator sim(Ports.Path());
    phonesim::Phone* other = comPortThere ? &sim.add_phone(AtPhone(1)) : nullptr;
    phonesim::PhoneConfig c;
    c.number = 101;
    phonesim::Phone& phone = sim.add_phone(c);
    sim.start();
    // The modem port exists before the window opens, so it is described once here and no
    // announcing timer is needed.
    const std::string socket = comPortThere ? "8-1" : "8-2";
    Sysfs.AddUsbDevice(socket, "f055", "0001", ModemNameStem);
    Sysfs.AddTty(TtyNameOf(phone.device_path()), socket, ModemNameStem);
    Info->USBHandling = 2;
    UseImage();
    Open();
    ASSERT_TRUE(WaitFor([&] { return Ch(1).LastStatus == "Success" && Ch(1).State == csIdle; }, 60000)) << PlainLog(Ch(1));
    EXPECT_TRUE(Seen.count("The phone is already in USB mode."));
    EXPECT_TRUE(Seen.count("Ready."));
    EXPECT_FALSE(Seen.count("USB mode not set. Close window and try again"));
    EXPECT_EQ(Ch(1).Port, 101);
    EXPECT_TRUE(Flashed(phone));
    if (other) {
      EXPECT_EQ(AtCommands(*other), 0);
      // Stricter than the count above: not one byte may reach the other phone, whether an AT
      // command or not.
      EXPECT_EQ(other->traffic().received, 0u);
    }
    // The window is closed while the round's simulator and device entry still exist; both go after
    // it, and the next round starts from an empty tree.
    Window.reset();
    Sysfs.RemoveUsbDevice(socket);
  }
}

TEST_F(AutoStart, AClosedWindowDuringTheSwitchLeavesNoPortOpen) {
  phonesim::PhoneConfig c = AtPhone(1);
  // Longer than the usual 50 ms, so that the 5 ms timer below has time to close the window between
  // the last command and the new port.
  c.usb_switch_delay_ms = 200;
  phonesim::Phone& phone = Sim.add_phone(c);
  Sim.start();
  Info->USBHandling = 2;
  AnnounceModemPort(phone, "COM101");
  // The close comes once the phone was told to switch, while the window looks for its modem port.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    // The timer runs before Open() has made a window, hence the null check. Closing keeps later
    // ticks from closing it again.
    for (const auto& r : phone.received())
      if (r.kind == phonesim::Received::Kind::At && r.text == "AT+CFUN=16" && Window && !Window->Closing) Window->close();
  });
  closer.start(5);
  Open();
  ASSERT_TRUE(WaitFor([&] { return Has(PlainLog(Ch(1)), "USB mode not set"); })) << PlainLog(Ch(1));
  // The phone's record keeps AT+CFUN=16, so a timer still running would close the next window at
  // once.
  closer.stop();
  EXPECT_TRUE(Window->Closing);
  EXPECT_TRUE(Has(PlainLog(Ch(1)), "Ready.")) << PlainLog(Ch(1));  // the search went on to its end
  EXPECT_FALSE(Ch(1).PortOpen);
  Window.reset();

  // The next window finds the phone on its modem port and opens it.
  // (No program file: the start that follows stops at "Setup error. Can't boot".)
  Open();
  // Open() emptied Seen, so this "Ready." can only come from the second window.
  ASSERT_TRUE(WaitFor([&] { return Seen.count("Ready.") && Ch(1).LastStatus == "Setup error. Can't boot"; }))
      << Ch(1).LastStatus;
  EXPECT_EQ(Ch(1).Port, 101);
  EXPECT_TRUE(Ch(1).PortOpen);
  EXPECT_FALSE(Seen.count("USB mode not set. Close window and try again"));
}

// ---- The AT dialogue and menu -------------------------------------------------------------------

TEST_F(AutoStart, ATransactionSkipsTheEchoAndEndsOnTimeOutRefusalOrClose) {
  phonesim::Phone& talker = Sim.add_phone(AtPhone(1));
  phonesim::PhoneConfig silent;  // a sequence-B boot ROM answers nothing to AT commands
  silent.number = 2;
  silent.chipset = 8;
  Sim.add_phone(silent);
  Sim.start();
  Info->NumberOfPorts = 2;
  TFDownload& w = Open();
  ASSERT_TRUE(WaitFor([&] { return Ch(1).LastStatus == "Ready" && Ch(2).LastStatus == "Ready"; }));
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
  };

  // Not in AT mode: the engine refuses the send, and the answer is empty without a wait.
  AutoTimes().ATReplyMs = 60000;
  auto start = Clock::now();
  EXPECT_EQ(w.ATTransaction(1, "AT+CBC\r"), "");
  // The limit lies far below the 60 s reply time, so it holds only if the refusal returned without
  // waiting for a reply.
  EXPECT_LT(ms(start), 30000);

  // The echo comes on its own: the answer is the reply after it.
  AutoTimes().ATReplyMs = 2000;
  ASSERT_TRUE(w.BeginATMode(1, true));
  const std::string reply = w.ATTransaction(1, "AT+CBC\r");
  EXPECT_TRUE(Has(reply, "+CBC: 0,45")) << reply;
  EXPECT_FALSE(Has(reply, "AT+CBC")) << reply;
  // The level is the second number of the reply: "+CBC: 0,45" gives 45.
  EXPECT_EQ(ParseCBC(reply).Level, 45);
  EXPECT_EQ(talker.charge_level(), 45);

  // A silent phone: empty after the time-out.
  AutoTimes().ATReplyMs = 150;
  ASSERT_TRUE(w.BeginATMode(2, true));
  start = Clock::now();
  EXPECT_EQ(w.ATTransaction(2, "AT+CBC\r"), "");
  // A lower limit shows that the wait took place. It is 100 and not 150 to leave room for coarse
  // timers.
  EXPECT_GE(ms(start), 100);

  // A close ends the wait.
  AutoTimes().ATReplyMs = 60000;
  // The close must come from a timer, because the transaction below holds the test until it
  // returns. At 20 ms it falls well inside the 60 s wait.
  QTimer::singleShot(20, &w, [&] { w.close(); });
  start = Clock::now();
  EXPECT_EQ(w.ATTransaction(2, "AT+CBC\r"), "");
  EXPECT_LT(ms(start), 30000);
  EXPECT_TRUE(w.Closing);
  EXPECT_EQ(w.ATTransaction(1, "AT\r"), "");  // nothing more is sent once closing
}

TEST_F(AutoStart, TheAtMenuTalksToThePhoneOfItsLog) {
  phonesim::PhoneConfig c = AtPhone(2);
  c.echo_apart = false;
  phonesim::Phone& phone = Sim.add_phone(c);
  Sim.start();
  // Channel 1 now sits on COM2, so mixing up channel and port numbers would miss the phone.
  Info->FirstPort = 2;
  TFDownload& w = Open();
  ASSERT_TRUE(WaitFor([&] { return Ch(1).LastStatus == "Ready"; }));
  // Handling one event can post another, so a single pass might leave the menu half opened or its
  // action not yet run.
  auto settle = [] {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  };
  // Goes the operator's way: a context menu event on the log, then a click in the middle of the
  // item. The ASSERT inside leaves only this lambda, not the test.
  auto menuItem = [&](QAction* item) {
    const QPoint at(5, 5);
    QContextMenuEvent e(QContextMenuEvent::Mouse, at, Ch(1).Log->viewport()->mapToGlobal(at));
    QApplication::sendEvent(Ch(1).Log->viewport(), &e);
    settle();
    ASSERT_TRUE(w.PopupMenu1->isVisible());
    QTest::mouseClick(w.PopupMenu1, Qt::LeftButton, {}, w.PopupMenu1->actionGeometry(item).center());
    settle();
  };
  menuItem(w.BeginATMode1);
  EXPECT_TRUE(Has(PlainLog(Ch(1)), "AT mode enabled.")) << PlainLog(Ch(1));
  EXPECT_TRUE(phone.control().dtr);
  EXPECT_TRUE(phone.control().rts);

  EXPECT_EQ(LastATCommand, "at");
  // The answer has to be queued before the key is pressed, since the input box takes it from there
  // instead of waiting for an operator.
  Boxes.InputAnswers.push_back("AT+CBC");
  Ch(1).Log->setFocus();
  QTest::keyClick(Ch(1).Log, Qt::Key_T, Qt::ControlModifier);
  ASSERT_FALSE(Boxes.Messages.empty());
  EXPECT_EQ(Boxes.Messages.back().Caption, "AT-Command");
  EXPECT_EQ(Boxes.Messages.back().Text, "Enter AT command:");
  EXPECT_EQ(LastATCommand, "AT+CBC");
  ASSERT_TRUE(WaitFor([&] { return Has(PlainLog(Ch(1)), "+CBC: 0,45"); })) << PlainLog(Ch(1));
  EXPECT_TRUE(Has(PlainLog(Ch(1)), "sending command"));

  // Cancelled: nothing is sent and the last command stays.
  menuItem(w.EnterATCommand1);
  // The only queued answer was used by the first command, so this box ends as cancelled.
  EXPECT_EQ(LastATCommand, "AT+CBC");

  menuItem(w.EndATMode1);
  EXPECT_TRUE(Has(PlainLog(Ch(1)), "AT mode stopped.")) << PlainLog(Ch(1));
  // Out of AT mode the engine refuses: its reason follows.
  menuItem(w.EndATMode1);
  EXPECT_TRUE(Has(PlainLog(Ch(1)), "AT mode stopped error:")) << PlainLog(Ch(1));
  // One command in all: neither the cancelled box nor the two attempts to end AT mode sent
  // another.
  EXPECT_EQ(AtCommands(phone), 1);
  // The last command is a global that outlives the window, and this test expects "at" when it
  // begins.
  LastATCommand = "at";
}

// ---- The COM auto mode --------------------------------------------------------------------------

TEST_F(AutoStart, TheComAutoModeFollowsThePhonePresentLine) {
  for (bool safeClose : {false, true}) {
    SCOPED_TRACE(safeClose ? "with Safety Close Ports" : "without");
    phonesim::Simulator sim(Ports.Path());
    phonesim::PhoneConfig c;
    c.number = 1;
    // The line starts low, so the window opens with no phone present and nothing may start yet.
    c.lines.dsr = false;
    phonesim::Phone& phone = sim.add_phone(c);
    sim.start();
    Info->ActionDSR = 1;
    Info->SafeClosePort = safeClose;
    UseImage();
    TFDownload& w = Open();
    EXPECT_EQ(w.GBMenu->title().toStdString(), "Download Details (polling)");
    // The hint must appear exactly when the option is set. The PortOpen check after the first run
    // shows that the option has no effect here.
    EXPECT_EQ(Has(w.RMenu->toPlainText().toStdString(), "Safety Close Ports is ignored in COM auto start mode."), safeClose);
    // The window must have seen the low line before it is raised; otherwise there would be no
    // change for it to follow.
    ASSERT_TRUE(WaitFor([&] { return Ch(1).LineState.DsrState == 0; }));
    EXPECT_EQ(Ch(1).LastStatus, "Ready");
    EXPECT_TRUE(Ch(1).PortOpen);

    phone.set_lines({.cts = true, .dsr = true});
    ASSERT_TRUE(WaitFor([&] { return Ch(1).LastStatus == "Success" && Ch(1).State == csIdle; }, 60000)) << PlainLog(Ch(1));
    EXPECT_TRUE(Flashed(phone));
    EXPECT_TRUE(Ch(1).PortOpen);

    // The phone goes while its next run is under way: the run stops.
    phone.set_lines({.cts = true, .dsr = false});
    ASSERT_TRUE(WaitFor([&] { return Ch(1).LineState.DsrState == 0; }));
    // Set only after the first run succeeded. The stall holds the second run in "Downloading FLS"
    // long enough for the line to drop in the middle of it.
    phone.inject(phonesim::Fault::request(0x804, phonesim::FaultAction::Stall, 1));
    phone.set_lines({.cts = true, .dsr = true});
    ASSERT_TRUE(WaitFor([&] { return Ch(1).LastStatus == "Downloading FLS"; }, 60000)) << PlainLog(Ch(1));
    phone.set_lines({.cts = true, .dsr = false});
    ASSERT_TRUE(WaitFor([&] { return Ch(1).State == csIdle && Ch(1).LastStatus == "Ready"; })) << PlainLog(Ch(1));
    EXPECT_NE(Ch(1).Button->text().toStdString(), "Stop");
    Window.reset();
  }
}

// ---- The USB auto mode --------------------------------------------------------------------------

class UsbAuto : public AutoStart {
 protected:
  // The base must run first: it creates the Info that these lines and UseImage write to.
  void SetUp() override {
    AutoStart::SetUp();
    Info->ActionDSR = 1;
    Info->USBHandling = 1;
    UseImage(0x2000);
  }
  static phonesim::PhoneConfig UsbPhone(unsigned number, const std::string& socket = "") {
    phonesim::PhoneConfig c;
    c.kind = phonesim::PortKind::Usb;
    c.number = number;
    c.usb_socket = socket;
    return c;
  }
  // Tells that the channel waits for its phone to be unplugged, not whether the image arrived;
  // Flashed answers that.
  bool Waiting(int n) { return Ch(n).State == csWaitUnplug && Ch(n).LastStatus == "Disconnect phone"; }
  // Base members are built first, so Ports and Sysfs exist when their paths are taken here. USB
  // phones must be added to this simulator, not to Sim.
  phonesim::Simulator UsbSim{Ports.Path(), Sysfs.Root()};
};

TEST_F(UsbAuto, APhoneStartsTheChannelOfItsPortNumber) {
  phonesim::Phone& three = UsbSim.add_phone(UsbPhone(3));
  phonesim::Phone& seven = UsbSim.add_phone(UsbPhone(7));
  UsbSim.start();
  // Four channels cover the port numbers 1 to 4: phone 3 belongs to channel 3, and phone 7 has no
  // channel and must stay untouched.
  Info->NumberOfPorts = 4;
  TFDownload& w = Open();
  ASSERT_TRUE(WaitFor([&] { return Waiting(3); }, 60000)) << PlainLog(Ch(3));
  for (int n : {1, 2, 4}) EXPECT_EQ(Ch(n).Button->text().toStdString(), "Auto Mode");
  EXPECT_TRUE(Flashed(three));
  EXPECT_EQ(Ch(3).Port, 3);
  EXPECT_FALSE(Ch(3).PortOpen);
  EXPECT_EQ(seven.traffic().received, 0u);
  for (int n : {1, 2, 4}) EXPECT_EQ(Ch(n).LastStatus, "Auto Boot Ready");
  EXPECT_EQ(w.GBMenu->title().toStdString(), "Download Details (polling)");
}

TEST_F(UsbAuto, ACompleteUsbMapStartsTheChannelOfThePhonesSocketOnItsOwnPort) {
  phonesim::Phone& phone = UsbSim.add_phone(UsbPhone(5, "1-4.2"));
  UsbSim.start();
  Info->NumberOfPorts = 2;
  // The position in the list gives the channel: "1-4.2" is the second entry, so channel 2 starts.
  // Port 5 lies outside 1 to 2, so the number alone could not have chosen it.
  Info->USBList = TStringList{"1-4.1", "1-4.2"};
  Open();
  ASSERT_TRUE(WaitFor([&] { return Waiting(2); }, 60000)) << PlainLog(Ch(2));
  EXPECT_EQ(Ch(2).Port, 5);
  EXPECT_TRUE(Flashed(phone));
  EXPECT_EQ(Ch(1).LastStatus, "Auto Boot Ready");
}

TEST_F(UsbAuto, OneChannelOpensThePhonesOwnPortAndAnEarlyUnplugKeepsTheLog) {
  phonesim::Phone& phone = UsbSim.add_phone(UsbPhone(4));
  UsbSim.start();
  Open();
  ASSERT_TRUE(WaitFor([&] { return Waiting(1); }, 60000)) << PlainLog(Ch(1));
  // With a single channel the numbers need not agree: channel 1 takes the phone on port 4.
  EXPECT_EQ(Ch(1).Port, 4);
  EXPECT_TRUE(Flashed(phone));

  // Unplugged "at once": the run's log stays.
  AutoTimes().KeepLogMs = 600000;
  // With ten minutes as the limit, the unplug below counts as early, and this whole text must
  // still be in the log afterwards.
  const std::string runLog = PlainLog(Ch(1));
  phone.unplug();
  ASSERT_TRUE(WaitFor([&] { return Ch(1).LastStatus == "Auto Boot Ready"; })) << PlainLog(Ch(1));
  EXPECT_EQ(Ch(1).State, csIdle);
  EXPECT_TRUE(Has(PlainLog(Ch(1)), runLog));
  EXPECT_TRUE(Has(PlainLog(Ch(1)), "Disconnected. Ready for new phone."));
  EXPECT_FALSE(Ch(1).Button->isEnabled());

  // Plugged again it runs again; unplugged later, the log is cleared.
  phone.fill_flash(prgfixture::FlashBase, static_cast<uint32_t>(Image.size()), 0xFF);
  phone.plug();
  ASSERT_TRUE(WaitFor([&] { return Waiting(1); }, 60000)) << PlainLog(Ch(1));
  // The flash was filled with 0xFF before plugging in, so the match cannot be left over from the
  // first run.
  EXPECT_TRUE(Flashed(phone));
  // With 0 no unplug is early enough to keep the log, so only the new message may remain.
  AutoTimes().KeepLogMs = 0;
  phone.unplug();
  ASSERT_TRUE(WaitFor([&] { return Ch(1).LastStatus == "Auto Boot Ready"; })) << PlainLog(Ch(1));
  EXPECT_EQ(Trim(PlainLog(Ch(1))), "Disconnected. Ready for new phone.");
}

TEST_F(UsbAuto, AnEmptyDeviceListReleasesEveryWaitingChannel) {
  phonesim::Phone& one = UsbSim.add_phone(UsbPhone(1));
  phonesim::Phone& two = UsbSim.add_phone(UsbPhone(2));
  UsbSim.start();
  Info->NumberOfPorts = 2;
  TFDownload& w = Open();
  ASSERT_TRUE(WaitFor([&] { return Waiting(1) && Waiting(2); }, 60000)) << PlainLog(Ch(1)) << PlainLog(Ch(2));
  EXPECT_EQ(w.UsbWaitList.size(), 2u);
  // Both phones go one right after the other, so the window can meet a list with no device left
  // and must still release both channels.
  one.unplug();
  two.unplug();
  ASSERT_TRUE(WaitFor([&] { return Ch(1).LastStatus == "Auto Boot Ready" && Ch(2).LastStatus == "Auto Boot Ready"; }));
  EXPECT_TRUE(w.UsbWaitList.empty());
  for (int n = 1; n <= 2; ++n) EXPECT_EQ(Ch(n).State, csIdle);
}

}  // namespace

// ---- The COM-to-USB switch: the paths the tests above pass by ----------------------------------

namespace {

std::vector<std::string> AtCommandTexts(const phonesim::Phone& p) {
  std::vector<std::string> out;
  for (const auto& r : p.received())
    if (r.kind == phonesim::Received::Kind::At) out.push_back(r.text);
  return out;
}

// The switch has come to its end: the channel's run after it ended, or the channel was left unswitched.
bool SwitchOver(const TChannel& c) {
  return (c.LastStatus == "Success" && c.State == csIdle) ||
         Has(PlainLog(c), "USB mode not set. Close window and try again");
}

TEST_F(AutoStart, APhoneAtExactlyThirtyPercentIsSwitched) {
  phonesim::PhoneConfig c = AtPhone(1);
  c.charge_level = 30;
  phonesim::Phone& phone = Sim.add_phone(c);
  Sim.start();
  Info->USBHandling = 2;
  UseImage();
  AnnounceModemPort(phone, "COM101");
  Open();
  ASSERT_TRUE(WaitFor([&] { return SwitchOver(Ch(1)); }, 60000)) << PlainLog(Ch(1));
  EXPECT_EQ(Ch(1).LastStatus, "Success") << PlainLog(Ch(1));
  EXPECT_TRUE(Seen.count("+CBC: 0,30"));
  EXPECT_FALSE(Seen.count("Error: Battery level to low to proceed in USB mode"));
  EXPECT_EQ(AtCommandTexts(phone), (std::vector<std::string>{"AT+CBC", "AT+XUSBFLASH", "AT+CFUN=16"}));
  EXPECT_EQ(Ch(1).Port, 101);
  EXPECT_TRUE(Flashed(phone));
}

TEST_F(AutoStart, APhoneThatGivesNoChargeLevelIsNotSwitched) {
  phonesim::PhoneConfig c = AtPhone(1);
  c.at_error_commands = {"AT+CBC"};
  phonesim::Phone& phone = Sim.add_phone(c);
  Sim.start();
  Info->USBHandling = 2;
  UseImage();
  Open();
  ASSERT_TRUE(WaitFor([&] { return SwitchOver(Ch(1)); })) << PlainLog(Ch(1));
  const std::string log = PlainLog(Ch(1));
  const size_t error = log.find("Error getting target charge level.");
  ASSERT_NE(error, std::string::npos) << log;
  EXPECT_LT(error, log.find("USB mode not set"));
  EXPECT_FALSE(Has(log, "Battery level")) << log;
  EXPECT_EQ(AtCommandTexts(phone), std::vector<std::string>{"AT+CBC"});
  EXPECT_FALSE(Ch(1).Button->isEnabled());
  EXPECT_EQ(phone.name(), "COM1");
}

TEST_F(AutoStart, AModemPortNotFoundIsAskedForAndTheTypedPortIsUsed) {
  AutoTimes().SearchTries = 3;
  for (bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "the operator types the port" : "the operator cancels");
    phonesim::Simulator sim(Ports.Path());
    phonesim::Phone& phone = sim.add_phone(AtPhone(1));
    sim.start();
    Info->USBHandling = 2;
    UseImage();
    // No modem port shows among the COM ports: the window asks for it.
    std::vector<std::string> asked;
    Seams().InputQuery = [&](QWidget*, const std::string& caption, const std::string& prompt, std::string& value) {
      asked = {caption, prompt, value};
      if (!typed) return false;
      // The operator looks the phone's new port up and types it.
      EXPECT_TRUE(WaitFor([&] { return phone.name() == "COM101"; }));
      value = "101";
      return true;
    };
    Open();
    ASSERT_TRUE(WaitFor([&] { return SwitchOver(Ch(1)); }, 60000)) << PlainLog(Ch(1));
    if (typed) {
      EXPECT_EQ(Ch(1).LastStatus, "Success") << PlainLog(Ch(1));
      EXPECT_EQ(Ch(1).Port, 101);
      EXPECT_TRUE(Flashed(phone));
      EXPECT_FALSE(Seen.count("USB mode not set. Close window and try again"));
    } else {
      EXPECT_TRUE(Has(PlainLog(Ch(1)), "USB mode not set. Close window and try again")) << PlainLog(Ch(1));
      EXPECT_FALSE(Ch(1).Button->isEnabled());
      EXPECT_FALSE(Ch(1).PortOpen);
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"New Modem COM port", "Enter COM port:", "1"}));
    EXPECT_FALSE(Seen.count("Ready."));
    Window.reset();
  }
}

}  // namespace
