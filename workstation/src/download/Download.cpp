// TFDownload: the download window's construction, layout, log routing, its first activation with
// the opening of the ports, and its close.
#include "Download.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "EngineApi.h"
#include "Gauge.h"
#include "Info.h"
#include "LogView.h"
#include "Seams.h"
#include "Skins.h"
#include "StrUtils.h"
#include "Utils.h"

TFDownload* FDownload = nullptr;

namespace {

constexpr int Panel1Height = 29;
constexpr int SplitterHeight = 5;
constexpr int StatePictureSize = 27;
constexpr int MinimumDetailsHeight = 25;
// The grid's smallest panel height (the 3/2 rule's floor).
constexpr int MinimumPanelHeight = 100;
// What the grid leaves of the work area's height besides the bottom bar and the details.
constexpr int GridMargin = 50;

// The tallest details panel: the work area less the bottom bar, the grid's margin and one row of
// panels of the smallest height. A height read from a settings file can be any number, and the
// window and its grid are sized by it.
int MaximumDetailsHeight() {
  int w = 0, h = 0;
  GetWorkArea(w, h);
  return std::max(MinimumDetailsHeight, h - Panel1Height - GridMargin - MinimumPanelHeight);
}

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

void FillBackground(QWidget* w, TColor color) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, ToQColor(color));
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

// The four state pictures, drawn here: an hourglass, a boot arrow, a tick and a cross.
QPixmap DrawStatePicture(TStatePicture kind) {
  QPixmap pm(StatePictureSize, StatePictureSize);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF disc(2.5, 2.5, 22, 22);
  QPen white(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  switch (kind) {
    case spProgress: {
      p.setPen(QPen(QColor(120, 80, 0), 1.5));
      p.setBrush(QColor(255, 191, 0));
      QPolygonF glass;
      glass << QPointF(7, 4) << QPointF(20, 4) << QPointF(13.5, 13.5) << QPointF(20, 23) << QPointF(7, 23)
            << QPointF(13.5, 13.5);
      p.drawPolygon(glass);
      p.drawLine(QPointF(5, 4), QPointF(22, 4));
      p.drawLine(QPointF(5, 23), QPointF(22, 23));
      break;
    }
    case spBoot: {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 90, 200));
      p.drawEllipse(disc);
      p.setPen(white);
      p.drawLine(QPointF(8, 13.5), QPointF(19, 13.5));
      p.drawLine(QPointF(14.5, 9), QPointF(19, 13.5));
      p.drawLine(QPointF(14.5, 18), QPointF(19, 13.5));
      break;
    }
    case spOK: {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 150, 0));
      p.drawEllipse(disc);
      p.setPen(white);
      p.drawLine(QPointF(8, 14), QPointF(12, 18.5));
      p.drawLine(QPointF(12, 18.5), QPointF(19.5, 9));
      break;
    }
    case spError: {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(210, 0, 0));
      p.drawEllipse(disc);
      p.setPen(white);
      p.drawLine(QPointF(9, 9), QPointF(18, 18));
      p.drawLine(QPointF(18, 9), QPointF(9, 18));
      break;
    }
    case spNone: break;
  }
  return pm;
}

QLabel* MakePicture(QWidget* parent, const char* name, TStatePicture kind) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setFixedSize(StatePictureSize, StatePictureSize);
  l->setPixmap(DrawStatePicture(kind));
  l->hide();
  return l;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  // No button of the window is a default button: Enter in a log must not press one.
  b->setAutoDefault(false);
  b->setDefault(false);
  return b;
}

// The row under a channel's gauge: the button and picture at the left, the big number kept at the
// right edge however wide the panel becomes.
class TButtonRow : public QWidget {
 public:
  explicit TButtonRow(QWidget* parent) : QWidget(parent) {}
  QLabel* Number = nullptr;
  QLabel* Shadow = nullptr;

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (Shadow) Shadow->move(width() - 34, 2);
    if (Number) Number->move(width() - 36, 0);
  }
};

// The bottom bar: its picture stretched under the controls over the whole bar.
class TPictureBar : public QFrame {
 public:
  explicit TPictureBar(QWidget* parent) : QFrame(parent) {}
  QWidget* Picture = nullptr;

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QFrame::resizeEvent(e);
    if (Picture) Picture->setGeometry(contentsRect());
  }
};

