// TFSetup: the main window.
#include "Setup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolTip>
#include <QMouseEvent>

#include "About.h"
#include "Download.h"
#include "EngineApi.h"
#include "Fields.h"
#include "FormParts.h"
#include "HotPanels.h"
#include "IniFile.h"
#include "Paths.h"
#include "PortList.h"
#include "Settings.h"
#include "Skins.h"
#include "StrUtils.h"
#include "Usbmap.h"
#include "Utils.h"

// Runs the main window: it builds the controls in code, copies values between them and the
// settings record Info, checks the choices and starts a download. The constructor loads the
// settings file into Info, the first show fills the controls through LoadFromInfo, and Start,
// saving and closing copy them back through StoreToInfo, so between those points the main window's
// edits live in the controls and not in Info. Two panel stacks report their heights to
// FitNormalPage and FitCommSection, which resize the window. Command-line arguments are read once,
// at the first activation, and can load a configuration or start a run.
TFSetup* FSetup = nullptr;
// Real width of GBFLS divided by its design width of 465, set in the constructor. Heights worked
// out later (20, 80, 110, 155, 190) are multiplied by it and cut to whole pixels, so at 1.0 an
// expanded list grows by exactly 80.
float GuiScale = 1.0f;
// Whether the customization list is drawn tall. ExpandList takes the flag by reference and flips
// it after resizing, so it has to agree with the body's real height: a wrong value would shrink a
// body that was never grown.
bool CustListExpanded = false;
bool AddOnListExpanded = false;

