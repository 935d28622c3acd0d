// TFSetup: the main window. This file makes it: its menus, pages, sections and fields. The rest of the
// class: SetupEvents.cpp (first show, activation, events), SetupRecord.cpp (the copy to and from the
// settings record), SetupStart.cpp (Start and its checks), SetupMenus.cpp (closing, menus, help),
// SetupFiles.cpp (file fields and lists), SetupPorts.cpp (numbers and ports), SetupLook.cpp (look).
#include "Setup.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>

#include "FormParts.h"
#include "HotPanels.h"
#include "Paths.h"
#include "SetupCommon.h"
#include "Skins.h"
#include "Utils.h"

TFSetup* FSetup = nullptr;
float GuiScale = 1.0f;
bool CustListExpanded = false;
bool AddOnListExpanded = false;

namespace {

void SetHelp(QWidget* w, int context) { w->setProperty(HelpContextProperty, context); }

constexpr int BottomHeight = 36;

const char* const BaudRates = "57600,115200,230400,460800,921600";

QPushButton* BrowseButton(QWidget* parent, const char* name, QRect geometry, bool hint = true) {
  QPushButton* b = Button(parent, name, "...", geometry);
  QFont f = b->font();
  f.setBold(true);
  b->setFont(f);
  if (hint) b->setToolTip("Browse for File");
  return b;
}

class TTabBar : public QTabBar {
 public:
  using QTabBar::QTabBar;
  int TabHeight = 0;

 protected:
  QSize tabSizeHint(int index) const override {
    QSize size = QTabBar::tabSizeHint(index);
    if (TabHeight > 0) size.setHeight(TabHeight);
    return size;
  }
};
}  // namespace

TPageControl::TPageControl(QWidget* parent) : QTabWidget(parent) { setTabBar(new TTabBar(this)); }

void TPageControl::SetTabHeight(int height) {
  static_cast<TTabBar*>(tabBar())->TabHeight = height;
  // The tab row lays its tabs out again, and the page area follows at once, so that the sections
  // can be fitted to it.
  tabBar()->setIconSize(tabBar()->iconSize());
  QEvent layout(QEvent::LayoutRequest);
  QApplication::sendEvent(this, &layout);
}

// Construction

TFSetup::TFSetup(std::vector<std::string> commandLine) : QMainWindow(nullptr), CommandLine(std::move(commandLine)) {
  setObjectName("FSetup");
  setWindowTitle(ApplicationTitle);
  SetHelp(this, 2);
  SavedComText.clear();

  Client = Make<QWidget>(this, "Client");
  setCentralWidget(Client);
  Client->installEventFilter(this);

  BuildMenus();
  BuildPictures();
  PageControl1 = Make<TPageControl>(Client, "PageControl1");
  SetHelp(PageControl1, 2);
  PageControl1->setGeometry(0, 0, DesignWidth, 300);
  BuildNormalPage();
  BuildBinaryPage();
  PCommHolder = Make<QWidget>(Client, "PCommHolder");
  PCommHolder->setGeometry(0, 300, DesignWidth, 100);
  SetHelp(PCommHolder, 12);
  BuildCommunication();
  BuildHiddenGroups();

  // Scale from the design width of GBFLS, set before any layout has run.
  GuiScale = static_cast<float>(GBFLS->width()) / 465.0f;
  UtilsInit();
  ComPortList.reset();

  CBBaud->addItems(CommaList(BaudRates));
  CBBaud->setCurrentIndex(4);
  CBCom->setEditText("1");
  CBUSBHandling->addItems({"COM Port Driver", "Quorvane USB Driver", "USB Driver X"});

  Info = new TInfo();
  SettingsFile = SettingsFilePath();
  HelpFile = HelpFilePath();
  CBProject->setCurrentIndex(0);
  Info->Load(SettingsFile, true, &Positions);

  DownloadPanels = new THotPanels(TabSheet1);
  DownloadPanels->SetHeaderPicture(ITitle->Picture());
  DownloadPanels->SetHeaderColor(SkinColor());
  DownloadPanels->BeginUpdate();
  DownloadPanels->AddPanel(PFLS, "&Phone Software", IFLS->Picture(), true);
  DownloadPanels->AddPanel(PEEP, "&EEPROM File", IEEP->Picture(), true);
  DownloadPanels->AddPanel(PCust, "&Customization", ICust->Picture(), true);
  DownloadPanels->SetOnHeightChange([](void* self, int h) { static_cast<TFSetup*>(self)->FitNormalPage(h); }, this);
  DownloadPanels->EndUpdate();

  CommPanels = new THotPanels(PCommHolder);
  CommPanels->SetHeaderPicture(ITitle->Picture());
  CommPanels->SetHeaderColor(SkinColor());
  CommPanels->AddPanel(PComm, "Co&mmunication Setup", ICommunication->Picture(), false);
  CommPanels->SetOnHeightChange([](void* self, int h) { static_cast<TFSetup*>(self)->FitCommSection(h); }, this);

  BCustExpandColapse->setIcon(QPixmap::fromImage(IDownDefault->Picture()));
  BAddOnExpandColapse->setIcon(QPixmap::fromImage(IDownDefault->Picture()));

  // The bottom bar comes last so that Tab reaches Start after the sections.
  BuildBottom();
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setSingleShot(true);
  Timer1->setInterval(10);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  OpenDialog1 = new TOpenDialog(this);
  SaveDialog1 = new TSaveDialog(this);
  RichEdit1 = Make<QTextEdit>(Client, "RichEdit1");
  RichEdit1->setReadOnly(true);
  RichEdit1->setLineWrapMode(QTextEdit::NoWrap);
  RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  RichEdit1->hide();

  // Hints stay up for 40 seconds.
  for (QWidget* w : findChildren<QWidget*>()) w->setToolTipDuration(40000);

  resize(DesignWidth, 500);
  FitNormalPage(DownloadPanels->TotalHeight());
  FitCommSection(CommPanels->TotalHeight());
}

