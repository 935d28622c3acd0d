// TFLog: the log window, a tool window of the download window that mirrors one channel's log; and
// TCSpinButton, the pair of arrow buttons beside its channel number.
#pragma once

#include <functional>

#include <QDialog>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTextEdit;
class QToolButton;
class TImage;

// Two small arrow buttons, one above the other; each click calls its handler.
class TCSpinButton : public QWidget {
 public:
  explicit TCSpinButton(QWidget* parent = nullptr);
  QToolButton* UpButton;
  QToolButton* DownButton;
  std::function<void()> OnUpClick, OnDownClick;
};

class TFLog : public QDialog {
 public:
  // Owned by the download window, so that it takes input while that window is modal.
  explicit TFLog(QWidget* owner);
  ~TFLog() override;

  void FormActivate();
  void FormClose();
  void EChChange();
  void CSpinButton1UpClick();
  void CSpinButton1DownClick();
  void CBStayClick();
  void BCloseClick();
  void MakeErrorReport1Click();

  QFrame* PTop;
  TImage* Image1;
  QLabel* Label1;
  QLineEdit* ECh;
  TCSpinButton* CSpinButton1;
  QGroupBox* GBLog;
  QTextEdit* re;
  QMenu* PopupMenu1;
  QFrame* PBottom;
  TImage* Image11;
  QCheckBox* CBStay;
  QPushButton* BClose;
  int LastChannel = 1;
  bool Activated = false;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 public:
  // Esc closes the window as "&Close" does.
  void reject() override;

 private:
  void ShowChannel(int n);
};

// The log window's log when it shows channel n, else null.
QTextEdit* LogViewOf(int channel);