namespace {

// The record and the file functions hold UTF-8 in std::string, the widgets hold QString; these two
// convert between them. Passing the size keeps a text with a zero byte inside whole.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }

// Dynamic property with a widget's help topic number. HelpF11Click climbs from the focused widget
// through its parents to the first positive number, so a container's number also serves children
// that have none of their own.
const char* const HelpContextProperty = "HelpContext";
void SetHelp(QWidget* w, int context) { w->setProperty(HelpContextProperty, context); }

// Pixel width at which the positions below are laid out. LayoutClient later stretches the page
// control, the communication holder and the bottom bar to the real client width, while the group
// boxes inside keep their own.
constexpr int DesignWidth = 500;
constexpr int BottomHeight = 36;

const char* const BaudRates = "57600,115200,230400,460800,921600";
// Takes the place of the normal list when a D switch is on the command line; it adds one faster
// rate at the end.
const char* const BaudRatesWithPause = "57600,115200,230400,460800,921600,1295000";

const char* const NotSelectedText = "Nothing selected to download.";

QStringList CommaList(const char* text) { return QString(text).split(','); }

QPushButton* BrowseButton(QWidget* parent, const char* name, QRect geometry, bool hint = true) {
  QPushButton* b = Button(parent, name, "...", geometry);
  QFont f = b->font();
  f.setBold(true);
  b->setFont(f);
  if (hint) b->setToolTip("Browse for File");
  return b;
}

// The folder of a path as a dialog's starting folder; empty for an empty path.
std::string FolderOf(const std::string& path) { return ExtractFilePath(Trim(path)); }

// One known section is enough to count as a configuration; a missing file, or one with none of the
// four, does not. LoadConfigurationArgument relies on this answer before it lets a file overwrite
// Info.
bool IsConfigurationFile(const std::string& path) {
  if (!FileExists(path)) return false;
  TIniFile ini(path);
  for (const char* section : {"Files", "Flags", "Ports", "Sizes"})
    if (ini.SectionExists(section)) return true;
  return false;
}

// Values up to 0xFFFF are padded to four hex digits, so 0x1A2 gives "0x01A2"; a larger one does
// not fit a 16-bit checksum and is shown as "unknown".
std::string ChecksumText(uint32_t value) {
  if (value > 0xFFFF) return "unknown";
  char text[16];
  std::snprintf(text, sizeof text, "0x%.4X", value);
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

void TPortCombo::showPopup() {
  // The handler refills the list before the popup is laid out, so it opens with current entries.
  // Dropped is set after the handler, just before the popup opens.
  if (OnDropDown) OnDropDown();
  Dropped = true;
  QComboBox::showPopup();
}

void TPortCombo::hidePopup() {
  // Dropped is cleared last, so code that runs while the base class closes the popup still finds
  // it set.
  QComboBox::hidePopup();
  Dropped = false;
}

namespace {
// A tab row whose height can be forced: a positive TabHeight replaces the style's height and the
// width still follows the tab's content. At 0 the style decides both.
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

// Qt wants its tab bar replaced before the first tab is added, so this is done in the constructor.
// SetTabHeight casts tabBar() back to TTabBar without a check; the bar must therefore not be
// exchanged later.
TPageControl::TPageControl(QWidget* parent) : QTabWidget(parent) { setTabBar(new TTabBar(this)); }

void TPageControl::SetTabHeight(int height) {
  static_cast<TTabBar*>(tabBar())->TabHeight = height;
  // The tab row lays its tabs out again, and the page area follows at once, so that the sections
  // can be fitted to it.
  tabBar()->setIconSize(tabBar()->iconSize());
  // Sent rather than posted: the event is handled before SetTabHeight returns. A posted one would
  // wait for the event loop, and a caller that measures the page next would still get the old
  // size.
  QEvent layout(QEvent::LayoutRequest);
  QApplication::sendEvent(this, &layout);
}

// Reads the first two bytes as a little-endian word and compares it with 1000: the bytes E8 03
// give 0x03E8, which is 1000. With LegacyEngine that value is the foreign one; otherwise every
// other value is. A path that cannot be opened, the empty one included, gives false.
bool HasForeignPrgFormat(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  unsigned char bytes[2] = {0, 0};
  in.read(reinterpret_cast<char*>(bytes), 2);
  // A file too short to hold the first word cannot be a program file: warn, the operator decides.
  if (in.gcount() < 2) return true;
  const unsigned word = bytes[0] | (bytes[1] << 8);
  return LegacyEngine ? word == 1000 : word != 1000;
}

// True means stop: the file looked foreign and the operator declined to continue. A file in the
// expected format returns false without a question, so a caller can simply return when it gets
// true.
bool ConfirmPrgFormat(const std::string& path, QWidget* parent) {
  if (!HasForeignPrgFormat(path)) return false;
  std::string text = "The file:\n" + path;
  text += LegacyEngine
              ? "\nseems to be using a new PrgFormat, and will most likely not work (using a newer Kestrion "
                "version may help).\n\nDo you want to continue anyway?"
              : "\nseems to be using an old PrgFormat, and will most likely not work.\n\nDo you want to continue anyway?";
  return !AskYesNo("WARNING", text, parent, miQuestion);
}

std::string HelpTopicName(int context) { return HelpTopicOf(context); }

// ---------------------------------------------------------------------------------------------------
// Construction

TFSetup::TFSetup(std::vector<std::string> commandLine) : QMainWindow(nullptr), CommandLine(std::move(commandLine)) {
  setObjectName("FSetup");
  setWindowTitle(ApplicationTitle);
  SetHelp(this, 2);
  SavedComText.clear();

  Client = Make<QWidget>(this, "Client");
  setCentralWidget(Client);
  // Resizes of Client reach LayoutClient through this filter. Qt holds back the resize event of a
  // widget that is not shown yet, so LayoutClient first runs when all the controls it moves have
  // been made.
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
  // No port list is fetched here. The first check in CBComChange that needs one, or the first
  // opening of the drop-down, gets it.
  ComPortList.reset();

  CBBaud->addItems(CommaList(BaudRates));
  // Index 4 is 921600, the same speed StoreToInfo falls back to when the field holds no usable
  // number.
  CBBaud->setCurrentIndex(4);
  CBCom->setEditText("1");
  // The index is what the record stores as USBHandling, and the code tests it by number: 1 locks
  // the port and baud fields in UpdateDriverSelection, 2 is held to one channel in BDownloadClick.
  // New entries belong at the end.
  CBUSBHandling->addItems({"COM Port Driver", "Quorvane USB Driver", "USB Driver X"});

  // Owned by this window and deleted in the destructor. It has to exist before the first show,
  // because FormShow reads it straight away.
  Info = new TInfo();
  SettingsFile = SettingsFilePath();
  HelpFile = HelpFilePath();
  CBProject->setCurrentIndex(0);
  // The flag is true for the program's own settings file and false for a configuration the
  // operator loads or saves. Only Info and Positions are filled here; the controls follow at the
  // first show.
  Info->Load(SettingsFile, true, &Positions);

  DownloadPanels = new THotPanels(TabSheet1);
  DownloadPanels->SetHeaderPicture(ITitle->Picture());
  DownloadPanels->SetHeaderColor(SkinColor());
  DownloadPanels->BeginUpdate();
  // The order of these calls fixes the section numbers: 0 phone software, 1 EEPROM, 2
  // customization. IsChecked, SetChecked, SetPanelOn and CheckFileField use those numbers
  // directly, so a new section has to go after the last.
  DownloadPanels->AddPanel(PFLS, "&Phone Software", IFLS->Picture(), true);
  DownloadPanels->AddPanel(PEEP, "&EEPROM File", IEEP->Picture(), true);
  DownloadPanels->AddPanel(PCust, "&Customization", ICust->Picture(), true);
  // FitNormalPage returns at once while CommPanels is null, so a height reported before the second
  // stack exists has no effect. The call at the end of the constructor does the first real fit.
  DownloadPanels->SetOnHeightChange([](void* self, int h) { static_cast<TFSetup*>(self)->FitNormalPage(h); }, this);
  DownloadPanels->EndUpdate();

  CommPanels = new THotPanels(PCommHolder);
  CommPanels->SetHeaderPicture(ITitle->Picture());
  CommPanels->SetHeaderColor(SkinColor());
  CommPanels->AddPanel(PComm, "Co&mmunication Setup", ICommunication->Picture(), false);
  // FitCommSection reads the height of PBottom, which BuildBottom makes a little further down.
  // Nothing between here and that call may change the section's height.
  CommPanels->SetOnHeightChange([](void* self, int h) { static_cast<TFSetup*>(self)->FitCommSection(h); }, this);

  BCustExpandColapse->setIcon(QPixmap::fromImage(IDownDefault->Picture()));
  BAddOnExpandColapse->setIcon(QPixmap::fromImage(IDownDefault->Picture()));

  // The bottom bar comes last so that Tab reaches Start after the sections.
  BuildBottom();
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setSingleShot(true);
  // Ten milliseconds are enough for FormActivate to return to the event loop before an automatic
  // run starts; Timer1Timer then does what a click on Start does.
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
  // Both fits are called by hand once the bottom bar exists, so the window has its proper height
  // before it is shown: the first places the pages and the holder under them, the second sizes the
  // communication section.
  FitNormalPage(DownloadPanels->TotalHeight());
  FitCommSection(CommPanels->TotalHeight());
}

TFSetup::~TFSetup() {
  // FormDestroy: the stacks and the record go before the widgets.
  delete OpenDialog1;
  delete SaveDialog1;
  ComPortList.reset();
  delete DownloadPanels;
  // Set to null because FitCommSection tests this pointer: a height change reported while
  // CommPanels is being deleted then returns instead of reading a freed stack.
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
  // These hidden widgets serve as a picture store. The constructor, ApplySkin and ExpandList read
  // the images back with Picture() and hand them to headers, buttons and title bars.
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
  // Empty at this point, so the panel stacks start with a null header picture; ApplySkin puts the
  // real title picture in at the first show.
  ITitle = picture("ITitle", QImage());
  ITool = picture("ITool", QImage());
  IFFS = picture("IFFS", QImage());
  IFloppy = picture("IFloppy", QImage());
  IDSP = picture("IDSP", QImage());
  INAND = picture("INAND", QImage());
}

// NoInsert stops Qt from adding typed text to the list when Enter is pressed. The entries come
// from the stored history instead, through PushHistory and FillComboFromHistory.
QComboBox* TFSetup::FileCombo(QWidget* parent, const char* name) {
  auto* c = Make<QComboBox>(parent, name);
  c->setEditable(true);
  c->setInsertPolicy(QComboBox::NoInsert);
  c->setMaxVisibleItems(20);
  return c;
}

// textEdited fires for typing but not for text set in code, so code that fills a combo has to call
// CBFLSChange itself when the hint should follow. With hintOnEnter the inner line edit is filtered
// as well, since in an editable combo it can be the one that takes the focus.
void TFSetup::WatchFileCombo(QComboBox* combo, bool hintOnEnter) {
  connect(combo->lineEdit(), &QLineEdit::textEdited, this, [this, combo] { CBFLSChange(combo); });
  connect(combo, &QComboBox::activated, this, [this, combo] { CBFLSChange(combo); });
  if (hintOnEnter) {
    combo->installEventFilter(this);
    combo->lineEdit()->installEventFilter(this);
  }
}

// Builds group box, combo and browse button from one layout row and hands group and button back
// through the pointers. Without a BrowseName neither browse nor onBrowse is touched, so both may
// be null. In a 465-pixel group the combo is 423 wide beside a button and 449 without one.
QComboBox* TFSetup::FileField(QWidget* parent, const TFileFieldLayout& layout, QGroupBox** group,
                              QPushButton** browse, const std::function<void()>& onBrowse) {
  *group = Group(parent, layout.GroupName, layout.Caption, layout.Geometry);
  const int width = layout.Geometry.width();
  // Groups lower than 46 pixels move the combo up by four: in the 38-pixel binary groups it starts
  // at 14 and, being 22 high, ends at 36, just inside the frame.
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
  // The pages are made without a parent because addTab takes them over. The order matters:
  // IsNormalPage is true exactly for index 0.
  TabSheet1 = Make<QWidget>(nullptr, "TabSheet1");
  SetHelp(TabSheet1, 3);
  TabSheet2 = Make<QWidget>(nullptr, "TabSheet2");
  SetHelp(TabSheet2, 9);
  PageControl1->addTab(TabSheet1, "");
  PageControl1->addTab(TabSheet2, "");
  RB = Make<QRadioButton>(Client, "RB");
  RB->setEnabled(false);
  RB->hide();
  // The tabs have empty captions; these radio buttons sit in the tab row and act as the captions.
  RBNormalTab = new QRadioButton("Normal");
  RBNormalTab->setObjectName("RBNormalTab");
  RBBinaryTab = new QRadioButton("Binary");
  RBBinaryTab->setObjectName("RBBinaryTab");
  PageControl1->tabBar()->setTabButton(0, QTabBar::LeftSide, RBNormalTab);
  PageControl1->tabBar()->setTabButton(1, QTabBar::LeftSide, RBBinaryTab);
  RBNormalTab->setChecked(true);
  connect(RBNormalTab, &QRadioButton::clicked, this, [this] { PageControl1->setCurrentIndex(0); });
  connect(RBBinaryTab, &QRadioButton::clicked, this, [this] { PageControl1->setCurrentIndex(1); });
  // Keeps the radio buttons in step however the page was changed. Code that blocks this signal, as
  // LoadFromInfo and SetBinaryMode do, has to set both buttons itself.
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
  // The boxes sit on the tabs so that both steps can be chosen whichever page is in front.
  // StoreToInfo and BuildSummary read the boxes, not the current page.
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
  // This row ends at 96 pixels, more than the 104-pixel control has left under its tab row.
  // PageControlEEPChange makes the control taller while the Update page is in front.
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
  // Both buttons start disabled because the list starts empty; ListClick and AddListEntry enable
  // them as entries appear.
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
  // The position in this list is the project number kept in the record: StoreToInfo saves the
  // index and LoadFromInfo selects by it. Inserting or reordering entries would change what
  // existing files mean.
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
  // With a single tab the current index cannot change, so the click itself is caught. It is how
  // the operator gets the Download page back after LoadFromInfo has set the page to -1.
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
  // The three number fields share CBBinStartChange, which only refreshes the hint while the
  // operator types; the value for the record is parsed later, in StoreToInfo.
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
  // Limits typing to digits. An entry picked from the list may hold more text than that, and
  // CBComClick replaces it by the bare port number.
  CBCom->lineEdit()->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), CBCom));
  CBCom->OnDropDown = [this] { CBComDropDown(); };
  CBCom->installEventFilter(this);
  CBCom->lineEdit()->installEventFilter(this);
  connect(CBCom->lineEdit(), &QLineEdit::textEdited, this, [this] { CBComChange(); });
  // The order counts: CBComClick first cuts the picked line down to its number, then CBComChange
  // looks that number up and colours the field.
  connect(CBCom, &QComboBox::activated, this, [this] {
    CBComClick();
    CBComChange();
  });
  // The popup is closed first because both handlers hold back while it is open: CBComClick returns
  // at once and CBComChange does no more than reset the colour.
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
  // An empty field passes this check too. StoreToInfo takes 1 for it and forces any number into 1
  // to 32.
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

// These groups are hidden at the end and put into no panel stack. They still have to be made:
// StoreToInfo and LoadFromInfo use their combos, lists and boxes, which is how the stored paths
// survive a load followed by a save.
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
  // Without tracking, mouse moves arrive only while a button is held, and the hint of
  // LAddOnFilesMouseMove would not follow the pointer.
  LAddOnFiles->setMouseTracking(true);
  // A list's mouse events go to its viewport, not to the list widget, so the filter has to sit
  // there.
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

// ---------------------------------------------------------------------------------------------------
// First show, first activation, events

void TFSetup::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The record is loaded into the controls at the first show only. BDownloadClick hides and shows
  // this window around a run, and that later show must not start the sequence again.
  if (Shown) return;
  Shown = true;
  FormShow();
  // The first activation also runs when the platform never activates the window.
  QTimer::singleShot(0, this, [this] { FormActivate(); });
}

bool TFSetup::event(QEvent* e) {
  // Testing Shown keeps an early activation from running before FormShow has filled the controls.
  // FormActivate may be reached from here and from the timer in showEvent; its own flag lets just
  // the first call through.
  if (e->type() == QEvent::WindowActivate && Shown) FormActivate();
  return QMainWindow::event(e);
}

