// The section stack on a plain host widget: layout in both header sizes, switching by box, header
// and hidden button, the read-only switch, and the two focus tricks.
#include <gtest/gtest.h>

#include <memory>

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "HotPanels.h"
#include "Skins.h"
#include "Utils.h"

namespace {

// Host window with three sections whose bodies are 50, 70 and 40 high; the first two have a check
// box, the third has none. Qt parents own the widgets through window, so the raw pointers need no
// deletion. The section stack is owned here and has to go before the widgets it works on.
struct Stack {
  QWidget window;
  QLineEdit* before;
  QWidget* host;
  QWidget* bodies[3];
  QGroupBox* groups[3];
  QLineEdit* edits[3];
  std::unique_ptr<THotPanels> panels;
  int reports = 0;
  int lastReport = -1;

  // Static because the stack takes a plain function and a context pointer; the context is the
  // Stack itself, cast back here. Counting the calls lets a test tell a repeated report of the
  // same height from no report at all.
  static void Hook(void* context, int height) {
    auto* s = static_cast<Stack*>(context);
    ++s->reports;
    s->lastReport = height;
  }

  Stack() {
    window.resize(300, 400);
    // Created ahead of the host, so it comes first in the tab chain and the focus test can press
    // Tab from here into the first header.
    before = new QLineEdit(&window);
    before->setObjectName("before");
    before->setGeometry(0, 0, 300, 20);
    host = new QWidget(&window);
    host->setGeometry(0, 40, 300, 350);
    const int heights[3] = {50, 70, 40};
    for (int i = 0; i < 3; ++i) {
      bodies[i] = new QWidget(host);
      bodies[i]->setObjectName(QString("P%1").arg(i));
      bodies[i]->resize(100, heights[i]);
      groups[i] = new QGroupBox("Group", bodies[i]);
      groups[i]->setGeometry(4, 2, 200, heights[i] - 4);
      edits[i] = new QLineEdit(groups[i]);
      edits[i]->setObjectName(QString("E%1").arg(i));
      edits[i]->setGeometry(8, 16, 150, 20);
    }
    panels = std::make_unique<THotPanels>(host);
    // The bracket holds the layout back while sections are added. The callback is set before
    // EndUpdate, so the one arrangement at the end is reported: reports is 1 and lastReport 250
    // when the constructor returns.
    panels->BeginUpdate();
    panels->AddPanel(bodies[0], "&Phone Software", MakeIcon(TIcon::Software), true);
    panels->AddPanel(bodies[1], "&EEPROM File", MakeIcon(TIcon::Eeprom), true);
    panels->AddPanel(bodies[2], "Co&mmunication Setup", MakeIcon(TIcon::Communication), false);
    panels->SetOnHeightChange(&Hook, this);
    panels->EndUpdate();
  }
  // Takes the stack down while the window and the widgets under it still exist.
  ~Stack() { panels.reset(); }

  QColor BodyColour(int i) const { return bodies[i]->palette().color(QPalette::Window); }
  const THotPanelItem& Item(int i) const { return panels->Item(i); }
};

const QColor Grey(0x80, 0x80, 0x80);

}  // namespace

