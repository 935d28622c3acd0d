// The main window's look: the skin it wears, how it fits itself to its sections, header sizes, binary
// mode, and the read-only view with its summary.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include "EngineApi.h"
#include "Fields.h"
#include "HotPanels.h"
#include "MainWindowFixture.h"
#include "Skins.h"
#include "StrUtils.h"
#include "Utils.h"

namespace {

QColor WindowColour(QWidget* w) { return w->palette().color(QPalette::Window); }

// Client height, page control, communication holder and bottom bar stand one under the other with
// the one-pixel gaps of the layout, and the pages hold their stacks exactly.
void ExpectFitted(TFSetup& w) {
  // Lets pending resize and layout events run first, since the positions below are correct only
  // once they have been handled.
  QApplication::processEvents();
  // The second page does not take its height from the section stack, so this comparison holds for
  // the first page alone.
  if (w.PageControl1->currentIndex() == 0) {
    EXPECT_EQ(w.TabSheet1->height(), w.DownloadPanels->TotalHeight());
  }
  EXPECT_EQ(w.PCommHolder->y(), w.PageControl1->y() + w.PageControl1->height() + 1);
  EXPECT_EQ(w.PCommHolder->height(), w.CommPanels->TotalHeight());
  EXPECT_EQ(w.Client->height(), w.ClientHeight());
  EXPECT_EQ(w.PBottom->y(), w.PCommHolder->y() + w.PCommHolder->height() + 1);
  EXPECT_EQ(w.PBottom->y() + w.PBottom->height(), w.ClientHeight());
}

// A stretch of summary text with one colour and one weight, which is what a reader of the summary
// can tell apart.
struct Fragment {
  std::string text;
  QColor colour;
  bool bold;
};

// The summary's runs of equal format, in order.
std::vector<Fragment> Fragments(QTextEdit* edit) {
  // Walks the document block by block and joins neighbouring fragments of equal colour and weight,
  // because Qt may split text for formats that do not matter here.
  std::vector<Fragment> out;
  for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      QTextFragment f = it.fragment();
      if (!f.isValid()) continue;
      Fragment fr{f.text().toStdString(), f.charFormat().foreground().color(),
                  f.charFormat().fontWeight() >= QFont::Bold};
      // A run that already ends in a line break belongs to an earlier block and is not extended,
      // so equal formats on two lines remain two entries.
      if (!out.empty() && out.back().colour == fr.colour && out.back().bold == fr.bold && !out.back().text.empty() &&
          out.back().text.back() != '\n')
        out.back().text += fr.text;
      else
        out.push_back(fr);
    }
    // The end of a block becomes a line break on the last run. An empty block has no fragment, so
    // its break lands on the run before it: a path followed by an empty line reads as the path and
    // two breaks.
    if (!out.empty()) out.back().text += "\n";
  }
  return out;
}

const QColor Navy(0, 0, 0x80);
const QColor Red(0xFF, 0, 0);

}  // namespace

