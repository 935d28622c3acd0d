// TFSetup, the main window: its look: the skin, the switch between the pages and the fitting of the
// window to its sections, the icons, the binary mode and the read-only view.
#include "Setup.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>
#include <QTextEdit>

#include "EngineApi.h"
#include "Fields.h"
#include "HotPanels.h"
#include "SetupCommon.h"
#include "Skins.h"
#include "Utils.h"

void TFSetup::PageControl1Change() {
  if (IsNormalPage()) {
    DownloadPanels->Arrange();
  } else {
    FitNormalPage(static_cast<int>(GuiScale * 190));
    DownloadPanels->ResetHeight();
  }
}

bool TFSetup::IsNormalPage() const { return PageControl1->currentIndex() == 0; }

void TFSetup::SetBinaryPage(int page) {
  ActiveBinaryPage = page;
  PBinDownload->setVisible(page == 0);
  RBBinDownloadTab->setChecked(page == 0);
}

// Look: skin, fitting, icons, binary mode, read-only view

void TFSetup::ApplySkin() {
  const TSkin& skin = CurrentSkin();
  const TColor background = skin.ColBG;
  TImage* mask = skin.GradIndex == 1 ? IMask : skin.GradIndex == 2 ? IMask3 : skin.GradIndex == 3 ? IMask4 : nullptr;
  QImage title;
  if (mask && !mask->Picture().isNull()) {
    NewImageBitmap(ITitle, mask->Picture().width(), mask->Picture().height(), QImage::Format_RGB32);
    title = BuildTitlePicture(skin, mask->Picture());
  }
  ITitle->SetPicture(title);
  SetTitlePicture(title);

  for (QWidget* w : std::initializer_list<QWidget*>{Client, PBottom, P5, PDLBinFileTitle}) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, ToQColor(background));
    w->setPalette(p);
    w->setAutoFillBackground(true);
  }
  for (THotPanels* stack : {DownloadPanels, CommPanels}) {
    stack->SetHeaderColor(background);
    stack->SetHeaderPicture(title);
    stack->Arrange();
  }
  Image11->SetPicture(title);
  Image17->SetPicture(title);
  update();
  PageControl1->update();
}

int TFSetup::TabChrome() const {
  // What the page control adds around its page: the tab row (when shown) and the pane's frame, from
  // the style as the control itself lays them out.
  QStyleOptionTabWidgetFrame option;
  option.initFrom(PageControl1);
  option.rect = QRect(0, 0, 400, 400);
  option.lineWidth = PageControl1->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, PageControl1);
  option.shape = QTabBar::RoundedNorth;
  option.tabBarSize = PageControl1->tabBar()->isVisibleTo(PageControl1) ? PageControl1->tabBar()->sizeHint() : QSize();
  QRect contents = PageControl1->style()->subElementRect(QStyle::SE_TabWidgetTabContents, &option, PageControl1);
  return option.rect.height() - contents.height();
}

void TFSetup::MoveAndSizeForNormal(int h) {
  // The Windows page control's chrome (30 pixels, 31 with the gap below it) is Qt's own tab row and
  // frame here.
  PageControl1->resize(Client->width() > 0 ? Client->width() : DesignWidth, h + TabChrome());
  PCommHolder->move(0, PageControl1->y() + PageControl1->height() + 1);
}

void TFSetup::FitNormalPage(int h) {
  if (!CommPanels) return;
  const int top = PageControl1->y() + h + TabChrome() + 1;
  const int needed = top + CommPanels->TotalHeight() + PBottom->height() + 1;
  if (ClientHeight() < needed) {
    if (!isMaximized()) SetClientHeight(needed);
    MoveAndSizeForNormal(h);
  } else {
    MoveAndSizeForNormal(h);
    if (ClientHeight() != needed && !isMaximized()) SetClientHeight(needed);
  }
  if (RichEdit1 && RichEdit1->isVisible())
    RichEdit1->setGeometry(0, 0, Client->width(), PageControl1->height() + PageControl1->y());
}

void TFSetup::FitCommSection(int h) {
  if (!DownloadPanels) return;
  // The page control's chrome (the Windows 29 pixels and twice the scale) is Qt's tab row and frame,
  // so this height agrees with the one FitNormalPage sets: pages, a gap, the section, a gap, the bar.
  const int pages = IsNormalPage() ? DownloadPanels->TotalHeight() + TabChrome() : PageControl1->height();
  const int needed = PageControl1->y() + pages + 1 + h + PBottom->height() + 1;
  auto place = [this, h] { PCommHolder->resize(PCommHolder->width(), h); };
  if (ClientHeight() < needed) {
    if (!isMaximized()) SetClientHeight(needed);
    place();
  } else {
    place();
    if (ClientHeight() != needed && !isMaximized()) SetClientHeight(needed);
  }
}