TFSetup::~TFSetup() {
  // FormDestroy: the stacks and the record go before the widgets.
  delete OpenDialog1;
  delete SaveDialog1;
  ComPortList.reset();
  delete DownloadPanels;
  DownloadPanels = nullptr;
  delete CommPanels;
  CommPanels = nullptr;
  delete Info;
  Info = nullptr;
  UtilsDone();
}

void TFSetup::BuildMenus() {
  File1 = menuBar()->addMenu("&File");
  File1->setObjectName("File1");
  LoadConfiguration1 = File1->addAction("&Load Configuration...");
  LoadConfiguration1->setObjectName("LoadConfiguration1");
  connect(LoadConfiguration1, &QAction::triggered, this, [this] { LoadConfiguration1Click(); });
  SaveConfiguration1 = File1->addAction("&Save Configuration...");
  SaveConfiguration1->setObjectName("SaveConfiguration1");
  connect(SaveConfiguration1, &QAction::triggered, this, [this] { SaveConfiguration1Click(); });
  Settings1 = File1->addAction("Se&ttings...");
  Settings1->setObjectName("Settings1");
  Settings1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  connect(Settings1, &QAction::triggered, this, [this] { Settings1Click(); });
  File1->addSeparator();
  Exit1 = File1->addAction("E&xit");
  Exit1->setObjectName("Exit1");
  Exit1->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
  connect(Exit1, &QAction::triggered, this, [this] { Exit1Click(); });

  Help1 = menuBar()->addMenu("&Help");
  Help1->setObjectName("Help1");
  HelpF11 = Help1->addAction("&Help");
  HelpF11->setObjectName("HelpF11");
  HelpF11->setShortcut(QKeySequence(Qt::Key_F1));
  connect(HelpF11, &QAction::triggered, this, [this] { HelpF11Click(); });
  About1 = Help1->addAction("&About");
  About1->setObjectName("About1");
  About1->setShortcut(QKeySequence(Qt::Key_F2));
  connect(About1, &QAction::triggered, this, [this] { About1Click(); });
}

