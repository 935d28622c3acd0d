// TFSettings: the settings dialog, and the text functions of filter entries.
#include "Settings.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QTabWidget>
#include <QVBoxLayout>

#include "FormParts.h"
#include "Info.h"
#include "Paths.h"
#include "Skins.h"
#include "StrUtils.h"
#include "Utils.h"

namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }

// The description and extension last typed into New's input boxes, offered again while the program runs.
std::string LastAddOnDescription;
std::string LastAddOnExtension;

constexpr int DefaultTimeout = 30000;
constexpr int DefaultResetValues[4] = {1, 16, 17, 0};
const char* const ActionItems[] = {"Do nothing", "Set 0", "Set 1", "Pulse 0", "Pulse 1"};

QCheckBox* Check(QWidget* parent, const char* name, const char* caption, int x, int y, int width) {
  auto* box = new QCheckBox(caption, parent);
  box->setObjectName(name);
  box->setGeometry(x, y, width, 17);
  return box;
}

QLabel* Label(QWidget* parent, const char* caption, QRect geometry, QWidget* buddy = nullptr) {
  auto* l = new QLabel(caption, parent);
  l->setGeometry(geometry);
  if (buddy) l->setBuddy(buddy);
  return l;
}

QLineEdit* Edit(QWidget* parent, const char* name, QRect geometry) {
  QLineEdit* e = Make<QLineEdit>(parent, name);
  e->setGeometry(geometry);
  return e;
}

void SetBase(QWidget* w, TColor color) {
  QPalette p = w->palette();
  p.setColor(QPalette::Base, ToQColor(color));
  w->setPalette(p);
}

// A radio group: a group box of exclusive radio buttons whose ids are the item indexes.
QButtonGroup* RadioItems(QGroupBox* group, const std::vector<const char*>& items, int left, int top, int step,
                         int width) {
  auto* buttons = new QButtonGroup(group);
  int id = 0;
  for (const char* item : items) {
    auto* rb = new QRadioButton(item, group);
    rb->setObjectName(QString("%1Item%2").arg(group->objectName()).arg(id));
    rb->setGeometry(left, top + step * id, width, 17);
    buttons->addButton(rb, id++);
  }
  return buttons;
}

// Selects a radio group's item as a Windows radio group does: past the last item selects the last,
// below 0 selects none. No handler runs.
void SetItemIndexQuiet(QButtonGroup* buttons, int index) {
  const int count = static_cast<int>(buttons->buttons().size());
  if (index >= count) index = count - 1;
  if (index < 0) {
    buttons->setExclusive(false);
    for (QAbstractButton* b : buttons->buttons()) {
      const QSignalBlocker quiet(b);
      b->setChecked(false);
    }
    buttons->setExclusive(true);
    return;
  }
  QAbstractButton* b = buttons->button(index);
  const QSignalBlocker quiet(b);
  b->setChecked(true);
}

void SetCurrentQuiet(QComboBox* combo, int index) {
  const QSignalBlocker quiet(combo);
  combo->setCurrentIndex(index);
}

void SetChecked(QCheckBox* box, bool checked) {
  const QSignalBlocker quiet(box);
  box->setChecked(checked);
}

// A page control whose tab row is drawn by the dialog; only a subclass may give it its own tab row.
class TPageControl : public QTabWidget {
 public:
  TPageControl(QWidget* parent, QTabBar* tabs) : QTabWidget(parent) { setTabBar(tabs); }
};

QWidget* NewPage(QTabWidget* pages, const char* name, const char* caption) {
  auto* page = new QWidget();
  page->setObjectName(name);
  pages->addTab(page, caption);
  return page;
}

uint8_t LowByteOf(const QLineEdit* edit, int def) { return static_cast<uint8_t>(StrToIntDef(S(edit->text()), def)); }

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Filter entries

std::string ReplaceChar(const std::string& text, char from, char to) {
  std::string out = text;
  std::replace(out.begin(), out.end(), from, to);
  return out;
}

std::string FilterDescription(const std::string& entry) {
  const size_t bar = entry.find('|');
  return bar == std::string::npos ? std::string() : Trim(entry.substr(0, bar));
}

std::string FilterPattern(const std::string& entry) {
  const size_t bar = entry.find('|');
  return bar == std::string::npos ? std::string() : Trim(entry.substr(bar + 1));
}

std::string ExtensionPattern(const std::string& extension) {
  std::string text = Trim(ReplaceChar(extension, '|', ' '));
  if (text.empty() || text[0] == '*') return text;
  // A lone "*" stays "*": on Linux that is the pattern of every file, where "*.*" would miss the names
  // without a dot.
  return (text[0] == '.' ? "*" : "*.") + text;
}

std::string MakeFilterEntry(const std::string& description, const std::string& extension) {
  return Trim(ReplaceChar(description, '|', ' ')) + "|" + ExtensionPattern(extension);
}

std::string TextAfter(const std::string& text, size_t n) { return text.size() > n ? text.substr(n) : std::string(); }

void SetEditReadOnlyLook(QLineEdit* edit, bool editable) {
  edit->setReadOnly(!editable);
  SetBase(edit, editable ? clWindow : clBtnFace);
  // Without a tab stop the edit is still reached by a click.
  edit->setFocusPolicy(editable ? Qt::StrongFocus : Qt::ClickFocus);
}

