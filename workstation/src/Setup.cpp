// TFSetup: the main window.
#include "Setup.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenuBar>

#include "About.h"
#include "Paths.h"
#include "Seams.h"
#include "Utils.h"

TFSetup* FSetup = nullptr;

TFSetup::TFSetup() : QMainWindow(nullptr) {
  setObjectName("FSetup");
  setWindowTitle(ApplicationTitle);
  UtilsInit();
  SettingsFile = SettingsFilePath();
  HelpFile = HelpFilePath();
  Info = new TInfo();
  Info->Load(SettingsFile, true, &Positions);

  File1 = menuBar()->addMenu("&File");
  File1->setObjectName("File1");
  Exit1 = File1->addAction("E&xit");
  Exit1->setObjectName("Exit1");
  Exit1->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
  connect(Exit1, &QAction::triggered, this, [this] { Exit1Click(); });

  Help1 = menuBar()->addMenu("&Help");
  Help1->setObjectName("Help1");
  HelpF11 = Help1->addAction("&Help");
  HelpF11->setObjectName("HelpF11");
  HelpF11->setShortcut(QKeySequence(Qt::Key_F1));
  connect(HelpF11, &QAction::triggered, this, [this] { HelpF11Click(); });
  About1 = Help1->addAction("&About");
  About1->setObjectName("About1");
  About1->setShortcut(QKeySequence(Qt::Key_F2));
  connect(About1, &QAction::triggered, this, [this] { About1Click(); });
}

TFSetup::~TFSetup() {
  delete Info;
  Info = nullptr;
  UtilsDone();
}

bool TFSetup::SaveSettings() {
  Positions.SetupFormLeft = x();
  Positions.SetupFormTop = y();
  std::string error;
  if (Info->Save(SettingsFile, true, Positions, error)) return true;
  ShowError("The settings could not be saved.\n" + error, this);
  return false;
}

void TFSetup::closeEvent(QCloseEvent* event) {
  SaveSettings();
  event->accept();
}

void TFSetup::Exit1Click() { close(); }

void TFSetup::HelpF11Click() { ShowHelpTopic(HelpFile, HelpTopicOf(2)); }

void TFSetup::About1Click() {
  TFAbout about(this);
  RunModal(about);
}