void TFSetup::BuildPictures() {
  auto picture = [this](const char* name, const QImage& image) {
    TImage* i = Make<TImage>(Client, name);
    i->SetPicture(image);
    i->hide();
    return i;
  };
  IFLS = picture("IFLS", MakeIcon(TIcon::Software));
  IEEP = picture("IEEP", MakeIcon(TIcon::Eeprom));
  ICust = picture("ICust", MakeIcon(TIcon::Customization));
  ICommunication = picture("ICommunication", MakeIcon(TIcon::Communication));
  IDownDefault = picture("IDownDefault", MakeIcon(TIcon::ListDown));
  IUpDefault = picture("IUpDefault", MakeIcon(TIcon::ListUp));
  // The masks in 32-bit pixels, as the title picture is built over them.
  IMask = picture("IMask", MakeGradientMask(1).convertToFormat(QImage::Format_RGB32));
  IMask3 = picture("IMask3", MakeGradientMask(2).convertToFormat(QImage::Format_RGB32));
  IMask4 = picture("IMask4", MakeGradientMask(3).convertToFormat(QImage::Format_RGB32));
  ITitle = picture("ITitle", QImage());
  ITool = picture("ITool", QImage());
  IFFS = picture("IFFS", QImage());
  IFloppy = picture("IFloppy", QImage());
  IDSP = picture("IDSP", QImage());
  INAND = picture("INAND", QImage());
}

QComboBox* TFSetup::FileCombo(QWidget* parent, const char* name) {
  auto* c = Make<QComboBox>(parent, name);
  c->setEditable(true);
  c->setInsertPolicy(QComboBox::NoInsert);
  c->setMaxVisibleItems(20);
  return c;
}

void TFSetup::WatchFileCombo(QComboBox* combo, bool hintOnEnter) {
  connect(combo->lineEdit(), &QLineEdit::textEdited, this, [this, combo] { CBFLSChange(combo); });
  connect(combo, &QComboBox::activated, this, [this, combo] { CBFLSChange(combo); });
  if (hintOnEnter) {
    combo->installEventFilter(this);
    combo->lineEdit()->installEventFilter(this);
  }
}

QComboBox* TFSetup::FileField(QWidget* parent, const TFileFieldLayout& layout, QGroupBox** group,
                              QPushButton** browse, const std::function<void()>& onBrowse) {
  *group = Group(parent, layout.GroupName, layout.Caption, layout.Geometry);
  const int width = layout.Geometry.width();
  const int top = layout.Geometry.height() >= 46 ? 18 : 14;
  QComboBox* combo = FileCombo(*group, layout.ComboName);
  combo->setGeometry(8, top, width - (layout.BrowseName ? 42 : 16), 22);
  if (layout.BrowseName) {
    *browse = BrowseButton(*group, layout.BrowseName, QRect(width - 28, top + 1, 20, 20), layout.BrowseHint);
    connect(*browse, &QPushButton::clicked, this, onBrowse);
  }
  WatchFileCombo(combo, layout.HintOnEnter);
  return combo;
}

