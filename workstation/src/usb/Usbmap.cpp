// TFUSBMap: the USB map wizard, an introduction page and a detection page.
#include "Usbmap.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "PortList.h"
#include "Seams.h"
#include "Utils.h"

namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.c_str()); }

const char* const IntroductionLines[] = {
    "This configures which USB ports map to which channels during an auto start USB download.",
    "",
    "Any previous settings will be erased if you continue.",
    "This ensures that the same USB port is assigned to the same channel number each time.",
    "",
    "Please unplug all phones, and press the \"Next\" button.",
};

const char* const InstructionLines[] = {
    "Now plug in a phone in the first wanted USB port, and power up the phone.",
    "When the phone is detected it will be shown in the list.",
    "",
    ("If the phone has never been connected to that USB port before, you may be asked to install a driver. "
     "When this is done you will need to power the phone off and on to get it detected."),
    "",
    "Then move on the the next USB port and repeat until all wanted USB ports have been detected.",
    "You may used the same phone in the different USB ports if you want.",
    "",
    "Press the \"Done\" button when all ports have been detected.",
};

constexpr int DetectionPeriodMs = 55;

// A read-only text on the button face, without border, that takes no focus and keeps its text black.
QTextEdit* InfoText(QWidget* parent, const char* name) {
  auto* edit = new QTextEdit(parent);
  edit->setObjectName(name);
  edit->setReadOnly(true);
  edit->setFrameShape(QFrame::NoFrame);
  edit->setFocusPolicy(Qt::NoFocus);
  edit->setTextInteractionFlags(Qt::NoTextInteraction);
  edit->viewport()->setCursor(Qt::ArrowCursor);
  QPalette p = edit->palette();
  p.setColor(QPalette::Base, ToQColor(clBtnFace));
  edit->setPalette(p);
  QFont f("Arial");
  f.setPixelSize(13);
  edit->setFont(f);
  return edit;
}

template <size_t N>
void FillLines(QTextEdit* edit, const char* const (&lines)[N]) {
  edit->clear();
  QStringList paragraphs;
  for (const char* line : lines) paragraphs << QString::fromUtf8(line);
  edit->setPlainText(paragraphs.join('\n'));
}

// The picture beside the title: a USB plug.
QPixmap PlugPicture() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor navy = ToQColor(clNavy);
  p.setPen(Qt::NoPen);
  p.setBrush(navy);
  p.drawRoundedRect(QRectF(7, 12, 18, 18), 3, 3);   // the plug's body
  p.setBrush(QColor(0xC0, 0xC0, 0xC0));
  p.drawRect(QRectF(10, 2, 12, 10));                // the metal shell
  p.setBrush(navy);
  p.drawRect(QRectF(12, 5, 3, 3));
  p.drawRect(QRectF(17, 5, 3, 3));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(13, 19, 6, 6));
  return pixmap;
}

}  // namespace

void HidePageTabs(QTabWidget* pageControl) {
  QWidget* active = pageControl->currentWidget();
  pageControl->tabBar()->hide();
  if (active) pageControl->setCurrentWidget(active);
}

std::string PhoneDetectedLine(int k) {
  return "#" + std::to_string(k) + " Phone detected. Connect the next, or press \"Done\"";
}

