// The port lists and the USB detector over fake device trees, port folders of pseudo-terminals, the
// real engine and simulated phones.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QLineEdit>
#include <QStyleOptionComboBox>
#include <QTest>

#include "EngineApi.h"
#include "FakeDevices.h"
#include "Fields.h"
#include "Paths.h"
#include "PortList.h"
#include "Setup.h"
#include "Utils.h"
#include "WsTest.h"
#include "os/Devices.h"

#ifdef KESTRION_HAVE_PHONESIM
#include "phonesim/phonesim.h"
#endif

namespace {

using Entries = std::vector<std::pair<std::string, int>>;

// Pairs each text with the number kept beside it in the list, so one comparison covers names, port
// numbers and order.
Entries EntriesOf(const TStringList& list) {
  Entries entries;
  for (int i = 0; i < list.Count(); ++i) entries.emplace_back(list[i], list.Objects(i));
  return entries;
}

Entries PortList(bool withDescriptions, bool markInUse) {
  auto list = GetComPortList(withDescriptions, markInUse);
  return EntriesOf(*list);
}

// The utility unit's lists for the scope of a test.
struct UtilsScope {
  // ListUsbDevices works on shared lists that must exist before it is called, so each test that
  // calls it holds one of these.
  UtilsScope() { UtilsInit(); }
  ~UtilsScope() { UtilsDone(); }
};

}  // namespace

TEST(PortLists, SortComPortsOrdersByTheNumberAfterTheKind) {
  // Sorting goes by number, not by text, which puts COM10 after COM2. A blank before the digits is
  // skipped, and a name without a number counts as 0 and comes first.
  TStringList list{"COM10", "COM2", "COM1", "COMx", "COM 7"};
  SortComPorts(list);
  EXPECT_EQ(EntriesOf(list), (Entries{{"COMx", 0}, {"COM1", 1}, {"COM2", 2}, {"COM 7", 7}, {"COM10", 10}}));
}

TEST(PortLists, FriendlyNamesSplitAtTheLastParenthesis) {
  // The last opening parenthesis is the one that counts, so "A (B)" survives as a description. An
  // unclosed one fails but still yields the description in front of it; without any parenthesis
  // both texts stay empty.
  struct Case {
    const char* friendly;
    bool parsed;
    const char* name;
    const char* description;
  } cases[] = {
      {"USB Serial Port (COM5)", true, "COM5", "USB Serial Port"},
      {"A (B) (COM7)", true, "COM7", "A (B)"},
      {"  Padded   ( COM4 )  ", true, "COM4", "Padded"},
      {"No parentheses at all", false, "", ""},
      {"Unclosed (COM3", false, "", "Unclosed"},
  };
  for (const auto& c : cases) {
    std::string name, description;
    EXPECT_EQ(ParseFriendlyName(c.friendly, name, description), c.parsed) << c.friendly;
    EXPECT_EQ(name, c.name) << c.friendly;
    EXPECT_EQ(description, c.description) << c.friendly;
  }
}

TEST(PortLists, PortsAreListedInNumberOrderWithoutDescriptions) {
  PortFolder ports;
  FakeSysfs sysfs;
  TestPty a, b, c;
  ports.Link("COM10", a.Path);
  ports.Link("COM2", b.Path);
  ports.Link("COM1", c.Path);
  ports.Link("USB1", a.Path);  // a USB port is no COM port
  // A name whose target does not exist is left out of the list.
  ports.Link("COM9", "/nonexistent/node");
  EXPECT_EQ(PortList(false, false), (Entries{{"COM1", 1}, {"COM2", 2}, {"COM10", 10}}));
}