// ---------------------------------------------------------------------------------------------------
// The tab row and the colour panels

void TSettingsTabBar::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  for (int i = 0; i < count(); ++i) {
    QStyleOptionTab option;
    initStyleOption(&option, i);
    painter.drawControl(QStyle::CE_TabBarTabShape, option);
    // The style draws the tab's outline; the dialog fills it and writes the caption.
    Form->PageControl1DrawTab(painter, i, tabRect(i).adjusted(2, 2, -2, -1));
  }
}

QSize TSettingsTabBar::tabSizeHint(int index) const {
  const QFontMetrics metrics(font());
  auto natural = [&](int i) { return metrics.horizontalAdvance(tabText(i)) + 8; };
  int total = 0;
  for (int i = 0; i < count(); ++i) total += natural(i);
  // Where the fonts are wider than designed, every tab gives up its share so that none hides behind
  // scroll buttons; the caption is then clipped.
  const int room = Form->width() - 2;
  int width = natural(index);
  if (total > room && room > 0) width = width * room / total;
  return QSize(width, QTabBar::tabSizeHint(index).height());
}

TColorPanel::TColorPanel(TFSettings* form, QWidget* parent, const char* name)
    : QFrame(parent), Form(form), PanelColor(clBtnFace) {
  setObjectName(name);
  setFrameShape(QFrame::Panel);
  setLineWidth(1);
  SetBevelsLowered(false);
  setToolTip("Click to change");
  resize(20, 20);
}

void TColorPanel::SetColor(TColor color) {
  PanelColor = color;
  update();
}

void TColorPanel::SetBevelsLowered(bool lowered) { setFrameShadow(lowered ? QFrame::Sunken : QFrame::Raised); }

void TColorPanel::paintEvent(QPaintEvent* event) {
  {
    QPainter p(this);
    p.fillRect(contentsRect(), ToQColor(PanelColor));
  }
  QFrame::paintEvent(event);
}

void TColorPanel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) Form->PBGMouseDown(this);
}

void TColorPanel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) Form->PBGMouseUp(this);
}

// ---------------------------------------------------------------------------------------------------
// Construction