void TFSetup::BuildNormalPage() {
  TabSheet1 = Make<QWidget>(nullptr, "TabSheet1");
  SetHelp(TabSheet1, 3);
  TabSheet2 = Make<QWidget>(nullptr, "TabSheet2");
  SetHelp(TabSheet2, 9);
  PageControl1->addTab(TabSheet1, "");
  PageControl1->addTab(TabSheet2, "");
  RB = Make<QRadioButton>(Client, "RB");
  RB->setEnabled(false);
  RB->hide();
  RBNormalTab = new QRadioButton("Normal");
  RBNormalTab->setObjectName("RBNormalTab");
  RBBinaryTab = new QRadioButton("Binary");
  RBBinaryTab->setObjectName("RBBinaryTab");
  PageControl1->tabBar()->setTabButton(0, QTabBar::LeftSide, RBNormalTab);
  PageControl1->tabBar()->setTabButton(1, QTabBar::LeftSide, RBBinaryTab);
  RBNormalTab->setChecked(true);
  connect(RBNormalTab, &QRadioButton::clicked, this, [this] { PageControl1->setCurrentIndex(0); });
  connect(RBBinaryTab, &QRadioButton::clicked, this, [this] { PageControl1->setCurrentIndex(1); });
  connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) {
    RBNormalTab->setChecked(index == 0);
    RBBinaryTab->setChecked(index == 1);
    PageControl1Change();
  });

  // Phone software.
  PFLS = Make<QWidget>(TabSheet1, "PFLS");
  SetHelp(PFLS, 4);
  PFLS->resize(DesignWidth, 56);
  CBFLS = FileField(PFLS, {"GBFLS", "Phone Software File (*.fls):", QRect(6, 2, 465, 50), "CBFLS", "BFLSBrowse"},
                    &GBFLS, &BFLSBrowse, [this] { BFLSBrowseClick(); });

  // EEPROM, its two pages with a check box on each tab.
  PEEP = Make<QWidget>(TabSheet1, "PEEP");
  SetHelp(PEEP, 5);
  PEEP->resize(DesignWidth, 110);
  PageControlEEP = Make<QTabWidget>(PEEP, "PageControlEEP");
  PageControlEEP->setGeometry(6, 2, 465, 104);
  TabSheet5 = Make<QWidget>(nullptr, "TabSheet5");
  TabSheet3 = Make<QWidget>(nullptr, "TabSheet3");
  PageControlEEP->addTab(TabSheet5, "Download");
  PageControlEEP->addTab(TabSheet3, "Update");
  CBEEPDownload = new QCheckBox();
  CBEEPDownload->setObjectName("CBEEPDownload");
  CBEEPDownload->setFixedWidth(17);
  CBEEPUpdate = new QCheckBox();
  CBEEPUpdate->setObjectName("CBEEPUpdate");
  CBEEPUpdate->setFixedWidth(17);
  PageControlEEP->tabBar()->setTabButton(0, QTabBar::LeftSide, CBEEPDownload);
  PageControlEEP->tabBar()->setTabButton(1, QTabBar::LeftSide, CBEEPUpdate);
  connect(PageControlEEP, &QTabWidget::currentChanged, this, [this] { PageControlEEPChange(); });
  CBEEP = FileField(TabSheet5, {"GBEEP", "EEPROM File (*.eep):", QRect(4, 4, 451, 50), "CBEEP", "Button1"}, &GBEEP,
                    &Button1, [this] { Button1Click(); });
  CBEEPUpdateDEP = FileField(
      TabSheet3, {"GBEEPUpdateDEP", "EEPROM Update File (*.dep):", QRect(4, 2, 451, 46), "CBEEPUpdateDEP", "BBrowseUpdateDEP"},
      &GBEEPUpdateDEP, &BBrowseUpdateDEP, [this] { BBrowseUpdateDEPClick(); });
  SetHelp(BBrowseUpdateDEP, 28);
  CBEEPUpdateRef = FileField(TabSheet3,
                             {"GBEEPUpdateRef", "Reference EEPROM File (*.eep):", QRect(4, 50, 300, 46), "CBEEPUpdateRef",
                              "BBrowseUpdateEEP"},
                             &GBEEPUpdateRef, &BBrowseUpdateEEP, [this] { BBrowseUpdateEEPClick(); });
  SetHelp(BBrowseUpdateEEP, 28);
  // A project name, not a file: its hint does not follow the focus.
  CBEEPUpdatePrefix = FileField(
      TabSheet3, {"GBEEPUpdatePrefix", "Project Prefix", QRect(310, 50, 145, 46), "CBEEPUpdatePrefix", nullptr, false},
      &GBEEPUpdatePrefix, nullptr, nullptr);

  // Customization list.
  PCust = Make<QWidget>(TabSheet1, "PCust");
  SetHelp(PCust, 7);
  PCust->resize(DesignWidth, 104);
  PCust->installEventFilter(this);
  GBCust = Group(PCust, "GBCust", "Customization Files (*.cust):", QRect(6, 2, 465, 98));
  LCust = Make<QListWidget>(GBCust, "LCust");
  LCust->setGeometry(8, 18, 338, 72);
  BCustExpandColapse = Make<QPushButton>(GBCust, "BCustExpandColapse");
  BCustExpandColapse->setGeometry(350, 72, 18, 18);
  BCustExpandColapse->setToolTip("Expand List");
  BAddCust = Button(GBCust, "BAddCust", "Add...", QRect(374, 18, 83, 23));
  BRemoveCust = Button(GBCust, "BRemoveCust", "Remove", QRect(374, 43, 83, 23));
  BRemoveAllCust = Button(GBCust, "BRemoveAllCust", "Remove All", QRect(374, 68, 83, 23));
  BRemoveCust->setEnabled(false);
  BRemoveAllCust->setEnabled(false);
  connect(BAddCust, &QPushButton::clicked, this, [this] { BAddCustClick(); });
  connect(BRemoveCust, &QPushButton::clicked, this, [this] { BRemoveCustClick(); });
  connect(BRemoveAllCust, &QPushButton::clicked, this, [this] { BRemoveAllCustClick(); });
  connect(BCustExpandColapse, &QPushButton::clicked, this, [this] { BCustExpandColapseClick(); });
  connect(LCust, &QListWidget::itemClicked, this, [this] { LCustClick(); });
}

