// TFDownload: the download window, run modally by the main window after Start. This is its frame:
// the flag that tells the main window whether the program ends with it, and the way back.
#pragma once

#include <QDialog>

class QPushButton;

class TFDownload : public QDialog {
 public:
  explicit TFDownload(QWidget* owner);

  // Set when the window is made; still set when it returns, the program ends.
  bool ExitOnClose = true;

  QPushButton* BReturnSetup;
  QPushButton* BClose;

  // "<< &Setup": back to the main window.
  void BReturnSetupClick();
};