TEST(PortLists, DescriptionsAndInUseMarks) {
  PortFolder ports;
  FakeSysfs sysfs;
  TestPty pty[9];
  // Port numbers start at 1 and the array at 0, so COM5 is pty[4]; the held ports further down
  // follow the same shift.
  for (int n = 1; n <= 9; ++n) ports.Link("COM" + std::to_string(n), pty[n - 1].Path);
  auto tty = [&](int n) { return TtyNameOf(pty[n - 1].Path); };
  sysfs.AddUsbDevice("1-1", "0403", "6001", "FT232R USB UART");
  sysfs.AddTty(tty(1), "1-1", "USB Serial Port");                  // the interface's string wins
  sysfs.AddUsbDevice("1-2", "1234", "0002", "Product Only");
  sysfs.AddTty(tty(2), "1-2");                                      // else the device's product
  sysfs.AddBrokenTty(tty(3));                                       // cannot be read: hides nothing after it
  sysfs.AddBoardTty(tty(4));                                        // on no USB device: no description
  sysfs.AddUsbDevice("1-5", "f055", "0001");
  sysfs.AddTty(tty(5), "1-5", "Modem", 2);
  sysfs.AddUsbDevice("1-6", "067b", "2303");
  sysfs.AddTty(tty(6), "1-6", "Serial Adapter", 0, true);           // a usb-serial port
  sysfs.AddUsbDevice("1-7", "1234", "0007");
  sysfs.AddTty(tty(7), "1-7");                                      // neither text: no description
  sysfs.AddUsbDevice("1-8", "1234", "0008");
  sysfs.AddTty(tty(8), "1-8", "A (B)");
  // COM9 has no entry in the tree at all.

  HeldPort held4(pty[3].Path), held5(pty[4].Path);
  ASSERT_TRUE(held4.Held());
  ASSERT_TRUE(held5.Held());

  EXPECT_EQ(PortList(true, true), (Entries{{"COM1 (USB Serial Port)", 1},
                                           {"COM2 (Product Only)", 2},
                                           {"COM3", 3},
                                           {"COM4", 4},  // held, but undescribed ports are never looked at
                                           {"COM5 - already in use - (Modem)", 5},
                                           {"COM6 (Serial Adapter)", 6},
                                           {"COM7", 7},
                                           {"COM8 (A (B))", 8},
                                           {"COM9", 9}}));
  // The fifth entry is COM5, still held here: without the request for marks its text carries the
  // description alone.
  EXPECT_EQ(PortList(true, false)[4], (std::pair<std::string, int>{"COM5 (Modem)", 5}));

  TStringList names, descriptions;
  ReadModemPorts(names, descriptions);
  EXPECT_EQ(names.Count(), 0);
  // Only ports with a description are returned, so COM3, COM4, COM7 and COM9 are missing, and the
  // two lists run in step.
  ReadComInterfaceNames(names, descriptions);
  EXPECT_EQ(names, (TStringList{"COM1", "COM2", "COM5", "COM6", "COM8"}));
  EXPECT_EQ(descriptions, (TStringList{"USB Serial Port", "Product Only", "Modem", "Serial Adapter", "A (B)"}));
}

TEST(PortLists, PortOpenedByTheEngineIsInUse) {
  PortFolder ports;
  FakeSysfs sysfs;
  TestPty pty;
  ports.Link("COM3", pty.Path);
  sysfs.AddUsbDevice("1-3", "f055", "0001");
  sysfs.AddTty(TtyNameOf(pty.Path), "1-3", "Phone Modem");
  // Taken before the engine opens the port, so that the change below can be put down to the engine
  // and not to the set-up.
  ASSERT_TRUE(ComPortFree(3));

  char status[400] = "";
  // The engine is given the device path form \\.\COM3, while the list calls the same port COM3.
  // Both have to lead to one device for the mark to appear, and closing the port must clear it.
  ASSERT_EQ(EngineApi().open_comm_port(1, "\\\\.\\COM3", "", 115200, status), DL_OK) << status;
  EXPECT_FALSE(ComPortFree(3));
  EXPECT_EQ(PortList(true, true), (Entries{{"COM3 - already in use - (Phone Modem)", 3}}));
  ASSERT_EQ(EngineApi().close_comm_port(1, status), DL_OK) << status;
  EXPECT_TRUE(ComPortFree(3));
  EXPECT_EQ(PortList(true, true), (Entries{{"COM3 (Phone Modem)", 3}}));
}

