// TFUSBMap: the USB map wizard. It records the phone's USB device instances in the order in which the
// operator plugs a phone into each wanted socket; confirmed with Done, that order becomes the channels'
// USB map (the settings' USBList).
#pragma once

#include <QDialog>

#include "StringList.h"

class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTextEdit;
class QTimer;
class QWidget;

// Hides the tab of every page of a page control; the active page stays.
void HidePageTabs(QTabWidget* pageControl);

// The detection line of the k-th phone (k from 1).
std::string PhoneDetectedLine(int k);

class TFUSBMap : public QDialog {
 public:
  explicit TFUSBMap(QWidget* owner);
  ~TFUSBMap() override;

  void FormShow();
  void PageControl1Change();
  void BNextClick();
  void BBackClick();
  void Timer1Timer();
  void FormCloseQuery();
  void FormDestroy();

  // Every way the window closes comes here (Done, Esc, the close box), so the close query runs once
  // for each of them.
  void done(int result) override;

  // The instance names in the order of detection.
  TStringList* DetectedDevices;
  // Set when the window is asked to close; the detection timer is then not started again.
  bool Closing = false;

  QWidget* Panel1;
  QPushButton* BBack;
  QPushButton* BNext;
  QTabWidget* PageControl1;
  QWidget* TabSheet1;
  QLabel* Image1;
  QLabel* Label1;
  QTextEdit* RichEdit1;
  QWidget* TabSheet2;
  QSplitter* Splitter1;
  QWidget* Panel2;
  QTextEdit* RichEdit2;
  QGroupBox* GroupBox1;
  QListWidget* ListBox1;
  QTimer* Timer1;

 protected:
  void showEvent(QShowEvent* event) override;
};