TEST(HotPanels, GeometryInLargeAndSmallHeaders) {
  struct Layout {
    bool large;
    int headerTop[3], headerHeight, bodyTop[3], total;
    int boxX, boxY, captionBox, captionButton, captionY, indicatorY;
  };
  // Each body sits right under its header, and the next header right under that body. Large:
  // header 0 to 30, body to 80, header to 110, body to 180, header to 210, body to 250. Small
  // headers are 10 lower, so three of them bring the total to 220. In both sizes the caption
  // starts 19 pixels right of the box's left edge, and 3 pixels further right in the section
  // without a box.
  const Layout layouts[] = {
      {true, {0, 80, 180}, 30, {30, 110, 210}, 250, 39, 7, 58, 61, 8, 12},
      {false, {0, 70, 160}, 20, {20, 90, 180}, 220, 4, 3, 23, 26, 3, 2},
  };
  Stack s;
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.large ? "large" : "small");
    s.panels->SetLargeHeaders(l.large);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(s.Item(i).Header->geometry(), QRect(0, l.headerTop[i], 300, l.headerHeight)) << i;
      EXPECT_EQ(s.bodies[i]->geometry().topLeft(), QPoint(0, l.bodyTop[i])) << i;
      EXPECT_EQ(s.bodies[i]->width(), 300);
      EXPECT_EQ(s.Item(i).Background->geometry(), QRect(0, 0, 300, l.headerHeight));
      EXPECT_EQ(s.Item(i).Icon->isHidden(), !l.large);
      // The indicator is 12 wide and keeps to the right edge: 300 - 12 = 288.
      EXPECT_EQ(s.Item(i).Indicator->geometry(), QRect(288, l.indicatorY, 12, 18));
    }
    EXPECT_EQ(s.Item(0).CheckBox->geometry(), QRect(l.boxX, l.boxY, 14, 13));
    EXPECT_EQ(s.Item(0).Caption->pos(), QPoint(l.captionBox, l.captionY));
    EXPECT_EQ(s.Item(2).Caption->pos(), QPoint(l.captionButton, l.captionY));
    // The button lies wholly to the left of the header, out of sight, yet it can still take the
    // keyboard focus for a section that has no box.
    EXPECT_EQ(s.Item(2).Button->geometry(), QRect(-100, 0, 10, l.headerHeight));
    EXPECT_EQ(s.panels->TotalHeight(), l.total);
    EXPECT_EQ(s.lastReport, l.total);
  }
  // Icon: auto-sized to its picture and centred in the header it was made for.
  EXPECT_EQ(s.Item(0).Icon->geometry(), QRect(4, 3, 24, 24));
  // The host widens: headers, indicators and bodies follow.
  s.window.show();
  // The window has to be on show by now, because Qt holds back the resize event of a hidden widget
  // until it is shown.
  s.host->resize(420, 350);
  EXPECT_EQ(s.Item(1).Header->width(), 420);
  EXPECT_EQ(s.Item(1).Indicator->x(), 408);
  EXPECT_EQ(s.bodies[1]->width(), 420);
  // Caption with its accelerator, the label's buddy the box or the button.
  EXPECT_EQ(s.Item(0).Caption->text(), "&Phone Software");
  EXPECT_EQ(s.Item(0).Caption->buddy(), s.Item(0).CheckBox);
  EXPECT_EQ(s.Item(2).Caption->buddy(), s.Item(2).Button);
  EXPECT_EQ(s.Item(0).Caption->palette().color(QPalette::WindowText), QColor(0x80, 0, 0));
  EXPECT_TRUE(s.Item(0).CheckBox->text().isEmpty());
  EXPECT_EQ(s.Item(0).Header->cursor().shape(), Qt::PointingHandCursor);
}

TEST(HotPanels, CaptionClickSwitchesACheckedSectionOffKeepingItsHeight) {
  Stack s;
  // The box and the on state are set separately, since SetChecked does not switch the body. Both
  // calls together give the state that a click on the box would leave.
  s.panels->SetChecked(0, true);
  s.panels->SetPanelOn(0, true);
  EXPECT_EQ(s.BodyColour(0), ToQColor(clBtnFace));
  EXPECT_TRUE(s.groups[0]->isEnabled());
  // The window is not shown in this test, so isVisible would be false for everything; isVisibleTo
  // asks whether the indicator would show if its header did.
  EXPECT_TRUE(s.Item(0).Indicator->isVisibleTo(s.Item(0).Header));
  // Switching greys the body but keeps its height, so the total stays 250 and the count taken here
  // must not move.
  const int reports = s.reports;

  QTest::mouseClick(s.Item(0).Caption, Qt::LeftButton);
  EXPECT_FALSE(s.Item(0).CheckBox->isChecked());
  EXPECT_FALSE(s.panels->IsOn(0));
  EXPECT_EQ(s.BodyColour(0), Grey);
  EXPECT_FALSE(s.groups[0]->isEnabled());
  EXPECT_FALSE(s.Item(0).Indicator->isVisibleTo(s.Item(0).Header));
  EXPECT_EQ(s.panels->TotalHeight(), 250);
  EXPECT_EQ(s.reports, reports);

  // The icon and the background picture switch it back.
  QTest::mouseClick(s.Item(0).Icon, Qt::LeftButton);
  EXPECT_TRUE(s.panels->IsOn(0));
  EXPECT_TRUE(s.Item(0).CheckBox->isChecked());
  QTest::mouseClick(s.Item(0).Background, Qt::LeftButton, {}, QPoint(200, 10));
  EXPECT_FALSE(s.panels->IsOn(0));
  // A click on the box itself runs the same handler.
  QTest::mouseClick(s.Item(0).CheckBox, Qt::LeftButton);
  EXPECT_TRUE(s.panels->IsOn(0));
  EXPECT_EQ(s.BodyColour(0), ToQColor(clBtnFace));
}

