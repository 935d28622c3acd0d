// The download window's keys, its popup menus, the details panel, the layout after a resize, and
// the log window, on the real window over the fake engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include "Download.h"
#include "FakeEngine.h"
#include "Info.h"
#include "LogView.h"
#include "Paths.h"
#include "WsTest.h"

namespace {

// Handling one event can post another, such as a layout request after a resize, so a single pass
// might leave work undone. Three passes let such chains run out before a test looks at the result.
void Settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

std::string Plain(QTextEdit* e) { return e->toPlainText().toStdString(); }

// Counts the function keys a control receives.
class KeyCounter : public QObject {
 public:
  int Presses = 0;
  // Returning false lets the event go on to the control, so counting does not change what the test
  // observes. The cast holds because the type has been checked first.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(e)->key();
      if (key >= Qt::Key_F1 && key <= Qt::Key_F12) ++Presses;
    }
    return false;
  }
};

// The fixture keeps one download window over a fake engine, with Info as the global settings both
// sides use. A test adjusts Info, calls Open, acts through real widgets and events, and calls
// Settle before it checks.
class DownloadKeys : public ::testing::Test {
 public:
  void SetUp() override {
    // The settings that the tests depend on are fixed here, and files go to the temporary folder.
    // A test that needs another value must set it before Open.
    Info = NewFlsOnlyInfo(Dir.File("app.fls"));
    WriteFileText(Info->FLS, "x");
    Info->LogFile = Dir.File("ZQYLog.txt");
    Info->ActionDSR = 0;
    Info->USBHandling = 0;
    Info->SafeClosePort = false;
    Info->DetailedLog = false;
    Info->DlDetailsHeight = 156;
  }
  void TearDown() override {
    // The window goes before Info, because closing it stores values such as the details height
    // there.
    Window.reset();
    delete Info;
    Info = nullptr;
  }
  // The assignment to Window builds the new window before it destroys the old one. A test that
  // opens several in turn therefore resets Window first, so that two never exist together.
  TFDownload& Open(int channels = 1) {
    Info->NumberOfPorts = channels;
    Window = std::make_unique<TFDownload>();
    Window->show();
    // EXPECT is used because gtest's fatal ASSERT needs a function returning void, and this one
    // returns a reference.
    EXPECT_TRUE(WaitFor([&] { return Window->Activated; }));
    Window->activateWindow();
    // Key events and focus checks need an active window; being visible is not enough.
    EXPECT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    Settle();
    return *Window;
  }
  // Channel numbers start at 1 and are used as the index directly, with no shift.
  TChannel& Ch(int n = 1) { return *Window->Channels[static_cast<size_t>(n)]; }
  // The channels whose button was pressed: each press boots.
  std::vector<int> Pressed() {
    // The result comes from the engine's job counts, not from button states, so it shows which
    // presses really took effect, in rising channel order.
    std::vector<int> out;
    for (int n = 1; n <= Window->ChannelCount; ++n)
      if (Engine.JobCount(static_cast<uint32_t>(n)) > 0) out.push_back(n);
    return out;
  }
  // Opens a menu the way a right click in the control does.
  void RightClick(QTextEdit* edit) {
    // The event goes to the viewport, the part of a text edit that lies under the mouse, and
    // carries the same point in local and in screen coordinates.
    const QPoint at(5, 5);
    QContextMenuEvent e(QContextMenuEvent::Mouse, at, edit->viewport()->mapToGlobal(at));
    QApplication::sendEvent(edit->viewport(), &e);
    Settle();
  }
  // A hidden menu ends just this helper, not the test that called it. The click lands on the
  // item's own rectangle, so a disabled item does not fire as it would through a direct call.
  void ClickItem(QMenu* menu, QAction* item) {
    ASSERT_TRUE(menu->isVisible());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    Settle();
  }

  // Members are destroyed in reverse order: the window goes first, and the engine, the recorded
  // boxes and the folder outlast it.
  TempDir Dir;
  RecordingSeams Boxes;
  FakeEngine Engine;
  std::unique_ptr<TFDownload> Window;
};

