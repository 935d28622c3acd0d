// TFLog: the log window. It shows a copy of one channel's log, which the download window's log
// routing then keeps appending to.
#include "LogView.h"

#include <algorithm>

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "Download.h"
#include "Info.h"
#include "Skins.h"
#include "StrUtils.h"
#include "Utils.h"

TFLog* LogView = nullptr;
int LogViewChannel = -1;

namespace {

void FillWith(QWidget* w, QPalette::ColorRole role, TColor color) {
  QPalette p = w->palette();
  p.setColor(role, ToQColor(color));
  w->setPalette(p);
  if (role == QPalette::Window) w->setAutoFillBackground(true);
}

QFrame* MakeStrip(QWidget* parent, const char* name, TImage*& picture, const char* pictureName) {
  auto* strip = new QFrame(parent);
  strip->setObjectName(name);
  picture = new TImage(strip);
  picture->setObjectName(pictureName);
  picture->SetStretch(true);
  picture->lower();
  return strip;
}

}  // namespace

QTextEdit* LogViewOf(int channel) {
  return LogView && LogViewChannel >= 1 && LogViewChannel == channel ? LogView->re : nullptr;
}

TCSpinButton::TCSpinButton(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  UpButton = new QToolButton(this);
  UpButton->setObjectName("UpButton");
  UpButton->setArrowType(Qt::UpArrow);
  DownButton = new QToolButton(this);
  DownButton->setObjectName("DownButton");
  DownButton->setArrowType(Qt::DownArrow);
  for (QToolButton* b : {UpButton, DownButton}) {
    b->setFixedSize(17, 11);
    b->setFocusPolicy(Qt::NoFocus);
    column->addWidget(b);
  }
  connect(UpButton, &QToolButton::clicked, this, [this] {
    if (OnUpClick) OnUpClick();
  });
  connect(DownButton, &QToolButton::clicked, this, [this] {
    if (OnDownClick) OnDownClick();
  });
}

TFLog::TFLog(QWidget* owner) : QDialog(owner) {
  setObjectName("FLog");
  setWindowTitle("Log View");
  // A sizeable tool window, on top at first ("&Stay on top" starts checked).
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  setSizeGripEnabled(true);
  setAttribute(Qt::WA_DeleteOnClose);
  resize(330, 420);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  PTop = MakeStrip(this, "PTop", Image1, "Image1");
  PTop->setFixedHeight(30);
  auto* top = new QHBoxLayout(PTop);
  top->setContentsMargins(6, 3, 6, 3);
  Label1 = new QLabel("Ch&annel:", PTop);
  Label1->setObjectName("Label1");
  ECh = new QLineEdit("0", PTop);
  ECh->setObjectName("ECh");
  QFont f = ECh->font();
  f.setPixelSize(13);
  ECh->setFont(f);
  ECh->setFixedWidth(40);
  Label1->setBuddy(ECh);
  CSpinButton1 = new TCSpinButton(PTop);
  CSpinButton1->setObjectName("CSpinButton1");
  top->addWidget(Label1);
  top->addWidget(ECh);
  top->addWidget(CSpinButton1);
  top->addStretch(1);
  column->addWidget(PTop);

  GBLog = new QGroupBox("Log", this);
  GBLog->setObjectName("GBLog");
  auto* inBox = new QVBoxLayout(GBLog);
  inBox->setContentsMargins(2, 2, 2, 2);
  re = new QTextEdit(GBLog);
  re->setObjectName("re");
  re->setReadOnly(true);
  re->setLineWrapMode(QTextEdit::NoWrap);
  re->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  re->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  inBox->addWidget(re);
  column->addWidget(GBLog, 1);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  QAction* report = PopupMenu1->addAction("Make Error Report");
  report->setObjectName("MakeErrorReport1");
  connect(report, &QAction::triggered, this, [this] { MakeErrorReport1Click(); });
  re->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(re, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu1->popup(re->viewport()->mapToGlobal(at)); });

  PBottom = MakeStrip(this, "PBottom", Image11, "Image11");
  PBottom->setFixedHeight(33);
  auto* bottom = new QHBoxLayout(PBottom);
  bottom->setContentsMargins(6, 4, 6, 4);
  CBStay = new QCheckBox("&Stay on top", PBottom);
  CBStay->setObjectName("CBStay");
  CBStay->setChecked(true);
  BClose = new QPushButton("&Close", PBottom);
  BClose->setObjectName("BClose");
  BClose->setFixedSize(75, 25);
  BClose->setDefault(true);
  bottom->addWidget(CBStay);
  bottom->addStretch(1);
  bottom->addWidget(BClose);
  column->addWidget(PBottom);
  PTop->installEventFilter(this);
  PBottom->installEventFilter(this);

  connect(ECh, &QLineEdit::textEdited, this, [this] { EChChange(); });
  CSpinButton1->OnUpClick = [this] { CSpinButton1UpClick(); };
  CSpinButton1->OnDownClick = [this] { CSpinButton1DownClick(); };
  connect(CBStay, &QCheckBox::clicked, this, [this] { CBStayClick(); });
  connect(BClose, &QPushButton::clicked, this, [this] { BCloseClick(); });

  for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(PTop), static_cast<QWidget*>(PBottom)})
    FillWith(w, QPalette::Window, SkinColor());
  FillWith(re, QPalette::Base, SkinColor());
  ApplySkinTitle(Image1);
  ApplySkinTitle(Image11);
  LastChannel = 1;
  CSpinButton1UpClick();
}