QLabel* MakeBigNumber(QWidget* parent, int n, TColor color, const char* name) {
  auto* l = new QLabel(QString::number(n), parent);
  l->setObjectName(name);
  QFont f("Arial");
  f.setPixelSize(27);
  f.setBold(true);
  l->setFont(f);
  l->setAlignment(Qt::AlignRight | Qt::AlignTop);
  l->setFixedSize(30, 27);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, ToQColor(color));
  l->setPalette(p);
  l->setAttribute(Qt::WA_TranslucentBackground);
  return l;
}

}  // namespace

double NowDateTime() {
  using namespace std::chrono;
  const auto now = ClockNow();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  // Seconds east of UTC, so that the date-time is the local one, as the operator reads it.
  const double seconds = static_cast<double>(t) + static_cast<double>(local.tm_gmtoff) +
                         static_cast<double>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000) / 1000.0;
  return 25569.0 + seconds / 86400.0;
}

TFDownload::TFDownload(QWidget* owner) : QDialog(owner) {
  setObjectName("FDownload");
  setWindowTitle("Download");
  setSizeGripEnabled(false);
  setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
  TStatusHandOver::Instance().Attach(this);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  PChannels = new QWidget(this);
  PChannels->setObjectName("PChannels");
  column->addWidget(PChannels, 1);
  Button1 = MakeButton(PChannels, "Button1", "Close");
  Button1->setFixedSize(75, 25);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

  Splitter1 = new QFrame(this);
  Splitter1->setObjectName("Splitter1");
  Splitter1->setFixedHeight(SplitterHeight);
  column->addWidget(Splitter1);

  PDownloadMenu = new QWidget(this);
  PDownloadMenu->setObjectName("PDownloadMenu");
  auto* details = new QVBoxLayout(PDownloadMenu);
  details->setContentsMargins(0, 0, 0, 0);
  GBMenu = new QGroupBox("Download Details", PDownloadMenu);
  GBMenu->setObjectName("GBMenu");
  details->addWidget(GBMenu);
  auto* inGroup = new QVBoxLayout(GBMenu);
  inGroup->setContentsMargins(2, 2, 2, 2);
  RMenu = new QTextEdit(GBMenu);
  RMenu->setObjectName("RMenu");
  RMenu->setReadOnly(true);
  RMenu->setLineWrapMode(QTextEdit::NoWrap);
  inGroup->addWidget(RMenu);
  column->addWidget(PDownloadMenu);

  auto* bottomBar = new TPictureBar(this);
  Panel1 = bottomBar;
  Panel1->setObjectName("Panel1");
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Panel1->setFixedHeight(Panel1Height);
  Image11 = new TImage(Panel1);
  Image11->setObjectName("Image11");
  Image11->SetStretch(true);
  Image11->lower();
  bottomBar->Picture = Image11;
  auto* bar = new QHBoxLayout(Panel1);
  bar->setContentsMargins(4, 1, 4, 1);
  LVersion = new QLabel(Panel1);
  LVersion->setObjectName("LVersion");
  QFont narrow("Arial Narrow");
  narrow.setPixelSize(11);
  LVersion->setFont(narrow);
  bar->addWidget(LVersion);
  bar->addStretch(1);
  IOK = MakePicture(Panel1, "IOK", spOK);
  IError = MakePicture(Panel1, "IError", spError);
  IBoot = MakePicture(Panel1, "IBoot", spBoot);
  IProgress = MakePicture(Panel1, "IProgress", spProgress);
  BShowLog = MakeButton(Panel1, "BShowLog", "Show &Log");
  BShowLog->setFixedSize(60, 25);
  bar->addWidget(BShowLog);
  BReturnSetup = MakeButton(Panel1, "BReturnSetup", "<< &Setup");
  BReturnSetup->setFixedSize(70, 25);
  bar->addWidget(BReturnSetup);
  connect(BReturnSetup, &QPushButton::clicked, this, [this] { BReturnSetupClick(); });
  column->addWidget(Panel1);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  BeginATMode1 = PopupMenu1->addAction("Begin AT-Mode");
  BeginATMode1->setObjectName("BeginATMode1");
  EnterATCommand1 = PopupMenu1->addAction("Enter AT-Command...");
  EnterATCommand1->setObjectName("EnterATCommand1");
  EnterATCommand1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  EndATMode1 = PopupMenu1->addAction("End AT-Mode");
  EndATMode1->setObjectName("EndATMode1");

  TimerAutoMode = new QTimer(this);
  TimerAutoMode->setObjectName("TimerAutoMode");
  TATrx = new QTimer(this);
  TATrx->setObjectName("TATrx");
  TATrx->setTimerType(Qt::PreciseTimer);
  connect(TATrx, &QTimer::timeout, this, [this] { TATrxTimer(); });

  // 1.
  ButtonPrefix.clear();
  Closing = false;
  ATReplyHandler = nullptr;
  SavedDetailsHeight = 156;
  SetDetailsHeight(Info->DlDetailsHeight);
  // 2.
  for (QWidget* w : {static_cast<QWidget*>(this), PChannels, PDownloadMenu, static_cast<QWidget*>(GBMenu),
                     static_cast<QWidget*>(Panel1)})
    FillBackground(w, SkinColor());
  ApplySkinTitle(Image11);
  {
    QPalette p = RMenu->palette();
    p.setColor(QPalette::Base, ToQColor(clBtnFace));
    RMenu->setPalette(p);
  }
  // 3.
  FDownload = this;
  ExitOnClose = true;
  ChannelCount = std::clamp(Info->NumberOfPorts, 1, MaxChannels);
  BShowLog->setVisible(Info->MinimalView);
  // 4.
  DoneSignals = ControlSignals{static_cast<uint8_t>(Info->DoneDTR), static_cast<uint8_t>(Info->DoneRTS), 0, 0, 0, 0};
  BootSignals = ControlSignals{static_cast<uint8_t>(Info->BootDTR), static_cast<uint8_t>(Info->BootRTS), 0, 0, 0, 0};
  OpenSignals = ControlSignals{static_cast<uint8_t>(Info->OpenDTR), static_cast<uint8_t>(Info->OpenRTS), 0, 0, 0, 0};
  // 5.
  int columns = 1, rows = 1;
  ComputeGrid(ChannelCount, columns, rows, PanelWidth, PanelHeight);
  const int detailsHeight = PDownloadMenu->isVisible() || PDownloadMenu->maximumHeight() > 0
                                ? PDownloadMenu->maximumHeight() + SplitterHeight
                                : 0;
  resize(PanelWidth * columns + 1, PanelHeight * rows + Panel1Height + detailsHeight + 1);
  // 6.
  Channels.clear();
  Channels.resize(static_cast<size_t>(ChannelCount) + 1);
  PanelGrid.assign(static_cast<size_t>(ChannelCount) + 15, nullptr);
  GridColumns = 0;
  GridRows = 1;
  // 7.
  AutoUsbMode = Info->ActionDSR == 1 && Info->USBHandling == 1;
  // 8.
  const std::string logExt = ExtractFileExt(Info->LogFile);
  const std::string logStem = Info->LogFile.substr(0, Info->LogFile.size() - logExt.size());
  int left = 0, top = 0, placed = 0;
  for (int n = 1; n <= ChannelCount; ++n) {
    auto c = std::make_unique<TChannel>();
    c->State = csIdle;
    c->Number = n;
    // A typed first port can be any number: the channel's port must not run past the integer's end.
    c->Port = static_cast<int>(std::min<int64_t>(int64_t{Info->FirstPort} + n - 1, INT32_MAX));
    c->LogFileName = logStem + IntToStr(n) + logExt;
    c->PortOpen = false;
    c->ClearLogsOnFirstMessage = false;
    Channels[static_cast<size_t>(n)] = std::move(c);
    TChannel& ch = *Channels[static_cast<size_t>(n)];
    PanelGrid[static_cast<size_t>(n - 1)] = CreateChannelPanel(ch, PanelWidth, left, top, PanelHeight);
    RestoreChannelButton(ch, true);
    ++placed;
    if (placed % columns == 0) {
      if (n < ChannelCount) ++GridRows;
      GridColumns = columns;
      left = 0;
      top += PanelHeight;
    } else {
      left += PanelWidth;
    }
  }
  // 9.
  if (GridColumns == 0) GridColumns = placed;
  Button1->move(std::max(0, PanelWidth * columns - 75 - 2), std::max(0, PanelHeight * rows - 25 - 2));
  Button1->lower();
  SetUpATMenu();
  // 10.
  TEngineApi& api = EngineApi();
  api.init_callback(DllStatusCallback);
  api.set_dll_parameter(DL_PARAM_WAIT_MODE, 0);
  api.set_dll_parameter(DL_PARAM_FAST_CRC, Info->FastCRC);
  api.set_dll_parameter(DL_PARAM_SKIP_EMPTY_BLOCKS, Info->SkipFF);
  const uint32_t eraseMode = Info->EraseWholeFLASH && Info->DownloadTools ? 1 : 0;
  const int32_t eraseResult = api.set_dll_parameter(DL_PARAM_ERASE_MODE, eraseMode);
  if (eraseMode == 1 && eraseResult != DL_OK)
    ShowMessage("The current Download DLL does not support whole chip erase. Action ignored", BoxParent());
  api.set_dll_parameter(DL_PARAM_FORCE_PREERASE, Info->ForcePreerase);
  api.set_dll_parameter(DL_PARAM_FORCE_WHOLE_AREA_ERASE, Info->ForceWholeAreaErase);
  api.set_dll_parameter(DL_PARAM_FILE_SIZE_CHECK, Info->FileSizeCheck);
  BindKeysAndMenus();
}