TFSettings::TFSettings(QWidget* owner) : QDialog(owner), Actions{0, 0, 0, 0, 0, 0}, HelpFile(HelpFilePath()) {
  setObjectName("FSettings");
  setWindowTitle("Download Settings");
  setFont(QFont("MS Sans Serif", 8));
  resize(489, 350);
  OpenDialog1 = std::make_unique<TOpenDialog>(this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  TabBar = new TSettingsTabBar(this);
  TabBar->setObjectName("TabBar");
  PageControl1 = new TPageControl(this, TabBar);
  PageControl1->setObjectName("PageControl1");
  layout->addWidget(PageControl1, 1);

  PBottom = Make<QFrame>(this, "PBottom");
  PBottom->setFrameShape(QFrame::Panel);
  PBottom->setFrameShadow(QFrame::Sunken);
  PBottom->setFixedHeight(41);
  auto* bottom = new QHBoxLayout(PBottom);
  bottom->setContentsMargins(8, 8, 8, 8);
  LHelpKey = Make<QLabel>(PBottom, "LHelpKey");
  LHelpKey->setText("Press F1 for help");
  bottom->addWidget(LHelpKey);
  bottom->addStretch(1);
  BOK = Button(PBottom, "BOK", "OK", QRect(0, 0, 75, 25));
  BOK->setFixedSize(75, 25);
  BOK->setDefault(true);
  BOK->setAutoDefault(true);
  BCancel = Button(PBottom, "BCancel", "Cancel", QRect(0, 0, 75, 25));
  BCancel->setFixedSize(75, 25);
  BCancel->setAutoDefault(false);
  bottom->addWidget(BOK);
  bottom->addWidget(BCancel);
  layout->addWidget(PBottom);
  connect(BOK, &QPushButton::clicked, this, [this] { BOKClick(); });
  // Cancel ends the dialog with the cancel result, as Esc and the window's close button do.
  connect(BCancel, &QPushButton::clicked, this, [this] { reject(); });

  BuildSetupTab();
  BuildDownloadTab();
  BuildOutputTab();
  BuildAutoStartTab();
  BuildResetTab();
  BuildAddOnsTab();
  BuildSkinTab();
  BuildMiscTab();

  // Every key reaches the form before the control that has the focus.
  installEventFilter(this);
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect r = screen->geometry();
    move(r.center() - QPoint(width() / 2, height() / 2));
  }

  TInfo& info = *Info;
  // The border is sizeable already; the colour panels paint themselves and the dialog draws the tabs.
  Filling = true;
  // The modem-line actions, the auto start mode and the events.
  Actions[0] = info.BootDTR;
  Actions[1] = info.BootRTS;
  Actions[2] = info.DoneDTR;
  Actions[3] = info.DoneRTS;
  Actions[4] = info.OpenDTR;
  Actions[5] = info.OpenRTS;
  SetItemIndexQuiet(DSRItems, info.ActionDSR);
  {
    const QSignalBlocker quiet(CBEvent);
    CBEvent->clear();
    CBEvent->addItems({"OnBoot", "OnFinished", "OnOpenCOMPort"});
  }
  // The add-on types.
  AddOnList = std::make_unique<TStringList>(info.AddOnExt);
  FillAddOnList();
  // The prompt buttons: the one that would change nothing is off.
  if (info.PromptOn == 0xFFFFFFFFu) BEnablePrompts->setEnabled(false);
  if (info.PromptOn == 0) BDisablePrompts->setEnabled(false);
  // The skins; a skin index out of range is mended in the record at once.
  {
    const QSignalBlocker quiet(CBSkin);
    CBSkin->clear();
    for (const TSkin& skin : Skins) CBSkin->addItem(Q(skin.Name));
    if (info.Skin < 0 || info.Skin >= SkinCount) info.Skin = 1;
    CBSkin->setCurrentIndex(info.Skin);
  }
  // The options, the reset values and their look.
  SetChecked(CBLargeCh, info.UseBigChannelNumbers);
  SetChecked(CBDetailedLog, info.DetailedLog);
  SetChecked(CBMinimalView, info.MinimalView);
  SetChecked(CBShowIcons, info.ShowIconsSetup);
  SetChecked(CBAutoHideComm, info.AutoHideCommDetail);
  SetChecked(CBBinaryMode, info.EnableBinaryMode);
  SetChecked(CBDlExit, info.ExitFromDl);
  SetChecked(CBEnableFileSizeCheck, info.FileSizeCheck);
  SetChecked(CBPreerase, info.ForcePreerase);
  SetChecked(CBWholeAreaErase, info.ForceWholeAreaErase);
  EHWMode->setText(Q(IntToStr(info.ResetMode)));
  EHWP1->setText(Q(IntToStr(info.Resetp1)));
  EHWP2->setText(Q(IntToStr(info.Resetp2)));
  EHWP3->setText(Q(IntToStr(info.Resetp3)));
  SetChecked(CBHWReset, info.ResetAfterDl);
  SetChecked(CBReadOnly, info.readonlyMMI);
  SetChecked(CBDEPLast, info.DEPLast);
  CBHWResetClick();
  // The skin's colour and the first event.
  for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(PBottom)}) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, ToQColor(SkinColor()));
    w->setPalette(p);
    w->setAutoFillBackground(true);
  }
  SetCurrentQuiet(CBEvent, 0);
  // The engine takes the stored options at once; what it refuses cannot be chosen.
  ApplyDllParameter(DL_PARAM_FAST_CRC, info.FastCRC, CBFastCRC);
  ApplyDllParameter(DL_PARAM_SKIP_EMPTY_BLOCKS, info.SkipFF, CBSkipFF);
  ApplyDllParameter(DL_PARAM_LOW_CPU, info.MultiChLowCPUUsage, CBMCLowCPU);
  ApplyDllParameter(DL_PARAM_TARGET_DEBUG, info.TargetDebug, CBDetailedDebug);
  ApplyDllParameter(DL_PARAM_VERIFY_ERASE, info.VerifyErase, CBVerifyErase);
  ApplyDllParameter(DL_PARAM_FORCE_PREERASE, info.ForcePreerase, CBPreerase);
  ApplyDllParameter(DL_PARAM_FORCE_WHOLE_AREA_ERASE, info.ForceWholeAreaErase, CBWholeAreaErase);
  // Time-outs, port closing and the log file.
  ETimeOutBoot->setText(Q(IntToStr(info.TimeoutBoot)));
  ETimeOutComm->setText(Q(IntToStr(info.TimeoutComm)));
  SetChecked(CBAltClosePorts, info.SafeClosePort);
  SetChecked(CBAutoLog, info.AutoLog);
  ELogFile->setText(Q(info.LogFile));
  // Show the actions and the skin's colours; the filling set no flag.
  CBEventChange();
  CBSkinChange();
  ColorsChanged = false;
  Filling = false;
  PageControl1->setCurrentIndex(0);
  ReduceFlicker(this);
}

TFSettings::~TFSettings() { FormDestroy(); }

void TFSettings::FormDestroy() { AddOnList.reset(); }

void TFSettings::BuildSetupTab() {
  TSSetup = NewPage(PageControl1, "TSSetup", "Setup");
  CBShowIcons = Check(TSSetup, "CBShowIcons", "Show Icons", 16, 16, 440);
  CBShowIcons->setToolTip("Show Icons on the left in the setup window");
  CBAutoHideComm = Check(TSSetup, "CBAutoHideComm", "Hide Communication Details on startup", 16, 40, 440);
  CBBinaryMode = Check(TSSetup, "CBBinaryMode", "Enable Binary Mode", 16, 64, 440);
  CBReadOnly = Check(TSSetup, "CBReadOnly", "Read-Only MMI (all settings loaded from file)", 16, 88, 440);
}

