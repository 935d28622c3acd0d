// Small controls of the download window: the progress gauge TCGauge and the status line TStatusBar
// with its one simple panel or its two panels.
#pragma once

#include <string>

#include <QFrame>
#include <QWidget>

#include "Colors.h"

class QLabel;

// A horizontal progress bar that paints itself, so its colours do not depend on the style.
class TCGauge : public QWidget {
 public:
  enum TBorderStyle { bsNone, bsSingle };

  explicit TCGauge(QWidget* parent = nullptr);

  int Progress() const { return FProgress; }
  void SetProgress(int value);
  bool ShowText() const { return FShowText; }
  void SetShowText(bool on);
  TColor ForeColor() const { return FForeColor; }
  void SetForeColor(TColor color);
  TColor BackColor() const { return FBackColor; }
  void SetBackColor(TColor color);
  TBorderStyle BorderStyle() const { return FBorder; }
  void SetBorderStyle(TBorderStyle style);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int FProgress = 0;
  bool FShowText = false;
  TColor FForeColor = clNavy;
  TColor FBackColor = clBtnFace;
  TBorderStyle FBorder = bsNone;
};

// A status line without size grip: one simple panel, or a text panel and a small second panel.
class TStatusBar : public QFrame {
 public:
  TStatusBar(QWidget* parent, bool simplePanel, int firstWidth, int secondWidth, const std::string& secondText);

  bool SimplePanel() const { return Second == nullptr; }
  // The simple text, or the first panel's text.
  void SetText(const std::string& text);
  std::string Text() const;
  std::string SecondText() const;
  void SetTextColor(TColor color);
  QLabel* First;
  QLabel* Second;
};
