// The prompt dialog and the prompt table: what an information prompt shows, the answers of its
// buttons, Esc and the close box, silencing for good through the two masks, and the fitting of the
// dialog to its text.
#include <gtest/gtest.h>

#include <functional>

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include "Ask.h"
#include "Info.h"
#include "WsTest.h"

namespace {

class Prompt : public ::testing::Test {
 public:
  void SetUp() override {
    Info = new TInfo();
    Info->PromptOn = 0xFFFFFFFFu;
    Info->PromptYes = 0;
    // Every prompt shown runs here: the test looks at it and answers with its real widgets.
    Seams().RunModal = [this](QDialog& d) {
      auto& ask = dynamic_cast<TFAsk&>(d);
      ++Shown;
      ask.show();
      if (Answer) Answer(ask);
      ask.hide();
      return ask.result();
    };
  }
  void TearDown() override {
    delete Info;
    Info = nullptr;
  }
  RecordingSeams Boxes;
  int Shown = 0;
  std::function<void(TFAsk&)> Answer;
};

TEST_F(Prompt, InformationRowShowsOnlyOkAndTheInformationPicture) {
  Answer = [](TFAsk& ask) {
    EXPECT_EQ(ask.windowTitle(), "Download");
    EXPECT_EQ(ask.RichEdit1->toPlainText().toStdString(), Prompts[3].Text);
    EXPECT_TRUE(ask.BYes->isHidden());
    EXPECT_FALSE(ask.BNo->isHidden());
    EXPECT_EQ(ask.BNo->text(), "O&K");
    EXPECT_TRUE(ask.BNo->isDefault());
    EXPECT_FALSE(ask.IInfo->isHidden());
    EXPECT_TRUE(ask.IQuestion->isHidden());
    EXPECT_EQ(ask.CBSkip->text(), "&Don't show this again");
    EXPECT_FALSE(ask.CBSkip->isChecked());
    QTest::mouseClick(ask.BNo, Qt::LeftButton);
  };
  EXPECT_EQ(ShowPrompt(3, ""), mrNo);
  EXPECT_EQ(Shown, 1);
  // A text of the caller's own takes the row's place.
  Answer = [](TFAsk& ask) {
    EXPECT_EQ(ask.RichEdit1->toPlainText(), "Copied.");
    QTest::mouseClick(ask.BNo, Qt::LeftButton);
  };
  EXPECT_EQ(ShowPrompt(3, "Copied."), mrNo);
  EXPECT_EQ(Info->PromptOn, 0xFFFFFFFFu);
}

TEST_F(Prompt, DontShowAgainWithOkSilencesTheRowAsNo) {
  Info->PromptYes = 0xFFFFFFFFu;
  Answer = [](TFAsk& ask) {
    QTest::mouseClick(ask.CBSkip, Qt::LeftButton, {}, QPoint(8, ask.CBSkip->height() / 2));
    EXPECT_TRUE(ask.CBSkip->isChecked());
    QTest::mouseClick(ask.BNo, Qt::LeftButton);
  };
  EXPECT_EQ(ShowPrompt(3, ""), mrNo);
  EXPECT_EQ(Info->PromptOn, ~(1u << 3));
  EXPECT_EQ(Info->PromptYes, ~(1u << 3));
  EXPECT_FALSE(PromptEnabled(3));
  EXPECT_TRUE(PromptEnabled(4));
  // From now on it answers No at once, with no dialog.
  EXPECT_EQ(ShowPrompt(3, ""), mrNo);
  EXPECT_EQ(Shown, 1);
}

TEST_F(Prompt, SilencedPromptsAnswerFromTheYesMask) {
  struct Case {
    int Number;
    uint32_t On, Yes;
    int Expected;
  };
  const Case cases[] = {
      {3, ~(1u << 3), 1u << 3, mrYes},
      {3, ~(1u << 3), ~(1u << 3), mrNo},
      {35, ~(1u << 3), 1u << 3, mrYes},  // numbers are taken modulo 32
      {0, 0, 1u, mrYes},
      {31, 0, 0, mrNo},
  };
  for (const Case& c : cases) {
    Info->PromptOn = c.On;
    Info->PromptYes = c.Yes;
    EXPECT_EQ(ShowPrompt(c.Number, ""), c.Expected) << c.Number;
  }
  EXPECT_EQ(Shown, 0);
}

TEST(Ask, EachWayOfClosingGivesItsAnswer) {
  struct Case {
    const char* Name;
    std::function<void(TFAsk&)> Act;
    int Expected;
  };
  const Case cases[] = {
      {"Yes", [](TFAsk& a) { QTest::mouseClick(a.BYes, Qt::LeftButton); }, mrYes},
      {"No", [](TFAsk& a) { QTest::mouseClick(a.BNo, Qt::LeftButton); }, mrNo},
      {"Enter, for the default button", [](TFAsk& a) { QTest::keyClick(&a, Qt::Key_Return); }, mrYes},
      {"Esc, the cancel button's key", [](TFAsk& a) { QTest::keyClick(&a, Qt::Key_Escape); }, mrNo},
      {"the title bar's close box", [](TFAsk& a) { a.close(); }, mrCancel},
  };
  for (const Case& c : cases) {
    TFAsk ask(nullptr);
    ask.show();
    c.Act(ask);
    EXPECT_FALSE(ask.isVisible()) << c.Name;
    EXPECT_EQ(ask.result(), c.Expected) << c.Name;
  }
}

TEST(Ask, TheTextPassesTheFocusOnToNo) {
  TFAsk ask(nullptr);
  ask.show();
  ask.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&ask));
  ask.RichEdit1->setFocus();
  EXPECT_TRUE(ask.BNo->hasFocus());
}

TEST(Ask, FitsItsTextAndNeverShrinks) {
  TFAsk ask(nullptr);
  const QSize design(291, 94);
  EXPECT_EQ(ask.size(), design);
  const QFontMetrics metrics(ask.font());
  const int textWidth = ask.RichEdit1->width();

  // One short line: nothing changes.
  ask.SetText("Short.");
  ask.FitToText();
  EXPECT_EQ(ask.size(), design);

  // A line wider than the text area less 20 widens the dialog by the difference.
  const std::string wide(60, 'W');
  ask.SetText(wide);
  const int widest = metrics.horizontalAdvance(QString::fromStdString(wide));
  ASSERT_GT(widest, textWidth - 20);
  ask.FitToText();
  EXPECT_EQ(ask.width(), design.width() + widest - textWidth + 20);
  EXPECT_EQ(ask.height(), design.height());
  EXPECT_EQ(ask.RichEdit1->width(), widest + 20);

  // Three lines make it taller by two line heights; the width it has is kept.
  TFAsk tall(nullptr);
  tall.SetText("one\r\ntwo\nthree");
  tall.FitToText();
  EXPECT_EQ(tall.size(), QSize(design.width(), design.height() + 2 * metrics.height()));
  const QSize grown = tall.size();
  tall.SetText("x");
  tall.FitToText();
  EXPECT_EQ(tall.size(), grown);
  EXPECT_EQ(tall.Panel2->geometry().bottom(), grown.height() - 1);
}

}  // namespace