// Separators become "-", so one comparison covers the texts, the grouping and the order.
std::vector<std::string> Items(QMenu* menu) {
  std::vector<std::string> out;
  for (QAction* a : menu->actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  return out;
}

struct KeyCase {
  int Channels;
  Qt::Key Key;
  Qt::KeyboardModifiers Modifiers;
  int Disabled;  // a channel whose button is disabled, 0 for none
  int Pressed;   // 0: a beep
};

// The rows show how a key becomes a channel: Ctrl+F1 is 1 + 10 = 11, Ctrl+Shift+F12 is 12 + 20 =
// 32, and Alt adds nothing. F9 among eight channels, or a disabled button, gives a beep.
TEST_F(DownloadKeys, FunctionKeysPressTheirChannelOrBeepAndStillReachTheFocusedControl) {
  const std::vector<KeyCase> table = {
      {32, Qt::Key_F12, Qt::ControlModifier | Qt::ShiftModifier, 0, 32},
      {8, Qt::Key_F9, Qt::NoModifier, 0, 0},
      {8, Qt::Key_F3, Qt::AltModifier, 0, 3},
      {12, Qt::Key_F1, Qt::ControlModifier, 0, 11},
      {4, Qt::Key_F2, Qt::NoModifier, 2, 0},
      {8, Qt::Key_F2, Qt::ShiftModifier, 0, 0},
  };
  for (const KeyCase& k : table) {
    SCOPED_TRACE(std::to_string(k.Channels) + " channels, key " + std::to_string(k.Key - Qt::Key_F1 + 1) +
                 " modifiers " + std::to_string(k.Modifiers.toInt()));
    // The old window is closed before the counters are cleared, so whatever its closing causes is
    // not charged to the next row.
    Window.reset();
    Engine.ClearCalls();
    Boxes.Beeps = 0;
    Open(k.Channels);
    if (k.Disabled) Ch(k.Disabled).Button->setEnabled(false);
    QTextEdit* focused = Ch(1).Log;
    focused->setFocus();
    // Without this check a key sent to the log would prove nothing about the focused control.
    ASSERT_EQ(QApplication::focusWidget(), focused);
    KeyCounter counter;
    focused->installEventFilter(&counter);
    QTest::keyClick(focused, k.Key, k.Modifiers);
    Settle();
    focused->removeEventFilter(&counter);
    // Exactly one: the window's handling must neither swallow the key nor deliver it twice.
    EXPECT_EQ(counter.Presses, 1);
    if (k.Pressed) {
      // Comparing the whole list also proves that no other channel was started.
      EXPECT_EQ(Pressed(), std::vector<int>{k.Pressed});
      EXPECT_EQ(Boxes.Beeps, 0);
    } else {
      EXPECT_TRUE(Pressed().empty());
      EXPECT_EQ(Boxes.Beeps, 1);
    }
  }
}

TEST_F(DownloadKeys, CtrlDTogglesTheDetailsWhichKeepTheirHeightForTheClose) {
  // A stored height of 20 opens the window with the details hidden, and the toggle then shows them
  // at 156 instead of 20.
  Info->DlDetailsHeight = 20;
  Open(2);
  EXPECT_TRUE(Window->PDownloadMenu->isHidden());
  EXPECT_FALSE(Window->Splitter1->isEnabled());
  Ch(1).Log->setFocus();
  QTest::keyClick(Ch(1).Log, Qt::Key_D, Qt::ControlModifier);
  Settle();
  EXPECT_FALSE(Window->PDownloadMenu->isHidden());
  EXPECT_EQ(Window->PDownloadMenu->height(), 156);
  EXPECT_TRUE(Window->Splitter1->isEnabled());
  // Ctrl+Shift+D is not the toggle.
  QTest::keyClick(Ch(1).Log, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
  Settle();
  EXPECT_FALSE(Window->PDownloadMenu->isHidden());

  // In the details their own shortcut toggles them, once.
  Window->RMenu->setFocus();
  // The focus matters here, since the details' menu has an action of its own with Ctrl+D.
  ASSERT_EQ(QApplication::focusWidget(), Window->RMenu);
  QTest::keyClick(Window->RMenu, Qt::Key_D, Qt::ControlModifier);
  Settle();
  // If both the window and the action answered the key, two toggles would cancel out and the
  // details would still be visible.
  EXPECT_TRUE(Window->PDownloadMenu->isHidden());
  // The height is remembered while the details are hidden.
  EXPECT_EQ(Window->SavedDetailsHeight, 156);
  // Shown again first, so the height stored at the close is that of visible details.
  Window->ToggleDetails();
  Window->close();
  EXPECT_EQ(Info->DlDetailsHeight, 156);
}

TEST_F(DownloadKeys, DraggingTheSplitterSizesTheDetailsAndLaysTheGridOutAgain) {
  Open(4);
  QWidget* s = Window->Splitter1;
  // The pointer goes from y = 2 to y = -38, 40 pixels up, and the details below the splitter grow
  // from 156 to 196.
  QTest::mousePress(s, Qt::LeftButton, {}, QPoint(20, 2));
  QTest::mouseMove(s, QPoint(20, -38));
  QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(20, -38));
  Settle();
  EXPECT_EQ(Window->PDownloadMenu->height(), 196);
  // The grid is laid out when the resize timer has run, so its sizes mean nothing before that.
  EXPECT_TRUE(WaitFor([&] { return !Window->TimerResize->isActive(); }));
  // Four channels stand in one row here, so a panel takes the full height that the details and the
  // fixed parts leave.
  EXPECT_EQ(Ch(1).Panel->height(), Window->height() - 29 - 196 - 2);
  // Not below the least height.
  QTest::mousePress(s, Qt::LeftButton, {}, QPoint(20, 2));
  // 398 pixels down would take 196 below zero; the height stops at 25.
  QTest::mouseMove(s, QPoint(20, 400));
  QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(20, 400));
  Settle();
  EXPECT_EQ(Window->PDownloadMenu->height(), 25);
}