TFLog::~TFLog() {
  if (LogView == this) {
    LogView = nullptr;
    LogViewChannel = -1;
  }
}

bool TFLog::eventFilter(QObject* watched, QEvent* event) {
  // The strips' pictures lie under their controls over the whole strip.
  if (event->type() == QEvent::Resize) {
    if (watched == PTop) Image1->setGeometry(PTop->rect());
    if (watched == PBottom) Image11->setGeometry(PBottom->rect());
  }
  return QDialog::eventFilter(watched, event);
}

void TFLog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!Activated) FormActivate();
}

void TFLog::FormActivate() {
  if (Activated) return;
  Activated = true;
  // Left of the download window, at its top; never off the left of the screen.
  if (QWidget* owner = parentWidget()) {
    const QRect dl = owner->frameGeometry();
    move(std::max(0, dl.left() - frameGeometry().width()), dl.top());
  }
}

void TFLog::ShowChannel(int n) {
  ECh->setText(QString::number(n));
  EChChange();
}

void TFLog::CSpinButton1UpClick() {
  if (!FDownload) return;
  LastChannel = FDownload->NextOpenChannel(StrToIntDef(ECh->text().toStdString(), LastChannel));
  ShowChannel(LastChannel);
}

void TFLog::CSpinButton1DownClick() {
  if (!FDownload) return;
  LastChannel = FDownload->PrevOpenChannel(StrToIntDef(ECh->text().toStdString(), LastChannel));
  ShowChannel(LastChannel);
}

void TFLog::EChChange() {
  const int n = StrToIntDef(ECh->text().toStdString(), -1);
  LogViewChannel = -1;
  QPalette p = ECh->palette();
  if (FDownload && FDownload->ChannelExists(n)) {
    p.setColor(QPalette::Text, ToQColor(clWindowText));
    CopyRichText(re, FDownload->Channels[static_cast<size_t>(n)]->Log);
    LogViewChannel = n;
  } else {
    p.setColor(QPalette::Text, ToQColor(clRed));
    re->clear();
  }
  ECh->setPalette(p);
}

void TFLog::CBStayClick() {
  Qt::WindowFlags flags = windowFlags();
  flags.setFlag(Qt::WindowStaysOnTopHint, CBStay->isChecked());
  // New window flags hide the window: it is shown again at once.
  setWindowFlags(flags);
  show();
}

void TFLog::BCloseClick() { close(); }

void TFLog::reject() { close(); }

void TFLog::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TFLog::FormClose() {
  if (LogView == this) LogView = nullptr;
  LogViewChannel = -1;
}