void TFSetup::BuildBinaryPage() {
  P5 = Make<QWidget>(TabSheet2, "P5");
  P5->setGeometry(0, 0, DesignWidth, 190);
  P5->setAutoFillBackground(true);
  GBProject = Group(P5, "GBProject", "Project", QRect(6, 2, 465, 42));
  SetHelp(GBProject, 8);
  CBProject = Make<QComboBox>(GBProject, "CBProject");
  CBProject->setGeometry(8, 18, 200, 22);
  CBProject->addItems({"Pellar Lite", "Tamber2 512 Mbit", "Tamber2 1024 Mbit", "PellarV 32 Mbit", "PellarV 16 Mbit",
                       "PellarV 64 Mbit"});
  PageControl3 = Make<QTabWidget>(P5, "PageControl3");
  PageControl3->setGeometry(6, 44, 465, 144);
  TabSheet7 = Make<QWidget>(nullptr, "TabSheet7");
  PageControl3->addTab(TabSheet7, "");
  RBBinDownloadTab = new QRadioButton("Download");
  RBBinDownloadTab->setObjectName("RBBinDownloadTab");
  PageControl3->tabBar()->setTabButton(0, QTabBar::LeftSide, RBBinDownloadTab);
  connect(RBBinDownloadTab, &QRadioButton::clicked, this, [this] { SetBinaryPage(0); });
  connect(PageControl3->tabBar(), &QTabBar::tabBarClicked, this, [this](int index) {
    if (index == 0) SetBinaryPage(0);
  });
  PBinDownload = Make<QWidget>(TabSheet7, "PBinDownload");
  PBinDownload->setGeometry(0, 0, 461, 108);
  PDLBinFileTitle = Make<QFrame>(PBinDownload, "PDLBinFileTitle");
  PDLBinFileTitle->setGeometry(0, 0, 461, 30);
  PDLBinFileTitle->setAutoFillBackground(true);
  Image17 = Make<TImage>(PDLBinFileTitle, "Image17");
  Image17->setAttribute(Qt::WA_TranslucentBackground, false);
  Image17->SetStretch(true);
  Image17->setGeometry(0, 0, 461, 30);
  IDLBinFileTitle = Make<TImage>(PDLBinFileTitle, "IDLBinFileTitle");
  IDLBinFileTitle->SetPicture(MakeIcon(TIcon::BinaryFile));
  IDLBinFileTitle->setGeometry(4, 3, 24, 24);
  LDLBinFileTitle = new QLabel("Download Binary File", PDLBinFileTitle);
  LDLBinFileTitle->setObjectName("LDLBinFileTitle");
  QFont bold = LDLBinFileTitle->font();
  bold.setBold(true);
  LDLBinFileTitle->setFont(bold);
  LDLBinFileTitle->move(34, 8);
  LDLBinFileTitle->adjustSize();

  CBBin = FileField(PBinDownload,
                    {"GBBin", "Binary File (*.bin):", QRect(4, 30, 453, 38), "CBBin", "BBinBrowse", true, false}, &GBBin,
                    &BBinBrowse, [this] { BBinBrowseClick(); });
  auto numberCombo = [this](QGroupBox* group, const char* name, int width) {
    QComboBox* c = FileCombo(group, name);
    c->setGeometry(8, 14, width, 22);
    connect(c->lineEdit(), &QLineEdit::textEdited, this, [this, c] { CBBinStartChange(c); });
    connect(c, &QComboBox::activated, this, [this, c] { CBBinStartChange(c); });
    return c;
  };
  GBBinStart = Group(PBinDownload, "GBBinStart", "Start Address", QRect(4, 68, 140, 38));
  CBBinStart = numberCombo(GBBinStart, "CBBinStart", 124);
  CBBinStart->setEditText("0x00000000");
  GBBinLength = Group(PBinDownload, "GBBinLength", "Length (bytes)", QRect(150, 68, 176, 38));
  CBBinLength = numberCombo(GBBinLength, "CBBinLength", 104);
  CBBinLength->setEditText("16");
  CBBinDlAuto = new QCheckBox("&Auto", GBBinLength);
  CBBinDlAuto->setObjectName("CBBinDlAuto");
  CBBinDlAuto->setGeometry(116, 16, 56, 18);
  CBBinDlAuto->setToolTip("Uses the file size to adjust length");
  connect(CBBinDlAuto, &QCheckBox::clicked, this, [this] { CBBinDlAutoClick(); });
  GBOffset = Group(PBinDownload, "GBOffset", "File Offset (bytes)", QRect(332, 68, 125, 38));
  CBOffset = numberCombo(GBOffset, "CBOffset", 109);
  CBOffset->setEditText("0");
  for (QWidget* w : std::initializer_list<QWidget*>{P5, PageControl3, TabSheet7}) SetHelp(w, 9);
}