// The sizes are evened out, not scaled, and what does not divide goes to the later values: 10 over
// three gives 3, 3, 4, and 7 over two gives 3, 4. The result tells whether a change was made.
TEST(SpreadSizes, Cases) {
  struct Case {
    const char* Name;
    std::vector<int> Values;
    int Total, Minimum;
    bool Changed;
    std::vector<int> Out;
  };
  const std::vector<Case> table = {
      {"already adding up", {3, 3, 4}, 10, 1, false, {3, 3, 4}},
      {"ten over three", {1, 1, 1}, 10, 1, true, {3, 3, 4}},
      {"proportions are not kept", {10, 20}, 7, 1, true, {3, 4}},
      {"one value", {5}, 9, 1, true, {9}},
      {"no values", {}, 10, 1, false, {}},
      // Too small a total: every value keeps its minimum, the last one too.
      {"below count x minimum", {5, 5, 5}, 5, 3, true, {3, 3, 3}},
      {"a negative total", {4, 4}, -7, 1, true, {1, 1}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.Name);
    // A copy, because the function changes the values in place and the table is constant.
    std::vector<int> v = c.Values;
    EXPECT_EQ(SpreadSizes(v.data(), static_cast<int>(v.size()), c.Total, c.Minimum), c.Changed);
    EXPECT_EQ(v, c.Out);
  }
  // Many values share a remainder out to the exact total.
  std::vector<int> seven(7, 1);
  // 7 x 142 is 994, so six of the values must take one more to reach 1000.
  EXPECT_TRUE(SpreadSizes(seven.data(), 7, 1000, 1));
  EXPECT_EQ(std::accumulate(seven.begin(), seven.end(), 0), 1000);
  for (int x : seven) EXPECT_TRUE(x == 142 || x == 143) << x;
}