TFDownload::~TFDownload() {
  qApp->removeEventFilter(this);
  // A window that goes without being closed still gives its channels and ports back.
  if (!CloseQueried && Info) {
    CloseQueried = true;
    FormCloseQuery();
  }
  // No status reaches the window from here on.
  TStatusHandOver::Instance().Detach(this);
  if (FDownload == this) FDownload = nullptr;
  ChannelCount = 0;
}

void TFDownload::ComputeGrid(int n, int& columns, int& rows, int& width, int& height) const {
  int w = 0, h = 0;
  GetWorkArea(w, h);
  if (n <= 4) {
    columns = std::max(1, n);
    rows = 1;
  } else if (n <= 8) {
    columns = 4;
    rows = 2;
  } else {
    columns = w / 155 >= 8 ? 8 : 4;
    rows = (n + columns - 1) / columns;
  }
  if (Info->MinimalView) {
    width = 155;
    height = 70;
    return;
  }
  const int details = PDownloadMenu->maximumHeight() > 0 ? PDownloadMenu->maximumHeight() : 0;
  width = std::min((w - 50) / columns, 450);
  height = std::min((h - Panel1Height - details - GridMargin) / rows, 400);
  const int t = 3 * width / 2;
  if (t < height) height = std::max(t, 100);
  // A work area too small for the rules still gives every panel a size.
  width = std::max(width, 1);
  height = std::max(height, 1);
}

