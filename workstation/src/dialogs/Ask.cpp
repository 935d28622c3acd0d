// TFAsk: the prompt dialog, and the prompt table with its two masks.
#include "Ask.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include "Info.h"
#include "Seams.h"
#include "Utils.h"

const TPromptInfo Prompts[PromptCount] = {
    {"", 0, false},
    {"", 0, false},
    {"", 0, false},
    {"A detailed report has been copied to clipboard.\nPlease paste this into an email, and send to Quorvane along "
     "with your description of the error.\n\nThank you.",
     0, false},
};

namespace {

constexpr int ClientWidth = 291;
constexpr int ClientHeight = 94;
constexpr int PicturePanelWidth = 48;
constexpr int ButtonPanelHeight = 33;
constexpr int ButtonWidth = 65;
constexpr int ButtonHeight = 23;

uint32_t PromptBit(int n) { return 1u << (static_cast<unsigned>(n) & 31u); }

QLabel* Picture(QWidget* parent, const char* name, QStyle::StandardPixmap which) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setGeometry(8, 8, 32, 32);
  label->setPixmap(parent->style()->standardIcon(which).pixmap(32, 32));
  return label;
}

QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->resize(ButtonWidth, ButtonHeight);
  return b;
}

}  // namespace

bool PromptEnabled(int n) { return Info && (Info->PromptOn & PromptBit(n)) != 0; }

int ShowPrompt(int n, const std::string& text) {
  // 1.
  if (Info && !PromptEnabled(n)) return (Info->PromptYes & PromptBit(n)) ? mrYes : mrNo;
  const TPromptInfo none{"", 0, false};
  const TPromptInfo& row = n >= 0 && n < PromptCount ? Prompts[n] : none;
  // 2. Above whichever window is active, so that it stays in front of the download window.
  TFAsk ask(QApplication::activeWindow());
  ask.SetText(text.empty() ? std::string(row.Text) : text);
  // 3.
  if (row.IsQuestion) {
    ask.IInfo->hide();
  } else {
    ask.BYes->hide();
    ask.IQuestion->hide();
    ask.BNo->setText("O&K");
    ask.BYes->setDefault(false);
    ask.BNo->setDefault(true);
  }
  // 4.
  ask.FitToText();
  const int answer = RunModal(ask);
  // 5.
  if (Info && ask.CBSkip->isChecked()) {
    Info->PromptOn &= ~PromptBit(n);
    const int kept = row.DefaultAnswer != 0 ? row.DefaultAnswer : answer;
    if (kept == mrYes)
      Info->PromptYes |= PromptBit(n);
    else
      Info->PromptYes &= ~PromptBit(n);
  }
  // 6.
  return answer;
}

TFAsk::TFAsk(QWidget* owner) : QDialog(owner) {
  setObjectName("FAsk");
  setWindowTitle("Download");
  setFont(QFont("MS Sans Serif", 8));
  setWindowFlags((windowFlags() | Qt::WindowCloseButtonHint) & ~Qt::WindowContextHelpButtonHint);

  Panel1 = new QWidget(this);
  Panel1->setObjectName("Panel1");
  IInfo = Picture(Panel1, "IInfo", QStyle::SP_MessageBoxInformation);
  IQuestion = Picture(Panel1, "IQuestion", QStyle::SP_MessageBoxQuestion);

  RichEdit1 = new QTextEdit(this);
  RichEdit1->setObjectName("RichEdit1");
  RichEdit1->setReadOnly(true);
  RichEdit1->setFrameShape(QFrame::NoFrame);
  RichEdit1->setLineWrapMode(QTextEdit::NoWrap);
  RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  {
    QPalette p = RichEdit1->palette();
    p.setColor(QPalette::Base, ToQColor(clBtnFace));
    RichEdit1->setPalette(p);
  }
  RichEdit1->installEventFilter(this);

  Panel2 = new QWidget(this);
  Panel2->setObjectName("Panel2");
  CBSkip = new QCheckBox("&Don't show this again", Panel2);
  CBSkip->setObjectName("CBSkip");
  BYes = Button(Panel2, "BYes", "&Yes");
  BYes->setDefault(true);
  BNo = Button(Panel2, "BNo", "&No");
  connect(BYes, &QPushButton::clicked, this, [this] { done(mrYes); });
  connect(BNo, &QPushButton::clicked, this, [this] { done(mrNo); });

  resize(ClientWidth, ClientHeight);
  Arrange();
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->geometry().center() - QPoint(width() / 2, height() / 2));
}

void TFAsk::SetText(const std::string& text) {
  QString t = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  t.replace("\r\n", "\n");
  t.replace('\r', '\n');
  RichEdit1->setPlainText(t);
  QTextCursor c(RichEdit1->document());
  c.select(QTextCursor::Document);
  QTextBlockFormat centred;
  centred.setAlignment(Qt::AlignHCenter);
  c.mergeBlockFormat(centred);
}

void TFAsk::FitToText() {
  const QFontMetrics metrics(font());
  const QStringList lines = RichEdit1->toPlainText().split('\n');
  int widest = 0;
  for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
  int w = width(), h = height();
  const int textWidth = RichEdit1->width();
  if (widest > textWidth - 20) w += widest - textWidth + 20;
  if (lines.size() > 1) h += static_cast<int>(lines.size() - 1) * metrics.height();
  if (w != width() || h != height()) {
    resize(std::max(w, width()), std::max(h, height()));
    Arrange();
    if (QScreen* screen = QGuiApplication::primaryScreen())
      move(screen->geometry().center() - QPoint(width() / 2, height() / 2));
  }
}

void TFAsk::RichEdit1Enter() { BNo->setFocus(); }

void TFAsk::Arrange() {
  const int w = width(), h = height();
  Panel1->setGeometry(0, 0, PicturePanelWidth, h - ButtonPanelHeight);
  RichEdit1->setGeometry(PicturePanelWidth, 0, w - PicturePanelWidth, h - ButtonPanelHeight);
  Panel2->setGeometry(0, h - ButtonPanelHeight, w, ButtonPanelHeight);
  const int top = (ButtonPanelHeight - ButtonHeight) / 2;
  BNo->move(w - 6 - ButtonWidth, top);
  BYes->move(w - 6 - ButtonWidth - 4 - ButtonWidth, top);
  CBSkip->setGeometry(8, top, BYes->x() - 12, ButtonHeight);
}

void TFAsk::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  Arrange();
}

void TFAsk::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->accept();
    done(mrNo);
    return;
  }
  QDialog::keyPressEvent(event);
}

bool TFAsk::eventFilter(QObject* watched, QEvent* event) {
  if (watched == RichEdit1 && event->type() == QEvent::FocusIn) RichEdit1Enter();
  return QDialog::eventFilter(watched, event);
}

void TFAsk::reject() { done(mrCancel); }