void TFSettings::BuildDownloadTab() {
  TSDownload = NewPage(PageControl1, "TSDownload", "Download");
  QWidget* p = TSDownload;
  auto row = [](int i) { return 8 + 19 * i; };
  CBLargeCh = Check(p, "CBLargeCh", "Show Large channel numbers", 8, row(0), 230);
  CBDetailedLog = Check(p, "CBDetailedLog", "Show Detailed Log", 8, row(1), 230);
  CBDetailedLog->setToolTip("Show more information for each channel");
  CBMinimalView = Check(p, "CBMinimalView", "Minimal view", 8, row(2), 230);
  CBMinimalView->setToolTip("Show very small channel panels");
  CBDlExit = Check(p, "CBDlExit", "Exit Program on Window close", 8, row(3), 230);
  CBDlExit->setToolTip("Exit directly when download window is closed");
  CBDEPLast = Check(p, "CBDEPLast", "Do EEPROM Update Last", 8, row(4), 230);
  CBAltClosePorts = Check(p, "CBAltClosePorts", "Safety Close Ports (for testing only)", 8, row(5), 230);
  CBEnableFileSizeCheck = Check(p, "CBEnableFileSizeCheck", "Enable File Size Check", 8, row(6), 230);
  CBSkipFF = Check(p, "CBSkipFF", "Skip Empty Blocks (faster download)", 244, row(0), 230);
  CBFastCRC = Check(p, "CBFastCRC", "Faster CRC Method", 244, row(1), 230);
  CBMCLowCPU = Check(p, "CBMCLowCPU", "Multi Channel Low CPU Usage", 244, row(2), 230);
  CBPreerase = Check(p, "CBPreerase", "Force Pre-erase of written areas", 244, row(3), 230);
  CBWholeAreaErase = Check(p, "CBWholeAreaErase", "Force Erase of total area length", 244, row(4), 230);
  CBVerifyErase = Check(p, "CBVerifyErase", "Verify Erase on target", 244, row(5), 230);
  CBDetailedDebug = Check(p, "CBDetailedDebug", "Show Detailed Target Debug Info", 244, row(6), 230);

  CBAutoLog = Check(p, "CBAutoLog", "Auto append Log to file:", 8, 148, 150);
  ELogFile = Edit(p, "ELogFile", QRect(160, 146, 286, 21));
  BLogBrowse = Button(p, "BLogBrowse", "...", QRect(450, 146, 23, 21));
  connect(BLogBrowse, &QPushButton::clicked, this, [this] { BLogBrowseClick(); });

  GBTimeouts = Group(p, "GBTimeouts", "Timeouts [ms]", QRect(8, 176, 465, 52));
  ETimeOutComm = Edit(GBTimeouts, "ETimeOutComm", QRect(96, 20, 70, 21));
  Label(GBTimeouts, "Communication:", QRect(10, 23, 84, 16), ETimeOutComm);
  ETimeOutBoot = Edit(GBTimeouts, "ETimeOutBoot", QRect(226, 20, 70, 21));
  Label(GBTimeouts, "Boot:", QRect(190, 23, 34, 16), ETimeOutBoot);
  BDefTimeOut = Button(GBTimeouts, "BDefTimeOut", "Default", QRect(320, 18, 75, 25));
  connect(BDefTimeOut, &QPushButton::clicked, this, [this] { BDefTimeOutClick(); });
}

void TFSettings::BuildOutputTab() {
  TSOutput = NewPage(PageControl1, "TSOutput", "Output Control");
  QWidget* p = TSOutput;
  RBNoControl = Make<QRadioButton>(p, "RBNoControl");
  RBNoControl->setText("No Power Control");
  RBNoControl->setGeometry(16, 14, 150, 17);
  RBPreset1 = Make<QRadioButton>(p, "RBPreset1");
  RBPreset1->setText("Preset 1");
  RBPreset1->setGeometry(16, 38, 150, 17);
  RBUser = Make<QRadioButton>(p, "RBUser");
  RBUser->setText("User defined:");
  RBUser->setGeometry(16, 62, 150, 17);
  for (QRadioButton* rb : {RBNoControl, RBPreset1, RBUser})
    connect(rb, &QRadioButton::clicked, this, [this] { RBNoControlClick(); });

  GBEvents = Group(p, "GBEvents", "Events", QRect(180, 8, 285, 52));
  CBEvent = Make<QComboBox>(GBEvents, "CBEvent");
  CBEvent->setGeometry(10, 20, 160, 21);
  connect(CBEvent, &QComboBox::activated, this, [this] { CBEventChange(); });

  RGDTR = Group(p, "RGDTR", "DTR", QRect(180, 68, 135, 134));
  DTRItems = RadioItems(RGDTR, std::vector<const char*>(std::begin(ActionItems), std::end(ActionItems)), 12, 20, 22, 115);
  connect(DTRItems, &QButtonGroup::idClicked, this, [this] { RGDTRClick(); });
  RGRTS = Group(p, "RGRTS", "RTS", QRect(330, 68, 135, 134));
  RTSItems = RadioItems(RGRTS, std::vector<const char*>(std::begin(ActionItems), std::end(ActionItems)), 12, 20, 22, 115);
  connect(RTSItems, &QButtonGroup::idClicked, this, [this] { RGRTSClick(); });
}

void TFSettings::BuildAutoStartTab() {
  TSAutoStart = NewPage(PageControl1, "TSAutoStart", "Auto Start");
  RGDSR = Group(TSAutoStart, "RGDSR", "Auto Start Mode", QRect(16, 12, 449, 100));
  DSRItems = RadioItems(RGDSR,
                        {"Manual (no auto start)", "Auto Start (DSR / USB detection)",
                         "Auto Start with no boot time out (COM ports only)"},
                        14, 24, 24, 420);
}