void TFDownload::SetDetailsHeight(int height) {
  if (height < MinimumDetailsHeight) {
    PDownloadMenu->setFixedHeight(0);
    PDownloadMenu->hide();
    GBMenu->setMinimumHeight(0);
    Splitter1->setEnabled(false);
    Splitter1->hide();
  } else {
    Splitter1->setEnabled(true);
    Splitter1->show();
    GBMenu->setMinimumHeight(MinimumDetailsHeight);
    PDownloadMenu->setFixedHeight(std::min(height, MaximumDetailsHeight()));
    PDownloadMenu->show();
  }
}

QFrame* TFDownload::CreateChannelPanel(TChannel& c, int width, int left, int top, int height) {
  const int n = c.Number;
  const bool big = Info->UseBigChannelNumbers;
  auto* panel = new QFrame(PChannels);
  panel->setObjectName(QString("Channel%1").arg(n));
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setGeometry(left, top, width, height);
  FillBackground(panel, SkinColor());
  c.Panel = panel;
  auto* stack = new QVBoxLayout(panel);
  stack->setContentsMargins(1, 1, 1, 1);
  stack->setSpacing(0);

  c.Status = new TStatusBar(panel, big, width - 20, 18, IntToStr(n));
  c.Status->setObjectName("Status");
  stack->addWidget(c.Status);

  c.Gauge = new TCGauge(panel);
  c.Gauge->setObjectName("Gauge");
  c.Gauge->setFixedHeight(19);
  c.Gauge->SetBackColor(SkinColor());
  c.Gauge->SetForeColor(clNavy);
  c.Gauge->SetShowText(false);
  c.Gauge->SetBorderStyle(TCGauge::bsNone);
  stack->addWidget(c.Gauge);

  auto* row = new TButtonRow(panel);
  row->setObjectName("ButtonRow");
  row->setFixedHeight(27);
  stack->addWidget(row);
  c.Button = MakeButton(row, "Button", "Start");
  c.Button->setGeometry(3, 3, 75, 23);
  c.Button->setEnabled(false);
  c.Button->setProperty("Tag", n);
  connect(c.Button, &QPushButton::clicked, this, [this, n] { ChannelButtonClick(n); });
  c.StateIcon = new QLabel(row);
  c.StateIcon->setObjectName("StateIcon");
  c.StateIcon->setGeometry(85, 0, StatePictureSize, StatePictureSize);
  c.StateIcon->setAttribute(Qt::WA_TranslucentBackground);
  c.StateIcon->hide();
  if (big) {
    c.BigNumberShadow = MakeBigNumber(row, n, clSilver, "BigNumberShadow");
    c.BigNumberShadow->move(width - 34, 2);
    c.BigNumber = MakeBigNumber(row, n, clNavy, "BigNumber");
    c.BigNumber->move(width - 36, 0);
    row->Shadow = c.BigNumberShadow;
    row->Number = c.BigNumber;
  }
  stack->addSpacing(5);

  c.LogBox = new QGroupBox("Log", panel);
  c.LogBox->setObjectName("LogBox");
  auto* inBox = new QVBoxLayout(c.LogBox);
  inBox->setContentsMargins(2, 2, 2, 2);
  c.Log = new QTextEdit(c.LogBox);
  c.Log->setObjectName("Log");
  c.Log->setReadOnly(true);
  c.Log->setLineWrapMode(QTextEdit::NoWrap);
  c.Log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  c.Log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  c.Log->setProperty("Tag", n);
  {
    QPalette p = c.Log->palette();
    p.setColor(QPalette::Base, ToQColor(SkinColor()));
    c.Log->setPalette(p);
  }
  inBox->addWidget(c.Log);
  c.DetailLog = new QTextEdit(c.LogBox);
  c.DetailLog->setObjectName("DetailLog");
  c.DetailLog->setReadOnly(true);
  c.DetailLog->setProperty("Tag", n);
  c.DetailLog->hide();
  stack->addWidget(c.LogBox, 1);
  if (Info->MinimalView) {
    c.LogBox->hide();
    stack->addStretch(1);
  }
  panel->show();
  return panel;
}