void TFSetup::FormShow() {
  // Comes first because it copies the stored user colours into the skin table, so that ApplySkin
  // on the next line paints with them.
  LoadFromInfo(true);
  ApplySkin();
  ReduceFlicker(this);
  // Bodies of sections that are not downloaded start grey.
  const std::pair<QWidget*, bool> bodies[] = {
      {PCust, Info->DownloadCust}, {PEEP, Info->DownloadEEP}, {PFLS, Info->DownloadFLS}};
  for (const auto& [body, on] : bodies)
    if (!on) {
      QPalette p = body->palette();
      p.setColor(QPalette::Window, ToQColor(clGray));
      body->setPalette(p);
    }
}

// A refused file leaves Info and the controls untouched. FormActivate does not look at the result:
// after the message it goes on with the next argument.
bool TFSetup::LoadConfigurationArgument(const std::string& path) {
  // Only a settings-format file is taken: any other file would load every key at its default, and
  // the close would write that over the operator's settings.
  if (!IsConfigurationFile(path)) {
    ShowMessage("Not a configuration file: " + path, this);
    return false;
  }
  Info->Load(path, false, &Positions);
  LoadFromInfo(true);
  return true;
}

void TFSetup::FormActivate() {
  if (Activated) return;
  Activated = true;
  setWindowTitle("Veltrano Customer Flashing Tool");
  LVersion->clear();
  PageControl1->SetTabHeight(static_cast<int>(GuiScale * 20));
  // The page control's chrome changed: the window fits itself again.
  DownloadPanels->ResetHeight();
  PageControl1Change();

  bool pause = false;
  AutoStart = false;
  // An argument that names something on disk is treated as a configuration; otherwise two
  // characters starting with "-" or "/" are a switch, in either case: "-F" and "/f" start a run,
  // "-D" and "/d" set the pause. Any other text is passed over silently. Files are loaded in the
  // order given, each over the one before.
  for (const std::string& raw : CommandLine) {
    std::string arg = Trim(raw);
    struct stat st{};
    if (!arg.empty() && stat(arg.c_str(), &st) == 0) {
      LoadConfigurationArgument(arg);
    } else if (arg.size() == 2 && (arg[0] == '-' || arg[0] == '/')) {
      if (arg[1] == 'F' || arg[1] == 'f') AutoStart = true;
      if (arg[1] == 'D' || arg[1] == 'd') pause = true;
    }
  }
  // Set after the loop, because a configuration loaded there goes into the same record. So the
  // switch decides wherever it stands among the arguments, and its absence turns the pause off.
  Info->PauseAfterBoot = pause;
  if (pause) {
    // Clearing the list drops the selected rate, so the speed is put back from Info after the
    // refill, with signals blocked meanwhile.
    const QSignalBlocker quiet(CBBaud);
    CBBaud->clear();
    CBBaud->addItems(CommaList(BaudRatesWithPause));
    SetComboTextQuiet(CBBaud, IntToStr(Info->Speed));
  }
  // An automatic run leaves here, before the stored position, the focus and the low-resolution
  // notice; a message box at this point would hold the run up until someone answered it.
  if (AutoStart) {
    Timer1->start();
    return;
  }
  // -10000 marks a coordinate that was not stored. Each one is tested by itself, so a file with
  // only one of them still moves the window along that axis.
  if (Positions.SetupFormLeft != -10000) move(Positions.SetupFormLeft, y());
  if (Positions.SetupFormTop != -10000) move(x(), Positions.SetupFormTop);
  PageControl1Change();
  BDownload->setFocus();
  // The driver-version check of the Windows program has no counterpart here: its warning was never
  // shown.
  if (!Info->readonlyMMI && Info->ShowIconsSetup) {
    int width = 0, height = 0;
    GetWorkArea(width, height);
    // A work area up to 768 pixels high loses the large headers. Info is changed along with the
    // view, so the next save keeps the choice and the message does not return.
    if (height <= 768) {
      ShowMessage(
          "You are running at a very low screen resolution.\nThe \"Show Icons\" option will now be turned off to "
          "make this window take up less space.",
          this);
      Info->ShowIconsSetup = false;
      SetShowIcons(false);
    }
  }
}

void TFSetup::Timer1Timer() {
  Timer1->stop();
  BDownloadClick();
}

bool TFSetup::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::Resize && (watched == Client || watched == PCust)) {
    if (watched == Client) LayoutClient();
    if (watched == PCust) {
      // Keeps the design margins while the body changes height: a body of 104 gives a group of 98,
      // a list of 72 and the expand button at 72. ExpandList resizes only the body and relies on
      // this.
      const int h = PCust->height();
      GBCust->resize(GBCust->width(), h - 6);
      LCust->resize(LCust->width(), h - 32);
      BCustExpandColapse->move(BCustExpandColapse->x(), h - 32);
    }
  }
  if (e->type() == QEvent::MouseMove && watched == LAddOnFiles->viewport()) {
    LAddOnFilesMouseMove(static_cast<QMouseEvent*>(e)->position().toPoint());
  }
  if (e->type() == QEvent::FocusIn) {
    // In an editable combo the focus event may come from the inner line edit. The handler needs
    // the combo, which is that edit's parent.
    QObject* owner = watched;
    if (auto* edit = qobject_cast<QLineEdit*>(watched); edit && qobject_cast<QComboBox*>(edit->parent()))
      owner = edit->parent();
    if (owner == CBCom) {
      // Leaving the port combo checks the port; entering does nothing.
    } else if (auto* combo = qobject_cast<QComboBox*>(owner)) {
      // The hint is renewed on entry because the file may have changed on disk since the path was
      // chosen.
      CBFLSChange(combo);
    }
  }
  if (e->type() == QEvent::FocusOut && (watched == CBCom || watched == CBCom->lineEdit())) {
    // Moving between the combo and its own line edit is not leaving the field; the port is checked
    // when neither of them has the focus any more.
    if (!CBCom->hasFocus() && !CBCom->lineEdit()->hasFocus()) CBComChange();
  }
  // The filter only watches. Returning the base result lets the events go on to their own widgets.
  return QMainWindow::eventFilter(watched, e);
}

// Only widths and the place of the bottom bar follow the window here. The heights of pages and
// section are set by FitNormalPage and FitCommSection, which in turn resize the window.
void TFSetup::LayoutClient() {
  const int width = Client->width();
  PageControl1->resize(width, PageControl1->height());
  PCommHolder->resize(width, PCommHolder->height());
  PBottom->setGeometry(0, Client->height() - PBottom->height(), width, PBottom->height());
  Image11->resize(width, PBottom->height());
  BDownload->move(width - 90, BDownload->y());
  if (RichEdit1 && RichEdit1->isVisible()) RichEdit1->resize(width, RichEdit1->height());
}

// Window height without the menu bar. SetClientHeight adds the same size hint back, so the two
// must be changed together or every fit would be off by the difference.
int TFSetup::ClientHeight() const { return height() - menuBar()->sizeHint().height(); }

void TFSetup::SetClientHeight(int h) { resize(width(), h + menuBar()->sizeHint().height()); }

// ---------------------------------------------------------------------------------------------------
// Copy between the controls and the settings record