TEST(UsbDetector, ListsConnectedPhonesWithTheirUsbPortNumbers) {
  PortFolder ports;
  FakeSysfs sysfs;
  UtilsScope utils;
  TestPty acm, serial, unnamed;
  ports.Link("USB2", acm.Path);
  ports.Link("USB4", serial.Path);
  ports.Link("COM5", unnamed.Path);                                 // a COM name is no USB name
  sysfs.AddUsbDevice("1-1", "f055", "0001");
  sysfs.AddTty(TtyNameOf(acm.Path), "1-1", "Phone");                // the phone with a tty: USB2
  sysfs.AddUsbDevice("1-2", "1234", "0001");
  sysfs.AddTty("ttyACM90", "1-2");                                  // another vendor
  sysfs.AddUsbDevice("1-3", "f055", "0002");
  sysfs.AddTty("ttyACM91", "1-3");                                  // another product
  sysfs.AddUsbDevice("1-4", "f055", "0001");                        // no tty: no driver serves it
  sysfs.AddUsbDevice("1-5", "F055", "0001");
  sysfs.AddTty(TtyNameOf(unnamed.Path), "1-5");                     // upper case id, tty without USB name
  sysfs.AddUsbDevice("2-1", "f055", "0001");
  sysfs.AddTty(TtyNameOf(serial.Path), "2-1", "", 1, true);         // a usb-serial tty: USB4
  sysfs.AddBrokenTty("ttyACM92");

  // The result is the shared list itself, not a copy: it belongs to the utility unit, and the next
  // call fills it anew.
  TStringList* found = ListUsbDevices();
  EXPECT_EQ(found, UsbDeviceList);
  // The number is that of the USB port name, or 0 when the phone's tty has none, as with 1-5. A
  // phone without a tty is left out here but still appears among the key names, as 1-4 does.
  EXPECT_EQ(EntriesOf(*found), (Entries{{"1-1", 2}, {"1-5", 0}, {"2-1", 4}}));
  EXPECT_EQ(*UsbKeyNames, (TStringList{"1-1", "1-4", "1-5", "2-1"}));

  // After a phone is unplugged, a second call must drop its entry and not add the remaining phones
  // a second time.
  sysfs.RemoveUsbDevice("1-1");
  ListUsbDevices();
  EXPECT_EQ(EntriesOf(*UsbDeviceList), (Entries{{"1-5", 0}, {"2-1", 4}}));
}

TEST(UsbDetector, PhoneIdentityCanBeOverridden) {
  struct Case {
    const char* value;
    TUsbIdentity identity;
  } cases[] = {
      {nullptr, {0xF055, 0x0001}}, {"1234:abCD", {0x1234, 0xABCD}}, {" 1:2 ", {0x0001, 0x0002}},
      {"", {0xF055, 0x0001}},      {"12345:1", {0xF055, 0x0001}},   {"zz:1", {0xF055, 0x0001}},
      {"1234", {0xF055, 0x0001}},  {"1234:", {0xF055, 0x0001}},
  };
  for (const auto& c : cases) {
    ScopedEnv env(PhoneUsbIdentityEnv, c.value);
    EXPECT_EQ(PhoneUsbIdentity(), c.identity) << (c.value ? c.value : "(unset)");
  }

  PortFolder ports;
  FakeSysfs sysfs;
  UtilsScope utils;
  sysfs.AddUsbDevice("1-1", "f055", "0001");
  sysfs.AddTty("ttyACM90", "1-1");
  sysfs.AddUsbDevice("1-2", "1234", "abcd");
  sysfs.AddTty("ttyACM91", "1-2");
  // The override replaces the built-in identity and is not added to it: 1-1 is no longer found,
  // while 1-2 matches although the tree writes its id in lower case.
  ScopedEnv env(PhoneUsbIdentityEnv, "1234:ABCD");
  EXPECT_EQ(EntriesOf(*ListUsbDevices()), (Entries{{"1-2", 0}}));
}