void TFDownload::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The first activation runs once the window is up and its event loop turns.
  if (!Activated) QTimer::singleShot(0, this, [this] { FormActivate(); });
}

void TFDownload::FormActivate() {
  if (Activated) return;
  Activated = true;
  // 1.
  std::string tool, engine, iface;
  GetVersionTexts(tool, engine, iface, true);
  setWindowTitle("Download");
  LVersion->setText(Q(" " + tool + "  DLL v." + engine));
  // 2.
  TEngineApi& api = EngineApi();
  api.set_dll_parameter(DL_PARAM_LOW_CPU, Info->MultiChLowCPUUsage);
  api.set_dll_parameter(DL_PARAM_VERIFY_ERASE, Info->VerifyErase);
  api.set_dll_parameter(DL_PARAM_TARGET_DEBUG, Info->TargetDebug);
  api.set_dll_parameter(DL_PARAM_ANSWER_TIMEOUT, static_cast<uint32_t>(Info->TimeoutComm));
  api.set_dll_parameter(DL_PARAM_BOOT_TIMEOUT, Info->ActionDSR == 2 ? 0u : static_cast<uint32_t>(Info->TimeoutBoot));
  // 3. (a hidden button takes no room in the bar, so "Show &Log" moves right by itself)
  BReturnSetup->setVisible(Info->ExitFromDl);
  // 5.-6. The big numbers keep to their rows' right edge by themselves; sizes are followed from now
  // on. 8. The grid is laid out once (before the ports open, which lets messages run).
  TimerResizeTimer();
  // 4.
  OpenPorts();
  // 7.
  if (std::unique_ptr<QTextEdit> report = MakeSetupReport(1, false)) CopyRichText(RMenu, report.get());
  // After the report, which replaces what RMenu held.
  if (Info->SafeClosePort && !SafeCloseApplies())
    AddRichLine(RMenu, "Safety Close Ports is ignored in COM auto start mode.");
  // 9.
  StartAutoMode();
}

void TFDownload::FormCloseQuery() {
  // 1.
  Info->DlDetailsHeight = PDownloadMenu->isHidden() ? 0 : PDownloadMenu->height();
  // 2.
  if (!Info->ExitFromDl) ExitOnClose = false;
  // 3.
  ATReplyReady = true;
  Closing = true;
  SetPolling(false);
  // 4.
  TEngineApi& api = EngineApi();
  for (int n = 1; n <= ChannelCount; ++n) {
    if (!ChannelExists(n)) continue;
    TChannel& c = *Channels[static_cast<size_t>(n)];
    if (c.State != csIdle && c.State != csPortFailed) {
      api.abort_process(static_cast<uint32_t>(c.Number), StatusBuffer);
      TStatusHandOver::Instance().DropChannel(c.Number);
    }
    if (c.PortOpen) {
      try {
        CloseChannelPort(c);
      } catch (...) {
      }
    }
  }
}