void TFSettings::BuildResetTab() {
  TSReset = NewPage(PageControl1, "TSReset", "Reset Control");
  QWidget* p = TSReset;
  CBHWReset = Check(p, "CBHWReset", "&Hardware reset target after all downloads are done", 16, 14, 440);
  connect(CBHWReset, &QCheckBox::clicked, this, [this] { CBHWResetClick(); });
  struct Row {
    QLineEdit*& edit;
    const char* name;
    const char* caption;
    const char* explanation;
  } rows[] = {
      {EHWMode, "EHWMode", "&Mode:", "(1 = PellarLite+ SW-I2C)"},
      {EHWP1, "EHWP1", "Parameter &1:", "(Clock PCL number for mode 1)"},
      {EHWP2, "EHWP2", "Parameter &2:", "(Data PCL number for mode 1)"},
      {EHWP3, "EHWP3", "Parameter &3:", "(not used in mode 1)"},
  };
  int y = 46;
  for (Row& r : rows) {
    r.edit = Edit(p, r.name, QRect(120, y, 50, 21));
    Label(p, r.caption, QRect(36, y + 3, 82, 16), r.edit);
    Label(p, r.explanation, QRect(180, y + 3, 280, 16));
    y += 28;
  }
  BDefaultReset = Button(p, "BDefaultReset", "Set Default", QRect(120, y + 6, 90, 25));
  connect(BDefaultReset, &QPushButton::clicked, this, [this] { BDefaultResetClick(); });
}

void TFSettings::BuildAddOnsTab() {
  TSAddOns = NewPage(PageControl1, "TSAddOns", "Add-ons");
  QWidget* p = TSAddOns;
  GBAddOns = Group(p, "GBAddOns", "Add-ons File Types", QRect(8, 6, 260, 250));
  LAddons = Make<QListWidget>(GBAddOns, "LAddons");
  LAddons->setGeometry(8, 20, 244, 186);
  LAddons->setSelectionMode(QAbstractItemView::SingleSelection);
  connect(LAddons, &QListWidget::itemSelectionChanged, this, [this] { LAddonsClick(); });
  connect(LAddons, &QListWidget::itemClicked, this, [this] { LAddonsClick(); });
  BNewAddOn = Button(GBAddOns, "BNewAddOn", "&New", QRect(8, 214, 75, 25));
  connect(BNewAddOn, &QPushButton::clicked, this, [this] { BNewAddOnClick(); });
  BRemoveAddOn = Button(GBAddOns, "BRemoveAddOn", "&Remove", QRect(90, 214, 75, 25));
  BRemoveAddOn->setEnabled(false);
  connect(BRemoveAddOn, &QPushButton::clicked, this, [this] { BRemoveAddOnClick(); });

  EAddOnDesc = Edit(p, "EAddOnDesc", QRect(280, 40, 190, 21));
  Label(p, "Description", QRect(280, 22, 190, 16), EAddOnDesc);
  EAddOneExt = Edit(p, "EAddOneExt", QRect(280, 88, 100, 21));
  Label(p, "Extension", QRect(280, 70, 190, 16), EAddOneExt);
  for (QLineEdit* e : {EAddOnDesc, EAddOneExt})
    connect(e, &QLineEdit::textEdited, this, [this] { EAddOnDescChange(); });
  BApplyAddOn = Button(p, "BApplyAddOn", "&Apply", QRect(280, 122, 75, 25));
  BApplyAddOn->setEnabled(false);
  connect(BApplyAddOn, &QPushButton::clicked, this, [this] { BApplyAddOnClick(); });
}

void TFSettings::BuildSkinTab() {
  TSSkin = NewPage(PageControl1, "TSSkin", "Skin & Colors");
  QWidget* p = TSSkin;
  GBPresets = Group(p, "GBPresets", "Presets", QRect(8, 6, 240, 52));
  CBSkin = Make<QComboBox>(GBPresets, "CBSkin");
  CBSkin->setGeometry(10, 20, 220, 21);
  connect(CBSkin, &QComboBox::activated, this, [this] { CBSkinChange(); });

  Label(p, "Background:", QRect(16, 77, 90, 16));
  PBG = new TColorPanel(this, p, "PBG");
  PBG->move(110, 75);
  LGradFrom = Label(p, "Gradient From:", QRect(16, 105, 90, 16));
  LGradFrom->setObjectName("LGradFrom");
  LGradFrom->setToolTip("Title panel gradient");
  PG1 = new TColorPanel(this, p, "PG1");
  PG1->move(110, 103);
  Label(p, "To:", QRect(142, 105, 24, 16));
  PG2 = new TColorPanel(this, p, "PG2");
  PG2->move(168, 103);
  Swap = Button(p, "Swap", "Swap", QRect(200, 101, 60, 25));
  Swap->setToolTip("Swap From and To Colors");
  connect(Swap, &QPushButton::clicked, this, [this] { SwapClick(); });

  GBGradType = Group(p, "GBGradType", "Gradient Pattern", QRect(8, 138, 240, 52));
  CBGradType = Make<QComboBox>(GBGradType, "CBGradType");
  CBGradType->setGeometry(10, 20, 220, 21);
  CBGradType->addItems({"No Gradient", "Default Gradient", "Wood", "Smooth Button"});
  connect(CBGradType, &QComboBox::activated, this, [this] { CBGradTypeChange(); });
}