// The widths and heights are mostly odd so that they do not divide evenly, and a rounding error
// would show as a gap or an overlap. Each panel must start exactly where its neighbours end.
TEST_F(DownloadKeys, AfterAResizeThePanelsTileTheAreaWithoutGaps) {
  struct Case {
    int Channels, Width, Height, Details;
  };
  for (const Case& c : std::vector<Case>{{5, 900, 700, 156}, {3, 641, 453, 156}, {8, 777, 555, 0}, {11, 1003, 809, 156}}) {
    SCOPED_TRACE(std::to_string(c.Channels) + " channels at " + std::to_string(c.Width) + "x" + std::to_string(c.Height));
    Window.reset();  // its close stores its details height
    // This has to follow the reset, or the closing window would overwrite it.
    Info->DlDetailsHeight = c.Details;
    Open(c.Channels);
    Window->resize(c.Width, c.Height);
    Settle();
    ASSERT_TRUE(WaitFor([&] { return !Window->TimerResize->isActive(); }));
    ASSERT_EQ(Window->width(), c.Width);
    ASSERT_EQ(Window->height(), c.Height);
    const int columns = Window->GridColumns, rows = Window->GridRows;
    int top = 0;
    for (int r = 0; r < rows; ++r) {
      int left = 0;
      for (int k = 0; k < columns; ++k) {
        // The grid is stored row by row from 0 while channels count from 1. With three columns,
        // row 1 and column 2 give index 5 and channel 6.
        QFrame* p = Window->PanelGrid[static_cast<size_t>(r * columns + k)];
        const int n = r * columns + k + 1;
        if (n > c.Channels) {
          // Cells after the last channel stay in the grid as null pointers, so code that walks it
          // must test them.
          EXPECT_EQ(p, nullptr);
          continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->x(), left) << "channel " << n;
        EXPECT_EQ(p->y(), top) << "channel " << n;
        // Comparing with the top panel of the same column proves that the columns line up from row
        // to row.
        EXPECT_EQ(p->width(), Window->PanelGrid[static_cast<size_t>(k)]->width());
        left += p->width();
      }
      // A later row may end in empty cells, so the full width is checked on the first row alone.
      if (r == 0) {
        EXPECT_EQ(left, c.Width - 2);
      }
      top += Window->PanelGrid[static_cast<size_t>(r * columns)]->height();
    }
    // For the first case this is 700 - 29 - 156 - 2 = 513, shared out over the rows.
    EXPECT_EQ(top, c.Height - 29 - c.Details - 2);
  }
}

TEST_F(DownloadKeys, TheMenusHoldTheirItemsInOrder) {
  Open(2);
  EXPECT_EQ(Items(Window->PopupMenu1),
            (std::vector<std::string>{"Make Error Report", "-", "Copy", "Copy Selected", "-", "Show Detailed Log", "-",
                                      "Begin AT-Mode", "Enter AT-Command...", "End AT-Mode"}));
  EXPECT_EQ(Window->EnterATCommand1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_T));
  EXPECT_EQ(Items(Window->PopupMenu2), (std::vector<std::string>{"Toggle Visibility", "Copy", "Help"}));
  EXPECT_EQ(Window->Hide1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_D));

  // The help file beside the program, for the time of the test.
  struct HelpFile {
    // As an object, the help file is removed even when a failed ASSERT leaves the test early.
    HelpFile() { WriteFileText(HelpFilePath(), ReadFileText(TestData("Kestrion.chm"))); }
    ~HelpFile() { std::remove(HelpFilePath().c_str()); }
  } help;
  // Ctrl+T works in the focused log without the menu, for that log's channel; not elsewhere.
  int entered = 0, channel = 0;
  QObject::connect(Window->EnterATCommand1, &QAction::triggered, [&] {
    ++entered;
    // The channel is read while the action fires, which is when a handler would need it.
    channel = Window->PopupChannel();
  });
  Ch(2).Log->setFocus();
  QTest::keyClick(Ch(2).Log, Qt::Key_T, Qt::ControlModifier);
  Window->RMenu->setFocus();
  QTest::keyClick(Window->RMenu, Qt::Key_T, Qt::ControlModifier);
  Settle();
  // Two key presses but one trigger: the one sent to the details does not count.
  EXPECT_EQ(entered, 1);
  EXPECT_EQ(channel, 2);

  RightClick(Window->RMenu);
  ASSERT_TRUE(Window->PopupMenu2->isVisible());
  ClickItem(Window->PopupMenu2, Window->Help1);
  ASSERT_EQ(Boxes.HelpCalls.size(), 1u);
  EXPECT_EQ(Boxes.HelpCalls[0].File, HelpFilePath());
  EXPECT_EQ(Boxes.HelpCalls[0].Topic, "KESTR2.htm#Download_Window");
  // A known text makes the clipboard check independent of what the details would show.
  Window->RMenu->setPlainText("Modem Control: None");
  RightClick(Window->RMenu);
  ClickItem(Window->PopupMenu2, Window->Copy2);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Modem Control: None");
}

