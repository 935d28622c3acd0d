// Start's checks as the operator meets them in the main window: the order of the first two, a port
// typed as 0, and the format warning of the reference EEPROM file with what each answer leads to.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "HotPanels.h"
#include "MainWindowFixture.h"
#include "Utils.h"

namespace {

bool Focused(TFSetup& w, QWidget* control) {
  QWidget* f = w.focusWidget();
  return f && (f == control || control->isAncestorOf(f));
}

// Replaces the port field's text by typing, as the operator does.
void TypePort(TFSetup& w, const std::string& text) {
  QLineEdit* edit = w.CBCom->lineEdit();
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, QString::fromStdString(text));
  ASSERT_EQ(w.CBCom->currentText().toStdString(), text);
}

TEST(StartChecks, TheFirstTwoChecksComeInTheirOrderAndAPortOfZeroIsRefused) {
  struct Case {
    const char* name;
    std::string ini;
    std::string port;  // typed into the port field
    const char* text;
    QWidget* (*focus)(TFSetup&);
  };
  const Case cases[] = {
      {"endless auto start on USB Driver X and no port", "[Flags]\nUSBHandling=2\nActionDSR=2\n", "",
       "Auto start with no time out is only for COM ports.\n\nEither use a COM driver or change auto start in "
       "settings\n(Ctrl+T and select \"Autostart\" tab)",
       [](TFSetup& w) -> QWidget* { return w.CBUSBHandling; }},
      {"port 0", "", "0", "Invalid COM port specified", [](TFSetup& w) -> QWidget* { return w.CBCom; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainWindowFixture f(c.ini);
    TFSetup& w = f.W();
    TypePort(w, c.port);
    w.CommPanels->SetPanelOn(0, false);
    QTest::mouseClick(w.BDownload, Qt::LeftButton);
    ASSERT_EQ(f.Seams.Messages.size(), 1u);
    EXPECT_EQ(f.Seams.Messages[0].Caption, "Error");
    EXPECT_EQ(f.Seams.Messages[0].Text, c.text);
    EXPECT_TRUE(w.CommPanels->IsOn(0));
    EXPECT_TRUE(Focused(w, c.focus(w)));
    EXPECT_TRUE(f.Seams.ModalWindows.empty());
  }
}

TEST(StartChecks, AReferenceEepromFileOfTheOtherFormatIsWarnedAboutAndTheAnswerDecides) {
  for (TMsgAnswer answer : {maNo, maYes}) {
    SCOPED_TRACE(answer == maYes ? "Yes" : "No");
    MainWindowFixture f;
    const std::string ref = f.File("ref.eep");
    WriteProgramFile(ref, LegacyEngine ? 1000 : 999);
    // The update alone is selected: only the reference file's check can select something to run.
    WriteFileText(f.Ini, "[Files]\nEEPUpdateRef=" + ref +
                             "\n[Flags]\nDownloadFLS=0\nDownloadEEP=1\nUpdateEEP=1\nDL_EEP=0\nDownloadCust=0\n");
    f.Make();
    f.Seams.Answers.push_back(answer);
    QTest::mouseClick(f.W().BDownload, Qt::LeftButton);
    ASSERT_EQ(f.Seams.Messages.size(), 1u);
    const TMessageRequest& m = f.Seams.Messages[0];
    EXPECT_EQ(m.Caption, "WARNING");
    EXPECT_EQ(m.Buttons, mbYesNo);
    EXPECT_EQ(m.Icon, miQuestion);
    EXPECT_EQ(m.Text.rfind("The file:\n" + ref + "\nseems to be using ", 0), 0u) << m.Text;
    EXPECT_EQ(f.Seams.ModalWindows, answer == maYes ? std::vector<std::string>{"FDownload"} : std::vector<std::string>{});
  }
}

}  // namespace