TEST(UsbDetector, MissingTreeGivesNothing) {
  PortFolder ports;
  TempDir empty;
  // Points at a folder that was never made, so reading the device tree fails at its root; the
  // result must be empty lists, not an error.
  ScopedEnv env(SysfsRootEnv, empty.File("none").c_str());
  UtilsScope utils;
  EXPECT_EQ(ListUsbDevices()->Count(), 0);
  EXPECT_EQ(UsbKeyNames->Count(), 0);
  EXPECT_TRUE(ComInterfaceFriendlyNames().empty());
}

#ifdef KESTRION_HAVE_PHONESIM
TEST(PortLists, SimulatedPhonesAreDescribedAndDetected) {
  PortFolder ports;
  TempDir tree;
  ScopedEnv env(SysfsRootEnv, tree.Path().c_str());
  UtilsScope utils;
  phonesim::Simulator sim(ports.Path(), tree.Path());
  phonesim::PhoneConfig modem;
  // This phone gets a COM port, the other one a USB port. Only the first can appear in the COM
  // port list, though the detector finds both.
  modem.number = 3;
  modem.start = phonesim::StartMode::At;
  sim.add_phone(modem);
  phonesim::PhoneConfig flashing;
  flashing.kind = phonesim::PortKind::Usb;
  flashing.number = 6;
  sim.add_phone(flashing);

  EXPECT_EQ(PortList(true, true), (Entries{{"COM3 (Phone USB Modem)", 3}}));
  EXPECT_EQ(ComInterfaceFriendlyNames(), std::vector<std::string>{"Phone USB Modem (COM3)"});
  // Both phones carry the phone's identity; only the flashing one has a USB port name.
  Entries found = EntriesOf(*ListUsbDevices());
  ASSERT_EQ(found.size(), 2u);
  // The order of the two phones is not relied on; the loop counts the entries with a port number
  // and expects exactly one, numbered 6.
  int usbNumbers = 0;
  for (const auto& entry : found) {
    EXPECT_FALSE(entry.first.empty());
    if (entry.second != 0) {
      EXPECT_EQ(entry.second, 6);
      ++usbNumbers;
    }
  }
  EXPECT_EQ(usbNumbers, 1);
}
#endif

namespace {

// Asks the style where the arrow is, as its place and size differ between styles. initFrom fills
// in just the general widget state, so whether the box is editable has to be added by hand.
void ClickArrow(QComboBox* combo) {
  QStyleOptionComboBox option;
  option.initFrom(combo);
  option.editable = combo->isEditable();
  QRect arrow = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, combo);
  QTest::mouseClick(combo, Qt::LeftButton, {}, arrow.center());
}

// Item rectangles are in the coordinates of the viewport, which is also the widget that receives
// the mouse events, so both the move and the click go there.
void ClickItem(QComboBox* combo, int row) {
  QAbstractItemView* view = combo->view();
  QRect item = view->visualRect(view->model()->index(row, 0));
  // The list ignores a release that comes at once after it opened unless the mouse moved first.
  QPoint at = item.center();
  QMouseEvent move(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(view->viewport(), &move);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
}

// Works for an editable box only, since others have no line edit.
QColor ComboColour(QComboBox* combo) { return combo->lineEdit()->palette().color(QPalette::Base); }

}  // namespace