void TFDownload::FormClose() { TimerAutoMode->stop(); }

void TFDownload::done(int result) {
  if (!CloseQueried) {
    CloseQueried = true;
    FormCloseQuery();
    FormClose();
  }
  QDialog::done(result);
}

void TFDownload::keyPressEvent(QKeyEvent* event) {
  // Esc closes nothing: the window closes by its close box, "Close" or "<< &Setup" only.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TFDownload::Button1Click() { close(); }

void TFDownload::BReturnSetupClick() {
  ExitOnClose = false;
  close();
}

QWidget* TFDownload::BoxParent() {
  QWidget* active = QApplication::activeWindow();
  return active ? active : this;
}

// ---- Log routing --------------------------------------------------------------------------------

void TFDownload::ClearChannelLogs(TChannel& c) {
  c.Log->clear();
  c.DetailLog->clear();
  if (QTextEdit* view = LogViewOf(c.Number)) view->clear();
}

void TFDownload::LogInfo(TChannel& c, const std::string& text) {
  if (c.ClearLogsOnFirstMessage) {
    c.ClearLogsOnFirstMessage = false;
    ClearChannelLogs(c);
    SetGaugeMode(c, gmRunning);
  }
  AddRichLine(c.DetailLog, text);
  AddRichLine(c.Log, text);
  c.Log->ensureCursorVisible();
  if (QTextEdit* view = LogViewOf(c.Number)) AddRichLine(view, text);
}

void TFDownload::LogError(TChannel& c, const std::string& text) {
  if (c.ClearLogsOnFirstMessage) {
    c.ClearLogsOnFirstMessage = false;
    ClearChannelLogs(c);
  }
  AppendErrorText(c.DetailLog, text, true);
  AppendErrorText(c.Log, text, true);
  c.Log->ensureCursorVisible();
  if (QTextEdit* view = LogViewOf(c.Number)) AppendErrorText(view, text, true);
}

void TFDownload::LogDetail(TChannel& c, const std::string& text) {
  if (c.ClearLogsOnFirstMessage) {
    c.ClearLogsOnFirstMessage = false;
    ClearChannelLogs(c);
  }
  AddRichLine(c.DetailLog, text);
  if (!Info->DetailedLog) return;
  AddRichLine(c.Log, text);
  if (QTextEdit* view = LogViewOf(c.Number)) AddRichLine(view, text);
}

// ---- Channel operations -------------------------------------------------------------------------

bool TFDownload::ChannelExists(int n) const {
  return n >= 1 && n <= ChannelCount && static_cast<size_t>(n) < Channels.size() && Channels[static_cast<size_t>(n)];
}

void TFDownload::ShowPicture(TChannel& c, TStatePicture picture) {
  c.Picture = picture;
  QLabel* from = nullptr;
  switch (picture) {
    case spProgress: from = IProgress; break;
    case spBoot: from = IBoot; break;
    case spOK: from = IOK; break;
    case spError: from = IError; break;
    case spNone: break;
  }
  if (!from) {
    c.StateIcon->hide();
    return;
  }
  c.StateIcon->setPixmap(from->pixmap());
  c.StateIcon->show();
}

void TFDownload::RestoreChannelButton(TChannel& c, bool setCaption) {
  if (setCaption) c.Button->setText(Q(ButtonPrefix + IntToStr(c.Port)));
  BeginATMode1->setEnabled(true);
  EnterATCommand1->setEnabled(true);
  EndATMode1->setEnabled(true);
  if (AutoUsbMode) c.Button->setEnabled(false);
}

void TFDownload::ResetChannel(TChannel& c) {
  c.Status->SetTextColor(clWindowText);
  SetChannelStatus(c, "");
  ClearChannelLogs(c);
  SetGaugeMode(c, gmRunning);
  RestoreChannelButton(c, true);
  ShowPicture(c, spNone);
  c.State = csIdle;
}

void TFDownload::ResetAllChannels() {
  for (int n = 1; n <= ChannelCount; ++n)
    if (ChannelExists(n)) ResetChannel(*Channels[static_cast<size_t>(n)]);
}
