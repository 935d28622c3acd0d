// TFSetup: the main window. It owns the settings record for the program's lifetime: it makes and
// loads it when it is made, saves it when it closes, and starts and ends the utility unit.
#pragma once

#include <string>

#include <QMainWindow>

#include "Info.h"

class QAction;
class QMenu;

class TFSetup : public QMainWindow {
 public:
  TFSetup();
  ~TFSetup() override;

  // Saves the settings with history into the settings file; a failed save is shown to the operator
  // and leaves the old file whole. True when saved.
  bool SaveSettings();

  void Exit1Click();
  void HelpF11Click();
  void About1Click();

  std::string SettingsFile;
  std::string HelpFile;
  TFormPositions Positions;

  QMenu* File1;
  QAction* Exit1;
  QMenu* Help1;
  QAction* HelpF11;
  QAction* About1;

 protected:
  void closeEvent(QCloseEvent* event) override;
};

extern TFSetup* FSetup;