TEST(Look, EachSkinColoursTheWindowAndPutsItsPictureEverywhere) {
  for (int skin = 0; skin < SkinCount; ++skin) {
    for (int pattern : {0, 2, 7}) {
      // The pattern is written for the user row alone, so the other skins run once, with pattern
      // 2, while the user row runs with 0, 2 and 7.
      if (skin != UserSkinRow && pattern != 2) continue;
      SCOPED_TRACE("skin " + IntToStr(skin) + " pattern " + IntToStr(pattern));
      std::string ini = "[Sizes]\nSkin=" + IntToStr(skin) + "\n";
      if (skin == UserSkinRow)
        ini += "[Flags]\nColBG=$123456\nColGrad1=$000000\nColGrad2=$FFFFFF\nGradIndex=" + IntToStr(pattern) + "\n";
      MainWindowFixture f(ini);
      TFSetup& w = f.W();
      // Skins is a shared table whose user row is filled from the settings when the window is
      // made, which is why the row is examined after the fixture. The dollar sign marks
      // hexadecimal: $123456 arrives as 0x123456.
      const TSkin& row = Skins[skin];
      if (skin == UserSkinRow) {
        EXPECT_EQ(row.ColBG, 0x123456);
        EXPECT_EQ(row.GradIndex, pattern);
      }
      const QColor background = ToQColor(row.ColBG);
      EXPECT_EQ(WindowColour(w.Client), background);
      EXPECT_EQ(WindowColour(w.PBottom), background);
      EXPECT_EQ(WindowColour(w.P5), background);
      EXPECT_EQ(WindowColour(w.PDLBinFileTitle), background);
      EXPECT_EQ(WindowColour(w.DownloadPanels->Item(0).Header), background);
      EXPECT_EQ(WindowColour(w.CommPanels->Item(0).Header), background);
      // The first skin has no picture, and neither has the user row with pattern 0 or 7; in those
      // cases the plain background colour has to do.
      const bool picture = skin != 0 && !(skin == UserSkinRow && (pattern == 0 || pattern == 7));
      EXPECT_EQ(!w.ITitle->Picture().isNull(), picture);
      for (const TImage* image :
           {w.DownloadPanels->Item(0).Background, w.DownloadPanels->Item(2).Background,
            w.CommPanels->Item(0).Background, w.Image11, w.Image17}) {
        EXPECT_EQ(!image->Picture().isNull(), picture) << image->objectName().toStdString();
        if (picture) {
          EXPECT_EQ(image->Picture(), w.ITitle->Picture());
        }
      }
      if (picture) {
        // Built afresh from the row and its mask, and compared by pixels, so it does not matter
        // whether the widgets share one image.
        EXPECT_EQ(w.ITitle->Picture(), BuildTitlePicture(row, MakeGradientMask(row.GradIndex)));
        EXPECT_EQ(w.ITitle->Picture().size(), QSize(500, 50));
      }
      // Bodies that are on show the button face whatever the skin.
      w.DownloadPanels->SetPanelOn(0, true);
      EXPECT_EQ(WindowColour(w.PFLS), ToQColor(clBtnFace));
      // The user row goes back into the record.
      w.StoreToInfo();
      EXPECT_EQ(Info->GradIndex, Skins[UserSkinRow].GradIndex);
    }
  }
}

TEST(Look, WindowFitsItsSectionsWithNoGapAndNoOverlap) {
  MainWindowFixture f("[Flags]\nDownloadEEP=1\nDownloadCust=1\n");
  TFSetup& w = f.W();
  ExpectFitted(w);
  const int client = w.ClientHeight();
  const int eep = w.PEEP->height();
  // The EEPROM body has a different height for each of its tabs, 110 for the first and 155 for the
  // second. The 45 pixels between them must reach the client height in full, and go again on the
  // way back.
  EXPECT_EQ(eep, 110);
  w.PageControlEEP->setCurrentIndex(1);  // as the operator's click does
  EXPECT_EQ(w.PEEP->height(), 155);
  EXPECT_EQ(w.ClientHeight(), client + 45);
  ExpectFitted(w);
  w.PageControlEEP->setCurrentIndex(0);
  EXPECT_EQ(w.ClientHeight(), client);
  ExpectFitted(w);
  // The same call unfolds and folds the customization section, so the second one has to take back
  // exactly the 80 pixels the first one added.
  w.BCustExpandColapseClick();
  EXPECT_EQ(w.ClientHeight(), client + 80);
  ExpectFitted(w);
  w.BCustExpandColapseClick();
  EXPECT_EQ(w.ClientHeight(), client);
  ExpectFitted(w);
}

TEST(Look, MaximizedWindowKeepsItsHeight) {
  MainWindowFixture f("[Flags]\nDownloadCust=1\n");
  TFSetup& w = f.W();
  w.showMaximized();
  // Maximizing is carried out by the window system and may come late, so the height is not read
  // before the state has arrived.
  QTRY_VERIFY(w.isMaximized());
  QApplication::processEvents();
  const int height = w.height();
  // In a normal window these two steps make the sections taller and the window with them.
  // Maximized, the outer height must stay put while the parts inside still follow one another
  // without a gap.
  w.BCustExpandColapseClick();
  w.PageControlEEP->setCurrentIndex(1);
  QApplication::processEvents();
  EXPECT_EQ(w.height(), height);
  EXPECT_EQ(w.PCommHolder->y(), w.PageControl1->y() + w.PageControl1->height() + 1);
}