TEST_F(DownloadKeys, CopyAndCopySelectedFollowTheLogUnderTheMenu) {
  Open(2);
  // Nothing in the log: neither is offered.
  Ch(2).Log->clear();
  RightClick(Ch(2).Log);
  ASSERT_TRUE(Window->PopupMenu1->isVisible());
  EXPECT_EQ(Window->PopupLog(), Ch(2).Log);
  EXPECT_EQ(Window->PopupChannel(), 2);
  EXPECT_FALSE(Window->CopyAll1->isEnabled());
  EXPECT_FALSE(Window->Copy1->isEnabled());
  // Closed so that the next right click opens the menu afresh and sets its items again.
  Window->PopupMenu1->close();
  // Called directly, since a disabled item cannot be clicked. With nothing selected it must beep.
  Window->Copy1Click();
  EXPECT_EQ(Boxes.Beeps, 1);

  Window->LogInfo(Ch(2), "Booting...");
  Window->LogInfo(Ch(2), "Downloading FLS");
  RightClick(Ch(2).Log);
  EXPECT_TRUE(Window->CopyAll1->isEnabled());
  EXPECT_FALSE(Window->Copy1->isEnabled());
  ClickItem(Window->PopupMenu1, Window->CopyAll1);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), Plain(Ch(2).Log));
  // Copying the whole log must leave no selection behind, and the cursor stays at the end.
  EXPECT_FALSE(Ch(2).Log->textCursor().hasSelection());
  EXPECT_TRUE(Ch(2).Log->textCursor().atEnd());

  QTextCursor c(Ch(2).Log->document());
  // From the start of the log, the next word boundary lies before the dots, so "Booting" alone is
  // selected.
  c.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
  Ch(2).Log->setTextCursor(c);
  RightClick(Ch(2).Log);
  EXPECT_TRUE(Window->Copy1->isEnabled());
  ClickItem(Window->PopupMenu1, Window->Copy1);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Booting");
  // Still the one beep from before, so neither of the real copies beeped.
  EXPECT_EQ(Boxes.Beeps, 1);
}

// Details are kept from the start in DetailLog even while they are not shown. That is why
// switching the option on can bring back earlier ones, in their place between the other messages.
TEST_F(DownloadKeys, ShowDetailedLogReplacesTheLogWithEveryMessageSoFar) {
  Open(2);
  Engine.Fire(1, DL_STATUS_MESSAGE, "info one");
  Engine.Fire(1, DL_STATUS_DETAIL, "detail one");
  Engine.Fire(1, DL_STATUS_MESSAGE, "info two");
  Settle();
  EXPECT_EQ(Plain(Ch(1).Log).find("detail one"), std::string::npos);
  RightClick(Ch(1).Log);
  EXPECT_FALSE(Window->DetailedLog1->isChecked());
  ClickItem(Window->PopupMenu1, Window->DetailedLog1);
  EXPECT_TRUE(Info->DetailedLog);
  EXPECT_EQ(Plain(Ch(1).Log), Plain(Ch(1).DetailLog));
  EXPECT_NE(Plain(Ch(1).Log).find("info one\ndetail one\ninfo two"), std::string::npos);
  // From now on details reach the log; turning it off leaves the log as it is.
  Engine.Fire(1, DL_STATUS_DETAIL, "detail two");
  Settle();
  EXPECT_NE(Plain(Ch(1).Log).find("detail two"), std::string::npos);
  RightClick(Ch(1).Log);
  EXPECT_TRUE(Window->DetailedLog1->isChecked());
  // Taken before the click, to show that switching off removes nothing already in the log.
  const std::string before = Plain(Ch(1).Log);
  ClickItem(Window->PopupMenu1, Window->DetailedLog1);
  EXPECT_FALSE(Info->DetailedLog);
  EXPECT_EQ(Plain(Ch(1).Log), before);
}

// With 2 and 5 open, both walks wrap round: next from 5 is 2, and previous from 2 is 5. A start
// outside 1 to 6 is accepted as well and still gives an open channel.
TEST_F(DownloadKeys, OpenChannelWalk) {
  Open(6);
  for (int n = 1; n <= 6; ++n) Ch(n).PortOpen = n == 2 || n == 5;
  struct Walk {
    int Start, Next, Prev;
  };
  for (const Walk& w : std::vector<Walk>{{-5, 2, 5}, {0, 2, 5}, {2, 5, 5}, {3, 5, 2}, {5, 2, 2}, {6, 2, 5}, {7, 2, 5}, {99, 2, 5}}) {
    SCOPED_TRACE("from " + std::to_string(w.Start));
    EXPECT_EQ(Window->NextOpenChannel(w.Start), w.Next);
    EXPECT_EQ(Window->PrevOpenChannel(w.Start), w.Prev);
  }
  for (int n = 1; n <= 6; ++n) Ch(n).PortOpen = false;
  // With no channel open, both walks fall back to channel 1, whatever the start.
  for (int start : {-5, 0, 3, 6, 7, 99}) {
    EXPECT_EQ(Window->NextOpenChannel(start), 1);
    EXPECT_EQ(Window->PrevOpenChannel(start), 1);
  }
}