void TFSettings::BuildMiscTab() {
  TSMisc = NewPage(PageControl1, "TSMisc", "Misc.");
  GBPrompts = Group(TSMisc, "GBPrompts", "Prompts (warnings e.g. \"are you sure\")", QRect(8, 8, 300, 60));
  BEnablePrompts = Button(GBPrompts, "BEnablePrompts", "Enable All", QRect(12, 24, 90, 25));
  connect(BEnablePrompts, &QPushButton::clicked, this, [this] { BEnablePromptsClick(); });
  BDisablePrompts = Button(GBPrompts, "BDisablePrompts", "Disable All", QRect(110, 24, 90, 25));
  connect(BDisablePrompts, &QPushButton::clicked, this, [this] { BDisablePromptsClick(); });
}

// ---------------------------------------------------------------------------------------------------
// Engine options and OK

void TFSettings::ApplyDllParameter(DllParameterId id, uint32_t value, QCheckBox* box) {
  if (EngineApi().set_dll_parameter(id, value) != 0) {
    box->setEnabled(false);
    SetChecked(box, false);
  } else {
    box->setEnabled(true);
    SetChecked(box, value != 0);
  }
}

void TFSettings::BOKClick() {
  TInfo& info = *Info;
  info.UseBigChannelNumbers = CBLargeCh->isChecked();
  info.DetailedLog = CBDetailedLog->isChecked();
  info.MinimalView = CBMinimalView->isChecked();
  info.ShowIconsSetup = CBShowIcons->isChecked();
  info.AutoHideCommDetail = CBAutoHideComm->isChecked();
  info.EnableBinaryMode = CBBinaryMode->isChecked();
  info.ExitFromDl = CBDlExit->isChecked();
  info.Skin = CBSkin->currentIndex();
  info.AddOnExt = *AddOnList;

  info.ResetMode = LowByteOf(EHWMode, DefaultResetValues[0]);
  info.Resetp1 = LowByteOf(EHWP1, DefaultResetValues[1]);
  info.Resetp2 = LowByteOf(EHWP2, DefaultResetValues[2]);
  info.Resetp3 = LowByteOf(EHWP3, DefaultResetValues[3]);
  info.ResetAfterDl = CBHWReset->isChecked();
  info.BootDTR = Actions[0];
  info.BootRTS = Actions[1];
  info.DoneDTR = Actions[2];
  info.DoneRTS = Actions[3];
  info.OpenDTR = Actions[4];
  info.OpenRTS = Actions[5];

  if (CBSkin->currentIndex() == UserSkinRow) {
    TSkin& user = Skins[UserSkinRow];
    user.ColBG = PBG->Color();
    user.ColGrad1 = PG1->Color();
    user.ColGrad2 = PG2->Color();
    user.GradIndex = CBGradType->currentIndex();
  } else {
    ColorsChanged = false;
  }

  info.ActionDSR = DSRItems->checkedId();
  info.FastCRC = CBFastCRC->isChecked();
  info.SkipFF = CBSkipFF->isChecked();
  info.TargetDebug = CBDetailedDebug->isChecked();
  info.VerifyErase = CBVerifyErase->isChecked();
  info.SafeClosePort = CBAltClosePorts->isChecked();
  info.FileSizeCheck = CBEnableFileSizeCheck->isChecked();
  info.ForcePreerase = CBPreerase->isChecked();
  info.ForceWholeAreaErase = CBWholeAreaErase->isChecked();
  info.readonlyMMI = CBReadOnly->isChecked();
  info.DEPLast = CBDEPLast->isChecked();
  info.TimeoutBoot = StrToIntDef(S(ETimeOutBoot->text()), DefaultTimeout);
  info.TimeoutComm = StrToIntDef(S(ETimeOutComm->text()), DefaultTimeout);

  if (CBMCLowCPU->isChecked() != info.MultiChLowCPUUsage) {
    info.MultiChLowCPUUsage = CBMCLowCPU->isChecked();
    if (EngineApi().set_dll_parameter(DL_PARAM_LOW_CPU, info.MultiChLowCPUUsage) != 0) {
      info.MultiChLowCPUUsage = false;
      ShowMessage("Download DLL does not support setting Multi Channel Low CPU Usage.\nSetting ignored.", this);
    }
  }

  info.AutoLog = CBAutoLog->isChecked();
  info.LogFile = Trim(S(ELogFile->text()));
  if (info.AutoLog) {
    const std::string folder = ExtractFilePath(info.LogFile);
    if (!folder.empty()) MakeFolders(folder);
  }
  accept();
}

void TFSettings::BEnablePromptsClick() {
  Info->PromptOn = 0xFFFFFFFFu;
  BEnablePrompts->setEnabled(false);
}

void TFSettings::BDisablePromptsClick() {
  Info->PromptOn = 0;
  BDisablePrompts->setEnabled(false);
}

// ---------------------------------------------------------------------------------------------------
// Modem-line actions

int8_t& TFSettings::EventAction(int event, int line) {
  if (event < 0 || event > 2) event = 0;
  return Actions[event * 2 + line];
}