void TFSetup::BuildCommunication() {
  PComm = Make<QWidget>(PCommHolder, "PComm");
  SetHelp(PComm, 12);
  PComm->resize(DesignWidth, 52);
  GBCom = Group(PComm, "GBCom", "COM Port", QRect(6, 2, 100, 46));
  CBCom = Make<TPortCombo>(GBCom, "CBCom");
  CBCom->setEditable(true);
  CBCom->setInsertPolicy(QComboBox::NoInsert);
  CBCom->setMaxVisibleItems(25);
  CBCom->setGeometry(8, 18, 84, 22);
  CBCom->lineEdit()->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), CBCom));
  CBCom->OnDropDown = [this] { CBComDropDown(); };
  CBCom->installEventFilter(this);
  CBCom->lineEdit()->installEventFilter(this);
  connect(CBCom->lineEdit(), &QLineEdit::textEdited, this, [this] { CBComChange(); });
  connect(CBCom, &QComboBox::activated, this, [this] {
    CBComClick();
    CBComChange();
  });
  connect(CBCom->lineEdit(), &QLineEdit::returnPressed, this, [this] {
    CBCom->hidePopup();
    CBComClick();
    CBComChange();
  });
  GBBaud = Group(PComm, "GBBaud", "Baud Rate", QRect(112, 2, 100, 46));
  CBBaud = Make<QComboBox>(GBBaud, "CBBaud");
  CBBaud->setGeometry(8, 18, 84, 22);
  GBChannels = Group(PComm, "GBChannels", "# Channels", QRect(218, 2, 80, 46));
  ENOFChannels = Make<QLineEdit>(GBChannels, "ENOFChannels");
  ENOFChannels->setGeometry(8, 18, 64, 22);
  ENOFChannels->setText("1");
  ENOFChannels->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), ENOFChannels));
  GBUSBHandling = Group(PComm, "GBUSBHandling", "Communication Driver", QRect(304, 2, 167, 46));
  CBUSBHandling = Make<QComboBox>(GBUSBHandling, "CBUSBHandling");
  CBUSBHandling->setGeometry(8, 18, 151, 22);
  connect(CBUSBHandling, &QComboBox::activated, this, [this] { CBUSBHandlingChange(); });
}

void TFSetup::BuildBottom() {
  PBottom = Make<QFrame>(Client, "PBottom");
  PBottom->setGeometry(0, 400, DesignWidth, BottomHeight);
  PBottom->setAutoFillBackground(true);
  Image11 = Make<TImage>(PBottom, "Image11");
  Image11->setAttribute(Qt::WA_TranslucentBackground, false);
  Image11->SetStretch(true);
  Image11->setGeometry(0, 0, DesignWidth, BottomHeight);
  LVersion = Make<QLabel>(PBottom, "LVersion");
  LVersion->setGeometry(8, 10, 200, 16);
  BDownload = Button(PBottom, "BDownload", "&Start", QRect(DesignWidth - 90, 6, 82, 25));
  BDownload->setDefault(true);
  connect(BDownload, &QPushButton::clicked, this, [this] { BDownloadClick(); });
}