TEST(Look, BinaryPageFitsItsOwnHeightAndTheNextArrangementReportsAgain) {
  MainWindowFixture f("[Flags]\nEnableBinaryMode=1\n");
  TFSetup& w = f.W();
  const int normal = w.PageControl1->height();
  w.PageControl1->setCurrentIndex(1);
  QApplication::processEvents();
  // The binary page has a fixed height, 190 scaled and cut to a whole number, in place of a sum of
  // sections.
  EXPECT_EQ(w.TabSheet2->height(), static_cast<int>(GuiScale * 190));
  ExpectFitted(w);
  // The sections are as high as they were before the binary page came up. A stack that stayed
  // silent about an unchanged total would leave the page control at the binary page's height, so
  // the height has to be reported anew here.
  w.PageControl1->setCurrentIndex(0);
  QApplication::processEvents();
  EXPECT_EQ(w.PageControl1->height(), normal);
  ExpectFitted(w);
}

TEST(Look, SmallHeadersAndTheBinaryTitle) {
  MainWindowFixture f("[Flags]\nShowIconsSetup=0\nDownloadFLS=1\n");
  TFSetup& w = f.W();
  for (THotPanels* stack : {w.DownloadPanels, w.CommPanels})
    for (int i = 0; i < stack->Count(); ++i) {
      EXPECT_EQ(stack->Item(i).Header->height(), 20);
      EXPECT_TRUE(stack->Item(i).Icon->isHidden());
    }
  EXPECT_EQ(w.PDLBinFileTitle->height(), 20);
  EXPECT_TRUE(w.IDLBinFileTitle->isHidden());
  // Without the icon the title starts at 4 and sits 2 from the top; with it, the text moves right
  // to 34 and down to 8 in the taller strip.
  EXPECT_EQ(w.LDLBinFileTitle->pos(), QPoint(4, 2));
  ExpectFitted(w);
  const int client = w.ClientHeight();
  w.SetShowIcons(true);
  EXPECT_EQ(w.DownloadPanels->Item(0).Header->height(), 30);
  EXPECT_EQ(w.PDLBinFileTitle->height(), 30);
  EXPECT_FALSE(w.IDLBinFileTitle->isHidden());
  EXPECT_EQ(w.LDLBinFileTitle->pos(), QPoint(34, 8));
  // Four section headers grow from 20 to 30, which makes 40 pixels. The binary title grows as well
  // but does not count towards the client height.
  EXPECT_EQ(w.ClientHeight(), client + 4 * 10);
  ExpectFitted(w);
}

TEST(Look, BinaryModeShowsOrHidesTheModeTabs) {
  MainWindowFixture f("[Flags]\nEnableBinaryMode=1\n");
  TFSetup& w = f.W();
  EXPECT_TRUE(w.PageControl1->tabBar()->isVisible());
  EXPECT_EQ(w.PageControl1->tabBar()->height(), static_cast<int>(GuiScale * 20));
  EXPECT_TRUE(w.TabSheet2->isEnabled());
  QTest::mouseClick(w.RBBinaryTab, Qt::LeftButton);
  EXPECT_EQ(w.PageControl1->currentIndex(), 1);
  EXPECT_TRUE(w.RBBinaryTab->isChecked());
  ExpectFitted(w);
  // Leaving binary mode must also leave the binary page, as its tab is gone and the page itself is
  // disabled; the stored record then says normal mode.
  w.SetBinaryMode(false);
  EXPECT_EQ(w.PageControl1->currentIndex(), 0);
  EXPECT_FALSE(w.PageControl1->tabBar()->isVisible());
  EXPECT_FALSE(w.TabSheet2->isEnabled());
  ExpectFitted(w);
  w.StoreToInfo();
  EXPECT_TRUE(Info->NormalMode);
  w.SetBinaryMode(true);
  EXPECT_TRUE(w.PageControl1->tabBar()->isVisible());
  EXPECT_TRUE(w.TabSheet2->isEnabled());
  // focusWidget names the child that holds the focus within this window, whether or not the window
  // is active. The cast gives both sides of the comparison the same pointer type.
  EXPECT_EQ(w.focusWidget(), static_cast<QWidget*>(w.BDownload));
  ExpectFitted(w);
}