void TFSetup::StoreToInfo() {
  // Has to run before Info is used for a run or a save, since edits in this window do not reach
  // the record by themselves. Fields that have no control here, such as ActionDSR and USBList,
  // keep their values.
  TInfo& i = *Info;
  i.NormalMode = IsNormalPage();
  i.ActivePage = ActiveBinaryPage;
  // The user row of the skin table is the working copy of the user's colours. It goes back to the
  // record whichever skin is selected, just as LoadFromInfo fills it from there.
  i.ColBG = Skins[UserSkinRow].ColBG;
  i.ColGrad1 = Skins[UserSkinRow].ColGrad1;
  i.ColGrad2 = Skins[UserSkinRow].ColGrad2;
  i.GradIndex = Skins[UserSkinRow].GradIndex;

  // File paths are stored trimmed, as Start checks them: a trailing blank names another file here.
  i.Bin = Trim(ComboText(CBBin));
  PushHistory(CBBin, i.HistoryBIN);
  i.BinStart = ParseNumber(ComboText(CBBinStart));
  // With Auto ticked the length field holds 0x00000000, so 0 is stored; LoadFromInfo reads that 0
  // as Auto.
  i.BinLength = ParseNumber(ComboText(CBBinLength));
  i.BinOffset = ParseNumber(ComboText(CBOffset));
  PushNumberHistory(CBBinStart, i.HistoryBINSTART);
  PushNumberHistory(CBBinLength, i.HistoryBINLENGTH);
  PushNumberHistory(CBOffset, i.HistoryBINOFFSET);

  i.DownloadFLS = DownloadPanels->IsChecked(0);
  i.DownloadEEP = DownloadPanels->IsChecked(1);
  i.DownloadCust = DownloadPanels->IsChecked(2);
  // These steps belong to the hidden groups. They are cleared at each store, so a loaded file that
  // has them on cannot start a step the window does not show. Their paths are still stored further
  // down.
  i.DownloadDFFS = i.DownloadAddOns = i.DownloadTools = i.DownloadNAND = i.DownloadDSP = false;

  // No selection or an unreadable text gives -1, and anything below 1 becomes 921600, so the
  // record always gets a positive speed.
  i.Speed = CBBaud->currentIndex() < 0 ? -1 : StrToIntDef(ComboText(CBBaud), -1);
  if (i.Speed < 1) i.Speed = 921600;

  i.NumberOfPorts = StrToIntDef(S(ENOFChannels->text()), 1);
  i.Project = CBProject->currentIndex();
  // The clamped number is written back to the field so that the operator sees what will be used:
  // 50 turns into 32, and 0 into 1.
  i.NumberOfPorts = std::clamp(i.NumberOfPorts, 1, 32);
  SetEditTextQuiet(ENOFChannels, IntToStr(i.NumberOfPorts));

  i.USBHandling = CBUSBHandling->currentIndex();
  // An unreadable port becomes -1, which BDownloadClick refuses unless driver 1 is chosen. With
  // driver 1 the field shows a locked 1 and that is stored; the operator's own port waits in
  // SavedComText.
  i.FirstPort = StrToIntDef(ComboText(CBCom), -1);

  // One row per file field, so a new field needs a row here and its counterpart in LoadFromInfo.
  // Only the project prefix is not trimmed: it is no path, and its blanks are kept as typed.
  const struct {
    std::string TInfo::*member;
    QComboBox* combo;
    TStringList TInfo::*history;
    bool trim;
  } files[] = {
      {&TInfo::FLS, CBFLS, &TInfo::HistoryFLS, true},
      {&TInfo::DSP, CBDSPFile, &TInfo::HistoryDSP, true},
      {&TInfo::NANDFile1, CBNAND1, &TInfo::HistoryNAND1, true},
      {&TInfo::NANDFile2, CBNAND2, &TInfo::HistoryNAND2, true},
      {&TInfo::EEP, CBEEP, &TInfo::HistoryEEP, true},
      {&TInfo::EEPUpdateDEP, CBEEPUpdateDEP, &TInfo::HistoryEEPUpdateDEP, true},
      {&TInfo::EEPUpdateRef, CBEEPUpdateRef, &TInfo::HistoryEEPUpdateRef, true},
      {&TInfo::EEPUpdatePrefix, CBEEPUpdatePrefix, &TInfo::HistoryEEPUpdatePrefix, false},
  };
  for (const auto& f : files) {
    std::string text = ComboText(f.combo);
    i.*f.member = f.trim ? Trim(text) : text;
    PushHistory(f.combo, i.*f.history);
  }
  i.UpdateEEP = CBEEPUpdate->isChecked();
  i.DL_EEP = CBEEPDownload->isChecked();

  i.D_FFS = Trim(ComboText(CBDFFS));
  PushHistory(CBDFFS, i.HistoryDFFS);
  // Static adds 1 and dynamic adds 2, so both ticked give 3 and none gives 0. A ".dfat" file gets
  // 4 whatever the boxes say, which fits CBFLSChange: it disables both boxes for such a file.
  if (LowerCase(ExtractFileExt(i.D_FFS)) == ".dfat")
    i.DFFS_sections = 4;
  else
    i.DFFS_sections = (CBDFFS_static->isChecked() ? 1 : 0) + 2 * (CBDFFS_dyn->isChecked() ? 1 : 0);

  // Both lists are rebuilt from what is on screen, so the order seen there is the order stored.
  i.CUST.Clear();
  for (int n = 0; n < LCust->count(); ++n) i.CUST.Add(S(LCust->item(n)->text()));
  i.ADDONS.Clear();
  for (int n = 0; n < LAddOnFiles->count(); ++n) i.ADDONS.Add(S(LAddOnFiles->item(n)->text()));
  i.EraseWholeFLASH = CBEraseWhole->isChecked();
}

// Fills the controls from the record, mostly with signals blocked, and then calls the handlers by
// hand once the fields they read are in place. That is why the order of the blocks matters. With
// withHistory the drop-down lists are refilled as well.
void TFSetup::LoadFromInfo(bool withHistory) {
  TInfo& i = *Info;
  Skins[UserSkinRow].ColBG = i.ColBG;
  Skins[UserSkinRow].ColGrad1 = i.ColGrad1;
  Skins[UserSkinRow].ColGrad2 = i.ColGrad2;
  Skins[UserSkinRow].GradIndex = i.GradIndex;

  {
    const QSignalBlocker quiet(PageControl1);
    PageControl1->setCurrentIndex(i.NormalMode ? 0 : 1);
    RBNormalTab->setChecked(i.NormalMode);
    RBBinaryTab->setChecked(!i.NormalMode);
  }
  // The binary page control holds only its Download page: a stored Upload or Erase page shows no
  // page, so that Start cannot turn it into a download.
  SetBinaryPage(i.ActivePage < 0 || i.ActivePage > 2 ? 0 : (i.ActivePage == 0 ? 0 : -1));
  PageControl1Change();
  CommPanels->SetPanelOn(0, true);

  SetComboTextQuiet(CBBin, i.Bin);
  SetNumberCombo(CBBinStart, i.BinStart);
  SetNumberCombo(CBBinLength, i.BinLength);
  // A stored length of 0 means Auto: the box is ticked and the length field locked. Any other
  // length unticks the box and frees the field.
  SetCheckedQuiet(CBBinDlAuto, i.BinLength == 0);
  CBBinLength->setEnabled(i.BinLength != 0);
  SetNumberCombo(CBOffset, i.BinOffset);

  DownloadPanels->BeginUpdate();
  const bool flags[3] = {i.DownloadFLS, i.DownloadEEP, i.DownloadCust};
  for (int n = 0; n < 3; ++n) {
    DownloadPanels->SetChecked(n, flags[n]);
    DownloadPanels->SetPanelOn(n, flags[n]);
  }
  DownloadPanels->EndUpdate();

  SetCheckedQuiet(CBEraseWhole, i.EraseWholeFLASH);
  SetComboTextQuiet(CBBaud, IntToStr(i.Speed));
  SetEditTextQuiet(ENOFChannels, IntToStr(i.NumberOfPorts));
  SetComboTextQuiet(CBCom, IntToStr(i.FirstPort));
  CBComChange();  // a failure here changes nothing that matters

  if (i.Project < 0) i.Project = 0;
  {
    const QSignalBlocker quiet(CBProject);
    // A number past the end of the list selects nothing instead of a wrong project; a negative one
    // was turned into 0, the first entry, just above.
    CBProject->setCurrentIndex(i.Project < CBProject->count() ? i.Project : -1);
  }
  const std::pair<QComboBox*, const std::string*> texts[] = {
      {CBFLS, &i.FLS},   {CBDSPFile, &i.DSP},     {CBEEP, &i.EEP},          {CBDFFS, &i.D_FFS},
      {CBBin, &i.Bin},   {CBNAND1, &i.NANDFile1}, {CBNAND2, &i.NANDFile2},
  };
  for (const auto& [combo, text] : texts) SetComboTextQuiet(combo, *text);
  SetCheckedQuiet(CBDFFS_static, (i.DFFS_sections & 1) != 0);
  SetCheckedQuiet(CBDFFS_dyn, (i.DFFS_sections & 2) != 0);
  // The handler is tied to the clicked signal, which setting a box in code does not raise, so the
  // warning text is brought up to date by hand.
  CBDFFS_dynClick();

  LCust->clear();
  for (const std::string& f : i.CUST.Strings()) LCust->addItem(Q(f));
  LAddOnFiles->clear();
  for (const std::string& f : i.ADDONS.Strings()) LAddOnFiles->addItem(Q(f));
  // Besides serving clicks these set the Remove buttons, which have to match the lists just
  // refilled.
  LCustClick();
  LAddOnFilesClick();

  SetComboTextQuiet(CBEEPUpdateDEP, i.EEPUpdateDEP);
  SetComboTextQuiet(CBEEPUpdateRef, i.EEPUpdateRef);
  SetComboTextQuiet(CBEEPUpdatePrefix, i.EEPUpdatePrefix);

  {
    const QSignalBlocker quiet(CBUSBHandling);
    // A driver number outside the list selects nothing, and UpdateDriverSelection then leaves the
    // port and baud fields as they are.
    CBUSBHandling->setCurrentIndex(i.USBHandling >= 0 && i.USBHandling < CBUSBHandling->count() ? i.USBHandling : -1);
  }
  // Must follow the setting of the port text: on a change to driver 1 it keeps that text in
  // SavedComText before it shows 1.
  UpdateDriverSelection();

  SetCheckedQuiet(CBEEPUpdate, i.UpdateEEP);
  SetCheckedQuiet(CBEEPDownload, i.DL_EEP);
  {
    const QSignalBlocker quiet(PageControlEEP);
    // When both steps are stored as chosen, the Update page is the one brought to the front.
    PageControlEEP->setCurrentIndex(i.UpdateEEP ? 1 : 0);
  }
  PageControlEEPChange();

  if (withHistory) {
    const std::pair<QComboBox*, const TStringList*> histories[] = {
        {CBFLS, &i.HistoryFLS},
        {CBDSPFile, &i.HistoryDSP},
        {CBNAND1, &i.HistoryNAND1},
        {CBNAND2, &i.HistoryNAND2},
        {CBEEP, &i.HistoryEEP},
        {CBDFFS, &i.HistoryDFFS},
        {CBBin, &i.HistoryBIN},
        {CBBinStart, &i.HistoryBINSTART},
        {CBBinLength, &i.HistoryBINLENGTH},
        {CBOffset, &i.HistoryBINOFFSET},
        {CBEEPUpdateDEP, &i.HistoryEEPUpdateDEP},
        {CBEEPUpdateRef, &i.HistoryEEPUpdateRef},
        {CBEEPUpdatePrefix, &i.HistoryEEPUpdatePrefix},
    };
    for (const auto& [combo, list] : histories) FillComboFromHistory(combo, *list);
  }
  // The paths were set in code, so their hints are renewed by hand. For CBDFFS the same call also
  // enables or disables the two part boxes.
  for (QComboBox* c : {CBFLS, CBEEP, CBDFFS, CBBin, CBDSPFile, CBNAND2, CBNAND1}) CBFLSChange(c);

  SetShowIcons(i.ShowIconsSetup);
  // A stored binary page keeps the tab row visible even when binary mode is off; hiding the row
  // would force the window back to the normal page.
  SetBinaryMode(i.EnableBinaryMode || !IsNormalPage());
  // Stands last because the read-only summary is built from the controls, which must all be filled
  // by then.
  SetReadOnlyView(i.readonlyMMI);
}