void TFSettings::CBEventChange() {
  const int event = CBEvent->currentIndex();
  if (event >= 0 && event <= 2) {
    SetItemIndexQuiet(DTRItems, EventAction(event, 0));
    SetItemIndexQuiet(RTSItems, EventAction(event, 1));
  } else {
    SetCurrentQuiet(CBEvent, 0);
  }
  const bool preset = std::equal(std::begin(Actions), std::end(Actions), std::begin(PowerPreset1));
  const bool none = std::all_of(std::begin(Actions), std::end(Actions), [](int8_t a) { return a == 0; });
  QRadioButton* mode = preset ? RBPreset1 : (Filling && none) ? RBNoControl : RBUser;
  if (!mode->isChecked()) {
    // A check made here emits no click, so the mode's handler is run by hand.
    mode->setChecked(true);
    RBNoControlClick();
  }
}

void TFSettings::RBNoControlClick() {
  if (RBNoControl->isChecked()) {
    for (QWidget* w : std::initializer_list<QWidget*>{GBEvents, CBEvent, RGDTR, RGRTS}) w->setEnabled(false);
    SetBase(CBEvent, clBtnFace);
    std::fill(std::begin(Actions), std::end(Actions), 0);
  } else {
    for (QWidget* w : std::initializer_list<QWidget*>{GBEvents, CBEvent, RGDTR, RGRTS}) w->setEnabled(true);
    SetBase(CBEvent, clWindow);
    if (RBPreset1->isChecked()) {
      std::copy(std::begin(PowerPreset1), std::end(PowerPreset1), std::begin(Actions));
      CBEventChange();
    }
  }
}

void TFSettings::RGDTRClick() {
  EventAction(CBEvent->currentIndex(), 0) = static_cast<int8_t>(DTRItems->checkedId());
  CBEventChange();
}

void TFSettings::RGRTSClick() {
  EventAction(CBEvent->currentIndex(), 1) = static_cast<int8_t>(RTSItems->checkedId());
  CBEventChange();
}

// ---------------------------------------------------------------------------------------------------
// Skin and colours

void TFSettings::SelectUserSkin() { SetCurrentQuiet(CBSkin, UserSkinRow); }

void TFSettings::CBSkinChange() {
  const int row = CBSkin->currentIndex();
  if (row < 0 || row >= SkinCount) return;
  PBG->SetColor(Skins[row].ColBG);
  PG1->SetColor(Skins[row].ColGrad1);
  PG2->SetColor(Skins[row].ColGrad2);
  // Showing the preset's pattern is no choice of the user's: the pattern's handler stays out.
  SetCurrentQuiet(CBGradType, Skins[row].GradIndex);
}

void TFSettings::PBGMouseDown(TColorPanel* sender) { sender->SetBevelsLowered(true); }

void TFSettings::PBGMouseUp(TColorPanel* sender) {
  sender->SetBevelsLowered(false);
  TColor color = sender->Color();
  if (!ChooseColor(color, this)) return;
  sender->SetColor(color);
  ColorsChanged = true;
  SelectUserSkin();
  if ((sender == PG1 || sender == PG2) && CBGradType->currentIndex() == 0) SetCurrentQuiet(CBGradType, 1);
}

void TFSettings::CBGradTypeChange() {
  SelectUserSkin();
  ColorsChanged = true;
}

void TFSettings::SwapClick() {
  const TColor from = PG1->Color();
  PG1->SetColor(PG2->Color());
  PG2->SetColor(from);
  ColorsChanged = true;
  SelectUserSkin();
}

// ---------------------------------------------------------------------------------------------------
// Add-on file types

void TFSettings::FillAddOnList() {
  const QSignalBlocker quiet(LAddons);
  LAddons->clear();
  std::vector<std::pair<QString, int>> lines;
  for (int i = 0; i < AddOnList->Count(); ++i) {
    const std::string description = FilterDescription((*AddOnList)[i]);
    if (!description.empty()) lines.emplace_back(Q(description), i);
  }
  // The lines sort as the Windows list box sorts them, ignoring case.
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
    return QString::compare(a.first, b.first, Qt::CaseInsensitive) < 0;
  });
  for (const auto& [text, index] : lines) {
    auto* item = new QListWidgetItem(text, LAddons);
    item->setData(Qt::UserRole, index);
  }
}

int TFSettings::SelectedAddOn() const {
  const QList<QListWidgetItem*> selected = LAddons->selectedItems();
  return selected.isEmpty() ? -1 : selected.front()->data(Qt::UserRole).toInt();
}

void TFSettings::LAddonsClick() {
  const int index = SelectedAddOn();
  if (index < 0) {
    BRemoveAddOn->setEnabled(false);
    EAddOnDesc->clear();
    EAddOneExt->clear();
  } else {
    BRemoveAddOn->setEnabled(true);
    const std::string& entry = (*AddOnList)[index];
    EAddOnDesc->setText(Q(FilterDescription(entry)));
    const std::string pattern = FilterPattern(entry);
    const bool plainExtension = pattern.size() > 2 && pattern.compare(0, 2, "*.") == 0 && pattern[2] != '*';
    EAddOneExt->setText(Q(plainExtension ? TextAfter(pattern, 2) : pattern));
  }
  BApplyAddOn->setEnabled(false);
}

void TFSettings::EAddOnDescChange() {
  if (SelectedAddOn() >= 0) BApplyAddOn->setEnabled(true);
}

void TFSettings::BRemoveAddOnClick() {
  const int index = SelectedAddOn();
  if (index < 0) return;
  AddOnList->Delete(index);
  FillAddOnList();
}