TEST(ReadOnly, SectionsAreDisabledAndTheSummaryCoversThePages) {
  MainWindowFixture f;
  const std::string fls = f.File("phone.fls");
  WriteProgramFile(fls, 3, 0x1A2B, 3000);
  // The settings name the program file, so the file and its path have to exist before this text is
  // written, and the window is made only after both.
  WriteFileText(f.Ini, "[Files]\nFLS=" + fls + "\n[Flags]\nreadonlyMMI=1\nDownloadFLS=1\n[Sizes]\nSkin=3\n");
  f.Make();
  TFSetup& w = f.W();
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(w.DownloadPanels->IsOn(i));
    EXPECT_EQ(WindowColour(w.DownloadPanels->Item(i).Body), QColor(0x80, 0x80, 0x80));
    EXPECT_FALSE(w.DownloadPanels->Item(i).Header->isEnabled());
  }
  // The view turns the sections off but keeps the check marks, and from those the section comes
  // back on when the view ends.
  EXPECT_TRUE(w.DownloadPanels->IsChecked(0));
  ASSERT_TRUE(w.RichEdit1->isVisible());
  EXPECT_EQ(w.RichEdit1->geometry(), QRect(0, 0, w.Client->width(), w.PageControl1->height()));
  EXPECT_EQ(w.RichEdit1->palette().color(QPalette::Base), ToQColor(0xC2EBFC));
  EXPECT_EQ(w.RichEdit1->lineWrapMode(), QTextEdit::NoWrap);
  EXPECT_EQ(w.RichEdit1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(w.RichEdit1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  // The checksum and size given to WriteProgramFile return here as 0x1A2B and, with a thousands
  // separator, 3,000.
  EXPECT_EQ(w.RichEdit1->toPlainText().toStdString(),
            "FLS:\n" + fls + "\nSize: 3,000 bytes, Checksum: 0x1A2B, Date: " + FileDateText(fls) + "\n\n\n");
  // Later edits are not followed.
  SetComboTextQuiet(w.CBFLS, "/other.fls");
  EXPECT_NE(w.RichEdit1->toPlainText().toStdString().find(fls), std::string::npos);
  w.SetReadOnlyView(false);
  EXPECT_FALSE(w.RichEdit1->isVisible());
  EXPECT_TRUE(w.DownloadPanels->IsOn(0));
  EXPECT_EQ(WindowColour(w.PFLS), ToQColor(clBtnFace));
}

TEST(ReadOnly, SummaryTextsAndTheirFormats) {
  MainWindowFixture f;
  TFSetup& w = f.W();
  const std::string dep = f.File("u.dep"), big = f.File("big.fls"), missing = f.File("missing.fls");
  WriteProgramFile(dep, 3, 0xBEEF, 2500);
  WriteProgramFile(big, 3, 0x12345, 2468);

  // An EEPROM update and a missing phone software file.
  w.DownloadPanels->SetChecked(0, true);
  w.DownloadPanels->SetChecked(1, true);
  SetComboTextQuiet(w.CBFLS, missing);
  SetCheckedQuiet(w.CBEEPUpdate, true);
  SetComboTextQuiet(w.CBEEPUpdateDEP, dep);
  SetComboTextQuiet(w.CBEEPUpdateRef, "/r/ref.eep");
  // The tags must come out as typed, which shows that field contents enter the summary as plain
  // text and are not read as markup.
  SetComboTextQuiet(w.CBEEPUpdatePrefix, "<b>PFX</b>");
  // The summary is put together at this call from what the fields hold, so they are all set
  // beforehand, and later changes need another call.
  w.SetReadOnlyView(true);
  std::vector<Fragment> got = Fragments(w.RichEdit1);
  const QColor text = ToQColor(clWindowText);
  // Runs of one format, each block's end as a line break.
  const std::vector<Fragment> expected = {
      {"FLS:\n", Navy, true},
      {"File does not exist: ", Red, true},
      {missing + "\n\n", text, false},
      {"EEP Update:\n", Navy, true},
      {dep + "\n", text, false},
      {"Size: 2,500 bytes, Checksum: 0xBEEF, Date: " + FileDateText(dep) + "\n\n", text, false},
      {"Ref.: /r/ref.eep\n", text, false},
      {"Prefix: <b>PFX</b>\n\n\n", text, false},
  };
  // Has to stop the test on a mismatch, because the loop below indexes both lists by the expected
  // size.
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].text, expected[i].text);
    EXPECT_EQ(got[i].colour, expected[i].colour);
    EXPECT_EQ(got[i].bold, expected[i].bold);
  }

  // A checksum above 0xFFFF reads "unknown"; an engine that refuses leaves the checksum out.
  w.DownloadPanels->SetChecked(1, false);
  SetComboTextQuiet(w.CBFLS, big);
  w.SetReadOnlyView(true);
  EXPECT_NE(w.RichEdit1->toPlainText().toStdString().find(" bytes, Checksum: unknown, Date: "), std::string::npos);
  {
    ScopedEngineApi engine;
    // Stands in for the engine's query and refuses each one. Size and date do not depend on it and
    // remain, whereas the checksum part is dropped altogether instead of reading "unknown".
    EngineApi().dll_get_parameter = [](uint32_t, uint32_t*, const char*) -> int32_t { return DL_ERROR; };
    w.SetReadOnlyView(true);
    EXPECT_EQ(w.RichEdit1->toPlainText().toStdString(),
              "FLS:\n" + big + "\nSize: 2,468 bytes, Date: " + FileDateText(big) + "\n\n\n");
  }

  // The EEPROM download entry has an empty label; customization files follow in order.
  w.DownloadPanels->SetChecked(0, false);
  w.DownloadPanels->SetChecked(1, true);
  w.DownloadPanels->SetChecked(2, true);
  SetCheckedQuiet(w.CBEEPUpdate, false);
  SetCheckedQuiet(w.CBEEPDownload, true);
  SetComboTextQuiet(w.CBEEP, dep);
  w.LCust->addItem(QString::fromStdString(missing));
  w.SetReadOnlyView(true);
  const std::string all = w.RichEdit1->toPlainText().toStdString();
  // Searching backwards from position 0 can match only at the very start, so this is a test for a
  // prefix: with an empty label the summary begins with the bare colon.
  EXPECT_EQ(all.rfind(":\n" + dep + "\nSize: ", 0), 0u) << all;
  EXPECT_NE(all.find("\n(normal mode)\n"), std::string::npos);
  EXPECT_NE(all.find("Cust.:\nFile does not exist: " + missing + "\n\n"), std::string::npos);
}

TEST(ReadOnly, BinaryPagesSummary) {
  for (int page : {0, 1, 2}) {
    SCOPED_TRACE(page);
    MainWindowFixture f("[Files]\nBin=/b/image.bin\n[Flags]\nNormalMode=0\nEnableBinaryMode=1\nActivePage=" +
                        IntToStr(page) + "\n[Sizes]\nBinStart=0x100\nBinLength=32\n");
    TFSetup& w = f.W();
    w.SetReadOnlyView(true);
    const std::string text = w.RichEdit1->toPlainText().toStdString();
    // Only the first page has anything to summarize; the other two give an empty text. Numbers are
    // shown with eight hexadecimal digits, so the decimal length 32 becomes 0x00000020, and the
    // offset, absent from the settings, reads as zero.
    EXPECT_EQ(text, page != 0 ? ""
                              : "Binary Download:\nFile does not exist: /b/image.bin\n\n  Start : 0x00000100\n"
                                "  Length: 0x00000020\n  Offset: 0x00000000\n");
  }
}