// With no box to follow, a click or the space bar flips the on state itself, and the indicator
// stays visible in both states.
TEST(HotPanels, SectionWithoutCheckBoxTogglesByHeaderAndSpaceKeepingItsIndicator) {
  Stack s;
  ASSERT_EQ(s.Item(2).CheckBox, nullptr);
  ASSERT_FALSE(s.panels->IsOn(2));
  EXPECT_TRUE(s.Item(2).Indicator->isVisibleTo(s.Item(2).Header));
  QTest::mouseClick(s.Item(2).Caption, Qt::LeftButton);
  EXPECT_TRUE(s.panels->IsOn(2));
  EXPECT_TRUE(s.groups[2]->isEnabled());
  QTest::keyClick(s.Item(2).Button, Qt::Key_Space);
  EXPECT_FALSE(s.panels->IsOn(2));
  EXPECT_EQ(s.BodyColour(2), Grey);
  EXPECT_TRUE(s.Item(2).Indicator->isVisibleTo(s.Item(2).Header));
  EXPECT_FALSE(s.panels->IsChecked(2));
  // Neither the header strip itself nor the indicator is a picture or a caption.
  s.panels->HeaderClick(s.Item(2).Header);
  s.panels->HeaderClick(s.Item(2).Indicator);
  EXPECT_FALSE(s.panels->IsOn(2));
}

TEST(HotPanels, SetCheckedChangesOnlyTheBoxAndIndicator) {
  Stack s;
  const int reports = s.reports;
  // Sets the box from code without the effects of a click: the body stays grey and off, and as no
  // height changes, nothing is reported.
  s.panels->SetChecked(1, true);
  EXPECT_TRUE(s.panels->IsChecked(1));
  EXPECT_TRUE(s.Item(1).Indicator->isVisibleTo(s.Item(1).Header));
  EXPECT_FALSE(s.panels->IsOn(1));  // the click handler did not run
  EXPECT_EQ(s.BodyColour(1), Grey);
  s.panels->SetChecked(1, false);
  EXPECT_FALSE(s.Item(1).Indicator->isVisibleTo(s.Item(1).Header));
  EXPECT_EQ(s.reports, reports);
  // Indexes out of range and a section without a box are ignored.
  s.panels->SetChecked(2, true);
  // Valid indexes run from 0 to 2, so 3 is the first one past the end. The queries below answer
  // false for a bad index and for a section without a box.
  s.panels->SetChecked(3, true);
  s.panels->SetPanelOn(-1, true);
  s.panels->SetPanelOn(3, true);
  s.panels->UpdateIndicator(7);
  s.panels->CheckBoxClick(9);
  s.panels->ButtonClick(-2);
  EXPECT_FALSE(s.panels->IsChecked(-1));
  EXPECT_FALSE(s.panels->IsChecked(2));
  EXPECT_FALSE(s.panels->IsOn(3));
}

TEST(HotPanels, ResetHeightForcesTheNextReport) {
  Stack s;
  // The one report comes from the constructor. Arrange then stays silent as long as the total
  // equals the height last reported; ResetHeight forgets that height, so the same 250 is sent
  // again.
  ASSERT_EQ(s.reports, 1);
  s.panels->Arrange();
  EXPECT_EQ(s.reports, 1);
  s.panels->ResetHeight();
  s.panels->Arrange();
  EXPECT_EQ(s.reports, 2);
  EXPECT_EQ(s.lastReport, 250);
  // Inside an update nothing is arranged; the end arranges once.
  s.panels->BeginUpdate();
  // The first body grows from 50 to 90, which takes the total from 250 to 290, but that is
  // reported when the update ends.
  s.bodies[0]->resize(300, 90);
  s.panels->Arrange();
  EXPECT_EQ(s.reports, 2);
  s.panels->EndUpdate();
  EXPECT_EQ(s.reports, 3);
  EXPECT_EQ(s.lastReport, 290);
}

TEST(HotPanels, EnableAllRestoresTheOnStatesFromTheBoxes) {
  Stack s;
  s.panels->SetChecked(0, true);
  s.panels->SetPanelOn(0, true);
  // Turns the sections off and locks headers and boxes, but leaves the check marks alone. They are
  // the memory from which EnableAll(true) brings section 0 back on and leaves section 1 off.
  s.panels->EnableAll(false);
  // Stops at 2 because the third section has no box to look at.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(s.panels->IsOn(i)) << i;
    EXPECT_EQ(s.BodyColour(i), Grey) << i;
    EXPECT_FALSE(s.Item(i).CheckBox->isEnabled()) << i;
    EXPECT_FALSE(s.Item(i).Header->isEnabled()) << i;
    EXPECT_FALSE(s.Item(i).Indicator->isVisibleTo(s.Item(i).Header)) << i;
  }
  EXPECT_TRUE(s.panels->IsChecked(0));
  s.panels->EnableAll(true);
  EXPECT_TRUE(s.panels->IsOn(0));
  EXPECT_FALSE(s.panels->IsOn(1));
  EXPECT_EQ(s.BodyColour(0), ToQColor(clBtnFace));
  EXPECT_TRUE(s.edits[0]->isEnabled());
  EXPECT_FALSE(s.groups[1]->isEnabled());
  EXPECT_TRUE(s.Item(1).CheckBox->isEnabled());
}