TEST_F(DownloadKeys, TheLogWindowMirrorsTheChannelItIsSetTo) {
  Info->MinimalView = true;
  Open(3);
  Window->move(500, 120);
  // Channel 1 is closed so that the first open channel differs from the first channel.
  Ch(1).PortOpen = false;
  Window->LogInfo(Ch(2), "two: ready");
  Window->LogInfo(Ch(3), "three: ready");
  ASSERT_TRUE(Window->BShowLog->isVisible());
  QTest::mouseClick(Window->BShowLog, Qt::LeftButton);
  Settle();
  ASSERT_NE(LogView, nullptr);
  TFLog& v = *LogView;
  EXPECT_TRUE(v.isVisible());
  EXPECT_EQ(v.windowTitle().toStdString(), "Log View");
  EXPECT_TRUE(v.windowFlags().testFlag(Qt::Tool));
  EXPECT_TRUE(v.CBStay->isChecked());
  EXPECT_TRUE(v.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // The log window stands to the left of the download window, its frame ending at x = 500, and
  // stops at 0 when there is too little room.
  EXPECT_EQ(v.pos(), QPoint(std::max(0, 500 - v.frameGeometry().width()), 120));
  // It starts on the first open channel.
  EXPECT_EQ(v.ECh->text().toStdString(), "2");
  EXPECT_EQ(LogViewChannel, 2);
  EXPECT_EQ(Plain(v.re), "two: ready\n");

  // A channel that does not exist: a red number and nothing shown, nor added.
  v.ECh->selectAll();
  QTest::keyClicks(v.ECh, "9");
  EXPECT_EQ(v.ECh->palette().color(QPalette::Text), QColor(255, 0, 0));
  EXPECT_EQ(Plain(v.re), "");
  // -1 stands for no channel, so the message added next to channel 3 must not appear.
  EXPECT_EQ(LogViewChannel, -1);
  Window->LogInfo(Ch(3), "three: booting");
  EXPECT_EQ(Plain(v.re), "");

  v.ECh->selectAll();
  QTest::keyClicks(v.ECh, "3");
  EXPECT_NE(v.ECh->palette().color(QPalette::Text), QColor(255, 0, 0));
  // The view is filled again from the channel's own log, which includes the line that came while
  // nothing was shown.
  EXPECT_EQ(Plain(v.re), Plain(Ch(3).Log));
  Window->LogInfo(Ch(3), "three: downloading");
  Window->LogError(Ch(3), "three: failed");
  // A message for another channel must not reach the view, which still equals the log of channel
  // 3.
  Window->LogInfo(Ch(2), "two: booting");
  EXPECT_EQ(Plain(v.re), Plain(Ch(3).Log));
  Window->ClearChannelLogs(Ch(3));
  EXPECT_EQ(Plain(v.re), "");

  // The arrows walk over the open channels.
  Ch(1).PortOpen = true;
  // Up goes to the next open channel, so it wraps from 3 to 1, and down wraps back to 3.
  QTest::mouseClick(v.CSpinButton1->UpButton, Qt::LeftButton);
  EXPECT_EQ(v.ECh->text().toStdString(), "1");
  QTest::mouseClick(v.CSpinButton1->DownButton, Qt::LeftButton);
  EXPECT_EQ(v.ECh->text().toStdString(), "3");
  EXPECT_EQ(v.LastChannel, 3);

  // Closing frees it; it can be opened again.
  QPointer<TFLog> gone(&v);
  QTest::mouseClick(v.BClose, Qt::LeftButton);
  Settle();
  // Deferred deletes wait for a running event loop, and the test has none, so they are sent
  // explicitly.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(LogView, nullptr);
  EXPECT_EQ(LogViewChannel, -1);
  EXPECT_TRUE(gone.isNull());
  Window->BShowLogClick();
  ASSERT_NE(LogView, nullptr);
  EXPECT_TRUE(LogView->isVisible());
  // It goes with the download window.
  gone = LogView;
  Window->close();
  Settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(LogView, nullptr);
  EXPECT_TRUE(gone.isNull());
}

TEST_F(DownloadKeys, TheLogWindowTakesClicksWhileTheDownloadWindowIsModal) {
  Info->MinimalView = true;
  Open(2);
  // Hidden first, so that exec below shows it again as a modal window.
  Window->hide();
  bool stayedClicked = false, closedByClick = false, wasModal = false;
  // Whatever happens, the modal loop ends.
  QTimer::singleShot(20000, Window.get(), [&] { Window->close(); });
  // exec does not return until the window closes, so the steps are queued beforehand and run
  // inside its loop. They leave their findings in flags that are checked afterwards.
  QTimer::singleShot(0, Window.get(), [&] {
    wasModal = QApplication::activeModalWidget() == Window.get();
    Window->BShowLogClick();
    TFLog* v = LogView;
    if (!v || !QTest::qWaitForWindowExposed(v)) {
      // Closing ends exec, and the flags left false make the test fail instead of hang.
      Window->close();
      return;
    }
    // The click goes to the native window, where Qt applies modal blocking; sent straight to the
    // widget it would pass even if the window were blocked. The position is therefore mapped to
    // window coordinates.
    QTest::mouseClick(v->windowHandle(), Qt::LeftButton, {}, v->CBStay->mapTo(v, QPoint(8, v->CBStay->height() / 2)));
    Settle();
    // Changing window flags hides a widget in Qt, so being visible shows that the log window was
    // shown again afterwards.
    stayedClicked = !v->CBStay->isChecked() && !v->windowFlags().testFlag(Qt::WindowStaysOnTopHint) && v->isVisible();
    // Showing it again needs a new wait before the next click can arrive.
    if (QTest::qWaitForWindowExposed(v)) {
      QTest::mouseClick(v->windowHandle(), Qt::LeftButton, {}, v->BClose->mapTo(v, v->BClose->rect().center()));
      Settle();
    }
    closedByClick = LogView == nullptr;
    Window->close();
  });
  Window->exec();
  EXPECT_TRUE(wasModal);
  EXPECT_TRUE(stayedClicked);
  EXPECT_TRUE(closedByClick);
}

TEST_F(DownloadKeys, MakeErrorReportOfALogAndOfTheLogWindow) {
  Open(2);
  Window->LogDetail(Ch(2), "detail of two");
  // A known text makes it plain whether the report replaced the clipboard.
  QGuiApplication::clipboard()->setText("before");
  RightClick(Ch(2).Log);
  ClickItem(Window->PopupMenu1, Window->CopyErrorReport1);
  std::string copied = QGuiApplication::clipboard()->text().toStdString();
  // rfind from position 0 matches at the start alone, so this checks how the report begins and
  // leaves the rest open.
  EXPECT_EQ(copied.rfind("detail of two\nReady\n--------------------------------\nChannel: 2\n", 0), 0u) << copied;
  EXPECT_EQ(Boxes.ModalWindows, std::vector<std::string>{"FAsk"});

  // The log window reports the channel it shows, and says so when it shows none.
  Window->BShowLogClick();
  ASSERT_NE(LogView, nullptr);
  TFLog& v = *LogView;
  auto* item = v.findChild<QAction*>("MakeErrorReport1");
  ASSERT_NE(item, nullptr);
  v.ECh->selectAll();
  QTest::keyClicks(v.ECh, "1");
  RightClick(v.re);
  ClickItem(v.PopupMenu1, item);
  copied = QGuiApplication::clipboard()->text().toStdString();
  EXPECT_EQ(copied.rfind("Ready\n--------------------------------\nChannel: 1\n", 0), 0u) << copied;
  // One prompt for each successful report, two so far.
  EXPECT_EQ(Boxes.ModalWindows.size(), 2u);
  EXPECT_TRUE(Boxes.Messages.empty());
  v.ECh->selectAll();
  // Channel 7 does not exist among two, so the view shows none. The clipboard must then stay as it
  // was, with a message in place of a third prompt.
  QTest::keyClicks(v.ECh, "7");
  QGuiApplication::clipboard()->setText("before");
  RightClick(v.re);
  ClickItem(v.PopupMenu1, item);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
  ASSERT_EQ(Boxes.Messages.size(), 1u);
  EXPECT_EQ(Boxes.Messages[0].Text, "Nothing to report.");
  EXPECT_EQ(Boxes.ModalWindows.size(), 2u);
}

}  // namespace