int TFSettings::OtherAddOn(const std::function<bool(const std::string&)>& matches, int except) const {
  for (int i = 0; i < AddOnList->Count(); ++i)
    if (i != except && matches((*AddOnList)[i])) return i;
  return -1;
}

bool TFSettings::Refuse(const char* text) {
  ShowMessage(text, this);
  return false;
}

bool TFSettings::AcceptAddOnDescription(const std::string& description, int except) {
  if (description.empty()) return Refuse("An empty description is not allowed.");
  if (OtherAddOn([&](const std::string& e) { return FilterDescription(e) == description; }, except) >= 0)
    return Refuse("That description already exists. Nothing added");
  return true;
}

bool TFSettings::AcceptAddOnPattern(const std::string& pattern, int except) {
  if (pattern.empty()) return Refuse("An empty file extension is not allowed. Nothing added");
  if (OtherAddOn([&](const std::string& e) { return FilterPattern(e) == pattern; }, except) >= 0)
    return Refuse("That extension already exists. Nothing added");
  return true;
}

bool TFSettings::AcceptAddOnEntry(const std::string& entry, int except) {
  if (OtherAddOn([&](const std::string& e) { return SameText(e, entry); }, except) >= 0)
    return Refuse("That item is already present. Nothing added");
  return true;
}

void TFSettings::BApplyAddOnClick() {
  const int index = SelectedAddOn();
  if (index < 0) return;
  const int line = LAddons->currentRow();
  const std::string description = S(EAddOnDesc->text());
  const std::string extension = S(EAddOneExt->text());
  // An edited entry passes New's checks: one whose description were empty would drop out of the
  // list box for good, though it stayed among the types.
  if (!AcceptAddOnDescription(Trim(ReplaceChar(description, '|', ' ')), index)) return;
  if (!AcceptAddOnPattern(ExtensionPattern(extension), index)) return;
  const std::string entry = MakeFilterEntry(description, extension);
  if (!AcceptAddOnEntry(entry, index)) return;
  (*AddOnList)[index] = entry;
  FillAddOnList();
  const QSignalBlocker quiet(LAddons);
  LAddons->setCurrentRow(line);
}

void TFSettings::BNewAddOnClick() {
  std::string description = LastAddOnDescription;
  if (!InputQuery("Description", "Enter File Description:", description, this)) return;
  LastAddOnDescription = description;
  // The description is judged as it will be stored: a "|" in it becomes a blank.
  if (!AcceptAddOnDescription(Trim(ReplaceChar(description, '|', ' ')), -1)) return;
  std::string extension = LastAddOnExtension;
  if (!InputQuery("Extension", "Enter File Extension, e.g. \"fwn\":", extension, this)) return;
  LastAddOnExtension = extension;
  if (!AcceptAddOnPattern(ExtensionPattern(extension), -1)) return;
  const std::string entry = MakeFilterEntry(description, extension);
  if (!AcceptAddOnEntry(entry, -1)) return;
  AddOnList->Add(entry);
  FillAddOnList();
}

// ---------------------------------------------------------------------------------------------------
// Reset, time-outs, log file, keys and tabs

void TFSettings::CBHWResetClick() {
  for (QLineEdit* e : {EHWMode, EHWP1, EHWP2, EHWP3}) SetEditReadOnlyLook(e, CBHWReset->isChecked());
}

void TFSettings::BDefaultResetClick() {
  QLineEdit* edits[] = {EHWMode, EHWP1, EHWP2, EHWP3};
  for (int i = 0; i < 4; ++i) edits[i]->setText(Q(IntToStr(DefaultResetValues[i])));
}

void TFSettings::BDefTimeOutClick() {
  ETimeOutComm->setText(Q(IntToStr(DefaultTimeout)));
  ETimeOutBoot->setText(Q(IntToStr(DefaultTimeout)));
}

void TFSettings::BLogBrowseClick() {
  TOpenDialog& d = *OpenDialog1;
  d.Title = "Specify Log File to append to";
  d.Filter = "Log File (*.txt)|*.txt";
  d.DefaultExt = "txt";
  // The log is appended to, so a file that does not exist yet may be named; its folder must exist.
  d.FileMustExist = false;
  d.InitialDir = ExtractFilePath(S(ELogFile->text()));
  d.FileName.clear();
  if (d.Execute()) ELogFile->setText(Q(d.FileName));
}

bool TFSettings::FormKeyDown(int key, Qt::KeyboardModifiers shift) {
  if (key != Qt::Key_F1 || (shift & (Qt::ControlModifier | Qt::ShiftModifier))) return false;
  ShowHelpTopic(HelpFile, SettingsHelpTopicOf(PageControl1->currentIndex()));
  return true;
}

bool TFSettings::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (FormKeyDown(key->key(), key->modifiers())) return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TFSettings::PageControl1DrawTab(QPainter& painter, int index, const QRect& rect) {
  painter.fillRect(rect, ToQColor(SkinColor()));
  const QString caption = PageControl1->tabText(index);
  const QFontMetrics metrics(TabBar->font());
  const int x = rect.left() + std::max(0, (rect.width() - metrics.horizontalAdvance(caption)) / 2);
  const int y = rect.top() + std::max(0, (rect.height() - metrics.height()) / 2);
  painter.setFont(TabBar->font());
  painter.setPen(ToQColor(clBtnText));
  painter.drawText(x, y + metrics.ascent(), caption);
}