TEST(HotPanels, ControlDisabledInsideAContainerStaysDisabled) {
  Stack s;
  s.panels->SetChecked(0, true);
  s.panels->SetPanelOn(0, true);
  // Disabled on its own account, not through its section. Switching the section acts on the group
  // box, and Qt does not enable a child that was disabled explicitly when its parent is enabled
  // again.
  s.edits[0]->setEnabled(false);
  s.panels->SetPanelOn(0, false);
  s.panels->SetPanelOn(0, true);
  EXPECT_TRUE(s.groups[0]->isEnabled());
  EXPECT_FALSE(s.edits[0]->isEnabled());
}

TEST(HotPanels, HeaderColourAndPicture) {
  Stack s;
  // The number holds red in its lowest byte: 0xFDDAAC is red 0xAC, green 0xDA and blue 0xFD.
  s.panels->SetHeaderColor(0xFDDAAC);
  EXPECT_EQ(s.Item(0).Header->palette().color(QPalette::Window), QColor(0xAC, 0xDA, 0xFD));
  EXPECT_EQ(s.Item(1).CheckBox->palette().color(QPalette::Window), QColor(0xAC, 0xDA, 0xFD));
  s.panels->Arrange();  // bodies go back to their state's colour
  EXPECT_EQ(s.BodyColour(1), Grey);
  QImage picture = BuildTitlePicture(Skins[1], MakeGradientMask(1));
  s.panels->SetHeaderPicture(picture);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.Item(i).Background->Picture(), picture);
  // A null image takes the picture away again.
  s.panels->SetHeaderPicture(QImage());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(s.Item(i).Background->Picture().isNull());
}

TEST(HotPanels, FocusShowsTheCaptionInTheBoxAndAFrameForTheHiddenButton) {
  Stack s;
  // Tab passes over disabled widgets, so the sections whose edits must receive the focus have to
  // be on first.
  s.panels->SetPanelOn(0, true);
  s.panels->SetPanelOn(2, true);
  s.window.show();
  s.window.activateWindow();
  // Widgets get the keyboard focus only in an active window, and activation comes from the window
  // system some time after the request.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&s.window));
  s.before->setFocus();
  ASSERT_TRUE(s.before->hasFocus());

  QCheckBox* box = s.Item(0).CheckBox;
  QTest::keyClick(s.before, Qt::Key_Tab);
  ASSERT_TRUE(box->hasFocus());
  EXPECT_EQ(box->text(), "&Phone Software");
  EXPECT_EQ(box->height(), 14);
  // While focused, the box carries the caption itself so that the focus mark surrounds the text.
  // It must be wider than the text without its ampersand plus 14 pixels for the box.
  EXPECT_GT(box->width(), QFontMetrics(s.Item(0).Caption->font()).horizontalAdvance("Phone Software") + 14);
  EXPECT_TRUE(s.Item(0).Caption->isHidden());

  // Tab order: the header's box, then its body's controls.
  QTest::keyClick(box, Qt::Key_Tab);
  ASSERT_TRUE(s.edits[0]->hasFocus()) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
  // When the focus leaves, the box shrinks back to its bare square, its text becomes a single
  // space and the caption label returns.
  EXPECT_EQ(box->size(), QSize(13, 13));
  EXPECT_EQ(box->text(), " ");
  EXPECT_FALSE(s.Item(0).Caption->isHidden());

  QPushButton* button = s.Item(2).Button;
  button->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(button->hasFocus());
  ASSERT_NE(s.panels->FocusFrame(), nullptr);
  // The hidden button cannot show its focus, so a frame is laid one pixel outside the caption on
  // all four sides. It exists while the button has the focus; afterwards FocusFrame gives null.
  EXPECT_EQ(s.panels->FocusFrame()->geometry(), s.Item(2).Caption->geometry().adjusted(-1, -1, 1, 1));
  EXPECT_EQ(s.panels->FocusFrame()->parentWidget(), s.Item(2).Header);
  QTest::keyClick(button, Qt::Key_Tab);
  EXPECT_TRUE(s.edits[2]->hasFocus());
  EXPECT_EQ(s.panels->FocusFrame(), nullptr);
}
