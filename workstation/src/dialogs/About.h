// TFAbout: the about box with the tool's title and the engine's version.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QWidget;

class TFAbout : public QDialog {
 public:
  explicit TFAbout(QWidget* owner);

  QLabel* Label1;
  QLabel* Image1;
  QLabel* LVersion;
  QLabel* LInterfaceVersion;
  QWidget* Panel1;
  QPushButton* Button1;

  void Button1Click();
};