// ---------------------------------------------------------------------------------------------------
// Start

void TFSetup::ShowError(const std::string& text) {
  TMessageRequest r;
  r.Caption = "Error";
  r.Text = text;
  r.Buttons = mbOK;
  r.Icon = miWarning;
  MessageBox(this, r);
}

// True means that the start is to be given up: either the error was shown or the operator declined
// a file with a foreign format. An empty text passes when emptyAllowed is set, since
// ConfirmPrgFormat finds nothing to open. After an error the section is opened and the field gets
// the focus, except in the read-only view.
bool TFSetup::CheckFileField(QComboBox* combo, int section, bool emptyAllowed, const std::string& message) {
  std::string text = Trim(ComboText(combo));
  if (FileExists(text) || (text.empty() && emptyAllowed)) return ConfirmPrgFormat(text, this);
  ShowError(message);
  if (!Info->readonlyMMI) {
    DownloadPanels->SetPanelOn(section, true);
    if (combo->isEnabled()) combo->setFocus();
  }
  return true;
}

// Stores the controls first, then checks driver and port, then the sections of the normal page or
// the binary page, and returns at the first failure with its message. The window is hidden and
// TFDownload runs only when every check has let it pass.
void TFSetup::BDownloadClick() {
  StoreToInfo();
  TInfo& i = *Info;
  const bool readOnly = i.readonlyMMI;

  if (i.USBHandling != 0 && i.ActionDSR == 2) {
    ShowError(
        "Auto start with no time out is only for COM ports.\n\nEither use a COM driver or change auto start in "
        "settings\n(Ctrl+T and select \"Autostart\" tab)");
    CommPanels->SetPanelOn(0, true);
    if (CBUSBHandling->isEnabled()) CBUSBHandling->setFocus();
    return;
  }
  // Driver 1 is left out of this check: UpdateDriverSelection locks the port field for it, so
  // there is nothing the operator could correct.
  if (i.FirstPort <= 0 && i.USBHandling != 1) {
    ShowError("Invalid COM port specified");
    CommPanels->SetPanelOn(0, true);
    CBCom->setFocus();
    return;
  }
  if (i.NormalMode) {
    bool selected = false;
    if (DownloadPanels->IsChecked(0)) {
      if (CheckFileField(CBFLS, 0, false, "Please specify a valid FLS file.")) return;
      selected = true;
    }
    if (DownloadPanels->IsChecked(1)) {
      if (!i.DL_EEP && !i.UpdateEEP) {
        ShowError("Please select Download and/or update EEPROM.");
        if (!readOnly) DownloadPanels->SetPanelOn(1, true);
        return;
      }
      if (i.UpdateEEP) {
        if (!FileExists(i.EEPUpdateRef)) {
          ShowError("Please specify a valid EEPROM reference file.");
          if (!readOnly) {
            DownloadPanels->SetPanelOn(1, true);
            SelectEepPage(1);
          }
          return;
        }
        if (ConfirmPrgFormat(i.EEPUpdateRef, this)) return;
        selected = true;
      }
      if (i.DL_EEP) {
        // The extension is compared in lower case, so "DATA.EEP" passes as well.
        if (LowerCase(ExtractFileExt(Trim(ComboText(CBEEP)))) != ".eep") {
          ShowError("EEPROM file name must have an \".eep\" extension.");
          if (!readOnly) {
            DownloadPanels->SetPanelOn(1, true);
            SelectEepPage(0);
            CBEEP->setFocus();
          }
          return;
        }
        selected = true;
      }
    }
    // A ticked section with an empty list does not count, so it cannot start a run on its own.
    if (DownloadPanels->IsChecked(2) && LCust->count() > 0) selected = true;
    if (!selected) {
      ShowError(NotSelectedText);
      return;
    }
  } else if (ActiveBinaryPage < 0) {
    // No action page: a run would end "Success" without a single step.
    ShowError(NotSelectedText);
    return;
  }

  if (i.USBHandling == 2 && i.NumberOfPorts > 1) {
    ShowMessage("Multichannel download is not currently supported when using USB Driver X.\nUsing 1 channel.", this);
    // Only the record is changed. The channel field keeps its number, StoreToInfo reads it again
    // at the next start, and the message then comes back.
    i.NumberOfPorts = 1;
  }
  // Asked when auto start 1 meets driver 1 and fewer ports are mapped than channels wanted, say 2
  // mapped for 4 channels. "No" goes on with the run; "Yes" opens the wizard and ends this start,
  // so the operator presses Start again afterwards.
  if (i.ActionDSR == 1 && i.USBHandling == 1 && i.NumberOfPorts > 1 && i.USBList.Count() < i.NumberOfPorts) {
    if (AskYesNo(ApplicationTitle,
                 "Do you want to run the USB Map wizard to ensure that the USB ports map to the same physical port "
                 "everytime?\nIf you answer \"No\" the port order may seem random.",
                 this, miQuestion)) {
      USBMapWizard1Click();
      return;
    }
  }

  // Hidden, not disabled: the modal run blocks this window anyway, and a disabled window would
  // disable every window made under it.
  hide();
  // Kept outside the block so that the dialog, which is a child of this window, is destroyed
  // before the window closes or shows again.
  bool exitOnClose = false;
  {
    TFDownload download(this);
    RunModal(download);
    exitOnClose = download.ExitOnClose;
  }
  if (exitOnClose)
    close();
  else
    show();
}

void TFSetup::USBMapWizard1Click() {
  TFUSBMap wizard(this);
  // Only a confirmed map replaces the old one, and then whole: channel k serves its k-th socket.
  if (RunModal(wizard) == QDialog::Accepted) Info->USBList = *wizard.DetectedDevices;
}

// On the normal page Arrange lays out the sections, and their height callback fits the window. The
// binary page has a fixed height, 190 at scale 1, so the window is fitted directly and the stack's
// height is reset for the return to the normal page.
void TFSetup::PageControl1Change() {
  if (IsNormalPage()) {
    DownloadPanels->Arrange();
  } else {
    FitNormalPage(static_cast<int>(GuiScale * 190));
    DownloadPanels->ResetHeight();
  }
}

bool TFSetup::IsNormalPage() const { return PageControl1->currentIndex() == 0; }

// 0 shows the Download page and any other value shows none. BDownloadClick refuses to start while
// the value is negative, so a page that cannot be shown cannot be run either.
void TFSetup::SetBinaryPage(int page) {
  ActiveBinaryPage = page;
  PBinDownload->setVisible(page == 0);
  RBBinDownloadTab->setChecked(page == 0);
}

// ---------------------------------------------------------------------------------------------------
// Closing, menus, help

void TFSetup::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
  // The main window ends the program; the application does not quit by itself when the last window
  // closes, since this window hides during a download run.
  QCoreApplication::quit();
}

void TFSetup::FormClose() {
  // While driver 1 is chosen the field shows 1 in place of the operator's COM port. The kept text
  // goes back first, so that the settings file gets the real port.
  if (!SavedComText.empty()) SetComboTextQuiet(CBCom, SavedComText);
  StoreToInfo();
  SaveSettings();
}

// The position is taken at the moment of saving. A failed write is reported and gives false;
// FormClose does not use the result, so the window closes all the same.
bool TFSetup::SaveSettings() {
  Positions.SetupFormLeft = x();
  Positions.SetupFormTop = y();
  std::string error;
  if (Info->Save(SettingsFile, true, Positions, error)) return true;
  ShowError("The settings could not be saved.\n" + error);
  return false;
}

void TFSetup::Exit1Click() { close(); }

