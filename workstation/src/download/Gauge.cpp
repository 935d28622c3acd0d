// The download window's gauge and status line.
#include "Gauge.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "Utils.h"

TCGauge::TCGauge(QWidget* parent) : QWidget(parent) { setMinimumHeight(1); }

void TCGauge::SetProgress(int value) {
  value = std::clamp(value, 0, 100);
  if (value == FProgress) return;
  FProgress = value;
  update();
}

void TCGauge::SetShowText(bool on) {
  FShowText = on;
  update();
}

void TCGauge::SetForeColor(TColor color) {
  FForeColor = color;
  update();
}

void TCGauge::SetBackColor(TColor color) {
  FBackColor = color;
  update();
}

void TCGauge::SetBorderStyle(TBorderStyle style) {
  FBorder = style;
  update();
}

void TCGauge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QRect r = rect();
  p.fillRect(r, ToQColor(FBackColor));
  if (FBorder == bsSingle) {
    p.setPen(ToQColor(clBlack));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    r.adjust(1, 1, -1, -1);
  }
  QRect bar = r;
  bar.setWidth(r.width() * FProgress / 100);
  p.fillRect(bar, ToQColor(FForeColor));
  if (FShowText) {
    QString text = QString::number(FProgress) + "%";
    // The text reads in the bar's colour on the empty part and inverted on the bar.
    p.setPen(ToQColor(FForeColor));
    p.drawText(r, Qt::AlignCenter, text);
    p.setClipRect(bar);
    p.setPen(ToQColor(FBackColor));
    p.drawText(r, Qt::AlignCenter, text);
  }
}

TStatusBar::TStatusBar(QWidget* parent, bool simplePanel, int firstWidth, int secondWidth,
                       const std::string& secondText)
    : QFrame(parent), Second(nullptr) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(2, 0, 2, 0);
  row->setSpacing(2);
  First = new QLabel(this);
  First->setObjectName("StatusText");
  First->setTextFormat(Qt::PlainText);
  First->setFrameShape(QFrame::Panel);
  First->setFrameShadow(QFrame::Sunken);
  row->addWidget(First, 1);
  if (simplePanel) {
    First->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  } else {
    First->setAlignment(Qt::AlignCenter);
    First->setMinimumWidth(std::max(1, firstWidth / 2));
    Second = new QLabel(QString::fromStdString(secondText), this);
    Second->setObjectName("StatusNumber");
    Second->setAlignment(Qt::AlignCenter);
    Second->setFrameShape(QFrame::Panel);
    Second->setFrameShadow(QFrame::Sunken);
    Second->setFixedWidth(secondWidth);
    row->addWidget(Second);
  }
  setFixedHeight(19);
}

void TStatusBar::SetText(const std::string& text) { First->setText(QString::fromUtf8(text.c_str())); }

std::string TStatusBar::Text() const { return First->text().toUtf8().toStdString(); }

std::string TStatusBar::SecondText() const { return Second ? Second->text().toUtf8().toStdString() : ""; }

void TStatusBar::SetTextColor(TColor color) {
  QPalette pal = First->palette();
  pal.setColor(QPalette::WindowText, ToQColor(color));
  First->setPalette(pal);
}