void TFSetup::SetShowIcons(bool show) {
  DownloadPanels->SetLargeHeaders(show);
  CommPanels->SetLargeHeaders(show);
  const int h = show ? 30 : 20;
  PDLBinFileTitle->resize(PDLBinFileTitle->width(), h);
  Image17->resize(Image17->width(), h);
  IDLBinFileTitle->setVisible(show);
  LDLBinFileTitle->move(show ? 34 : 4, show ? 8 : 2);
  PageControl1Change();
}

void TFSetup::SetBinaryMode(bool enabled) {
  if (enabled) {
    PageControl1->tabBar()->show();
    PageControl1->setFocusPolicy(Qt::TabFocus);
    TabSheet2->setEnabled(true);
    PageControl1->move(0, 0);
    DownloadPanels->ResetHeight();
    PageControl1Change();
    BDownload->setFocus();
  } else {
    const bool hadFocus = PageControl1->hasFocus() || PageControl1->tabBar()->hasFocus();
    {
      const QSignalBlocker quiet(PageControl1);
      PageControl1->setCurrentIndex(0);
      RBNormalTab->setChecked(true);
      RBBinaryTab->setChecked(false);
    }
    // The tab row goes out of sight: Qt's page control simply leaves it out.
    PageControl1->tabBar()->hide();
    PageControl1->setFocusPolicy(Qt::NoFocus);
    TabSheet2->setEnabled(false);
    PageControl1->move(0, 0);
    DownloadPanels->ResetHeight();
    DownloadPanels->Arrange();
    if (hadFocus) BDownload->setFocus();
  }
}

void TFSetup::SetReadOnlyView(bool readOnly) {
  DownloadPanels->EnableAll(!readOnly);
  if (readOnly) {
    RichEdit1->clear();
    BuildSummary();
    RichEdit1->setGeometry(0, 0, Client->width() > 0 ? Client->width() : DesignWidth,
                           PageControl1->height() + PageControl1->y());
    QPalette p = RichEdit1->palette();
    p.setColor(QPalette::Base, ToQColor(SkinColor()));
    p.setColor(QPalette::Text, ToQColor(clWindowText));
    RichEdit1->setPalette(p);
    RichEdit1->show();
    RichEdit1->raise();
  } else {
    RichEdit1->hide();
    DownloadPanels->Arrange();
  }
}

void TFSetup::AddFileSummary(QTextEdit* edit, const std::string& label, const std::string& path, bool blankLineAfter) {
  if (FileExists(path)) {
    uint32_t checksum = 0;
    const bool known = EngineApi().dll_get_parameter(DL_GET_PARAM_FILE_CHECKSUM, &checksum, path.c_str()) == DL_OK;
    AppendBoldText(edit, label + ":", clNavy);
    std::string line = path + "\nSize: " + FileSizeText(path);
    line += known ? " bytes, Checksum: " + ChecksumText(checksum) + ", Date: " : std::string(" bytes, Date: ");
    line += FileDateText(path) + "\n";
    AddRichLine(edit, line);
    if (blankLineAfter) AddRichLine(edit, "");
  } else {
    AppendBoldText(edit, label + ":\n", clNavy);
    AppendErrorText(edit, "File does not exist: ", false);
    AppendColoredText(edit, path + "\n\n", clWindowText);
  }
}

void TFSetup::BuildSummary() {
  QTextEdit* edit = RichEdit1;
  if (IsNormalPage()) {
    if (DownloadPanels->IsChecked(0)) AddFileSummary(edit, "FLS", Trim(ComboText(CBFLS)), true);
    if (DownloadPanels->IsChecked(1)) {
      if (CBEEPDownload->isChecked()) {
        AddFileSummary(edit, "", Trim(ComboText(CBEEP)), false);
        AddRichLine(edit, "(normal mode)\n");
        AddRichLine(edit, "");
      }
      if (CBEEPUpdate->isChecked()) {
        AddFileSummary(edit, "EEP Update", Trim(ComboText(CBEEPUpdateDEP)), false);
        AddRichLine(edit, "Ref.: " + ComboText(CBEEPUpdateRef));
        AddRichLine(edit, "Prefix: " + ComboText(CBEEPUpdatePrefix));
        AddRichLine(edit, "");
      }
    }
    if (DownloadPanels->IsChecked(2)) {
      for (int n = 0; n < LCust->count(); ++n) AddFileSummary(edit, "Cust.", S(LCust->item(n)->text()), false);
      AddRichLine(edit, "");
    }
  } else if (ActiveBinaryPage == 0) {
    AddFileSummary(edit, "Binary Download", Trim(ComboText(CBBin)), false);
    AddRichLine(edit, "  Start : " + ComboText(CBBinStart));
    AddRichLine(edit, "  Length: " + ComboText(CBBinLength));
    AddRichLine(edit, "  Offset: " + ComboText(CBOffset));
  }
}