void TFSetup::About1Click() {
  TFAbout about(this);
  RunModal(about);
}

void TFSetup::HelpF11Click() {
  int context = 2;  // no focused control: the window's own topic
  for (QWidget* w = focusWidget(); w; w = w->parentWidget()) {
    QVariant v = w->property(HelpContextProperty);
    if (v.isValid() && v.toInt() > 0) {
      context = v.toInt();
      break;
    }
  }
  AppHelp(HELP_CONTEXT, context);
}

void TFSetup::Help2Click() { HelpF11Click(); }

// Both context commands open the topic of the given number. Any other command does nothing, and
// the result is true in each case.
bool TFSetup::AppHelp(int command, int data) {
  if (command == HELP_CONTEXT || command == HELP_CONTEXTPOPUP) ShowHelpTopic(HelpFile, HelpTopicName(data));
  return true;
}

void TFSetup::Settings1Click() {
  // The dialog leaves its results in Info itself, so the values from before are kept here to tell
  // what changed.
  const int32_t skin = Info->Skin;
  const bool showIcons = Info->ShowIconsSetup;
  const bool binaryMode = Info->EnableBinaryMode;
  const bool readOnly = Info->readonlyMMI;
  TFSettings dialog(this);
  dialog.HelpFile = HelpFile;
  RunModal(dialog);
  // Only what the dialog changed is applied again.
  if (Info->Skin != skin || dialog.ColorsChanged) ApplySkin();
  if (Info->ShowIconsSetup != showIcons) SetShowIcons(Info->ShowIconsSetup);
  if (Info->EnableBinaryMode != binaryMode) SetBinaryMode(Info->EnableBinaryMode);
  // Applied again after an icon change too, because the summary is sized to the page control,
  // whose height has just changed with the headers.
  if (Info->readonlyMMI != readOnly || Info->ShowIconsSetup != showIcons) SetReadOnlyView(Info->readonlyMMI);
}

namespace {
// Both configuration dialogs: ".spk" files, starting in the phone software's folder.
bool RunConfigDialog(TOpenDialog* dialog, const char* title, const std::string& flsText) {
  dialog->Title = title;
  dialog->Filter = "Config File (*.spk)|*.spk";
  dialog->FilterIndex = 1;
  dialog->DefaultExt = "spk";
  dialog->FileName.clear();
  dialog->InitialDir = FolderOf(flsText);
  return dialog->Execute();
}
}  // namespace

void TFSetup::SaveConfiguration1Click() {
  if (!RunConfigDialog(SaveDialog1, "Save Config File", ComboText(CBFLS))) return;
  // The record is filled only after the dialog was confirmed, so cancelling leaves Info as it was.
  StoreToInfo();
  std::string error;
  if (!Info->Save(SaveDialog1->FileName, false, Positions, error))
    ShowError("The configuration could not be saved.\n" + error);
}

void TFSetup::LoadConfiguration1Click() {
  if (!RunConfigDialog(OpenDialog1, "Load Config File", ComboText(CBFLS))) return;
  Info->Load(OpenDialog1->FileName, false, &Positions);
  LoadFromInfo(true);
}

// ---------------------------------------------------------------------------------------------------
// Files and lists

void TFSetup::CBFLSChange(QComboBox* sender) {
  std::string path = Trim(ComboText(sender));
  if (sender == CBDFFS) {
    // A ".dfat" file takes no choice of parts, so both boxes are locked; any other text, an empty
    // one included, frees them again.
    if (LowerCase(ExtractFileExt(path)) == ".dfat") {
      CBDFFS_dyn->setEnabled(false);
      CBDFFS_static->setEnabled(false);
      LDFFSWarning->hide();
    } else {
      CBDFFS_dyn->setEnabled(true);
      CBDFFS_static->setEnabled(true);
    }
  }
  // A half-typed path is the normal case here, as this runs at each keystroke: the hint is simply
  // cleared and no message appears.
  if (!FileExists(path)) {
    sender->setToolTip("");
    return;
  }
  uint32_t checksum = 0;
  int32_t result = EngineApi().dll_get_parameter(DL_GET_PARAM_FILE_CHECKSUM, &checksum, path.c_str());
  std::string hint = path + "\nSize: " + FileSizeText(path) + " bytes\nDate: " + FileDateText(path);
  // The engine's answer decides about this line alone; size and date are shown even when it gives
  // no checksum.
  if (result == DL_OK) hint += "\nChecksum: " + ChecksumText(checksum);
  sender->setToolTip(Q(hint));
}

// One dialog object serves all the browse buttons and the loading of configurations, so its fields
// are set anew each time and the old file name is cleared. onConfirm runs only when the operator
// confirms, so cancelling changes no control.
void TFSetup::RunBrowse(const std::string& title, const std::string& filter, const std::string& ext,
                        const std::string& folder, const std::function<void(const std::string&)>& onConfirm) {
  OpenDialog1->Title = title;
  OpenDialog1->Filter = filter;
  OpenDialog1->FilterIndex = 1;
  OpenDialog1->DefaultExt = ext;
  OpenDialog1->FileName.clear();
  // A folder that is not set keeps the one the dialog had.
  if (!folder.empty()) OpenDialog1->InitialDir = folder;
  if (OpenDialog1->Execute()) onConfirm(OpenDialog1->FileName);
}

namespace {
// What a confirmed browse does with the chosen path: the combo takes it, and with a hint the path is
// also the combo's hint.
std::function<void(const std::string&)> IntoCombo(QComboBox* combo, bool hint) {
  return [combo, hint](const std::string& path) {
    SetComboTextQuiet(combo, path);
    if (hint) combo->setToolTip(Q(path));
  };
}
}  // namespace

void TFSetup::BFLSBrowseClick() {
  RunBrowse("Load Phone Software File", "Phone Software File (*.fls)|*.fls", "fls", FolderOf(ComboText(CBFLS)),
            IntoCombo(CBFLS, true));
}

void TFSetup::Button1Click() {
  std::string folder;
  // The first of these three fields that is not blank gives the starting folder: the EEPROM file,
  // then the phone software, then the flash file system. With all blank the folder stays empty and
  // RunBrowse leaves the dialog where it was.
  for (QComboBox* c : {CBEEP, CBFLS, CBDFFS})
    if (!Trim(ComboText(c)).empty()) {
      folder = FolderOf(ComboText(c));
      break;
    }
  RunBrowse("Load EEPROM File", "EEPROM File (*.eep)|*.eep", "eep", folder,
            IntoCombo(CBEEP, false));
}

// Both update files are looked for beside the phone software, or beside the flash file system file
// when no phone software is set.
std::string TFSetup::UpdateFilesFolder() const {
  return !Trim(ComboText(CBFLS)).empty() ? FolderOf(ComboText(CBFLS)) : FolderOf(ComboText(CBDFFS));
}

void TFSetup::BBrowseUpdateDEPClick() {
  RunBrowse("Load Update EEPROM File", "Update EEPROM File (*.dep)|*.dep", "dep", UpdateFilesFolder(),
            IntoCombo(CBEEPUpdateDEP, false));
}

void TFSetup::BBrowseUpdateEEPClick() {
  RunBrowse("Load Reference EEPROM File", "Ref EEPROM File (*.eep)|*.eep", "eep", UpdateFilesFolder(),
            IntoCombo(CBEEPUpdateRef, false));
}

void TFSetup::BBinBrowseClick() {
  RunBrowse("Load Binary File", "Binary File (*.bin)|*.bin", "bin", FolderOf(ComboText(CBBin)), IntoCombo(CBBin, false));
}

void TFSetup::BNAND1Click(QPushButton* sender) {
  RunBrowse("Load NAND Boot Software File", "Boot Software (*.flb)|*.flb", "flb", FolderOf(ComboText(CBFLS)),
            IntoCombo(sender == BNAND1 ? CBNAND1 : CBNAND2, true));
}

void TFSetup::BBrowseDFFSClick() {
  RunBrowse("Load Flash File System", "Flash File System File (*.dffs;*.dfat)|*.dffs;*.dfat", "dffs",
            FolderOf(ComboText(CBDFFS)), [this](const std::string& path) {
              // Calls CBFLSChange rather than using IntoCombo, because choosing a ".dfat" file
              // also has to lock the part boxes.
              SetComboTextQuiet(CBDFFS, path);
              CBFLSChange(CBDFFS);
            });
}

void TFSetup::Button3Click() {
  RunBrowse("Load DSP Software File", "DSP Software File (*.dsp)|*.dsp", "dsp", FolderOf(ComboText(CBDSPFile)),
            IntoCombo(CBDSPFile, true));
}

void TFSetup::BAddCustClick() {
  RunBrowse("Load Customization File", "Customization File (*.cust)|*.cust|Any File (*.*)|*.*", "cust", "",
            [this](const std::string& path) { AddListEntry(LCust, BRemoveAllCust, path); });
}

void TFSetup::AddListEntry(QListWidget* list, QPushButton* removeAll, const std::string& path) {
  // Qt's fixed-string match compares whole texts without regard to case, so "A.cust" is refused
  // when "a.cust" from the same folder is already listed.
  if (!list->findItems(Q(path), Qt::MatchFixedString).isEmpty()) {
    ShowError("That file is already added.");
    return;
  }
  list->addItem(Q(path));
  list->setCurrentRow(list->count() - 1);
  removeAll->setEnabled(true);
}