void TFSetup::BuildHiddenGroups() {
  PNAND = Make<QWidget>(Client, "PNAND");
  SetHelp(PNAND, 33);
  CBNAND1 = FileField(PNAND, {"GBNAND1", "PSI Boot Software (*.flb):", QRect(0, 0, 465, 46), "CBNAND1", "BNAND1"},
                      &GBNAND1, &BNAND1, [this] { BNAND1Click(BNAND1); });
  SetHelp(GBNAND1, 4);
  CBNAND2 = FileField(PNAND, {"GBNAND2", "SLB Boot Software (*.flb):", QRect(0, 48, 465, 46), "CBNAND2", "BNAND2"},
                      &GBNAND2, &BNAND2, [this] { BNAND1Click(BNAND2); });

  PFFS = Make<QWidget>(Client, "PFFS");
  SetHelp(PFFS, 6);
  QGroupBox* gbFFS = nullptr;
  CBDFFS = FileField(
      PFFS, {"GBDFFS", "Flash File System File (*.dffs;*.dfat):", QRect(0, 0, 465, 90), "CBDFFS", "BBrowseDFFS"},
      &gbFFS, &BBrowseDFFS, [this] { BBrowseDFFSClick(); });
  CBDFFS_dyn = new QCheckBox("Download Dynamic Part", gbFFS);
  CBDFFS_dyn->setObjectName("CBDFFS_dyn");
  CBDFFS_static = new QCheckBox("Download Static Part", gbFFS);
  CBDFFS_static->setObjectName("CBDFFS_static");
  LDFFSWarning = Make<QLabel>(gbFFS, "LDFFSWarning");
  connect(CBDFFS_dyn, &QCheckBox::clicked, this, [this] { CBDFFS_dynClick(); });
  connect(CBDFFS_static, &QCheckBox::clicked, this, [this] { CBDFFS_dynClick(); });

  PAddOn = Make<QWidget>(Client, "PAddOn");
  SetHelp(PAddOn, 32);
  GBAddOn = Group(PAddOn, "GBAddOn", "Add-on Files:", QRect(0, 0, 465, 98));
  LAddOnFiles = Make<QListWidget>(GBAddOn, "LAddOnFiles");
  BAddAddon = Button(GBAddOn, "BAddAddon", "Add...", QRect(374, 18, 83, 23));
  BRemoveAddon = Button(GBAddOn, "BRemoveAddon", "Remove", QRect(374, 43, 83, 23));
  BRemoveAllAddon = Button(GBAddOn, "BRemoveAllAddon", "Remove All", QRect(374, 68, 83, 23));
  BAddOnExpandColapse = Make<QPushButton>(GBAddOn, "BAddOnExpandColapse");
  BAddOnExpandColapse->setToolTip("Expand List");
  connect(BAddAddon, &QPushButton::clicked, this, [this] { BAddAddonClick(); });
  connect(BRemoveAddon, &QPushButton::clicked, this, [this] { BRemoveAddonClick(); });
  connect(BRemoveAllAddon, &QPushButton::clicked, this, [this] { BRemoveAllAddonClick(); });
  connect(BAddOnExpandColapse, &QPushButton::clicked, this, [this] { BAddOnExpandColapseClick(); });
  connect(LAddOnFiles, &QListWidget::itemClicked, this, [this] { LAddOnFilesClick(); });
  LAddOnFiles->setMouseTracking(true);
  LAddOnFiles->viewport()->installEventFilter(this);

  PTools = Make<QWidget>(Client, "PTools");
  SetHelp(PTools, 34);
  CBEraseWhole = new QCheckBox("Erase whole FLASH before download", PTools);
  CBEraseWhole->setObjectName("CBEraseWhole");

  PDSP = Make<QWidget>(Client, "PDSP");
  SetHelp(PDSP, 35);
  QGroupBox* gbDSP = nullptr;
  CBDSPFile = FileField(PDSP, {"GBDSP", "DSP File (*.dsp):", QRect(0, 0, 465, 46), "CBDSPFile", "Button3"}, &gbDSP,
                        &Button3, [this] { Button3Click(); });

  for (QWidget* w : std::initializer_list<QWidget*>{PNAND, PFFS, PAddOn, PTools, PDSP}) w->hide();
}