TFUSBMap::TFUSBMap(QWidget* owner) : QDialog(owner), DetectedDevices(new TStringList()) {
  setObjectName("FUSBMap");
  setWindowTitle("USB Port Map Calibration");
  setSizeGripEnabled(true);
  resize(507, 526);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName("PageControl1");
  layout->addWidget(PageControl1, 1);

  TabSheet1 = new QWidget();
  TabSheet1->setObjectName("TabSheet1");
  auto* page1 = new QVBoxLayout(TabSheet1);
  page1->setContentsMargins(8, 8, 8, 8);
  auto* title = new QHBoxLayout();
  Image1 = new QLabel(TabSheet1);
  Image1->setObjectName("Image1");
  Image1->setFixedSize(32, 32);
  Image1->setPixmap(PlugPicture());
  Label1 = new QLabel("USB Map Wizard", TabSheet1);
  Label1->setObjectName("Label1");
  QFont titleFont("Arial");
  titleFont.setPixelSize(24);
  titleFont.setBold(true);
  titleFont.setItalic(true);
  Label1->setFont(titleFont);
  QPalette navy = Label1->palette();
  navy.setColor(QPalette::WindowText, ToQColor(clNavy));
  Label1->setPalette(navy);
  title->addWidget(Image1);
  title->addSpacing(8);
  title->addWidget(Label1, 1);
  page1->addLayout(title);
  page1->addSpacing(12);
  RichEdit1 = InfoText(TabSheet1, "RichEdit1");
  page1->addWidget(RichEdit1, 1);
  PageControl1->addTab(TabSheet1, "TabSheet1");

  TabSheet2 = new QWidget();
  TabSheet2->setObjectName("TabSheet2");
  auto* page2 = new QVBoxLayout(TabSheet2);
  page2->setContentsMargins(0, 0, 0, 0);
  Splitter1 = new QSplitter(Qt::Vertical, TabSheet2);
  Splitter1->setObjectName("Splitter1");
  Splitter1->setChildrenCollapsible(false);
  Panel2 = new QWidget();
  Panel2->setObjectName("Panel2");
  auto* panel2 = new QVBoxLayout(Panel2);
  panel2->setContentsMargins(8, 8, 8, 4);
  RichEdit2 = InfoText(Panel2, "RichEdit2");
  panel2->addWidget(RichEdit2);
  GroupBox1 = new QGroupBox("Detected USB Ports");
  GroupBox1->setObjectName("GroupBox1");
  auto* group = new QVBoxLayout(GroupBox1);
  ListBox1 = new QListWidget(GroupBox1);
  ListBox1->setObjectName("ListBox1");
  group->addWidget(ListBox1);
  Splitter1->addWidget(Panel2);
  Splitter1->addWidget(GroupBox1);
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  Splitter1->setSizes({246, 526 - 41 - 246});
  page2->addWidget(Splitter1);
  PageControl1->addTab(TabSheet2, "TabSheet2");

  Panel1 = new QWidget(this);
  Panel1->setObjectName("Panel1");
  Panel1->setFixedHeight(41);
  auto* buttons = new QHBoxLayout(Panel1);
  buttons->setContentsMargins(8, 8, 8, 8);
  buttons->addStretch(1);
  BBack = new QPushButton("< &Back", Panel1);
  BBack->setObjectName("BBack");
  BBack->setFixedSize(80, 25);
  BBack->setEnabled(false);
  BNext = new QPushButton("&Next >", Panel1);
  BNext->setObjectName("BNext");
  BNext->setFixedSize(80, 25);
  buttons->addWidget(BBack);
  buttons->addWidget(BNext);
  layout->addWidget(Panel1);
  connect(BBack, &QPushButton::clicked, this, [this] { BBackClick(); });
  connect(BNext, &QPushButton::clicked, this, [this] { BNextClick(); });

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(DetectionPeriodMs);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

  FillLines(RichEdit1, IntroductionLines);
  FillLines(RichEdit2, InstructionLines);

  int workWidth = 0, workHeight = 0;
  GetWorkArea(workWidth, workHeight);
  move((workWidth - width()) / 2, (workHeight - height()) / 2);
}

TFUSBMap::~TFUSBMap() { FormDestroy(); }

void TFUSBMap::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TFUSBMap::FormShow() {
  HidePageTabs(PageControl1);
  PageControl1->setCurrentIndex(0);
}

void TFUSBMap::PageControl1Change() {
  const int page = PageControl1->currentIndex();
  BBack->setEnabled(page > 0);
  if (page < PageControl1->count() - 1) {
    Timer1->stop();
    BNext->setText("&Next >");
    BNext->setEnabled(true);
    if (page == 0) {
      DetectedDevices->Clear();
      ListBox1->clear();
    }
  } else {
    Timer1->start();
    BNext->setText("&Done");
    BNext->setEnabled(ListBox1->count() >= 1);
  }
}

void TFUSBMap::BNextClick() {
  if (PageControl1->currentIndex() == 1) {
    done(QDialog::Accepted);
    return;
  }
  PageControl1->setCurrentIndex(PageControl1->currentIndex() + 1);
  PageControl1Change();
}

void TFUSBMap::BBackClick() {
  PageControl1->setCurrentIndex(PageControl1->currentIndex() - 1);
  PageControl1Change();
}

void TFUSBMap::Timer1Timer() {
  Timer1->stop();
  TStringList* devices = ListUsbDevices();
  for (int i = 0; i < devices->Count(); ++i) {
    const std::string name = (*devices)[i];
    if (DetectedDevices->IndexOf(name) >= 0) continue;
    PlayNotificationSound();
    DetectedDevices->Add(name);
    ListBox1->addItem(Q(PhoneDetectedLine(ListBox1->count() + 1)));
    BNext->setEnabled(true);
  }
  if (!Closing) Timer1->start();
}

void TFUSBMap::FormCloseQuery() {
  Timer1->stop();
  Closing = true;
}

void TFUSBMap::done(int result) {
  FormCloseQuery();
  QDialog::done(result);
}

void TFUSBMap::FormDestroy() {
  delete DetectedDevices;
  DetectedDevices = nullptr;
}