TEST(PortCombo, DropDownShowsDescriptionsAndMarksAndAPortInUseIsColoured) {
  PortFolder ports;
  FakeSysfs sysfs;
  TestPty pty[3];
  for (int n = 1; n <= 3; ++n) ports.Link("COM" + std::to_string(n), pty[n - 1].Path);
  sysfs.AddUsbDevice("1-1", "f055", "0001");
  sysfs.AddTty(TtyNameOf(pty[0].Path), "1-1", "Phone Modem");
  sysfs.AddUsbDevice("1-2", "1234", "0002", "Other Modem");
  sysfs.AddTty(TtyNameOf(pty[1].Path), "1-2");
  HeldPort held(pty[1].Path);
  ASSERT_TRUE(held.Held());

  TempDir dir;
  // Set before the window is made and declared ahead of it, so the window lives entirely with the
  // test's own settings file.
  ScopedEnv ini(SettingsFileEnv, dir.File("Kestrion.ini").c_str());
  RecordingSeams seams;
  TFSetup w;
  w.show();
  ClickArrow(w.CBCom);
  ASSERT_TRUE(w.CBCom->DroppedDown());
  std::vector<std::string> items;
  for (int i = 0; i < w.CBCom->count(); ++i) items.push_back(w.CBCom->itemText(i).toStdString());
  EXPECT_EQ(items, (std::vector<std::string>{"COM1 (Phone Modem)", "COM2 - already in use - (Other Modem)", "COM3"}));
  // The list is wide enough for its longest entry, so no mark or description is cut short.
  QAbstractItemView* view = w.CBCom->view();
  // sizeHintForColumn gives the width of the widest entry, which the mark and the description can
  // make much wider than the box itself.
  EXPECT_GE(view->viewport()->width(), view->sizeHintForColumn(0));

  ClickItem(w.CBCom, 1);
  EXPECT_FALSE(w.CBCom->DroppedDown());
  // The box keeps just the number of the chosen port; the full entry with mark and description
  // moves to the tool tip, and the error colour tells that the port is taken.
  EXPECT_EQ(w.CBCom->currentText(), "2");
  EXPECT_EQ(w.CBCom->toolTip(), "COM2 - already in use - (Other Modem)");
  EXPECT_EQ(ComboColour(w.CBCom), ToQColor(PortErrorColor));

  // Choosing a free port must undo all of it: a new tool tip and the normal window colour, with
  // nothing left over from the port in use.
  ClickArrow(w.CBCom);
  ClickItem(w.CBCom, 0);
  EXPECT_EQ(w.CBCom->currentText(), "1");
  EXPECT_EQ(w.CBCom->toolTip(), "COM1 (Phone Modem)");
  EXPECT_EQ(ComboColour(w.CBCom), ToQColor(clWindow));
  w.close();
}

// Enter in the port field acts on the number the field shows: Qt keeps the list's current entry
// while the operator types over it, and an entry chosen before is already a bare number.
TEST(PortCombo, EnterKeepsTheNumberTheFieldShows) {
  PortFolder ports;
  TestPty pty[2];
  ports.Link("COM3", pty[0].Path);
  ports.Link("COM12", pty[1].Path);
  TempDir dir;
  ScopedEnv ini(SettingsFileEnv, dir.File("Kestrion.ini").c_str());
  RecordingSeams seams;
  TFSetup w;
  w.show();
  QLineEdit* edit = w.CBCom->lineEdit();
  auto typeOver = [&](const char* text) {
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, text);
  };

  // The list dropped down and closed again: its first entry is current, the field typed over it.
  ClickArrow(w.CBCom);
  ASSERT_TRUE(w.CBCom->DroppedDown());
  ASSERT_EQ(w.CBCom->count(), 2);
  w.CBCom->hidePopup();
  typeOver("12");
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(ComboText(w.CBCom), "12");
  EXPECT_EQ(w.CBCom->toolTip().toStdString(), "COM12");
  EXPECT_EQ(ComboColour(w.CBCom), ToQColor(clWindow));

  // An entry chosen from the list shows its bare number, which Enter keeps.
  ClickArrow(w.CBCom);
  ClickItem(w.CBCom, 1);
  ASSERT_EQ(ComboText(w.CBCom), "12");
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(ComboText(w.CBCom), "12");
  EXPECT_EQ(w.CBCom->toolTip().toStdString(), "COM12");
  EXPECT_EQ(ComboColour(w.CBCom), ToQColor(clWindow));

  // A number typed over the chosen entry stays too.
  typeOver("3");
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(ComboText(w.CBCom), "3");
  EXPECT_EQ(w.CBCom->toolTip().toStdString(), "COM3");

  // An arrow key chooses the entry above, as a click does; Enter then keeps its number.
  QTest::keyClick(edit, Qt::Key_Up);
  ASSERT_EQ(ComboText(w.CBCom), "3");
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(ComboText(w.CBCom), "3");
  EXPECT_EQ(w.CBCom->toolTip().toStdString(), "COM3");
  w.close();
}