// Works from the list's state alone, so it serves clicks, removals and loads alike: Remove needs a
// current entry that is also selected, Remove All needs at least one entry.
void TFSetup::ListClick(QListWidget* list, QPushButton* remove, QPushButton* removeAll) {
  remove->setEnabled(list->currentItem() && list->currentItem()->isSelected());
  removeAll->setEnabled(list->count() > 0);
}

void TFSetup::RemoveListEntry(QListWidget* list, QPushButton* remove, QPushButton* removeAll) {
  int row = list->currentRow();
  // takeItem gives the entry up to the caller, hence the delete. With no current row the index is
  // -1 and nothing is removed.
  if (row >= 0) delete list->takeItem(row);
  ListClick(list, remove, removeAll);
}

// Grows or shrinks the body by 80 scaled pixels and gives the button the icon and hint of the
// opposite action. The flag is flipped after its last use as the old state. The reset and Arrange
// then move the sections below and let the window fit itself again.
void TFSetup::ExpandList(QWidget* body, QPushButton* button, bool& expanded) {
  const int step = static_cast<int>(GuiScale * 80);
  body->resize(body->width(), body->height() + (expanded ? -step : step));
  button->setIcon(QPixmap::fromImage(CopyBitmap((expanded ? IDownDefault : IUpDefault)->Picture())));
  button->setToolTip(expanded ? "Expand List" : "Collapse List");
  expanded = !expanded;
  DownloadPanels->ResetHeight();
  DownloadPanels->Arrange();
}

void TFSetup::LCustClick() { ListClick(LCust, BRemoveCust, BRemoveAllCust); }

// Only the list changes: the settings writer drops the keys past the list it writes.
void TFSetup::BRemoveCustClick() { RemoveListEntry(LCust, BRemoveCust, BRemoveAllCust); }

void TFSetup::BRemoveAllCustClick() {
  // Counted before the list is cleared, since the loop below needs the number: with three entries
  // it deletes CUST1, CUST2 and CUST3, besides the plain CUST key.
  const int n = LCust->count();
  LCust->clear();
  // An emptied list stays empty even if the program ends before its close writes the settings.
  TIniFile ini(SettingsFile);
  ini.DeleteKey("Files", "CUST");
  for (int k = 1; k <= n; ++k) ini.DeleteKey("Files", "CUST" + IntToStr(k));
  if (!ini.UpdateFile()) ShowError("The settings could not be saved.\n" + ini.LastError());
  BRemoveCust->setEnabled(false);
  BRemoveAllCust->setEnabled(false);
}

void TFSetup::BCustExpandColapseClick() { ExpandList(PCust, BCustExpandColapse, CustListExpanded); }

void TFSetup::PageControlEEPChange() {
  // The Update page has two rows of fields and needs 155 pixels, the Download page 110; the tab
  // control itself takes six less, so 149 or 104 at scale 1.
  const int h = static_cast<int>(GuiScale * (PageControlEEP->currentIndex() == 1 ? 155 : 110));
  PEEP->resize(PEEP->width(), h);
  PageControlEEP->resize(PageControlEEP->width(), h - 6);
  DownloadPanels->Arrange();
}

// Blocks the signal and calls the handler once itself, so the sections are arranged a single time.
// Nothing happens when the page is already in front.
void TFSetup::SelectEepPage(int page) {
  if (PageControlEEP->currentIndex() == page) return;
  {
    const QSignalBlocker quiet(PageControlEEP);
    PageControlEEP->setCurrentIndex(page);
  }
  PageControlEEPChange();
}

void TFSetup::CBDFFS_dynClick() {
  QPalette p = LDFFSWarning->palette();
  QFont f = LDFFSWarning->font();
  // The dynamic part decides first: the red warning appears whether or not the static part is
  // ticked too. With neither ticked the plain note is shown, and with the static part alone the
  // label is hidden.
  if (CBDFFS_dyn->isChecked()) {
    LDFFSWarning->setText("WARNING: This will overwrite all user data in the phone");
    p.setColor(QPalette::WindowText, ToQColor(clRed));
    f.setBold(true);
    LDFFSWarning->setVisible(true);
  } else if (!CBDFFS_static->isChecked()) {
    LDFFSWarning->setText("(Nothing will be downloaded if no parts are selected)");
    p.setColor(QPalette::WindowText, ToQColor(clWindowText));
    f.setBold(false);
    LDFFSWarning->setVisible(true);
  } else {
    LDFFSWarning->setVisible(false);
  }
  LDFFSWarning->setPalette(p);
  LDFFSWarning->setFont(f);
}

void TFSetup::BAddAddonClick() {
  std::string filter;
  // Each entry is already a description, a bar and a pattern, and the dialog separates its pairs
  // with the same bar, so joining is enough: "A|*.a" and "B|*.b" give "A|*.a|B|*.b".
  for (const std::string& e : Info->AddOnExt.Strings()) filter += (filter.empty() ? "" : "|") + e;
  if (filter.empty()) filter = "Any File (*.*)|*.*";
  RunBrowse("Load Add-one File", filter, "*.*", "",
            [this](const std::string& path) { AddListEntry(LAddOnFiles, BRemoveAllAddon, path); });
}

void TFSetup::BRemoveAddonClick() { RemoveListEntry(LAddOnFiles, BRemoveAddon, BRemoveAllAddon); }

void TFSetup::BRemoveAllAddonClick() {
  LAddOnFiles->clear();
  BRemoveAddon->setEnabled(false);
  BRemoveAllAddon->setEnabled(false);
}

void TFSetup::LAddOnFilesClick() { ListClick(LAddOnFiles, BRemoveAddon, BRemoveAllAddon); }

void TFSetup::LAddOnFilesMouseMove(const QPoint& position) {
  QListWidgetItem* item = LAddOnFiles->itemAt(position);
  if (item) {
    // A file "x.fwn" gives "*.fwn", which is looked for as the trimmed pattern of an add-on entry.
    // Case counts, the first match wins, and an entry without a bar is skipped.
    const std::string pattern = "*" + ExtractFileExt(S(item->text()));
    for (const std::string& entry : Info->AddOnExt.Strings()) {
      const size_t bar = entry.find('|');
      if (bar == std::string::npos || Trim(entry.substr(bar + 1)) != pattern) continue;
      const QString hint = Q(Trim(entry.substr(0, bar)));
      LAddOnFiles->setToolTip(hint);
      // Shows the hint at the pointer at once; the hint set on the list covers Qt's own delayed
      // display.
      QToolTip::showText(LAddOnFiles->viewport()->mapToGlobal(position), hint, LAddOnFiles);
      return;
    }
  }
  // Reached when the pointer is over no file, or over one of an unknown type; without this the
  // hint of the last file would stay.
  LAddOnFiles->setToolTip("");
}

void TFSetup::BAddOnExpandColapseClick() { ExpandList(PAddOn, BAddOnExpandColapse, AddOnListExpanded); }

// ---------------------------------------------------------------------------------------------------
// Numbers, project and ports

namespace {
// The number is shown as unsigned 32 bits, so -1 gives "Dec: 4294967295" and "Hex: 0xFFFFFFFF".
std::string NumberHint(int32_t number) {
  char text[64];
  std::snprintf(text, sizeof text, "Dec: %u\nHex: 0x%.8X", static_cast<uint32_t>(number), static_cast<uint32_t>(number));
  return text;
}
}  // namespace

// Loaded numbers appear as eight hex digits, 16 as "0x00000010"; the hint adds the decimal value.
void TFSetup::SetNumberCombo(QComboBox* combo, int32_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%.8X", static_cast<uint32_t>(number));
  SetComboTextQuiet(combo, text);
  combo->setToolTip(Q(NumberHint(number)));
}

void TFSetup::CBBinStartChange(QComboBox* sender) { sender->setToolTip(Q(NumberHint(ParseNumber(ComboText(sender))))); }

void TFSetup::CBBinDlAutoClick() {
  if (CBBinDlAuto->isChecked()) {
    // 0 is the stored sign for Auto. Unticking the box only frees the field, so the 0 stays there
    // until another length is entered.
    SetComboTextQuiet(CBBinLength, "0x00000000");
    CBBinLength->setEnabled(false);
  } else {
    CBBinLength->setEnabled(true);
  }
}

namespace {
void SetBaseColour(QWidget* w, TColor colour) {
  QPalette p = w->palette();
  p.setColor(QPalette::Base, ToQColor(colour));
  w->setPalette(p);
  // An editable combo draws its text in an inner line edit, so that edit gets the palette too.
  if (auto* combo = qobject_cast<QComboBox*>(w); combo && combo->lineEdit()) combo->lineEdit()->setPalette(p);
}
}  // namespace

void TFSetup::CBComDropDown() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Asks for a fresh list at each opening, as ports come and go. CBComChange looks its numbers up
  // in this copy and fetches one itself only when there is none.
  ComPortList = GetComPortList(true, true);
  const QSignalBlocker quiet(CBCom);
  // Clearing the combo would also empty the edit field, so the operator's text is taken first and
  // put back after the refill.
  QString text = CBCom->currentText();
  CBCom->clear();
  for (const std::string& entry : ComPortList->Strings()) CBCom->addItem(Q(entry));
  CBCom->setEditText(text);
  FitComboDropWidth(CBCom);
  SetBaseColour(CBCom, clWindow);
  QApplication::restoreOverrideCursor();
}

// Replaces the text of the chosen list item by its port number, so that list and field agree. The
// full text returns when the next drop-down refills the list. With no item chosen or the list
// still open it does nothing.
void TFSetup::CBComClick() {
  int index = CBCom->currentIndex();
  if (index < 0 || CBCom->DroppedDown()) return;
  const QSignalBlocker quiet(CBCom);
  CBCom->setItemText(index, Q(IntToStr(PortNumberOf(S(CBCom->itemText(index))))));
  CBCom->setCurrentIndex(index);
}

// Judges the port by colour: the window colour for a listed port not marked as in use,
// PortErrorColor for one in use, one not listed or a text without a positive number. A disabled
// field or an open list is not judged and gets the window colour.
void TFSetup::CBComChange() {
  const int n = LeadingInt(ComboText(CBCom));
  if (!CBCom->isEnabled() || CBCom->DroppedDown()) {
    SetBaseColour(CBCom, clWindow);
    CBCom->update();
    return;
  }
  if (n > 0) {
    if (!ComPortList) ComPortList = GetComPortList(true, true);
    // Goes from the last entry to the first and stops at the first match, so of two entries with
    // the same number the later one counts. Without a list the loop starts at -1 and does not run.
    for (int k = ComPortList ? ComPortList->Count() - 1 : -1; k >= 0; --k) {
      const std::string& entry = (*ComPortList)[k];
      if (PortNumberOf(entry) != n) continue;
      CBCom->setToolTip(Q(entry));
      SetBaseColour(CBCom, entry.find(PortInUseMark) != std::string::npos ? PortErrorColor : clWindow);
      CBCom->update();
      return;
    }
  }
  CBCom->setToolTip("Drop down list to see available ports");
  SetBaseColour(CBCom, PortErrorColor);
  CBCom->update();
}

void TFSetup::UpdateDriverSelection() {
  // Example: with driver 0 and port 7, choosing driver 1 keeps "7" in SavedComText and shows a
  // locked 1; going back to 0 or 2 shows 7 again. DriverShown holds the last index, so that a real
  // change can be told from the same choice made twice.
  const int index = CBUSBHandling->currentIndex();
  const int previous = DriverShown;
  DriverShown = index;
  if (index == 1) {
    GBCom->setTitle("USB Port");
    // Only a change to the native driver keeps the COM port: choosing it again would keep "1".
    if (previous != 1) SavedComText = ComboText(CBCom);
    CBCom->setEnabled(false);
    CBBaud->setEnabled(false);
    SetComboTextQuiet(CBCom, "1");
  } else if (index == 0 || index == 2) {
    GBCom->setTitle("COM Port");
    CBCom->setEnabled(true);
    CBBaud->setEnabled(true);
    if (!SavedComText.empty()) {
      SetComboTextQuiet(CBCom, SavedComText);
      // Emptied after use, because FormClose writes back any text still kept here and would
      // replace a port typed later.
      SavedComText.clear();
    }
  }
  CBComChange();
}

void TFSetup::CBUSBHandlingChange() { UpdateDriverSelection(); }

// ---------------------------------------------------------------------------------------------------
// Look: skin, fitting, icons, binary mode, read-only view

void TFSetup::ApplySkin() {
  const TSkin& skin = CurrentSkin();
  const TColor background = skin.ColBG;
  // GradIndex 1 to 3 picks a mask. With any other value there is no mask, the title picture stays
  // null and the background colour is all that headers and bars are given.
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
  // Both stacks are used without a null test, so this may not run before the constructor has made
  // them; its first call comes from FormShow.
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

// Has the style lay out a trial control of 400 by 400 and returns the height its page loses: a
// page area 370 high gives 30. The trial size does not matter as long as it is larger than the
// frame and tab row.
int TFSetup::TabChrome() const {
  // What the page control adds around its page: the tab row (when shown) and the pane's frame, from
  // the style as the control itself lays them out.
  QStyleOptionTabWidgetFrame option;
  option.initFrom(PageControl1);
  option.rect = QRect(0, 0, 400, 400);
  option.lineWidth = PageControl1->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, PageControl1);
  option.shape = QTabBar::RoundedNorth;
  // isVisibleTo answers correctly even before the window itself is shown, where isVisible would
  // say no. A hidden tab row counts with no size, so the result shrinks when binary mode is
  // switched off.
  option.tabBarSize = PageControl1->tabBar()->isVisibleTo(PageControl1) ? PageControl1->tabBar()->sizeHint() : QSize();
  QRect contents = PageControl1->style()->subElementRect(QStyle::SE_TabWidgetTabContents, &option, PageControl1);
  return option.rect.height() - contents.height();
}

// h is the height of the page alone; the tab row and frame are added here. The design width stands
// in while the client has no width yet.
void TFSetup::MoveAndSizeForNormal(int h) {
  // The Windows page control's chrome (30 pixels, 31 with the gap below it) is Qt's own tab row and
  // frame here.
  PageControl1->resize(Client->width() > 0 ? Client->width() : DesignWidth, h + TabChrome());
  PCommHolder->move(0, PageControl1->y() + PageControl1->height() + 1);
}

void TFSetup::FitNormalPage(int h) {
  if (!CommPanels) return;
  // Adds up from the top: with y 0, h 300, a tab row and frame of 30, a section of 80 and a bar of
  // 36, top is 331 and the needed height 448.
  const int top = PageControl1->y() + h + TabChrome() + 1;
  const int needed = top + CommPanels->TotalHeight() + PBottom->height() + 1;
  // When the window has to grow it grows first, and when it has to shrink the controls move first,
  // so nothing is cut off in between. A maximized window keeps its size and only its contents
  // move.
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
  // The same figures as in FitNormalPage give the same result: 330 for the pages, 1, 80, 36 and 1
  // make 448. If the two sums differed, the stacks would resize the window in turn.
  const int needed = PageControl1->y() + pages + 1 + h + PBottom->height() + 1;
  // Sets the height only; the position under the pages comes from MoveAndSizeForNormal.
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
  // Without icons the title bar of the binary page shrinks from 30 to 20 pixels and the label
  // moves from 34 to 4, into the space the icon leaves.
  const int h = show ? 30 : 20;
  PDLBinFileTitle->resize(PDLBinFileTitle->width(), h);
  Image17->resize(Image17->width(), h);
  IDLBinFileTitle->setVisible(show);
  LDLBinFileTitle->move(show ? 34 : 4, show ? 8 : 2);
  // Runs last so that the window is fitted to the new header heights.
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
    // Asked before the tab row is hidden, since hiding a widget that has the focus takes the focus
    // away; Start then receives it instead.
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
    // With the tab row gone the chrome is lower although the sections are as high as before, so
    // the stack's height is reset to make Arrange fit the window again.
    DownloadPanels->ResetHeight();
    DownloadPanels->Arrange();
    if (hadFocus) BDownload->setFocus();
  }
}

void TFSetup::SetReadOnlyView(bool readOnly) {
  DownloadPanels->EnableAll(!readOnly);
  if (readOnly) {
    RichEdit1->clear();
    // The summary is a snapshot of the controls, made only when this view is applied. Code that
    // changes them while the view is on has to apply it again.
    BuildSummary();
    RichEdit1->setGeometry(0, 0, Client->width() > 0 ? Client->width() : DesignWidth,
                           PageControl1->height() + PageControl1->y());
    QPalette p = RichEdit1->palette();
    p.setColor(QPalette::Base, ToQColor(SkinColor()));
    p.setColor(QPalette::Text, ToQColor(clWindowText));
    RichEdit1->setPalette(p);
    RichEdit1->show();
    // The text lies over the pages as a sibling of the page control, so it has to be raised to
    // cover them.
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
    // The checksum part is left out when the engine gives none: "bytes, Checksum: 0x01A2, Date:"
    // becomes "bytes, Date:".
    line += known ? " bytes, Checksum: " + ChecksumText(checksum) + ", Date: " : std::string(" bytes, Date: ");
    line += FileDateText(path) + "\n";
    AddRichLine(edit, line);
    if (blankLineAfter) AddRichLine(edit, "");
  } else {
    // A missing file is only named in the summary. Whether it stops a run is decided by the checks
    // in BDownloadClick.
    AppendBoldText(edit, label + ":\n", clNavy);
    AppendErrorText(edit, "File does not exist: ", false);
    AppendColoredText(edit, path + "\n\n", clWindowText);
  }
}

// Reads the controls rather than the record, so they must be filled before it runs. It lists the
// sections ticked on the normal page, or the fields of the binary Download page; when no binary
// page is shown the summary stays empty.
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
